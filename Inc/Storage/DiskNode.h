// CDiskNode: the object-tree node of one disk ("/Disks/Disk%d"). It holds the disk's _DISK_INFO
// and one reference on the disk's block device, and answers the disk commands.
#pragma once

#include "AccessObject.h"
#include "Lock.h"
#include "ServiceInterface.h"
#include "StorageDevice.h"
#include "String16.h"

class IMBRManager;

// Type identifier of disk nodes, {666F905E-88EE-4B87-93F0-14F4F6F151C6}.
extern const _GUID g_GUID_Disk;

class CDiskNode : public FileSystem::IAccessObject, public IStandardInterface {
public:
    // Takes one reference on the device, released by the destructor.
    CDiskNode(const _DISK_INFO& info, IBlockDevice* device, IMBRManager* manager);
    ~CDiskNode() override;

    void GetTypeID(_GUID& id) override;
    void GetName(CString16& name) override;
    // CMD_DISK_QUERY_INFO, CMD_DISK_QUERY_LAYOUT and CMD_DISK_QUERY_DEVICE; 50 for any other code.
    UINT32 DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength) override;

    // A copy of the node's record.
    void GetDiskInfo(_DISK_INFO* info);
    // The view of a disk that the GPT manager took: usable range and disk GUID from its header.
    void SetGPTView(UINT64 firstUsable, UINT64 lastUsable, const _GUID& diskId);
    // Borrowed: the node keeps its own reference.
    IBlockDevice* GetDevice() const { return m_pDevice; }

private:
    UINT32 QueryInfo(void* output, INT32& outLength);
    UINT32 QueryLayout(void* output, INT32& outLength);
    UINT32 QueryDevice(void* output, INT32& outLength);

    // The record is refreshed by queries from several service threads.
    CSpinLock m_InfoLock;
    _DISK_INFO m_Info;
    IBlockDevice* m_pDevice;
    IMBRManager* m_pManager;
    CString16 m_sName;
};
