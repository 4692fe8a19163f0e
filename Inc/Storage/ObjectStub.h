// CObjectStubFileDevice: the small node object through which a storage manager (or one of its
// parts) is published; it passes the four access operations on to its target.
#pragma once

#include <atomic>

#include "AccessObject.h"
#include "String16.h"

class ORBK_API CObjectStubFileDevice : public FileSystem::IAccessObject, public IStandardInterface {
public:
    explicit CObjectStubFileDevice(const CHAR16* name = u"");
    ~CObjectStubFileDevice() override;

    // The stub is a member of its owner: its count plays no part in its lifetime.
    void Destroy() override {}

    void GetTypeID(_GUID& id) override;
    void GetName(CString16& name) override;
    UINT32 GetInformation(FileSystem::IFindHandle::_FILE_INFORMATION* info) override;
    UINT32 Read(void* buffer, UINT64 offset, UINT32 length, UINT32* done) override;
    UINT32 Write(void* buffer, UINT64 offset, UINT32 length, UINT32* done) override;
    UINT32 DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength) override;

    void SetName(const CHAR16* name) { m_sName = name ? name : u""; }
    // The owner's access part; null answers 50 to everything.
    void SetTarget(FileSystem::IAccess* target) { m_pTarget.store(target); }
    FileSystem::IAccess* GetTarget() const { return m_pTarget.load(); }

private:
    CString16 m_sName;
    std::atomic<FileSystem::IAccess*> m_pTarget;
};
