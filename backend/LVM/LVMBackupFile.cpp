// Volume-group backup files, written and read in-process.
#include "LVMBackupFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "InfNode.h"
#include "LVMConfiguration.h"
#include "TimeConvert.h"
#include "Utf8Convert.h"

namespace LVM_META {

CString16 BackupFileName(const CString16& directory, const CString16& group, const CString16& word)
{
    _SYSTEMTIME now;
    GetSystemTime(&now);
    CString16 name;
    name.Format(u"%s/%s_%04d-%02d-%02d_%02d-%02d-%02d_%s.backup", static_cast<CHAR16*>(directory),
                static_cast<CHAR16*>(group), static_cast<int>(now.wYear), static_cast<int>(now.wMonth),
                static_cast<int>(now.wDay), static_cast<int>(now.wHour), static_cast<int>(now.wMinute),
                static_cast<int>(now.wSecond), static_cast<CHAR16*>(word));
    return name;
}

CString16 ClearBackupDescription(const CString16& text)
{
    std::u16string in = text.Count() ? std::u16string(reinterpret_cast<const char16_t*>(static_cast<CHAR16*>(text)),
                                                      static_cast<size_t>(text.Count()))
                                     : std::u16string();
    std::u16string out;
    out.reserve(in.size());
    size_t start = 0;
    while (start < in.size()) {
        size_t end = in.find(u'\n', start);
        size_t next = end == std::u16string::npos ? in.size() : end + 1;
        std::u16string line = in.substr(start, (end == std::u16string::npos ? in.size() : end) - start);
        if (line.find(u"description =") != std::u16string::npos)
            out += u"description = ''";
        else
            out += line;
        if (end != std::u16string::npos)
            out += u'\n';
        start = next;
    }
    return CString16(static_cast<int>(out.size() + 1), reinterpret_cast<const CHAR16*>(out.c_str()),
                     static_cast<int>(out.size()));
}

namespace {

// Opens the folder of a host path, never through a link in its place, and gives its path and the
// final name: 0; 87 for a path without a final name or whose folder is a link; 2 when the folder
// does not exist; else the system's error number.
UINT32 OpenFolder(const CString16& path, int& directory, std::string& folder, std::string& name)
{
    std::string host;
    if (!path.Count() || !Utf16ToUtf8Strict(static_cast<CHAR16*>(path), host) || host.empty() || host[0] != '/')
        return ORBK_ERR_INVALID_PARAMETER;
    size_t slash = host.rfind('/');
    folder = slash == 0 ? std::string("/") : host.substr(0, slash);
    name = host.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return ORBK_ERR_INVALID_PARAMETER;
    directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory >= 0)
        return 0;
    const int error = errno;
    struct stat status;
    if ((error == ENOTDIR || error == ELOOP) && lstat(folder.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
        return ORBK_ERR_INVALID_PARAMETER;
    return error == ENOENT || error == ENOTDIR ? static_cast<UINT32>(ORBK_ERR_NOT_FOUND) : static_cast<UINT32>(error);
}

// Opens the entry for reading if it is a regular file, never following a link and never waiting
// on a FIFO or device (nothing else is opened at all): the descriptor, or -1 with the answer: 2 when
// nothing is there, 87 when it is no regular file, else the system's error number.
int OpenRegularFile(int folder, const char* name, UINT32& answer)
{
    struct stat status;
    if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        answer = errno == ENOENT || errno == ENOTDIR ? static_cast<UINT32>(ORBK_ERR_NOT_FOUND)
                                                     : static_cast<UINT32>(errno);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        answer = ORBK_ERR_INVALID_PARAMETER;
        return -1;
    }
    int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        answer = errno == ELOOP ? static_cast<UINT32>(ORBK_ERR_INVALID_PARAMETER)
                 : errno == ENOENT ? static_cast<UINT32>(ORBK_ERR_NOT_FOUND)
                                   : static_cast<UINT32>(errno);
    return fd;
}

// Reads the open file whole (closed here): 0; 87 when it is no regular file (it may have been
// swapped since it was looked at); 2 when it cannot be read; 8 when it is larger than
// kLargestBackupFile.
UINT32 ReadDescriptor(int fd, std::string& bytes)
{
    bytes.clear();
    struct stat status;
    UINT32 result = 0;
    if (fstat(fd, &status) != 0)
        result = ORBK_ERR_NOT_FOUND;
    else if (!S_ISREG(status.st_mode))
        result = ORBK_ERR_INVALID_PARAMETER;
    else if (static_cast<UINT64>(status.st_size) > kLargestBackupFile)
        result = ORBK_ERR_NO_MEMORY;
    char piece[4096];
    while (result == 0) {
        ssize_t got = read(fd, piece, sizeof(piece));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            result = ORBK_ERR_NOT_FOUND;
        if (got <= 0)
            break;
        bytes.append(piece, static_cast<size_t>(got));
        if (bytes.size() > kLargestBackupFile)
            result = ORBK_ERR_NO_MEMORY;
    }
    close(fd);
    return result;
}

// Reads the open file (closed here) into bytes and parses it as metadata of the group; the answers
// of ReadBackupFile. forRestore: the file is also checked with CheckSingleReading, as lvm2 reads
// what a restore hands it (whether an earlier backup may be replaced asks no such question).
UINT32 ReadBackupDescriptor(int fd, const CString16& group, _LVM_CONFIGURATION** configuration, std::string& bytes,
                            bool forRestore, CString16* reason)
{
    *configuration = nullptr;
    UINT32 result = ReadDescriptor(fd, bytes);
    if (result != 0)
        return result;
    // The text is read up to its first 0 byte; a tool may read on.
    if (bytes.find('\0') != std::string::npos)
        return ORBK_ERR_BAD_FORMAT;
    CString16 text(bytes.c_str());
    std::unique_ptr<CInfNode> tree(CInfNode::DispatchTextSetting(text.Count() ? static_cast<CHAR16*>(text) : u""));
    if (!tree || !tree->GetFirstChild())
        return ORBK_ERR_BAD_FORMAT;
    CString16 ambiguity;
    if (forRestore && CheckSingleReading(*tree, ambiguity) != 0) {
        if (reason)
            *reason = ambiguity;
        return ORBK_ERR_BAD_FORMAT;
    }
    std::unique_ptr<_LVM_CONFIGURATION, void (*)(_LVM_CONFIGURATION*)> read(new _LVM_CONFIGURATION(), DiscardReading);
    if (!read)
        return ORBK_ERR_NO_MEMORY;
    read->DispatchSetting(tree->GetFirstChild());
    if (read->VolumeGroup.Name.Compare(group) != 0 || read->VolumeGroup.PhysicalVolumes.empty())
        return ORBK_ERR_BAD_FORMAT;
    *configuration = read.release();
    return 0;
}

// The check of CheckBackupTarget on an open folder.
UINT32 CheckEntry(int folder, const std::string& name, const CString16& group)
{
    UINT32 opened = 0;
    int fd = OpenRegularFile(folder, name.c_str(), opened);
    if (fd < 0 && opened == ORBK_ERR_NOT_FOUND)
        return 0;
    if (fd < 0)
        return opened == ORBK_ERR_INVALID_PARAMETER ? opened : static_cast<UINT32>(ORBK_ERR_EXISTS);
    _LVM_CONFIGURATION* read = nullptr;
    std::string bytes;
    UINT32 result = ReadBackupDescriptor(fd, group, &read, bytes, false, nullptr);
    DiscardReading(read);
    return result == 0 ? 0u : static_cast<UINT32>(ORBK_ERR_EXISTS);
}

// Twelve random hex digits for a name of our own.
bool RandomSuffix(std::string& suffix)
{
    unsigned char random[6];
    if (getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random)))
        return false;
    char text[16];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2], random[3], random[4],
                  random[5]);
    suffix = text;
    return true;
}

// The open folder lets nobody else change it: owned by us or root and writable by nobody else,
// or, where a sticky one is allowed, one whose entries nobody else may rename or remove.
bool IsPrivateFolder(int folder, bool sticky)
{
    struct stat status;
    if (fstat(folder, &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    if (status.st_uid != geteuid() && status.st_uid != 0)
        return false;
    return (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (sticky && (status.st_mode & S_ISVTX) != 0);
}

// Opens the absolute path folder by folder from the root, following no link, and only while every
// folder on the way, the root and the last included, is private (IsPrivateFolder): nobody else can
// then swap any folder of the path that a tool is later handed. The descriptor with the path as
// walked, or -1.
int OpenPrivatePath(const std::string& path, bool sticky, std::string& walked)
{
    walked = "/";
    if (path.empty() || path[0] != '/')
        return -1;
    int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = 0;
    while (folder >= 0) {
        if (!IsPrivateFolder(folder, sticky)) {
            close(folder);
            return -1;
        }
        while (start < path.size() && path[start] == '/')
            ++start;
        if (start >= path.size())
            return folder;
        size_t end = path.find('/', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? path.size() : end;
        if (part == ".")
            continue;
        int next = part == ".." ? -1 : openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(folder);
        folder = next;
        walked += (walked.size() > 1 ? "/" : "") + part;
    }
    return -1;
}

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

CBackupTarget::~CBackupTarget()
{
    if (m_Folder >= 0)
        close(m_Folder);
}

UINT32 CBackupTarget::Open(const CString16& path)
{
    if (m_Folder >= 0)
        close(m_Folder);
    m_Folder = -1;
    return OpenFolder(path, m_Folder, m_FolderPath, m_Name);
}

UINT32 CBackupTarget::Check(const CString16& group) const
{
    return m_Folder < 0 ? static_cast<UINT32>(ORBK_ERR_INVALID_PARAMETER) : CheckEntry(m_Folder, m_Name, group);
}

UINT32 CBackupTarget::Place(const CString16& group, const std::string& bytes) const
{
    if (m_Folder < 0)
        return ORBK_ERR_INVALID_PARAMETER;
    // The user asked for the folder at that path: one moved or replaced since the open is not it.
    struct stat opened, named;
    if (fstat(m_Folder, &opened) != 0 || lstat(m_FolderPath.c_str(), &named) != 0 || !S_ISDIR(named.st_mode) ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return ORBK_ERR_INVALID_PARAMETER;
    UINT32 result = CheckEntry(m_Folder, m_Name, group);
    // A new name of our own beside the target: nobody else's entry is ever opened for writing.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; result == 0 && fd < 0 && attempt < 16; ++attempt) {
        std::string suffix;
        if (!RandomSuffix(suffix)) {
            result = EIO;
            break;
        }
        temporary = "." + m_Name.substr(0, 200) + "." + suffix;
        fd = openat(m_Folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            result = static_cast<UINT32>(errno);
    }
    if (result == 0 && fd < 0)
        result = EEXIST;
    if (fd >= 0) {
        bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
        int error = written ? 0 : errno;
        if (close(fd) != 0 && written) {
            written = false;
            error = errno;
        }
        // rename replaces the entry itself: a link put there meanwhile is replaced, never followed.
        if (written && renameat(m_Folder, temporary.c_str(), m_Folder, m_Name.c_str()) != 0) {
            written = false;
            error = errno;
        }
        if (!written) {
            unlinkat(m_Folder, temporary.c_str(), 0);
            result = static_cast<UINT32>(error ? error : EIO);
        } else {
            fsync(m_Folder);
        }
    }
    return result;
}

UINT32 CheckBackupTarget(const CString16& path, const CString16& group)
{
    CBackupTarget target;
    UINT32 result = target.Open(path);
    return result != 0 ? result : target.Check(group);
}

UINT32 PlaceBackupFile(const CString16& path, const CString16& group, const std::string& bytes)
{
    CBackupTarget target;
    UINT32 result = target.Open(path);
    return result != 0 ? result : target.Place(group, bytes);
}

CBackupWorkFolder::CBackupWorkFolder()
{
    // TMPDIR is the environment's word: it is used only when its whole path checks out.
    std::vector<std::string> parents;
    if (const char* temporary = std::getenv("TMPDIR"); temporary && temporary[0] == '/')
        parents.push_back(temporary);
    parents.push_back("/run");
    parents.push_back("/tmp");
    m_Error = EACCES;
    // Folders nobody else may write to first; sticky ones only when there is no such path.
    for (int pass = 0; pass < 2 * static_cast<int>(parents.size()); ++pass) {
        std::string parent;
        int folder = OpenPrivatePath(parents[static_cast<size_t>(pass) % parents.size()],
                                     pass >= static_cast<int>(parents.size()), parent);
        if (folder < 0)
            continue;
        for (int attempt = 0; attempt < 16 && m_Folder < 0; ++attempt) {
            std::string suffix;
            if (!RandomSuffix(suffix)) {
                m_Error = EIO;
                break;
            }
            std::string name = "orbk-backup-" + suffix;
            if (mkdirat(folder, name.c_str(), 0700) != 0) {
                m_Error = errno;
                if (errno == EEXIST)
                    continue;
                break;
            }
            m_Parent = folder;
            m_Name = name;
            m_Folder = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat status;
            if (m_Folder < 0 || fstat(m_Folder, &status) != 0 || status.st_uid != geteuid() ||
                (status.st_mode & 077) != 0) {
                m_Error = m_Folder < 0 ? errno : EACCES;
                break;
            }
            m_Path = (parent.size() > 1 ? parent + "/" : parent) + name;
            m_Error = 0;
            return;
        }
        if (m_Parent >= 0)
            return;  // made but unusable: the destructor removes it
        close(folder);
    }
}

UINT32 CBackupWorkFolder::WriteFile(const char* name, const std::string& bytes) const
{
    if (m_Folder < 0 || !name)
        return static_cast<UINT32>(m_Error ? m_Error : EBADF);
    int fd = openat(m_Folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return static_cast<UINT32>(errno);
    bool written = WriteAll(fd, bytes);
    int error = written ? 0 : errno;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    return written ? 0u : static_cast<UINT32>(error ? error : EIO);
}

CBackupWorkFolder::~CBackupWorkFolder()
{
    if (m_Folder >= 0) {
        // The listing reads a duplicate; every entry goes through the folder's own descriptor.
        int listing = dup(m_Folder);
        DIR* directory = listing >= 0 ? fdopendir(listing) : nullptr;
        if (directory) {
            while (struct dirent* entry = readdir(directory)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..")
                    unlinkat(m_Folder, name.c_str(), 0);
            }
            closedir(directory);
        } else if (listing >= 0) {
            close(listing);
        }
        close(m_Folder);
    }
    if (m_Parent >= 0) {
        // By name within the parent's descriptor: anything put in its place that is no empty
        // folder stays, and no link is followed.
        unlinkat(m_Parent, m_Name.c_str(), AT_REMOVEDIR);
        close(m_Parent);
    }
}

std::string WithSequenceNoAtLeast(const std::string& text, UINT32 floor)
{
    int depth = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (depth == 1) {
            size_t at = text.find_first_not_of(" \t", start);
            if (at < end && text.compare(at, 5, "seqno") == 0) {
                size_t eq = text.find_first_not_of(" \t", at + 5);
                size_t first = eq < end && text[eq] == '=' ? text.find_first_not_of(" \t", eq + 1) : end;
                size_t last = first;
                while (last < end && text[last] >= '0' && text[last] <= '9')
                    ++last;
                size_t rest = text.find_first_not_of(" \t\r", last);
                if (first < last && last - first <= 10 && (rest >= end || text[rest] == '#')) {
                    const unsigned long long number = std::stoull(text.substr(first, last - first));
                    if (number >= floor)
                        return text;
                    return text.substr(0, first) + std::to_string(floor) + text.substr(last);
                }
            }
        }
        // Braces inside quoted strings and comments do not count.
        bool quoted = false;
        for (size_t i = start; i < end; ++i) {
            const char c = text[i];
            if (quoted) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    quoted = false;
            } else if (c == '"') {
                quoted = true;
            } else if (c == '#') {
                break;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}') {
                --depth;
            }
        }
        start = end + 1;
    }
    return text;
}

UINT32 WriteBackupFile(const CString16& path, const CString16& group, const CString16& text)
{
    CString16 cleared = ClearBackupDescription(text);
    // Two bytes a unit at most in the narrow code page, and room for the terminator.
    std::vector<char> bytes(static_cast<size_t>(cleared.Count()) * 2 + 1, 0);
    int length = cleared.ToANSI(bytes.data(), static_cast<int>(bytes.size()));
    if (length < 0)
        return ORBK_ERR_BAD_FORMAT;
    return PlaceBackupFile(path, group, std::string(bytes.data(), static_cast<size_t>(length)));
}

void DiscardReading(_LVM_CONFIGURATION* reading)
{
    if (!reading)
        return;
    reading->VolumeGroup.DeleteVolumes();
    delete reading;
}

UINT32 ReadBackupBytes(int folder, const std::string& name, std::string& bytes)
{
    bytes.clear();
    UINT32 result = 0;
    int fd = OpenRegularFile(folder, name.c_str(), result);
    return fd < 0 ? result : ReadDescriptor(fd, bytes);
}

namespace {

// A name from the file as a reason shows it: a hostile one may be any length.
CString16 ShownName(const CString16& name)
{
    constexpr int kShown = 64;
    if (name.Count() <= kShown)
        return name;
    CString16 shown(kShown + 4, name.m_pData, kShown);
    shown += u"...";
    return shown;
}

}  // namespace

UINT32 CheckSingleReading(const CInfNode& root, CString16& reason)
{
    reason.Clear();
    // Sections still to look at; nesting is bounded by the scanner.
    std::vector<const CInfNode*> sections = {&root};
    while (!sections.empty()) {
        const CInfNode* section = sections.back();
        sections.pop_back();
        std::unordered_set<std::u16string> names;
        const CInfNode* firstSection = nullptr;
        for (const CInfNode* node : section->GetChildren()) {
            // Comments and stray words carry no value lvm2 could pick.
            if (!node || node->GetName().Empty() || !node->GetValue())
                continue;
            const CString16& name = node->GetName();
            const bool isSection = node->HasSectionValue() && node->GetValueText()->m_pData[0] == u'{';
            if (section == &root && isSection && firstSection) {
                reason.Format(u"the file holds more than one group section (%s, %s)",
                              static_cast<const CHAR16*>(ShownName(firstSection->GetName())),
                              static_cast<const CHAR16*>(ShownName(name)));
                return ORBK_ERR_BAD_FORMAT;
            }
            if (!names.emplace(reinterpret_cast<const char16_t*>(name.m_pData), static_cast<size_t>(name.Count()))
                     .second) {
                const CInfNode* owner = section->GetParent();
                const CString16 where = owner ? ShownName(owner->GetName()) : CString16(u"the top level");
                reason.Format(u"the file gives %s twice in %s", static_cast<const CHAR16*>(ShownName(name)),
                              static_cast<const CHAR16*>(where));
                return ORBK_ERR_BAD_FORMAT;
            }
            if (isSection) {
                if (section == &root)
                    firstSection = node;
                sections.push_back(node->GetValue());
            }
        }
    }
    return 0;
}

UINT32 ReadBackupFile(const CString16& path, const CString16& group, _LVM_CONFIGURATION** configuration,
                      std::string* bytes, CString16* reason)
{
    *configuration = nullptr;
    std::string hostPath;
    if (!Utf16ToUtf8Strict(path.Count() ? static_cast<CHAR16*>(path) : u"", hostPath) || hostPath.empty())
        return ORBK_ERR_NOT_FOUND;
    // Called under the manager's lock: a FIFO or device at the path must not hold every later
    // request, so nothing but a regular file is opened, and without waiting.
    UINT32 result = 0;
    int fd = OpenRegularFile(AT_FDCWD, hostPath.c_str(), result);
    if (fd < 0)
        return result;
    std::string read;
    result = ReadBackupDescriptor(fd, group, configuration, read, true, reason);
    if (result == 0 && bytes)
        *bytes = std::move(read);
    return result;
}

}  // namespace LVM_META
