// An md RAID member without md: this kernel has no md driver for mdadm to create one, so the
// version 1.2 superblock (4 KiB into the device, no device roles) is written as libblkid and the
// back end's reader check it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orbktest {

// True when the superblock was written and synced to the device.
inline bool WriteMdMember12(const std::string& device)
{
    std::vector<unsigned char> sb(4096, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            sb[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put32(0, 0xA92B4EFC);  // magic
    put32(4, 1);           // major version
    for (int i = 0; i < 16; ++i)
        sb[16 + i] = static_cast<unsigned char>(0x40 + i);  // array id
    put32(144, 8);                                          // data offset, in sectors
    // The checksum over the 256 bytes of the superblock with no roles, its own field zero.
    uint64_t sum = 0;
    for (size_t at = 0; at < 256; at += 4)
        sum += uint64_t(sb[at]) | uint64_t(sb[at + 1]) << 8 | uint64_t(sb[at + 2]) << 16 | uint64_t(sb[at + 3]) << 24;
    put32(216, uint32_t((sum & 0xFFFFFFFF) + (sum >> 32)));
    int fd = open(device.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = pwrite(fd, sb.data(), sb.size(), 4096) == ssize_t(sb.size()) && fsync(fd) == 0;
    close(fd);
    return written;
}

}  // namespace orbktest
