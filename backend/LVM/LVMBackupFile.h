// Volume-group backup files: their names, writing a group's metadata text into one, and reading
// one back for a restore. Everything happens in-process; no file name reaches a shell.
#pragma once

#include <string>

#include "InfNode.h"
#include "String16.h"
#include "Types.h"

namespace LVM_META {

struct _LVM_CONFIGURATION;

// "<directory>/<group>_YYYY-MM-DD_hh-mm-ss_<word>.backup" in local time.
CString16 BackupFileName(const CString16& directory, const CString16& group, const CString16& word);

// The text with every line that holds "description =" replaced by "description = ''".
CString16 ClearBackupDescription(const CString16& text);

// Whether the path may take a backup of the group: 0 when nothing is there or the entry is a
// regular file holding metadata text of that group (an earlier backup); 2 when the folder does not
// exist; 87 for a symbolic link or anything else that is no regular file (and for a path without a
// file name, or whose folder is itself a link); 80 for a regular file that is no backup of the group.
UINT32 CheckBackupTarget(const CString16& path, const CString16& group);

// Puts the bytes in place as the whole file at the path, after the checks of CheckBackupTarget:
// they go to a new 0600 file in the same folder, flushed and closed, which is then renamed over the
// name. No link is ever followed. 0; a check's answer; or the system's error number, with the old
// file kept as it was.
UINT32 PlaceBackupFile(const CString16& path, const CString16& group, const std::string& bytes);

// The folder a backup goes to, opened once without following a link in its place: the entry is
// checked and the file placed through that one descriptor, so whoever may swap the folder between
// the check and the write never gets the backup written anywhere else.
class CBackupTarget {
public:
    CBackupTarget() = default;
    ~CBackupTarget();
    CBackupTarget(const CBackupTarget&) = delete;
    CBackupTarget& operator=(const CBackupTarget&) = delete;

    // Opens the path's folder: 0; 87 for a path without a file name or whose folder is a link; 2
    // when the folder does not exist; else the system's error number.
    UINT32 Open(const CString16& path);
    // CheckBackupTarget's answers for the entry in the open folder.
    UINT32 Check(const CString16& group) const;
    // PlaceBackupFile's, through the open folder; 87 with nothing written when the path no longer
    // names that folder (it was moved or replaced since the open).
    UINT32 Place(const CString16& group, const std::string& bytes) const;

private:
    int m_Folder = -1;
    std::string m_FolderPath;
    std::string m_Name;
};

// The text (narrow code page, description cleared) put in place as the group's backup file.
UINT32 WriteBackupFile(const CString16& path, const CString16& group, const CString16& text);

// The text with the group's own "seqno = N" (the one line of it inside the group's section) raised
// to floor when lower; everything else byte for byte. lvm2 writes a restored group as N + 1: raised
// so, the group never comes back under a number a page showed for other contents.
std::string WithSequenceNoAtLeast(const std::string& text, UINT32 floor);

// Deletes a configuration read for a moment (never registered), with its volume records.
void DiscardReading(_LVM_CONFIGURATION* reading);

// A folder of the server's own for a tool to read or write a backup file in: made 0700 in $TMPDIR,
// /run or /tmp, the first whose every folder from the root down is owned by root or this process's
// user and writable by nobody else; else the first where such folders may be sticky instead
// (nobody else may rename or remove what we make there). Never beside the user's file, where
// whoever may write to that folder could swap it. The path is walked through descriptors without
// following a link, the folder is opened once, read and written through its descriptor, and
// removed with its entries through descriptors: a link put anywhere in its place is never followed.
class CBackupWorkFolder {
public:
    CBackupWorkFolder();
    ~CBackupWorkFolder();
    CBackupWorkFolder(const CBackupWorkFolder&) = delete;
    CBackupWorkFolder& operator=(const CBackupWorkFolder&) = delete;

    // The folder's path for the tool; empty when no folder could be made (Error says why).
    const std::string& Path() const { return m_Path; }
    int Descriptor() const { return m_Folder; }
    int Error() const { return m_Error; }
    // Writes the bytes as a new 0600 file of that name in the folder: 0 or the system's error number.
    UINT32 WriteFile(const char* name, const std::string& bytes) const;

private:
    int m_Parent = -1;
    int m_Folder = -1;
    std::string m_Name;
    std::string m_Path;
    int m_Error = 0;
};

// Largest backup file that is read: LVM metadata is far smaller.
constexpr UINT64 kLargestBackupFile = 64ull << 20;

// The bytes of the regular file of that name in the open folder (AT_FDCWD: a host path), opened
// without following a link or waiting: 0; 2 when nothing is there or it cannot be read; 87 when it
// is no regular file; 8 when it is larger than kLargestBackupFile.
UINT32 ReadBackupBytes(int folder, const std::string& name, std::string& bytes);

// Whether lvm2 reads the parsed text as our reader does. lvm2 takes the first of two values of one
// key in a section and the first group section of a file; our reader lets the last win. 0 when no
// section (the top level included) names a key or a section twice and the top level holds at most
// one section; else 11 with reason saying which name. Lists are values, not sections: their items
// may repeat.
UINT32 CheckSingleReading(const CInfNode& root, CString16& reason);

// Reads a backup file for a restore and parses it: 0 with the group's configuration filled (the
// caller owns it) when the file is LVM metadata of the named group; 2 when it cannot be read; 87
// when the path names no regular file (a link, a FIFO, a device or a folder); 8 when it is too
// large or memory runs out; 11 when it is no metadata, names another group, holds a 0 byte (what
// follows it would go unchecked) or would read otherwise in lvm2 (CheckSingleReading, whose reason
// goes to reason when given). With bytes, they receive the file's bytes as read and checked: what
// a restore hands the tool.
UINT32 ReadBackupFile(const CString16& path, const CString16& group, _LVM_CONFIGURATION** configuration,
                      std::string* bytes = nullptr, CString16* reason = nullptr);

}  // namespace LVM_META
