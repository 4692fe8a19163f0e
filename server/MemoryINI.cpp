#include "FileDevice.h"
#include "INI.h"
#include "ServerLog.h"

CMemoryINI::CMemoryINI(IFileDevice* pDevice, const CHAR16* pLineEnd, CHAR16 cComment)
    : CINI(u"_", pLineEnd, cComment), m_pSourceDevice(pDevice) {
    if (!pDevice) SERVER_ASSERT_FAIL();
}

CMemoryINI::~CMemoryINI() {
    CMemoryINI::Clear();
    delete m_pDevice; // adopted at Parse
}

UINT32 CMemoryINI::Create() {
    if (m_pDevice) return 0; // adopted by an earlier Parse
    if (!m_pSourceDevice) return ORBK_ERR_INVALID_HANDLE; // nothing to read from
    m_pDevice = m_pSourceDevice;
    m_pSourceDevice = nullptr;
    m_bOpen = true;
    return 0;
}

void CMemoryINI::Clear() {
    m_Sections.clear();
    m_iCurrentSection = m_iCurrentEntry = -1;
    // The caller's device stays open and adopted; only the model is emptied.
}

UINT32 CMemoryINI::ReadAll(std::vector<UINT8>& bytes) {
    if (!m_pDevice) return ORBK_ERR_INVALID_HANDLE;
    UINT8 block[8192];
    for (;;) {
        unsigned int done = 0;
        unsigned int result = m_pDevice->Read(block, sizeof(block), &done);
        if (result) return result;
        bytes.insert(bytes.end(), block, block + done);
        if (done != sizeof(block)) return 0;
    }
}

UINT32 CMemoryINI::WriteAll(const std::vector<UINT8>& bytes) {
    if (!m_pDevice) return ORBK_ERR_NOT_CLAIMED;
    m_pDevice->SetAccessPointer(0, FILE_BEGIN);
    unsigned int done = 0;
    unsigned int result = m_pDevice->Write(const_cast<UINT8*>(bytes.data()), unsigned(bytes.size()), &done);
    if (result == 0) m_pDevice->SetFileSize(bytes.size());
    return result;
}
