// ToolsReading: lvm2's own reading of what a tool is about to act on, asked right before the tool
// with the configuration and environment the tools run with. The back end reads only the disks it
// holds, and lvm2 reads every disk its scan sees (filters, a devices file, areas and devices the
// back end does not read): a tool acts on what lvm2 reads, so that is what must be the page's.
// Each answer here is one query run (ToolRunner::RunQuery), never counted as a tool run.
#pragma once

#include <string>

#include "String16.h"
#include "Types.h"

namespace LVM_META {
struct _LVM_CONFIGURATION;
}

namespace ToolsReading {

// The group as lvm2 reads it now (vgcfgbackup into a private folder) against content, the form
// copies are compared by (CopySection): 0 when lvm2 reads the group of the model's id with the
// same meaning, whatever the layout: keys in any order, status, flags and tags as sets, comments
// and the keys lvm2 writes for information only (a member's device hint, device_id,
// device_id_type and dev_size, the group's format, a volume's creation_time and creation_host) left
// out. A MISSING flag lvm2 sets is taken only on a member the back end holds without a device. A
// member lvm2 reads from a disk the back end does not hold refuses whatever the content. Otherwise
// 87 with reason set: "Volume group <name> changed since the page read it (<what>" followed by
// tail. content null: nothing to compare with, refused.
UINT32 CheckGroup(const LVM_META::_LVM_CONFIGURATION& group, const std::u16string* content, const CString16& tail,
                  CString16& reason);

// A physical volume the model holds in no group, by its id, on device: 0 when lvm2 reads that
// volume there and puts it in no group; otherwise 87 with reason set (what the page meets,
// without its end).
UINT32 CheckFree(const CString16& device, const CString16& id, CString16& reason);

// Where lvm2 puts the physical volume of that id on device: in no group, in a group (its name set),
// another volume read there, or nothing read (the query failed or reads no volume there).
enum class Membership { Free, InGroup, Other, Unread };
Membership GroupOf(const CString16& device, const CString16& id, CString16& group);

// The physical volume of that id where lvm2 reads it from a device on no disk the back end holds:
// true with what set to the line that names the device and where to add it (without its end).
bool UnheldDevice(const CString16& id, CString16& what);

// A group the model does not hold, about to be written under name: 0 when lvm2 reads no group of
// that name; otherwise 87 with reason set (without its end).
UINT32 CheckNoGroup(const CHAR16* name, CString16& reason);

}  // namespace ToolsReading
