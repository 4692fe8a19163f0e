// The embedded front end: a tree of named, gzip-compressed files compiled into the server,
// read through CMemoryFileDevice and served by the router.
#pragma once

#include "FileDevice.h"
#include "HttpResponser.h"
#include "Types.h"

struct _HTTP_SERVER_CONFIG;

struct _MEMORY_NODE_ENTRY {
    const char* Name;                    // one path component; empty for the root
    const UINT8* Data;                   // one gzip member; null for a directory
    UINT32 DataSize;                     // 0 for a directory
    const _MEMORY_NODE_ENTRY* Children;  // first child
    const _MEMORY_NODE_ENTRY* Next;      // next sibling
};

// The generated tree; element 0 is the root.
extern const _MEMORY_NODE_ENTRY _ENTRY_Node[];

// A read-only device over one stored member.
class CMemoryFileDevice : public IFileDevice {
public:
    explicit CMemoryFileDevice(const _MEMORY_NODE_ENTRY* pNode)
        : m_pNode(pNode), m_pData(pNode->Data), m_uSize(pNode->Data ? pNode->DataSize : 0)
    {
    }
    const _MEMORY_NODE_ENTRY* Node() const { return m_pNode; }
    int Lock() override { return 1; }
    int Unlock() override { return 1; }
    int SetAccessPointer(unsigned long long uOffset, unsigned int uMode) override;
    int GetAccessPointer(unsigned long long* pOffset) override
    {
        *pOffset = m_uAccessPointer;
        return 1;
    }
    int SetFileSize(unsigned long long) override { return 0; }
    unsigned int Read(void* pBuffer, unsigned int uCount, unsigned int* pDone) override;
    unsigned int Write(void*, unsigned int, unsigned int*) override { return ORBK_ERR_NOT_SUPPORTED; }
    unsigned int ReadAbsoluteAsync(unsigned long long, void*, unsigned int, FILE_ACCESS_CALLBACK, void*) override
    {
        return ORBK_ERR_NOT_SUPPORTED;
    }
    unsigned int WriteAbsoluteAsync(unsigned long long, void*, unsigned int, FILE_ACCESS_CALLBACK, void*) override
    {
        return ORBK_ERR_NOT_SUPPORTED;
    }
    int GetDeviceHandle() override { return 0; }
    unsigned long long GetSize() override { return m_uSize; }
    unsigned int Create() override { return ORBK_ERR_NOT_SUPPORTED; }
    unsigned int Open() override { return 0; }
    unsigned int Delete() override { return ORBK_ERR_NOT_SUPPORTED; }

private:
    unsigned long long m_uAccessPointer = 0;
    const _MEMORY_NODE_ENTRY* m_pNode;
    const UINT8* m_pData;
    UINT32 m_uSize;
};

// 1 and a new device (the caller's) when the path names a node of the tree, else 0.
// Components are compared without regard to ASCII letter case.
int LookForFile(const char* pPath, IFileDevice** ppFile);

namespace HTTP_SERVER {
// The content type of an extension; "text/plain" for one the table lacks.
const char* GetType(const char* pExtension);
}  // namespace HTTP_SERVER

// Per-file hook between the reply header and the body; the stored files need none.
UINT32 FilePreHandle(const char* pPath, const char* pHost, const char* pReferer, IFileDevice* pFile,
                     IHttpResponser* pConnection, _HTTP_SERVER_CONFIG* pConfig);

// Sends the body: the member as stored (bStored 1) or inflated (0); 0, or the failed send's error.
// A stored file is inflated once, on its first request, and kept.
UINT32 SendFile(IHttpResponser* pConnection, IFileDevice* pFile, int bStored);

// The body length SendFile will send, or -1 when it is not known beforehand.
long long SendFileLength(IFileDevice* pFile, int bStored);
