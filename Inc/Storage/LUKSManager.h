// The LUKS manager (slot 6, "LUKSManager"): marks disks and partitions that start with a LUKS
// signature so that nobody offers them as free space. It claims nothing.
#pragma once

#include "Lock.h"
#include "ObjectStub.h"
#include "StorageManager.h"
#include "String16.h"

template <class T> class CManagerInstance;

class ILUKSManager : public IStorageManager {
public:
    ~ILUKSManager() override {}
    virtual UINT32 QueryDeviceInstance(int disk, IBlockDevice** device) = 0;
    // 0 when the region starts with the signature, 11 when not, or the error of the read.
    virtual UINT32 Detect(IBlockDevice* device, UINT64 first, UINT64 last, UINT32 bytesPerSector) = 0;
    virtual UINT32 TryRemoveDevice(IBlockDevice* device, CString16& name) = 0;
    virtual UINT32 RemoveDevice(IBlockDevice* device, CString16& name) = 0;
};

class CLUKSManagerRAW : public ILUKSManager {
public:
    explicit CLUKSManagerRAW(CManagerInstance<CLUKSManagerRAW>* instance);
    ~CLUKSManagerRAW() override;

    void GetTypeID(_GUID& id) override;
    void GetName(CString16& name) override;
    UINT32 Initialize() override;
    UINT32 GetDeviceCount() override;
    // Marks an inserted partition that carries the signature; never claims it (0).
    int PartitionChangeNotifyer(FileSystem::IAccessObject* node, IStorageManager* origin, int disk, int part,
                                UINT32 event, int flag) override;
    int VolumeChangeNotifyer(FileSystem::IAccessObject* node, IStorageManager* origin, UINT32 event) override;
    // Marks a disk that carries the signature and passes it on (17).
    UINT32 AttachDevice(IBlockDevice* device) override;
    UINT32 DetachDevice(IBlockDevice* device, int flag) override;
    FileSystem::IAccessObject* GetNodeInstance() override;
    UINT32 Stop() override;

    UINT32 QueryDeviceInstance(int disk, IBlockDevice** device) override;
    UINT32 Detect(IBlockDevice* device, UINT64 first, UINT64 last, UINT32 bytesPerSector) override;
    UINT32 TryRemoveDevice(IBlockDevice* device, CString16& name) override;
    UINT32 RemoveDevice(IBlockDevice* device, CString16& name) override;

private:
    CString16 m_sName;
    CObjectStubFileDevice m_Stub;
    CSpinLock m_Lock;
    CManagerInstance<CLUKSManagerRAW>* m_pInstance;
};

// The single instance with the reference its creation hands out (the storage center takes it over).
CLUKSManagerRAW* GetLUKSManagerInstance();

// 1 when the bytes start with the LUKS signature (at least 6 bytes are needed).
bool HasLUKSSignature(const UINT8* bytes, size_t length);

// Values stored most significant byte first, each in a record of its own width.
#pragma pack(push, 1)
struct __thatendianINT16 {
    UINT8 Bytes[2];
};
struct __thatendianUINT16 {
    UINT8 Bytes[2];
};
struct __thatendianINT32 {
    UINT8 Bytes[4];
};
struct __thatendianUINT32 {
    UINT8 Bytes[4];
};
struct __thatendianINT64 {
    UINT8 Bytes[8];
};
struct __thatendianUINT64 {
    UINT8 Bytes[8];
};
#pragma pack(pop)
static_assert(sizeof(__thatendianINT16) == 2 && sizeof(__thatendianUINT32) == 4 && sizeof(__thatendianUINT64) == 8);

__thatendianINT16 __thatendianINT16Set(INT16 value);
__thatendianUINT16 __thatendianUINT16Set(UINT16 value);
INT16 __thatendianINT16Get(const __thatendianINT16& record);
UINT16 __thatendianUINT16Get(const __thatendianUINT16& record);
__thatendianINT32 __thatendianINT32Set(INT32 value);
__thatendianUINT32 __thatendianUINT32Set(UINT32 value);
INT32 __thatendianINT32Get(const __thatendianINT32& record);
UINT32 __thatendianUINT32Get(const __thatendianUINT32& record);
__thatendianINT64 __thatendianINT64Set(INT64 value);
__thatendianUINT64 __thatendianUINT64Set(UINT64 value);
INT64 __thatendianINT64Get(const __thatendianINT64& record);
UINT64 __thatendianUINT64Get(const __thatendianUINT64& record);
