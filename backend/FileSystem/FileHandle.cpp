// CFileHandle and CFindHandle: the open entry and the wildcard search of the generic file system.
#include "FileHandle.h"

#include "Log.h"
#include "TimeConvert.h"

using namespace FileSystem;

// Source tag passed to the log calls.
static const char s_szSource[] = "BaseMethod";

// A null argument is only logged, not refused. Opening sets the node's access time to now.
CFileHandle::CFileHandle(IFileSystemService* service, IFileNode* node, IFileNode* parent, IEnumerator* enumerator)
    : m_pNode(node), m_pParent(parent), m_pEnumerator(enumerator), m_pService(service), m_uPointer(0), m_dwShare(0),
      m_dwAccess(0)
{
    if (!service || !node || !parent || !enumerator)
        LogAssert(s_szSource, __LINE__);
    if (node) {
        _FILETIME now;
        GetBinaryTime(&now);
        node->SetAccessTime(&now);
    }
}

// Returns 1 and registers the handle with its node when access and share pass; otherwise it
// returns 0 and changes nothing. Write access to a read-only node fails. For read and for write
// alike, asking to share needs a non-negative node count, and not sharing needs a count of zero.
int CFileHandle::CheckAccess(UINT32 access, UINT32 share)
{
    if (!m_pNode)
        return 0;
    // Check and update under the node's handle lock, so that concurrent opens and closes of one
    // node see each other's counters.
    m_pNode->HandleLock().Acquire();
    bool accepted = true;
    if ((m_pNode->GetAttributes() & FILE_ATTRIBUTE_READONLY) && (access & FILE_ACCESS_WRITE))
        accepted = false;
    INT32 readShare = m_pNode->GetReadShareCount();
    INT32 writeShare = m_pNode->GetWriteShareCount();
    if (accepted && ((share & FILE_SHARE_READ) ? readShare < 0 : readShare != 0))
        accepted = false;
    if (accepted && ((share & FILE_SHARE_WRITE) ? writeShare < 0 : writeShare != 0))
        accepted = false;
    if (accepted) {
        m_pNode->FixupReadShareCount((share & FILE_SHARE_READ) ? 1 : 0);
        m_pNode->FixupWriteShareCount((share & FILE_SHARE_WRITE) ? 1 : 0);
        m_dwShare = share;
        m_dwAccess = access;
        m_pNode->AddHandleLocked(this);
    }
    m_pNode->HandleLock().Release();
    return accepted ? 1 : 0;
}

// Deletes the handle without touching node counts or references, unlike Release.
void CFileHandle::Discard() { delete this; }

// Undoes the node registration under the handle lock, then drops the enumerator and node
// references and deletes the handle. Nothing may use it afterwards.
void CFileHandle::Release()
{
    if (m_pNode) {
        m_pNode->HandleLock().Acquire();
        m_pNode->FixupReadShareCount((m_dwShare & FILE_SHARE_READ) ? 0 : 1);
        m_pNode->FixupWriteShareCount((m_dwShare & FILE_SHARE_WRITE) ? 0 : 1);
        m_pNode->RemoveHandleLocked(this);
        m_pNode->HandleLock().Release();
    }
    if (m_pEnumerator)
        m_pEnumerator->Release();
    if (m_pNode)
        m_pNode->Release();
    delete this;
}

UINT32 CFileHandle::RenameFile(const CHAR16* name)
{
    // A name holding '/' or one the service rejects is refused before share is checked.
    if (!name || CString16::StringChar(name, u'/') || !m_pService || !m_pService->CheckValidFileName(name))
        return ORBK_ERR_INVALID_PARAMETER;
    // Renaming needs a handle that shares nothing.
    if (m_dwShare != 0)
        return ORBK_ERR_ACCESS_DENIED;
    if (!m_pParent)
        return ORBK_ERR_INVALID_HANDLE;
    return m_pParent->RenameChild(m_pNode, name);
}

UINT32 CFileHandle::ChangeFileAttribute(_FILE_ATTRIBUTE)
{
    LogUnhandled(s_szSource, __LINE__);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CFileHandle::ChangeFileTime(_FILETIME*, _FILETIME*)
{
    LogUnhandled(s_szSource, __LINE__);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CFileHandle::DeleteFile()
{
    LogUnhandled(s_szSource, __LINE__);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT64 CFileHandle::GetSize() { return m_pNode ? m_pNode->GetSize() : 0; }

UINT32 CFileHandle::DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength)
{
    if (!m_pNode)
        return ORBK_ERR_INVALID_HANDLE;
    return m_pNode->DeviceCommand(code, input, inputLength, output, outLength);
}

// Needs read access. Example: size 100, pointer 90 and length 50 read 10 bytes, and a pointer at
// or past the end asks the node for 0. The pointer advances by count only on success.
UINT32 CFileHandle::Read(void* buffer, UINT32 length, UINT32* done)
{
    UINT32 count = 0;
    if (done)
        *done = 0;
    if (!(m_dwAccess & FILE_ACCESS_READ))
        return ORBK_ERR_ACCESS_DENIED;
    UINT64 size = m_pNode->GetSize();
    if (m_uPointer >= size)
        length = 0;
    else if (size - m_uPointer < length)
        length = static_cast<UINT32>(size - m_uPointer);
    UINT32 result = m_pNode->Read(buffer, m_uPointer, length, &count);
    if (result == 0) {
        // Never more than was asked, whatever the node reports.
        if (count > length)
            count = length;
        m_uPointer += count;
        if (done)
            *done = count;
    }
    return result;
}

UINT32 CFileHandle::Write(void* buffer, UINT32 length, UINT32* done)
{
    LogUnhandled(s_szSource, __LINE__);
    if (done)
        *done = 0;
    // Needs write access. The modify time is taken from the node's access time before writing at
    // the pointer.
    if (!(m_dwAccess & FILE_ACCESS_WRITE))
        return ORBK_ERR_ACCESS_DENIED;
    _FILETIME accessed;
    m_pNode->GetAccessTime(&accessed);
    m_pNode->SetModifyTime(&accessed);
    return m_pNode->Write(buffer, m_uPointer, length, done);
}

UINT32 CFileHandle::ReadAsync(void*, UINT32, UINT32*, void (*)(IFileHandle*))
{
    LogUnhandled(s_szSource, __LINE__);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CFileHandle::WriteAsync(void*, UINT32, UINT32*, void (*)(IFileHandle*))
{
    LogUnhandled(s_szSource, __LINE__);
    return ORBK_ERR_NOT_SUPPORTED;
}

// The handle owns the directory reference, which its destructor releases. The pattern is parsed at
// once.
CFindHandle::CFindHandle(IFileSystemService* service, IFileNode* directory, const CHAR16* pattern)
    : m_pService(service), m_pEnumerator(nullptr), m_pDirectory(directory)
{
    if (!service || !directory)
        LogAssert(s_szSource, __LINE__);
    HandleWildcard(pattern);
}

CFindHandle::~CFindHandle()
{
    if (m_pEnumerator)
        m_pEnumerator->Release();
    if (m_pDirectory)
        m_pDirectory->Release();
}

void CFindHandle::Release() { delete this; }

// Splits the pattern into runs of one repeated wildcard character, then adds a zero-length run at
// its end. "ab*?c*" gives runs (2,1), (3,1), (5,1), (6,0) and prefix "ab". With no wildcard, the
// only run is (length,0) and the prefix is the whole pattern. Offsets and lengths are stored in 16
// bits.
void CFindHandle::HandleWildcard(const CHAR16* pattern)
{
    m_sPattern = pattern ? pattern : u"";
    m_Runs.clear();
    int length = m_sPattern.Count();
    const CHAR16* text = m_sPattern;
    int position = 0;
    while (position < length) {
        while (position < length && text[position] != u'*' && text[position] != u'?')
            ++position;
        if (position >= length)
            break;
        CHAR16 first = text[position];
        int start = position;
        while (position < length && text[position] == first)
            ++position;
        m_Runs.push_back({static_cast<UINT16>(start), static_cast<UINT16>(position - start)});
    }
    int prefix = m_Runs.empty() ? length : m_Runs.front().Offset;
    m_Runs.push_back({static_cast<UINT16>(length), 0});
    m_sPrefix = CString16(prefix + 1, text, prefix);
}

// Compares each literal stretch between runs against the name at the same position, while each
// wildcard run skips its length in both. Names shorter than the pattern fail. Example: "ab*c"
// against "abXc" compares "ab" at 0, skips 2, then compares "c" at 3, and matches.
int CFindHandle::MatchWildcard(const CHAR16* name, int nameLength, const CHAR16*, int, const _DATA_PAIR_W* runs,
                               int runCount)
{
    int patternLength = m_sPattern.Count();
    if (!name || nameLength < patternLength)
        return 0;
    const CHAR16* pattern = m_sPattern;
    int position = 0;
    for (int i = 0; i < runCount; ++i) {
        int stretch = runs[i].Offset - position;
        if (stretch > 0 && CString16::Compare(name + position, pattern + position, stretch) != 0)
            return 0;
        position = runs[i].Offset + runs[i].Length;
    }
    return 1;
}

bool CFindHandle::Matches(const CString16& name)
{
    const CHAR16* text = name;
    return MatchWildcard(text ? text : u"", name.Count(), m_sPattern, m_sPattern.Count(), m_Runs.data(),
                         static_cast<int>(m_Runs.size())) != 0;
}

// Walks forward from the enumerator's current entry until a name matches. Any enumerator error,
// including running out of entries, ends the search with that result.
UINT32 CFindHandle::MatchLoop(IFileNode* child, _FILE_INFORMATION* info)
{
    for (;;) {
        CString16 name;
        UINT32 result = m_pEnumerator->GetCurrentEntryName(name);
        if (result != 0)
            return result;
        if (Matches(name))
            break;
        result = m_pEnumerator->GetNext(&child);
        if (result != 0)
            return result;
    }
    if (info)
        return m_pEnumerator->GetCurrentEntryInformation(child, info);
    return 0;
}

// The first call opens the enumerator at the prefix, and later calls restart it there with
// GetChild. The directory is held shared throughout.
UINT32 CFindHandle::FindFile(_FILE_INFORMATION* info)
{
    if (!m_pDirectory)
        return ORBK_ERR_INVALID_HANDLE;
    IFileNode* child = nullptr;
    m_pDirectory->AcquireShared();
    UINT32 result;
    if (!m_pEnumerator)
        result = m_pDirectory->FindChild(m_sPrefix, &m_pEnumerator, &child, 0);
    else
        result = m_pEnumerator->GetChild(m_sPrefix, &child, 0);
    if (result == 0)
        result = MatchLoop(child, info);
    m_pDirectory->ReleaseShared();
    return result;
}

UINT32 CFindHandle::FindNextFile(_FILE_INFORMATION* info)
{
    // Without an enumerator from a prior FindFile, there is nothing to continue.
    if (!m_pDirectory || !m_pEnumerator)
        return ORBK_ERR_NOT_FOUND;
    IFileNode* child = nullptr;
    m_pDirectory->AcquireShared();
    UINT32 result = m_pEnumerator->GetNext(&child);
    if (result == 0)
        result = MatchLoop(child, info);
    m_pDirectory->ReleaseShared();
    return result;
}
