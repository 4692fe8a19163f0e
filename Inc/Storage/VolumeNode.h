// CVolumeNode: the object-tree node of one mountable volume, published at "/Volumes/Vol%04d".
#pragma once

#include "AccessObject.h"
#include "FileSystem.h"
#include "StorageManager.h"
#include "String16.h"

class ORBK_API CVolumeNode : public FileSystem::IAccessObject, public IStandardInterface {
public:
    enum : UINT32 { VOLUME_RECORD_SIZE = 599 };

    explicit CVolumeNode(IStorageManager* owner);
    ~CVolumeNode() override;

    // The node's path in the tree; empty until the volume manager published it.
    void GetName(CString16& name) override;
    void GetTypeID(_GUID& id) override;
    UINT32 DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength) override;

    void SetPath(const CString16& path) { m_sPath = path; }
    IStorageManager* GetOwner() const { return m_pOwner; }
    // Attaches the file system on the volume (one reference taken; the previous one released).
    void SetFileSystem(FileSystem::IFileSystem* fileSystem);
    FileSystem::IFileSystem* GetFileSystem() const { return m_pFileSystem; }
    const CString16& GetDeviceName() const { return m_sDeviceName; }
    const CString16& GetDevicePath() const { return m_sDevicePath; }

protected:
    FileSystem::IFileSystem* m_pFileSystem;
    IStorageManager* m_pOwner;
    CString16 m_sPath;
    CString16 m_sDeviceName;
    CString16 m_sDevicePath;
    UINT8 m_VolumeRecord[VOLUME_RECORD_SIZE];
};
