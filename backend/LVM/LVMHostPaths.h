// What the LVM manager asks of the running system, answered in-process: the device file of a
// partition (matched by exact start sector and size through sysfs) and whether a logical volume is
// mounted (from the mount table, in every form the kernel shows an LVM device). The mount-table reading
// also serves the mount list service.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "String16.h"

namespace LVMHostPaths {

// The sysfs folder of the block device a path names, by its device number ("/sys/dev/block/7:3"),
// whatever link the path goes through. Empty when the path names no block device.
std::string BlockDeviceFolder(const std::string& devicePath);

// The kernel's device file of the block device a disk's path names ("/dev/loop3" for a link to
// it; lvm2 finds devices by their names under /dev only). The path itself when it names no block
// device (a disk image) or the kernel's name is not found under /dev.
CString16 DiskDevicePath(const CString16& diskPath);

// A partition the kernel lists for a disk: its device file, first sector and size (512-byte units).
struct KernelPartition {
    std::string Name;
    UINT64 Start = 0;
    UINT64 Size = 0;
};
// The name of the one listed partition that is exactly the record of sectorCount sectors at
// startSector (sectors of bytesPerSector): the same start and the same size. Empty when none
// starts there, when more than one does, when the one there has another size, or when the
// record's start or size in 512-byte units does not fit 64 bits.
std::string ChoosePartition(const std::vector<KernelPartition>& listed, UINT64 startSector, UINT64 sectorCount,
                            UINT32 bytesPerSector);

// The partitions the kernel lists for the disk the path names, found by its device number; none
// for a path that names no block device.
std::vector<KernelPartition> KernelPartitions(const CString16& diskPath);

// The device file ("/dev/loop3p2", the kernel's name) of the kernel's partition of that disk that
// is exactly the record of sectorCount sectors at startSector (ChoosePartition over what sysfs
// lists for the disk found by its device number), whatever its number. Empty when there is none
// (a disk image, or a kernel that did not create the partitions, or one that has a partition of
// another size there).
CString16 FindPartitionDevice(const CString16& diskPath, UINT64 startSector, UINT32 bytesPerSector, UINT64 sectorCount);

// What a disk, read now, holds that may be partitions, the first found: sector 0 holds the MBR
// signature and a table with any entry not all zero (whatever its boot flag or type, a protective
// one too), a GPT header lies at LBA 1 or at the last LBA for a sector size of 512, 4096,
// bytesPerSector or the disk's own, the disk cannot be read, or (only where it read whole and holds
// none of those) the kernel lists partitions of it; Nothing otherwise. A GPT header whose entry
// array does not carry the CRC the header names holds nothing a reader takes and is no table; one
// that fails its own checks (size, CRC, the sector it names as its own) counts only while an entry
// of its array is in use. With an empty GPT named (SHOWN_EMPTY_GPT, what the page showed there), a
// protective entry alone and GPT headers whose entry arrays hold no used entry are no partitions;
// with the FAT or NTFS named that sector 0 is the boot sector of, or a boot sector of a file system
// the readers do not read, sector 0 holds no entries.
struct PartitionsFound {
    enum What { Nothing, Unreadable, KernelListed, TableEntries, GPTHeader } Kind = Nothing;
    std::vector<std::string> Listed;  // KernelListed: the device files of the kernel's partitions
    UINT64 Offset = 0;                // GPTHeader: the header's byte offset on the disk
    UINT32 SectorSize = 0;            // GPTHeader: the sector size it was read with
    bool Sound = false;               // GPTHeader: it passes its own checks
};
PartitionsFound FindPartitions(const CString16& diskPath, UINT32 bytesPerSector, UINT32 named = 0);

// The two names of an LVM volume's device: "/dev/<group>/<volume>" and "/dev/mapper/<group>-<volume>"
// with each "-" of either name doubled.
std::string VolumePath(const std::string& group, const std::string& volume);
std::string MapperPath(const std::string& group, const std::string& volume);

// One line of a mountinfo text: the mount's device number, and its mount point and source as
// the kernel writes them (octal escapes kept, so that neither holds a blank or a line feed).
struct MountInfoEntry {
    dev_t Device = 0;
    std::string Point;
    std::string Source;
};
// The lines of a mountinfo text that read as one, in order.
std::vector<MountInfoEntry> ReadMountInfo(const std::string& mountinfo);
// A field with its octal escapes (\040 and the like) undone.
std::string Unescape(const std::string& field);
// "/dev/" and the kernel's name of the block device with that number; empty when there is none.
std::string BlockDevicePath(dev_t device);

// 1 when a line of a mountinfo text mounts the volume: its source equals one of the two names
// exactly, or its device number equals device (when device is not 0).
int MountInfoHasVolume(const std::string& mountinfo, const std::string& group, const std::string& volume, dev_t device);

// The same over /proc/self/mountinfo, with the device number of "/dev/<group>/<volume>" when it exists.
int IsVolumeMounted(const CString16& group, const CString16& volume);

}  // namespace LVMHostPaths
