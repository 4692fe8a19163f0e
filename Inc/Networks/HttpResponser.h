// One HTTP connection, plain or TLS, server or client side.
#pragma once

#include "Types.h"

class IHttpResponser {
public:
    enum TRANSFER_PROTOCOL : UINT32 {
        SSL2_3 = 0,  // version-flexible method
        TLS_1 = 1,
        TLS_1_1 = 2,
        TLS_1_2 = 3,
    };

#pragma pack(push, 1)
    // What the listener hands to every connection it accepts.
    struct _HTTPS_SERVER_PARAM {
        const char* KeyFile;
        const char* CipherList;
        const char* CertFile;
        BOOL Https;
        UINT16 Port;
        const char* HttpAccessHttpsHeader;
        const char* HttpAccessHttpsBody;
    };
#pragma pack(pop)

    virtual ~IHttpResponser() = default;
    virtual BOOL IsHttps() = 0;
    virtual void SetHost(UINT32 uAddress, UINT16 uPort) = 0;
    virtual void SetTimeout(int iSeconds) = 0;
    virtual void ClearHeader() = 0;
    virtual int AddHeader(const char* pText) = 0;
    virtual int RemoveHeader(const char* pText) = 0;
    virtual int FindHeader(const char* pName, const char*& pValue) = 0;
    virtual UINT32 Connect(TRANSFER_PROTOCOL eProtocol) = 0;
    virtual UINT32 SendHeader(const char* pStatusLine) = 0;
    virtual UINT32 SendData(const void* pData, UINT32 uLength) = 0;
    virtual UINT32 ReadResult(void* pBuffer, int iSize, int& iCount) = 0;
    virtual UINT32 Close() = 0;
    virtual int GetSocket() = 0;
    virtual BOOL CheckCompression(const char* pName, const char* pValue) = 0;
    virtual BOOL CheckUncompression(const char* pName) = 0;
    virtual int Send(const void* pData, int iLength) = 0;
    virtual int Recv(void* pBuffer, int iSize) = 0;
    // Waits up to iMilliseconds until a read would bring data (or the peer closed);
    // 1 when something is there to read, 0 after the wait.
    virtual BOOL WaitReadable(int iMilliseconds) = 0;
    // SendData for bytes that stay where they are for the life of the process (the stored
    // files): a reply that cannot leave at once may keep a reference to them rather than a copy.
    virtual UINT32 SendLastingData(const void* pData, UINT32 uLength) { return SendData(pData, uLength); }
};
