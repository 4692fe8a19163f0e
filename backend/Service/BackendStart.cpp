// Start and stop of the back-end: the storage center, its managers and the machine's disks.
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "FileSystemManager/FileSystemManager.h"
#include "GPTManager.h"
#include "HostFS/HostFS.h"
#include "LUKSManager.h"
#include "LVM/LVMManager.h"
#include "LVM/PartitionRound.h"
#include "Log.h"
#include "MBRManager.h"
#include "ObjectService.h"
#include "PipeRun.h"
#include "RAIDManager.h"
#include "Service/ServiceFrame.h"
#include "StorageCenter.h"
#include "SystemBlockDevice.h"
#include "VolumeManager.h"

namespace {

// The extra devices named by _20. _20 may replace them while a start reads them.
std::mutex s_AttachLock;
std::vector<CString16> g_AttachDevices;

// The disks the last start attached, in attaching order; the storage center holds their references.
// Touched only by the start and the stop, which hold the service lock exclusively.
std::vector<CSystemBlockDevice*> sDisks;
// A stop whose attach thread did not end in time; the start and _0 run under the service lock.
bool s_bStopPending = false;

// Block devices in /dev that /sys/block lists, less RAM, loop, optical and device-mapper devices
// and md arrays (on a kernel with md). A fixed text: nothing from outside is put into it.
const CHAR16 kDiskListScript[] =
    uR"SCRIPT(bash -c "md=\`[ -r /proc/mdstat ] && awk '{print \$1}' /proc/mdstat\`;list=\`ls /sys/block|sed 's@^@/dev/@g;/ram/d;/loop/d;/sr[0-9]*/d;/dm-[0-9]*/d;s/$/-dev/g'\`;for dev in \`ls /dev/\`; do [[ \$list =~ /dev/\$dev-dev ]] && [[ ! \$md =~ \$dev ]] && [ ! -d /dev/\$dev ] && echo /dev/\$dev;done")SCRIPT";

void Log(const CHAR16* tag, const CString16& text) { LogWrite(tag, 0, &text); }

void RegisterManager(CStorageCenter* center, IStorageManager* manager)
{
    // The answers are not examined: a manager that fails to register only misses its devices.
    if (manager)
        center->RegisterManager(manager);
}

}  // namespace

const CHAR16* DiskListScript() { return kDiskListScript; }

std::vector<CString16> SplitDiskListing(const CString16& output)
{
    std::vector<CString16> paths;
    const CHAR16* text = output;
    if (!text)
        return paths;
    int length = CString16::GetCount(text);
    int start = 0;
    for (int i = 0; i <= length; ++i) {
        CHAR16 unit = i < length ? text[i] : u' ';
        if (unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r') {
            if (i > start)
                paths.push_back(CString16(i - start + 1, text + start, i - start));
            start = i + 1;
        }
    }
    return paths;
}

std::vector<CString16> OrderDiskList(std::vector<CString16> listing, std::vector<CString16>& extras)
{
    extras.erase(std::remove_if(extras.begin(), extras.end(),
                                [&](const CString16& extra) {
                                    return std::any_of(listing.begin(), listing.end(),
                                                       [&](const CString16& listed) { return listed == extra; });
                                }),
                 extras.end());
    for (size_t i = 0; i < listing.size(); ++i) {
        for (size_t j = i + 1; j < listing.size(); ++j) {
            if (listing[i].Compare(listing[j]) > 0)
                std::swap(listing[i], listing[j]);
            if (listing[i].Compare(listing[j]) == 0)
                LogAssert("BaseMethod", 226);
        }
    }
    listing.insert(listing.end(), extras.begin(), extras.end());
    return listing;
}

bool DeviceExists(const CString16& path)
{
    struct stat status;
    return HostStat(path, &status) && !S_ISDIR(status.st_mode);
}

std::vector<CString16> GetAttachDevices()
{
    std::lock_guard<std::mutex> guard(s_AttachLock);
    return g_AttachDevices;
}

void ServiceInitialize()
{
    Log(LOG_TAG_INFO, CString16(u"Service start.\r\n"));
    // A stop left pending is finished before anything new is built.
    if (s_bStopPending && ServiceStop() != 1) {
        Log(LOG_TAG_ERROR, CString16(u"Service not started: the previous stop is still pending.\r\n"));
        return;
    }
    CStorageCenter* center = GetStorageCenterInstance(0);
    if (center) {
        // Slot order is fixed by each manager's identifier; registration follows the start order.
        RegisterManager(center, GetLUKSManagerInstance());
        RegisterManager(center, GetRAIDManagerInstance());
        RegisterManager(center, GetMBRManagerInstance());
        RegisterManager(center, GetGPTManagerInstance());
        RegisterManager(center, GetLVMManagerInstance());
        RegisterManager(center, GetVolumeManager());
        RegisterManager(center, GetFileSystemManager());
    }
    // The disks' partitions are listed afresh for this start and what it serves until the stop.
    LVMHostPaths::BeginPartitionRound();
    DiskDeviceInitialize();
}

UINT32 DiskDeviceInitialize()
{
    CString16 output;
    PipeRunEx(output, 5000, kDiskListScript, nullptr, nullptr);
    std::vector<CString16> listing;
    if (output.Empty() || CString16::GetCount(output) == 0) {
        Log(LOG_TAG_INFO, CString16(u"No Disk device on system.\r\n"));
    } else {
        CString16 text;
        text.Format(u"Disk device on system : %s.\r\n", static_cast<CHAR16*>(output));
        Log(LOG_TAG_INFO, text);
        listing = SplitDiskListing(output);
    }

    std::vector<CString16> paths;
    {
        std::lock_guard<std::mutex> guard(s_AttachLock);
        paths = OrderDiskList(listing, g_AttachDevices);
    }

    CStorageCenter* center = GetStorageCenterInstance(0);
    if (!center)
        return 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        const CString16& path = paths[i];
        if (!DeviceExists(path)) {
            CString16 text;
            text.Format(u"Attached Device %s is not existed\n", static_cast<CHAR16*>(path));
            Log(LOG_TAG_INFO, text);
            continue;
        }
        // The device opens only a block device or a regular file (an image); a FIFO or a character
        // device is left unopened and skipped here.
        CSystemBlockDevice* device = new CSystemBlockDevice(path, static_cast<int>(i), 0x80000000u, 3, 0);
        if (!device)
            continue;
        if (device->GetDeviceHandle() <= 0) {
            device->Release();
            continue;
        }
        center->AttachDevice(device);
        sDisks.push_back(device);
    }

    // The attach thread offers devices in attaching order: once the last is done, all are.
    if (!sDisks.empty() && !sDisks.back()->WaitInitialized(DISK_DISCOVERY_TIMEOUT_MS)) {
        CString16 text;
        text.Format(u"Disk discovery still running after %d ms; service goes on.\r\n",
                    static_cast<int>(DISK_DISCOVERY_TIMEOUT_MS));
        Log(LOG_TAG_ERROR, text);
    }
    // Arrays are queued while the first disk is offered, behind the last disk: wait for them too.
    WaitRAIDArraysOffered(DISK_DISCOVERY_TIMEOUT_MS);
    return 0;
}

UINT32 AttachExtDevice(CHAR16* list)
{
    CString16 text;
    text.Format(u"Attach extended storage device %s.\r\n", list ? list : const_cast<CHAR16*>(u""));
    Log(LOG_TAG_INFO, text);
    ServiceAttachDiskDevice(list);
    return 0;
}

void ServiceAttachDiskDevice(CHAR16* list)
{
    std::vector<CString16> devices;
    if (list) {
        CHAR16* current = list;
        for (;;) {
            CHAR16* comma = CString16::StringChar(current, u',');
            if (!comma)
                break;
            *comma = 0;
            devices.push_back(CString16(current));
            current = comma + 1;
        }
    }
    std::lock_guard<std::mutex> guard(s_AttachLock);
    g_AttachDevices.swap(devices);
}

UINT32 DiskDeviceStop()
{
    if (!sDisks.empty()) {
        CStorageCenter* center = GetStorageCenterInstance(0);
        for (CSystemBlockDevice* device : sDisks) {
            if (center)
                center->DetachDevice(device, 1);
        }
    }
    sDisks.clear();
    return 1;
}

UINT32 ServiceStop()
{
    // The round ends here even when the stop is left pending: nothing listed now serves a later call.
    LVMHostPaths::EndPartitionRound();
    // The attach thread ends first, within its bound: while it is inside a manager (a disk read
    // that hangs under the manager's lock) nothing here may wait on that lock. The stop is then
    // left pending and the next stop or start finishes it.
    if (!StopStorageCenterThread()) {
        s_bStopPending = true;
        Log(LOG_TAG_ERROR, CString16(u"Service stop pending: the attach thread is still busy.\r\n"));
        return 0;
    }
    s_bStopPending = false;
    DiskDeviceStop();
    GetStorageCenterInstance(1);
    ServiceDeleteObjectTree();
    return 1;
}

UINT32 StopBackend() { return ServiceStop(); }
