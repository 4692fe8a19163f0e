// CRAIDManagerRAW and CRAIDManagerLinux: md superblocks on disks and partitions, and the machine's
// active md arrays attached as disks.
#include "RAIDManager.h"

#include <cstring>

#include "DeviceCommands.h"
#include "Log.h"
#include "ByteOrder.h"
#include "PartitionOrigin.h"
#include "PipeRun.h"
#include "Service/ManagerInstance.h"
#include "ServiceInterface.h"
#include "StorageCenter.h"
#include "SystemBlockDevice.h"

using namespace FileSystem;
using ByteOrder::LE32;
using ByteOrder::LE64;

namespace {

// Source tags for LogAssert and LogUnhandled: s_szBase marks the raw manager's records,
// s_szPlatform those of the Linux array listing and attach.
const char s_szBase[] = "BaseMethod";
const char s_szPlatform[] = "Platform";

CManagerInstance<CRAIDManagerLinux> s_Instance;

// Where the arrays' device nodes are opened; tests point it at a directory of their own.
CSpinLock s_DirectoryLock;
CString16 s_DeviceDirectory(u"/dev/");

// Copies the directory under the spin lock, so a caller keeps a whole value even while
// SetDeviceDirectory replaces it.
CString16 DeviceDirectory()
{
    s_DirectoryLock.Acquire();
    CString16 directory = s_DeviceDirectory;
    s_DirectoryLock.Release();
    return directory;
}

// Every array linked under /dev/md whose kernel name heads a line of /proc/mdstat exactly, with an
// md directory under /sys/block: "kernel-name link-name size" on a line of its own. A fixed text.
const CHAR16 kArrayScript[] =
    uR"SCRIPT(if [ -d /dev/md ]; then for link in /dev/md/*; do [ -L "$link" ] || continue; id=$(readlink "$link"); id=${id##*/}; awk -v d="$id" '$1==d{f=1} END{exit !f}' /proc/mdstat && [ -d "/sys/block/$id/md" ] && echo "$id ${link##*/} $(cat "/sys/block/$id/size")"; done; fi)SCRIPT";

// A kernel name that can stand in a device path: letters, digits and '_' only.
bool UsableKernelName(const CString16& name)
{
    // Lengths from 1 to 32 pass; any other character, such as '/' or '.', refuses the name, so the
    // path built from it names an entry directly in the device directory.
    const CHAR16* text = name;
    int length = name.Count();
    if (length <= 0 || length > 32)
        return false;
    for (int i = 0; i < length; ++i) {
        CHAR16 c = text[i];
        bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
        if (!ok)
            return false;
    }
    return true;
}

// Splits on space, tab and CR; a run of separators yields no empty word and the end of the text
// closes the last word, so "md0  a\t5" gives md0, a and 5.
std::vector<CString16> Words(const CHAR16* text, int length)
{
    std::vector<CString16> words;
    int start = 0;
    for (int i = 0; i <= length; ++i) {
        bool space = i == length || text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r';
        if (space) {
            if (i > start)
                words.push_back(CString16(i - start + 1, text + start, i - start));
            start = i + 1;
        }
    }
    return words;
}

// Reads the digits at the front and stops at the first other character: "2048" gives 2048, "12x"
// gives 12 and "x" gives 0.
UINT64 LeadingNumber(const CString16& word)
{
    const CHAR16* text = word;
    UINT64 value = 0;
    for (int i = 0; i < word.Count() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        UINT64 digit = static_cast<UINT64>(text[i] - u'0');
        // Saturates instead of wrapping: once another digit would pass 2^64-1, the answer is
        // ~0ull.
        if (value > (~0ull - digit) / 10)
            return ~0ull;
        value = value * 10 + digit;
    }
    return value;
}

// Adds the carry word into the low word and keeps 32 bits: 0x100000005 gives 5 + 1 = 6.
UINT64 FoldedSum(UINT64 sum) { return ((sum & 0xFFFFFFFFull) + (sum >> 32)) & 0xFFFFFFFFull; }

}  // namespace

// --- superblocks ---

namespace RAIDSuperBlock {

constexpr size_t SB09_BYTES = sizeof(_RAID_SUPER_BLOCK_09);
constexpr size_t SB09_CSUM = offsetof(_RAID_SUPER_BLOCK_09, sb_csum);
constexpr size_t SB1X_MIN_BYTES = sizeof(_RAID_SUPER_BLOCK_1X);
constexpr size_t SB1X_SUPER_OFFSET = offsetof(_RAID_SUPER_BLOCK_1X, super_offset);
constexpr size_t SB1X_CSUM = offsetof(_RAID_SUPER_BLOCK_1X, sb_csum);
constexpr size_t SB1X_MAX_DEV = offsetof(_RAID_SUPER_BLOCK_1X, max_dev);

// Sums every little-endian 32-bit word of the 0.90 superblock except the checksum word itself,
// folds the sum and compares it with that stored checksum.
bool Check09(const UINT8* buffer, size_t length)
{
    if (!buffer || length < SB09_BYTES || LE32(buffer) != MD_MAGIC)
        return false;
    UINT64 sum = 0;
    for (size_t offset = 0; offset < SB09_BYTES; offset += 4) {
        if (offset != SB09_CSUM)
            sum += LE32(buffer + offset);
    }
    return FoldedSum(sum) == LE32(buffer + SB09_CSUM);
}

// Besides magic and checksum, the superblock must name its own position: super_offset has to equal
// offset512, the place it was read from in 512-byte units.
bool Check1X(const UINT8* buffer, size_t length, UINT64 offset512)
{
    if (!buffer || length < SB1X_MIN_BYTES || LE32(buffer) != MD_MAGIC)
        return false;
    if (LE64(buffer + SB1X_SUPER_OFFSET) != offset512)
        return false;
    // The checksum covers the fixed part plus a 16-bit role per device, max_dev of them; a covered
    // size beyond the buffer fails the check rather than read past it.
    UINT64 covered = SB1X_MIN_BYTES + 2ull * LE32(buffer + SB1X_MAX_DEV);
    if (covered > length)
        return false;
    UINT64 sum = 0;
    size_t offset = 0;
    for (; offset + 4 <= covered; offset += 4) {
        if (offset != SB1X_CSUM)
            sum += LE32(buffer + offset);
    }
    // A covered size ending halfway through a word leaves a 2-byte tail, added as a 16-bit value;
    // e.g. max_dev 3 adds 6 bytes, one whole word and then that tail, when the fixed part is whole
    // words.
    if (covered - offset == 2)
        sum += ByteOrder::LE16(buffer + offset);
    return FoldedSum(sum) == LE32(buffer + SB1X_CSUM);
}

// Probes first..last for an md superblock at the 0.90, 1.0, 1.1 and 1.2 places in that order,
// reading 4 KiB at each; the first that checks out sets version (0 for 0.90, 1 for any 1.x),
// sector and superBlock, and a failed read ends the search with its error.
UINT32 Find(IBlockDevice* device, UINT64 first, UINT64 last, UINT32 bytesPerSector, std::vector<UINT8>& superBlock,
            int& version, UINT64& sector)
{
    if (!device || bytesPerSector == 0) {
        LogAssert(s_szBase, 133);
        return ORBK_ERR_INVALID_PARAMETER;
    }
    if (last < first)
        return ORBK_ERR_BAD_FORMAT;
    const UINT64 regionSectors = last - first + 1;
    const UINT64 bps = bytesPerSector;
    // n is the number of sectors that hold 4096 bytes, rounded up: 8 for 512-byte sectors, 1 for
    // 4096-byte ones.
    const UINT64 n = (4096 + bps - 1) / bps;
    // Region size in 512-byte units, capped where the bytes would not fit 64 bits.
    const UINT64 size512 = regionSectors > (~0ull / bps) ? (~0ull / 512) : regionSectors * bps / 512;

    // Offsets are in 512-byte units from the region's start: for a region of 1000 units, 0.90 sits
    // at (1000 & ~127) - 128 = 768 and 1.0 at (1000 - 16) & ~7 = 984; a region too small for an
    // end place marks that place not valid.
    struct Place {
        bool Valid;
        UINT64 Offset512;
        bool End;
    } places[4] = {
        // 0.90: the last 64 KiB-aligned 64 KiB block; 1.0: 8 to 12 KiB before the end, 4 KiB aligned.
        {size512 >= 128, size512 >= 128 ? (size512 & ~127ull) - 128 : 0, true},
        {size512 >= 24, size512 >= 24 ? (size512 - 16) & ~7ull : 0, true},
        // 1.1 at the start, 1.2 4096 bytes in.
        {true, 0, false},
        {true, 8, false},
    };
    // One buffer of n sectors serves every place; on a match it is swapped out to the caller, and
    // on failure superBlock is left as it was.
    std::vector<UINT8> buffer(static_cast<size_t>(n * bps));
    for (const Place& place : places) {
        // A place whose byte offset does not fall on a sector boundary of this device cannot be
        // read and is skipped.
        if (!place.Valid || (place.Offset512 * 512) % bps != 0)
            continue;
        const UINT64 at = place.Offset512 * 512 / bps;
        // The whole read must lie in the region: in a region of 10 sectors of 512 bytes, 1.2 at
        // sector 8 would need 8 sectors with only 2 left, so it is skipped.
        if (at >= regionSectors || n > regionSectors - at)
            continue;
        UINT32 result = device->ReadAbsolute(first + at, buffer.data(), static_cast<UINT32>(n));
        if (result != 0)
            return result;
        int found = -1;
        // At an end place, a zero major_version at the 0.90 field's offset selects the 0.90 check;
        // every other case is tried as 1.x against this place's offset.
        if (place.End && LE32(buffer.data() + offsetof(_RAID_SUPER_BLOCK_09, major_version)) == 0) {
            if (Check09(buffer.data(), buffer.size()))
                found = 0;
        } else if (Check1X(buffer.data(), buffer.size(), place.Offset512)) {
            found = 1;
        }
        if (found >= 0) {
            version = found;
            sector = first + at;
            superBlock.swap(buffer);
            return 0;
        }
    }
    return ORBK_ERR_BAD_FORMAT;
}

}  // namespace RAIDSuperBlock

// --- components ---

CRAIDComponent09::CRAIDComponent09(IBlockDevice* device, UINT64 first, UINT64 last, UINT32 bytesPerSector,
                                   std::vector<UINT8> superBlock)
    : m_pDevice(device), m_qwFirst(first), m_qwLast(last), m_dwBytesPerSector(bytesPerSector),
      m_SuperBlock(std::move(superBlock))
{
    // Each component holds a reference on its device for its lifetime, released in the destructor.
    if (m_pDevice)
        m_pDevice->Reference();
}

CRAIDComponent09::~CRAIDComponent09()
{
    if (m_pDevice)
        m_pDevice->Release();
    m_pDevice = nullptr;
}

// The 0.90 array ID is its four set_uuid words read little-endian and laid into the GUID in memory
// order; a superblock under 64 bytes leaves id cleared.
void CRAIDComponent09::GetArrayID(_GUID& id)
{
    std::memset(&id, 0, sizeof(id));
    if (m_SuperBlock.size() < 64)
        return;
    const UINT8* sb = m_SuperBlock.data();
    UINT32 parts[4] = {
        LE32(sb + offsetof(_RAID_SUPER_BLOCK_09, set_uuid0)), LE32(sb + offsetof(_RAID_SUPER_BLOCK_09, set_uuid1)),
        LE32(sb + offsetof(_RAID_SUPER_BLOCK_09, set_uuid2)), LE32(sb + offsetof(_RAID_SUPER_BLOCK_09, set_uuid3))};
    std::memcpy(&id, parts, sizeof(parts));
}

// Components are freed through Destroy, which deletes the object itself, rather than by a delete
// from the caller.
void CRAIDComponent09::Destroy() { delete this; }

// The 1.x array ID is the set_uuid bytes copied as stored, with no byte-order change; a shorter
// superblock leaves id cleared.
void CRAIDComponent1X::GetArrayID(_GUID& id)
{
    std::memset(&id, 0, sizeof(id));
    constexpr size_t at = offsetof(_RAID_SUPER_BLOCK_1X, set_uuid);
    if (m_SuperBlock.size() >= at + sizeof(_RAID_SUPER_BLOCK_1X::set_uuid))
        std::memcpy(&id, m_SuperBlock.data() + at, sizeof(_RAID_SUPER_BLOCK_1X::set_uuid));
}

// --- the manager ---

CRAIDManagerRAW::CRAIDManagerRAW() : m_sName(u"RAIDManager"), m_Stub(u"RAIDManager") {}

CRAIDManagerRAW::~CRAIDManagerRAW()
{
    LogUnhandled(s_szBase, 17);
    for (CRAIDComponent09* component : m_Components)
        component->Destroy();
    m_Components.clear();
}

void CRAIDManagerRAW::GetTypeID(_GUID& id) { id = g_GUID_RAIDManager; }

void CRAIDManagerRAW::GetName(CString16& name) { name = m_sName; }

UINT32 CRAIDManagerRAW::Initialize() { return 0; }

// Counts the devices ReportArray has recorded, under the array lock.
UINT32 CRAIDManagerRAW::GetDeviceCount()
{
    m_ArrayLock.Acquire();
    UINT32 count = static_cast<UINT32>(m_Reported.size());
    m_ArrayLock.Release();
    return count;
}

int CRAIDManagerRAW::VolumeChangeNotifyer(IAccessObject*, IStorageManager*, UINT32) { return 0; }

IAccessObject* CRAIDManagerRAW::GetNodeInstance() { return &m_Stub; }

UINT32 CRAIDManagerRAW::Stop() { return RemoveArray(); }

UINT32 CRAIDManagerRAW::DetachDevice(IBlockDevice* device, int)
{
    if (device)
        device->GetAttributes();
    return ORBK_ERR_NOT_CLAIMED;
}

UINT32 CRAIDManagerRAW::QueryDeviceInstance(int, IBlockDevice**)
{
    LogUnhandled(s_szBase, 324);
    return 0;
}

// Wraps Find: version 0 gives a CRAIDComponent09 and any other a CRAIDComponent1X, each taking the
// superblock buffer; *component stays null on every failure.
UINT32 CRAIDManagerRAW::DetectComponent(CRAIDComponent09** component, IBlockDevice* device, UINT64 first, UINT64 last,
                                        UINT32 bytesPerSector)
{
    if (!component)
        return ORBK_ERR_INVALID_PARAMETER;
    *component = nullptr;
    std::vector<UINT8> superBlock;
    int version = -1;
    UINT64 sector = 0;
    UINT32 result = RAIDSuperBlock::Find(device, first, last, bytesPerSector, superBlock, version, sector);
    if (result != 0)
        return result;
    if (version == 0)
        *component = new CRAIDComponent09(device, first, last, bytesPerSector, std::move(superBlock));
    else
        *component = new CRAIDComponent1X(device, first, last, bytesPerSector, std::move(superBlock));
    return *component ? 0 : static_cast<UINT32>(ORBK_ERR_NO_MEMORY);
}

UINT32 CRAIDManagerRAW::RegisterComponent(CRAIDComponent09* component)
{
    _GUID id;
    if (component)
        component->GetArrayID(id);
    LogUnhandled(s_szBase, 226);
    return 0;
}

// Takes the whole pending list out under the lock, so devices can be queued while these are
// attached; each is recorded as reported even when no center is there to attach it.
UINT32 CRAIDManagerRAW::ReportArray()
{
    std::vector<IBlockDevice*> pending;
    m_ArrayLock.Acquire();
    pending.swap(m_Pending);
    m_ArrayLock.Release();
    CStorageCenter* center = GetStorageCenterInstance(0);
    for (IBlockDevice* device : pending) {
        if (center)
            center->AttachDevice(device);
        m_ArrayLock.Acquire();
        m_Reported.push_back(device);
        m_ArrayLock.Release();
    }
    return 0;
}

UINT32 CRAIDManagerRAW::RemoveArray() { return 0; }

UINT32 CRAIDManagerRAW::TryRemoveDevice(IBlockDevice*, CString16&)
{
    LogUnhandled(s_szBase, 304);
    return 1;
}

UINT32 CRAIDManagerRAW::RemoveDevice(IBlockDevice*, CString16&)
{
    LogUnhandled(s_szBase, 311);
    return ORBK_ERR_NOT_SUPPORTED;
}

// Probes the whole disk, sector 0 to the last, for a member superblock; found or not, ReportArray
// then runs and the answer is not claimed.
UINT32 CRAIDManagerRAW::AttachDevice(IBlockDevice* device)
{
    if (!device) {
        LogAssert(s_szBase, 101);
        return ORBK_ERR_NOT_CLAIMED;
    }
    IBlockDevice::_DEVICE_PROFILE profile;
    if (device->GetProfile(&profile) && profile.TotalSectors > 0) {
        CRAIDComponent09* component = nullptr;
        if (DetectComponent(&component, device, 0, profile.TotalSectors - 1, profile.BytesPerSector) == 0 &&
            component) {
            RegisterComponent(component);
            // Marked on the device itself: the disk is then never offered as free space.
            device->SetAttributes(DISK_ATTRIBUTE_RAID_MEMBER, DISK_ATTRIBUTE_UNINITIALIZED);
            component->Destroy();
        }
    }
    ReportArray();
    return ORBK_ERR_NOT_CLAIMED;
}

// Only partition inserts are examined: the partition's record and its disk are looked up, and a
// superblock found between the record's StartSector and LastSector sets PART_FLAG_RAID_MEMBER in
// the record, which is written back. The answer is always 0.
int CRAIDManagerRAW::PartitionChangeNotifyer(IAccessObject* node, IStorageManager* origin, int disk, int, UINT32 event,
                                             int)
{
    if (event == PARTITION_EVENT_REMOVE) {
        LogUnhandled(s_szBase, 79);
        return 0;
    }
    if (event != PARTITION_EVENT_INSERT)
        return 0;
    if (!node) {
        LogAssert(s_szBase, 48);
        return 0;
    }
    _PART_INFO info;
    INT32 length = sizeof(info);
    if (node->DeviceCommand(CMD_PART_QUERY_INFO, nullptr, 0, &info, length) != 0 || !origin)
        return 0;
    bool known = false;
    // QueryOriginDevice hands over one reference, given back at the end with Release.
    IBlockDevice* device = QueryOriginDevice(origin, disk, s_szBase, 58, 66, &known);
    if (!device)
        return 0;
    // A member inside a partition is not recorded as one of an array; the partition is marked, so
    // that whoever offers to overwrite it can say so.
    CRAIDComponent09* component = nullptr;
    if (DetectComponent(&component, device, info.StartSector, info.LastSector, info.BytesPerSector) == 0 && component) {
        component->Destroy();
        info.Attributes |= PART_FLAG_RAID_MEMBER;
        length = 0;
        node->DeviceCommand(CMD_PART_SET_INFO, &info, sizeof(info), nullptr, length);
    }
    device->Release();
    return 0;
}

// --- Linux ---

CRAIDManagerLinux::CRAIDManagerLinux(CManagerInstance<CRAIDManagerLinux>* instance) : m_pInstance(instance) {}

CRAIDManagerLinux::~CRAIDManagerLinux()
{
    m_Arrays.clear();
    if (m_pInstance)
        m_pInstance->Forget(this);
}

CRAIDManagerLinux* GetRAIDManagerInstance() { return s_Instance.Get(); }

// A null directory restores "/dev/"; the kernel name is appended to it as it stands, so a
// directory needs its trailing '/'.
void CRAIDManagerLinux::SetDeviceDirectory(const CHAR16* directory)
{
    s_DirectoryLock.Acquire();
    s_DeviceDirectory = directory ? directory : u"/dev/";
    s_DirectoryLock.Release();
}

// Runs the listing script and parses its output once; the arrays found wait in m_Arrays until
// ReportArray attaches them.
UINT32 CRAIDManagerLinux::Initialize()
{
    UINT32 result = CRAIDManagerRAW::Initialize();
    CString16 output;
    PipeRunEx(output, 5000, kArrayScript, nullptr, nullptr);
    ParseArrayListing(output);
    return result;
}

// Each line must hold a kernel name, a link name and a size: "md127 my data 2048" gives name "my
// data", path the device directory plus md127, and size 2048; a line of one or two words is logged
// and dropped.
void CRAIDManagerLinux::ParseArrayListing(const CString16& output)
{
    const CHAR16* text = output;
    if (!text)
        return;
    int length = CString16::GetCount(text);
    int start = 0;
    for (int i = 0; i <= length; ++i) {
        if (i < length && text[i] != u'\n')
            continue;
        std::vector<CString16> words = Words(text + start, i - start);
        start = i + 1;
        if (words.empty())
            continue;
        const CString16& kernel = words.front();
        CString16 message;
        message.Format(u"Found actived RAID Device %s.\r\n", static_cast<const CHAR16*>(kernel));
        LogWrite(LOG_TAG_INFO, 2, &message);
        if (words.size() < 2) {
            LogAssert(s_szPlatform, 64);
            continue;
        }
        if (words.size() < 3) {
            LogAssert(s_szPlatform, 69);
            continue;
        }
        if (!UsableKernelName(kernel)) {
            message.Format(u"RAID device name %s refused.\r\n", static_cast<const CHAR16*>(kernel));
            LogWrite(LOG_TAG_ERROR, 2, &message);
            continue;
        }
        // A link name may hold spaces: it is everything between the kernel name and the size.
        CString16 name = words[1];
        for (size_t w = 2; w + 1 < words.size(); ++w) {
            name += u" ";
            name += words[w];
        }
        _ARRAY_MAP map;
        map.Name = name;
        map.Path = DeviceDirectory();
        map.Path += kernel;
        map.Size = LeadingNumber(words.back());
        map.Device = nullptr;
        map.Tried = false;
        m_MapLock.Acquire();
        m_Arrays.push_back(map);
        m_MapLock.Release();
    }
}

// Answers a copy taken under the map lock, so the caller can read it while the arrays change.
std::vector<CRAIDManagerLinux::_ARRAY_MAP> CRAIDManagerLinux::GetArrays()
{
    m_MapLock.Acquire();
    std::vector<_ARRAY_MAP> arrays = m_Arrays;
    m_MapLock.Release();
    return arrays;
}

// Walks m_Arrays by index and takes the lock anew for each step, since it is released while a
// device opens and attaches; the size is read again each time, so entries added meanwhile are
// seen.
UINT32 CRAIDManagerLinux::ReportArray()
{
    // Without a center (a stop is pending) nothing is attached; the arrays wait for a later disk.
    CStorageCenter* center = GetStorageCenterInstance(0);
    if (!center)
        return 0;
    for (size_t i = 0;; ++i) {
        CString16 path;
        m_MapLock.Acquire();
        bool more = i < m_Arrays.size();
        // Tried is set before the open, so each array is tried only once, even when its open
        // fails.
        bool todo = more && !m_Arrays[i].Tried;
        if (todo) {
            m_Arrays[i].Tried = true;
            path = m_Arrays[i].Path;
        }
        m_MapLock.Release();
        if (!more)
            break;
        if (!todo)
            continue;
        CSystemBlockDevice* device = new CSystemBlockDevice(path, -1, 0x80000000u, 3, 0);
        // A device without a valid handle is logged and released, and its entry keeps a null
        // Device.
        if (!device || device->GetDeviceHandle() <= 0) {
            LogAssert(s_szPlatform, 107);
            if (device)
                device->Release();
            continue;
        }
        device->SetDiskIndex(0xFFFFFFFFu);
        m_MapLock.Acquire();
        // The stored pointer is what RemoveArray detaches and WaitArraysOffered waits on.
        m_Arrays[i].Device = device;
        m_MapLock.Release();
        // The center takes over the reference and offers the array to every manager.
        center->AttachDevice(device);
    }
    return 0;
}

// Each Device is taken out of its entry under the lock and detached with the lock released; the
// entries themselves stay listed.
UINT32 CRAIDManagerLinux::RemoveArray()
{
    CStorageCenter* center = GetStorageCenterInstance(0);
    for (size_t i = 0;; ++i) {
        CSystemBlockDevice* device = nullptr;
        m_MapLock.Acquire();
        bool more = i < m_Arrays.size();
        if (more) {
            device = m_Arrays[i].Device;
            m_Arrays[i].Device = nullptr;
        }
        m_MapLock.Release();
        if (!more)
            break;
        if (device && center)
            center->DetachDevice(device, 1);
    }
    return 0;
}

// Takes a reference on each attached device under the lock, so none goes away while it is waited
// on outside it. After the first wait that fails, the rest are only released: with three devices
// and the second timing out, the answer is 0. With no devices it is 1.
int CRAIDManagerLinux::WaitArraysOffered(UINT32 timeout)
{
    std::vector<CSystemBlockDevice*> devices;
    m_MapLock.Acquire();
    for (const _ARRAY_MAP& map : m_Arrays) {
        if (map.Device) {
            map.Device->Reference();
            devices.push_back(map.Device);
        }
    }
    m_MapLock.Release();
    int all = 1;
    for (CSystemBlockDevice* device : devices) {
        if (all && !device->WaitInitialized(timeout))
            all = 0;
        device->Release();
    }
    return all;
}

// Answers 1, nothing to wait for, when there is no center, no RAID manager registered, or a
// manager of another kind.
int WaitRAIDArraysOffered(UINT32 timeout)
{
    CStorageCenter* center = GetStorageCenterInstance(0);
    IStorageManager* manager = nullptr;
    if (!center || !center->QueryManager(g_GUID_RAIDManager, &manager) || !manager)
        return 1;
    CRAIDManagerLinux* raid = dynamic_cast<CRAIDManagerLinux*>(manager);
    return raid ? raid->WaitArraysOffered(timeout) : 1;
}
