// Volume-group backup files: their names, writing a group's metadata text into one, and reading
// one back for a restore. Everything happens in-process; no file name reaches a shell.
#pragma once

#include "String16.h"
#include "Types.h"

namespace LVM_META {

struct _LVM_CONFIGURATION;

// "<directory>/<group>_YYYY-MM-DD_hh-mm-ss_<word>.backup" in local time.
CString16 BackupFileName(const CString16& directory, const CString16& group, const CString16& word);

// The text with every line that holds "description =" replaced by "description = ''".
CString16 ClearBackupDescription(const CString16& text);

// Writes the text (narrow code page, description cleared) as the whole content of the file, which
// is created 0600 or cut to nothing first. 0; 2 when the file cannot be created; the write's error.
UINT32 WriteBackupFile(const CString16& path, const CString16& text);

// Deletes a configuration read for a moment (never registered), with its volume records.
void DiscardReading(_LVM_CONFIGURATION* reading);

// Largest backup file that is read: LVM metadata is far smaller.
constexpr UINT64 kLargestBackupFile = 64ull << 20;

// Reads a backup file for a restore and parses it: 0 with the group's configuration filled (the
// caller owns it) when the file is LVM metadata of the named group; 2 when it cannot be read; 8
// when it is too large or memory runs out; 11 when it is no metadata or names another group.
UINT32 ReadBackupFile(const CString16& path, const CString16& group, _LVM_CONFIGURATION** configuration);

}  // namespace LVM_META
