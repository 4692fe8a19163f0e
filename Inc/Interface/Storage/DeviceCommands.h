// Device-command codes: the class shifted left by 24 bits or-ed with the function number shifted
// left by 10 bits. Every object published in the object tree answers them through DeviceCommand.
#pragma once

#include "Types.h"

// Class numbers go into the top 8 bits of a code, so each must stay below 256 for
// DeviceCommandClass to get it back whole.
constexpr UINT32 DEVICE_CLASS_PARTITION = 2;
constexpr UINT32 DEVICE_CLASS_VOLUME = 3;
constexpr UINT32 DEVICE_CLASS_DISK = 4;
constexpr UINT32 DEVICE_CLASS_LVM = 6;
constexpr UINT32 DEVICE_CLASS_NODE = 7;
constexpr UINT32 DEVICE_CLASS_FILE_SYSTEM = 8;

// The function number takes bits 10 to 23, so it must stay below 16384 or it spills into the class
// bits; bits 0 to 9 are always zero. For example, disk class 4 with function 3 gives 0x4000000 |
// 0xC00 = 0x4000C00.
constexpr UINT32 DeviceCommandCode(UINT32 deviceClass, UINT32 function)
{
    return (deviceClass << 24) | (function << 10);
}
// Only the shift is needed here, because nothing is stored above the class bits; the function bits
// fall away. For example, 0x8002C00 >> 24 = 8, the file-system class.
constexpr UINT32 DeviceCommandClass(UINT32 code) { return code >> 24; }

// Partition nodes.
constexpr UINT32 CMD_PART_QUERY_INFO = DeviceCommandCode(DEVICE_CLASS_PARTITION, 1);
// Setters share the partition class with the query, so one partition handler receives all three
// codes.
constexpr UINT32 CMD_PART_SET_INFO = DeviceCommandCode(DEVICE_CLASS_PARTITION, 2);
constexpr UINT32 CMD_PART_SET_NAME = DeviceCommandCode(DEVICE_CLASS_PARTITION, 3);

// Volumes, the volume manager and the managers that publish volumes.
constexpr UINT32 CMD_VOLUME_ASSIGN = DeviceCommandCode(DEVICE_CLASS_VOLUME, 1);
constexpr UINT32 CMD_VOLUME_QUERY_INFO = DeviceCommandCode(DEVICE_CLASS_VOLUME, 3);
constexpr UINT32 CMD_MOUNT_BASE_VOLUME = DeviceCommandCode(DEVICE_CLASS_VOLUME, 4);
constexpr UINT32 CMD_VOLUME_FIND_FIRST = DeviceCommandCode(DEVICE_CLASS_VOLUME, 5);
constexpr UINT32 CMD_VOLUME_MANAGER_ASSIGN = DeviceCommandCode(DEVICE_CLASS_VOLUME, 6);
// These LVM queries use the volume class, not DEVICE_CLASS_LVM, so DeviceCommandClass gives 3 for
// them. Function 20 here gives 0x3005000, which stays distinct from CMD_LVM_RENAME_VG (0x6005000)
// only because the classes differ.
constexpr UINT32 CMD_LVM_QUERY_LV_VOLUME = DeviceCommandCode(DEVICE_CLASS_VOLUME, 20);
constexpr UINT32 CMD_LVM_QUERY_PV_TAGS = DeviceCommandCode(DEVICE_CLASS_VOLUME, 22);
constexpr UINT32 CMD_LVM_QUERY_LV_TAGS = DeviceCommandCode(DEVICE_CLASS_VOLUME, 23);
constexpr UINT32 CMD_LVM_QUERY_VG_TAGS = DeviceCommandCode(DEVICE_CLASS_VOLUME, 24);
constexpr UINT32 CMD_LVM_ANALYSIS_CONFIG = DeviceCommandCode(DEVICE_CLASS_VOLUME, 25);

// Disk nodes.
constexpr UINT32 CMD_DISK_QUERY_INFO = DeviceCommandCode(DEVICE_CLASS_DISK, 1);
constexpr UINT32 CMD_DISK_QUERY_LAYOUT = DeviceCommandCode(DEVICE_CLASS_DISK, 2);
constexpr UINT32 CMD_DISK_QUERY_DEVICE = DeviceCommandCode(DEVICE_CLASS_DISK, 3);

// The LVM manager and volume-group nodes.
constexpr UINT32 CMD_LVM_ENUM_VOLUME_GROUPS = DeviceCommandCode(DEVICE_CLASS_LVM, 1);
// Volume-group node commands share the LVM class with the manager's own commands; only the
// function number tells them apart.
constexpr UINT32 CMD_VG_QUERY_INFO = DeviceCommandCode(DEVICE_CLASS_LVM, 2);
constexpr UINT32 CMD_VG_ENUM_LOGICAL_VOLUMES = DeviceCommandCode(DEVICE_CLASS_LVM, 3);
constexpr UINT32 CMD_VG_ENUM_PHYSICAL_VOLUMES = DeviceCommandCode(DEVICE_CLASS_LVM, 5);
constexpr UINT32 CMD_LVM_ENUM_ORPHAN_PVS = DeviceCommandCode(DEVICE_CLASS_LVM, 6);
constexpr UINT32 CMD_LVM_CREATE_PV = DeviceCommandCode(DEVICE_CLASS_LVM, 7);
constexpr UINT32 CMD_LVM_DESTROY_PV = DeviceCommandCode(DEVICE_CLASS_LVM, 8);
constexpr UINT32 CMD_LVM_CREATE_VG = DeviceCommandCode(DEVICE_CLASS_LVM, 9);
constexpr UINT32 CMD_LVM_DELETE_VG = DeviceCommandCode(DEVICE_CLASS_LVM, 10);
constexpr UINT32 CMD_LVM_CREATE_LV = DeviceCommandCode(DEVICE_CLASS_LVM, 11);
constexpr UINT32 CMD_LVM_DELETE_LV = DeviceCommandCode(DEVICE_CLASS_LVM, 12);
constexpr UINT32 CMD_LVM_EXTEND_VG = DeviceCommandCode(DEVICE_CLASS_LVM, 13);
constexpr UINT32 CMD_LVM_REDUCE_VG = DeviceCommandCode(DEVICE_CLASS_LVM, 14);
constexpr UINT32 CMD_LVM_MODIFY_PV = DeviceCommandCode(DEVICE_CLASS_LVM, 15);
constexpr UINT32 CMD_LVM_MODIFY_LV = DeviceCommandCode(DEVICE_CLASS_LVM, 16);
constexpr UINT32 CMD_LVM_MODIFY_VG = DeviceCommandCode(DEVICE_CLASS_LVM, 17);
constexpr UINT32 CMD_LVM_BACKUP_RESTORE_VG = DeviceCommandCode(DEVICE_CLASS_LVM, 18);
constexpr UINT32 CMD_LVM_RENAME_LV = DeviceCommandCode(DEVICE_CLASS_LVM, 19);
constexpr UINT32 CMD_LVM_RENAME_VG = DeviceCommandCode(DEVICE_CLASS_LVM, 20);

// Every object-tree node.
constexpr UINT32 CMD_NODE_ATTACH_OBJECT = DeviceCommandCode(DEVICE_CLASS_NODE, 1);
// Every object-tree node answers both node commands, whatever its other class.
constexpr UINT32 CMD_NODE_QUERY_OBJECT = DeviceCommandCode(DEVICE_CLASS_NODE, 2);

// The file-system manager, the "/FileSystem" node and mount nodes.
constexpr UINT32 CMD_FSM_LIST_DRIVERS = DeviceCommandCode(DEVICE_CLASS_FILE_SYSTEM, 1);
// Function numbers in this class are not contiguous, so a new command must not reuse a number
// already taken here.
constexpr UINT32 CMD_MOUNT_ATTACH_SOURCE = DeviceCommandCode(DEVICE_CLASS_FILE_SYSTEM, 2);
constexpr UINT32 CMD_FS_FIND_FIRST = DeviceCommandCode(DEVICE_CLASS_FILE_SYSTEM, 4);
constexpr UINT32 CMD_FS_FIND_NEXT = DeviceCommandCode(DEVICE_CLASS_FILE_SYSTEM, 5);
constexpr UINT32 CMD_FS_FIND_CLOSE = DeviceCommandCode(DEVICE_CLASS_FILE_SYSTEM, 6);
constexpr UINT32 CMD_FS_OPEN_FILE = DeviceCommandCode(DEVICE_CLASS_FILE_SYSTEM, 7);
constexpr UINT32 CMD_FS_CLOSE_FILE = DeviceCommandCode(DEVICE_CLASS_FILE_SYSTEM, 8);
constexpr UINT32 CMD_FS_READ_FILE = DeviceCommandCode(DEVICE_CLASS_FILE_SYSTEM, 9);
// Function 11 gives 11 << 10 = 0x2C00; with 8 << 24 = 0x8000000 the code is 0x8002C00, as the
// check below confirms.
constexpr UINT32 CMD_FS_GET_FILE_SIZE = DeviceCommandCode(DEVICE_CLASS_FILE_SYSTEM, 11);
constexpr UINT32 CMD_FSM_MOUNT = DeviceCommandCode(DEVICE_CLASS_FILE_SYSTEM, 13);
constexpr UINT32 CMD_FSM_REGISTER_DRIVER = DeviceCommandCode(DEVICE_CLASS_FILE_SYSTEM, 14);

// These checks pin the built codes to fixed numbers, so a changed shift or a renumbered class or
// function fails to compile rather than silently changing a code.
static_assert(CMD_PART_QUERY_INFO == 0x2000400 && CMD_PART_SET_NAME == 0x2000C00);
static_assert(CMD_VOLUME_MANAGER_ASSIGN == 0x3001800 && CMD_LVM_ANALYSIS_CONFIG == 0x3006400);
static_assert(CMD_DISK_QUERY_DEVICE == 0x4000C00 && CMD_LVM_RENAME_VG == 0x6005000);
// Both node codes are checked, since every node must answer them.
static_assert(CMD_NODE_ATTACH_OBJECT == 0x7000400 && CMD_NODE_QUERY_OBJECT == 0x7000800);
static_assert(CMD_FS_GET_FILE_SIZE == 0x8002C00 && CMD_FSM_REGISTER_DRIVER == 0x8003800);
