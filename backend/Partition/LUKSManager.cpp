// CLUKSManagerRAW: the LUKS signature on whole disks and on partitions.
#include "LUKSManager.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "DeviceCommands.h"
#include "Log.h"
#include "PartitionOrigin.h"
#include "Service/ManagerInstance.h"
#include "ServiceInterface.h"

using namespace FileSystem;

namespace {

// Source tag that this file's LogAssert and LogUnhandled calls pass along with their numbers.
const char s_szBase[] = "BaseMethod";

// Holds the manager that GetLUKSManagerInstance hands out. The destructor calls Forget on it.
CManagerInstance<CLUKSManagerRAW> s_Instance;

// "LUKS" followed by 0xBA 0xBE.
const UINT8 kSignature[6] = {0x4C, 0x55, 0x4B, 0x53, 0xBA, 0xBE};

// Writes the most significant byte first. For example, a UINT16 value of 0x1234 gives Bytes[0] =
// 0x12 and Bytes[1] = 0x34. The value is cast to unsigned so that shifting a negative value is
// well defined.
template <class Record, class Value> Record BigEndianSet(Value value)
{
    Record record;
    auto bits = static_cast<std::make_unsigned_t<Value>>(value);
    for (size_t i = 0; i < sizeof(Value); ++i)
        record.Bytes[sizeof(Value) - 1 - i] = static_cast<UINT8>(bits >> (8 * i));
    return record;
}

// Folds the bytes in from Bytes[0], shifting left by 8 each time, so {0x12, 0x34} reads back as
// 0x1234. The result is then cast to the signed or unsigned Value.
template <class Value, class Record> Value BigEndianGet(const Record& record)
{
    std::make_unsigned_t<Value> bits = 0;
    for (size_t i = 0; i < sizeof(Value); ++i)
        bits = static_cast<std::make_unsigned_t<Value>>((bits << 8) | record.Bytes[i]);
    return static_cast<Value>(bits);
}

}  // namespace

bool HasLUKSSignature(const UINT8* bytes, size_t length)
{
    // Null, or fewer than six bytes, is false. Otherwise the first six bytes must match kSignature
    // exactly.
    return bytes && length >= sizeof(kSignature) && std::memcmp(bytes, kSignature, sizeof(kSignature)) == 0;
}

CLUKSManagerRAW* GetLUKSManagerInstance() { return s_Instance.Get(); }

CLUKSManagerRAW::CLUKSManagerRAW(CManagerInstance<CLUKSManagerRAW>* instance)
    : m_sName(u"LUKSManager"), m_Stub(u"LUKSManager"), m_pInstance(instance)
{
}

CLUKSManagerRAW::~CLUKSManagerRAW()
{
    LogUnhandled(s_szBase, 17);
    if (m_pInstance)
        m_pInstance->Forget(this);
}

void CLUKSManagerRAW::GetTypeID(_GUID& id) { id = g_GUID_LUKSManager; }

void CLUKSManagerRAW::GetName(CString16& name) { name = m_sName; }

UINT32 CLUKSManagerRAW::Initialize() { return 0; }

UINT32 CLUKSManagerRAW::GetDeviceCount() { return 0; }

int CLUKSManagerRAW::VolumeChangeNotifyer(IAccessObject*, IStorageManager*, UINT32) { return 0; }

IAccessObject* CLUKSManagerRAW::GetNodeInstance() { return &m_Stub; }

UINT32 CLUKSManagerRAW::Stop() { return 0; }

// Never claims a device.
UINT32 CLUKSManagerRAW::DetachDevice(IBlockDevice* device, int)
{
    if (device)
        device->GetAttributes();
    return ORBK_ERR_NOT_CLAIMED;
}

UINT32 CLUKSManagerRAW::QueryDeviceInstance(int, IBlockDevice**)
{
    LogUnhandled(s_szBase, 257);
    return 0;
}

UINT32 CLUKSManagerRAW::TryRemoveDevice(IBlockDevice*, CString16&)
{
    LogUnhandled(s_szBase, 237);
    return 1;
}

UINT32 CLUKSManagerRAW::RemoveDevice(IBlockDevice*, CString16&)
{
    LogUnhandled(s_szBase, 244);
    return ORBK_ERR_NOT_SUPPORTED;
}

// Looks only at the LBA `first`, reading one sector of bytesPerSector bytes. Returns 0 when the
// signature is there, bad-format when it is not or the range is empty, or the read's error.
UINT32 CLUKSManagerRAW::Detect(IBlockDevice* device, UINT64 first, UINT64 last, UINT32 bytesPerSector)
{
    // A zero sector size is asserted and refused before the buffer is sized from it.
    if (bytesPerSector == 0) {
        LogAssert(s_szBase, 143);
        return ORBK_ERR_INVALID_PARAMETER;
    }
    if (!device || last < first)
        return ORBK_ERR_BAD_FORMAT;
    // Only the signature is looked at: the first sector holds it.
    std::vector<UINT8> sector(bytesPerSector);
    UINT32 result = device->ReadAbsolute(first, sector.data(), 1);
    if (result != 0)
        return result;
    return HasLUKSSignature(sector.data(), sector.size()) ? 0 : static_cast<UINT32>(ORBK_ERR_BAD_FORMAT);
}

// A whole disk that carries the signature gets the LUKS attribute set and the uninitialized one
// cleared (set first, clear second). The device is never claimed, so the call always ends in
// not-claimed.
UINT32 CLUKSManagerRAW::AttachDevice(IBlockDevice* device)
{
    if (!device) {
        LogAssert(s_szBase, 110);
        return ORBK_ERR_NOT_CLAIMED;
    }
    IBlockDevice::_DEVICE_PROFILE profile;
    // TotalSectors > 0 is checked first, so TotalSectors - 1 cannot wrap around for an empty disk.
    if (device->GetProfile(&profile) && profile.TotalSectors > 0 &&
        Detect(device, 0, profile.TotalSectors - 1, profile.BytesPerSector) == 0)
        device->SetAttributes(DISK_ATTRIBUTE_LUKS, DISK_ATTRIBUTE_UNINITIALIZED);
    return ORBK_ERR_NOT_CLAIMED;
}

// Only inserts are handled. A partition whose first sector carries the signature gets
// PART_FLAG_LUKS in its info. The function returns 0 in every case, so the partition is never
// claimed.
int CLUKSManagerRAW::PartitionChangeNotifyer(IAccessObject* node, IStorageManager* origin, int disk, int part,
                                             UINT32 event, int)
{
    if (event != PARTITION_EVENT_INSERT)
        return 0;
    if (!node) {
        LogAssert(s_szBase, 46);
        return 0;
    }
    _PART_INFO info;
    INT32 length = sizeof(info);
    if (node->DeviceCommand(CMD_PART_QUERY_INFO, nullptr, 0, &info, length) != 0)
        return 0;
    bool known = false;
    // The returned device is released after the one-sector read. `known` decides whether a missing
    // device is asserted.
    IBlockDevice* device = QueryOriginDevice(origin, disk, s_szBase, 56, 64, &known);
    if (!device) {
        if (!known)
            LogAssert(s_szBase, 70);
        return 0;
    }
    UINT32 found = Detect(device, info.StartSector, info.LastSector, info.BytesPerSector);
    device->Release();
    if (found != 0)
        return 0;
    info.Attributes |= PART_FLAG_LUKS;
    length = 0;
    // The changed info is written back through the node, and the outcome is logged under the error
    // tag either way.
    UINT32 written = node->DeviceCommand(CMD_PART_SET_INFO, &info, sizeof(info), nullptr, length);
    CString16 text;
    if (written == 0)
        text.Format(u"Found luks partition @ %d/%d\r\n", disk, part);
    else
        text.Format(u"Fail to add luks attribute to partition @ %d/%d\r\n", disk, part);
    LogWrite(LOG_TAG_ERROR, 0, &text);
    return 0;
}

// Each width and signedness has a setter and a getter that go through the two big-endian templates
// above.
__thatendianINT16 __thatendianINT16Set(INT16 value) { return BigEndianSet<__thatendianINT16>(value); }
__thatendianUINT16 __thatendianUINT16Set(UINT16 value) { return BigEndianSet<__thatendianUINT16>(value); }
INT16 __thatendianINT16Get(const __thatendianINT16& record) { return BigEndianGet<INT16>(record); }
UINT16 __thatendianUINT16Get(const __thatendianUINT16& record) { return BigEndianGet<UINT16>(record); }
__thatendianINT32 __thatendianINT32Set(INT32 value) { return BigEndianSet<__thatendianINT32>(value); }
__thatendianUINT32 __thatendianUINT32Set(UINT32 value) { return BigEndianSet<__thatendianUINT32>(value); }
INT32 __thatendianINT32Get(const __thatendianINT32& record) { return BigEndianGet<INT32>(record); }
UINT32 __thatendianUINT32Get(const __thatendianUINT32& record) { return BigEndianGet<UINT32>(record); }
__thatendianINT64 __thatendianINT64Set(INT64 value) { return BigEndianSet<__thatendianINT64>(value); }
__thatendianUINT64 __thatendianUINT64Set(UINT64 value) { return BigEndianSet<__thatendianUINT64>(value); }
INT64 __thatendianINT64Get(const __thatendianINT64& record) { return BigEndianGet<INT64>(record); }
UINT64 __thatendianUINT64Get(const __thatendianUINT64& record) { return BigEndianGet<UINT64>(record); }
