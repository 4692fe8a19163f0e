// The host file system's service, its file system mounted at "/", and its driver row.
#include "HostFS/HostFS.h"

#include "Log.h"
#include "Utf8Convert.h"

using namespace FileSystem;

// The driver row pairs the attacher with the file system's name; the third field is left null.
const _FILE_SYSTEM_DRIVER_ENTRY HostFSEntry = {&HostFSAttacher, u"HostFS", nullptr};

// The block device and the other arguments are ignored. Every call creates a new service, and with
// it a new root node.
UINT32 HostFSAttacher(void*, IBlockDevice*, void*, IFileSystemService** service)
{
    if (!service)
        return ORBK_ERR_INVALID_PARAMETER;
    *service = new CHostFSService();
    return *service ? 0 : static_cast<UINT32>(ORBK_ERR_NO_MEMORY);
}

// A null text gives an empty out and true, so each caller also checks that the result is
// non-empty.
bool HostPathToUTF8(const CString16& text, std::string& out)
{
    out.clear();
    const CHAR16* units = text;
    if (!units)
        return true;
    // Strict: a path the system would read as another path is refused whole.
    return Utf16ToUtf8Strict(units, out);
}

// False when the path does not convert, converts to an empty string, or stat fails; in the last
// case errno is left as stat set it.
bool HostStat(const CString16& path, struct stat* status)
{
    std::string narrow;
    return HostPathToUTF8(path, narrow) && !narrow.empty() && stat(narrow.c_str(), status) == 0;
}

// The root "/" has no parent and no entry record, and the service holds one count on it until
// destruction.
CHostFSService::CHostFSService() : m_pRoot(new CHostFSFileNode(CString16(u"/"), nullptr, nullptr)) {}

CHostFSService::~CHostFSService()
{
    if (m_pRoot)
        m_pRoot->ReleaseSelf();
    m_pRoot = nullptr;
}

// Every file name is accepted.
int CHostFSService::CheckValidFileName(const CHAR16*) { return 1; }

UINT32 CHostFSService::CaseHandle(CString16&)
{
    LogUnhandled("BaseMethod", 53);
    return 0;
}

UINT32 CHostFSService::GetFileSystemName(CString16& name)
{
    name = u"HostFS";
    return 0;
}

UINT32 CHostFSService::GetVolumeName(CString16&)
{
    LogUnhandled("BaseMethod", 59);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CHostFSService::GetInformation(IFileSystem::_INFORMATION*)
{
    LogUnhandled("HostFS", 98);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CHostFSService::CreateFileNode(IFileNode*, CString16&, _FILE_ATTRIBUTE, IEnumerator** enumerator,
                                      IFileNode** child)
{
    if (enumerator)
        *enumerator = nullptr;
    if (child)
        *child = nullptr;
    LogUnhandled("HostFS", 103);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CHostFSService::DeleteFileNode(IFileNode*)
{
    LogUnhandled("HostFS", 108);
    return ORBK_ERR_NOT_SUPPORTED;
}

// Each call adds a count on the root, which the caller must give back.
IFileNode* CHostFSService::GetRootNode()
{
    if (!m_pRoot)
        return nullptr;
    m_pRoot->Reference();
    return m_pRoot;
}

// Splits an absolute path at its last "/": "/a/b" gives the parent "/a" and the name "b", "/b"
// gives "/" and "b", and "/a/" gives "/a" with an empty name. The parent is a new node with no
// entry record, and the caller owns it.
UINT32 CHostFSFileSystem::GetParentNode(const CHAR16* path, IFileNode** parent, CString16& name)
{
    if (parent)
        *parent = nullptr;
    if (!parent || !path)
        return ORBK_ERR_INVALID_PARAMETER;
    const CHAR16* last = CString16::StringRightChar(path, u'/');
    if (!last || path[0] != u'/') {
        // Every path routed here is absolute; a relative one would name something below the
        // process's working directory.
        LogAssert("BaseMethod", 818);
        return ORBK_ERR_INVALID_PARAMETER;
    }
    name = CString16(last + 1);
    int length = static_cast<int>(last - path);
    CString16 directory = length == 0 ? CString16(u"/") : CString16(length + 1, path, length);
    CHostFSFileNode* node = new CHostFSFileNode(directory, nullptr, nullptr);
    if (!node)
        return ORBK_ERR_NO_MEMORY;
    *parent = node;
    return 0;
}
