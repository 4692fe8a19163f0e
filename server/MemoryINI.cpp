/*
 * An INI object that reads and writes through a file device it is handed instead of one it opens.
 * Create adopts the device, Clear empties the parsed sections, and WriteAll replaces the device's
 * whole content.
 */
#include "FileDevice.h"
#include "INI.h"
#include "ServerLog.h"

CMemoryINI::CMemoryINI(IFileDevice* pDevice, const CHAR16* pLineEnd, CHAR16 cComment)
    : CINI(u"_", pLineEnd, cComment), m_pSourceDevice(pDevice)
{
    if (!pDevice)
        SERVER_ASSERT_FAIL();
}

UINT32 CMemoryINI::Create()
{
    if (!m_pSourceDevice)
        return ORBK_ERR_INVALID_HANDLE;  // nothing to read from
    m_pDevice = m_pSourceDevice;         // adopted: CINI releases it at the end
    m_bOpen = true;
    return 0;
}

void CMemoryINI::Clear()
{
    m_Sections.clear();
    m_iCurrentSection = m_iCurrentEntry = -1;
}

UINT32 CMemoryINI::WriteAll(const std::vector<UINT8>& bytes)
{
    // Writing from offset 0 and then setting the size drops any longer old content. A failed write
    // leaves the size as it was.
    m_pDevice->SetAccessPointer(0, FILE_BEGIN);
    unsigned int done = 0;
    unsigned int result = m_pDevice->Write(const_cast<UINT8*>(bytes.data()), unsigned(bytes.size()), &done);
    if (result == 0)
        m_pDevice->SetFileSize(bytes.size());
    return result;
}
