// CPartNode: the object-tree node of one partition ("/Disks/Disk%d/Part%d"). It holds the
// partition's _PART_INFO and answers the partition commands. The manager that found the partition
// creates it (reference count 1) and deletes it when the partition goes away.
#pragma once

#include "AccessObject.h"
#include "Lock.h"
#include "ServiceInterface.h"
#include "String16.h"

class CPartNode : public FileSystem::IAccessObject {
public:
    // Named "Part%d" with the partition number; the record starts cleared.
    explicit CPartNode(int number);
    ~CPartNode() override;

    // CMD_PART_QUERY_INFO, CMD_PART_SET_INFO and CMD_PART_SET_NAME; any other code is logged and answers 50.
    UINT32 DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength) override;

    void GetPartInfo(_PART_INFO* info);
    void SetPartInfo(const _PART_INFO& info);
    // Replaces DeviceName (at most 255 units and the terminator).
    void SetDeviceName(const CHAR16* name);
    void GetName(CString16& name) const { name = m_sName; }

private:
    // Partition records are rewritten during discovery while service threads may read them.
    CSpinLock m_InfoLock;
    _PART_INFO m_Info;
    CString16 m_sName;
    CString16 m_sSecondName;
};
