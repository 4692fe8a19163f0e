// CObjectStubFileDevice: forwards the access operations to the owner that published it.
#include "ObjectStub.h"

#include "StorageManager.h"

using namespace FileSystem;

// A null name is stored as empty. The target starts null, so each forwarded operation answers not
// supported until a target is stored.
CObjectStubFileDevice::CObjectStubFileDevice(const CHAR16* name) : m_sName(name ? name : u""), m_pTarget(nullptr) {}

CObjectStubFileDevice::~CObjectStubFileDevice()
{
    // The target is cleared before the name, so a forwarder that loads it afterwards sees null
    // rather than a stale owner.
    m_pTarget.store(nullptr);
    m_sName.Clear();
}

void CObjectStubFileDevice::GetTypeID(_GUID& id) { id = g_GUID_StubNode; }

void CObjectStubFileDevice::GetName(CString16& name) { name = m_sName; }

UINT32 CObjectStubFileDevice::GetInformation(IFindHandle::_FILE_INFORMATION* info)
{
    // The target is loaded once into a local, so the null test and the call use the same pointer
    // even if m_pTarget changes between them.
    IAccess* target = m_pTarget.load();
    return target ? target->GetInformation(info) : ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CObjectStubFileDevice::Read(void* buffer, UINT64 offset, UINT32 length, UINT32* done)
{
    IAccess* target = m_pTarget.load();
    return target ? target->Read(buffer, offset, length, done) : ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CObjectStubFileDevice::Write(void* buffer, UINT64 offset, UINT32 length, UINT32* done)
{
    IAccess* target = m_pTarget.load();
    return target ? target->Write(buffer, offset, length, done) : ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CObjectStubFileDevice::DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output,
                                            INT32& outLength)
{
    IAccess* target = m_pTarget.load();
    return target ? target->DeviceCommand(code, input, inputLength, output, outLength) : ORBK_ERR_NOT_SUPPORTED;
}
