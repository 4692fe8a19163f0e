// The system id lvm2 gives this host, read from lvm2's configuration files as the tools find them
// (LVM_SYSTEM_DIR, else /etc/lvm) without running a tool: no lvm2 run in the page data's round.
#pragma once

#include <vector>

#include "String16.h"

namespace LVM_META {

struct HostSystemIDs {
    // False for a source this reader does not follow ("appmachineid"): no group is judged by it.
    bool Known = true;
    // Empty when the host has none (source "none", or one that gives no usable id).
    CString16 Own;
    // local/extra_system_ids: groups of these ids are the host's too.
    std::vector<CString16> Extra;
};

HostSystemIDs ReadHostSystemIDs();

// Only the characters lvm2 keeps in a system id, at most 128 of them, leading non-alphanumerics
// dropped, as lvm2 makes one from its source.
CString16 SystemIDChars(const CString16& text);

}  // namespace LVM_META
