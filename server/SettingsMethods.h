// The settings methods "chgpass", "chgport", "trigglebackup", "ip", "attachdevice" and "_115". Each
// writes config.ini first and changes the running configuration only when the write succeeded, so
// the file and the server never disagree.
#pragma once

#include <string>
#include <vector>

#include "HttpParse.h"
#include "PreHeader.h"

// Settings bodies are read in pieces of 128 bytes (their cap is in the method table).
constexpr UINT32 kSettingsBodyChunk = 128;

ORBK_DECLARE_DISPATCHER(ChangePasswordDispatcher)
ORBK_DECLARE_DISPATCHER(ChangePortDispatcher)
ORBK_DECLARE_DISPATCHER(TriggleBackupDispatcher)
ORBK_DECLARE_DISPATCHER(IPDispatcher)
ORBK_DECLARE_DISPATCHER(AttachDeviceDispatcher)
ORBK_DECLARE_DISPATCHER(LanguageDispatcher)

// Whether the port can be listened on now (tried and released).
bool PortCanListen(UINT16 uPort);

// A device path that may become a config.ini line: absolute, without ",", CR, LF, "#" or NUL.
bool DevicePathAllowed(const char* pPath);
// 0 when the path names a whole block device now (through links too) that no entry of the list but
// the one at iExcept (-1: none) names already, by its text or by the device it leads to, and that is
// none of the shown disks (by the device they lead to; the one the entry at iExcept leads to aside);
// otherwise which case it is: 2 nothing at the path, 50 not a block device, or a partition (named:
// its disk), 80 listed or shown already (named: the entry or disk it repeats). A partition is known
// by the "partition" file of its device's directory in sysBlock.
UINT32 DeviceAttachable(const std::string& sPath, const std::vector<CString16>& devices, int iExcept,
                        const std::vector<std::string>& shown, std::string& named,
                        const std::string& sysBlock = "/sys/dev/block");
// The device names of the disks the back end shows now.
std::vector<std::string> ShownDisks();
