// Discovery of physical volumes on the disks and partitions the storage center offers, and the
// registration of the volume groups they bring.
#include <algorithm>
#include <cstring>
#include <string>

#include "DeviceCommands.h"
#include "DiskDevice.h"
#include "GPTManager.h"
#include "LVMGroupMarks.h"
#include "LVMHostPaths.h"
#include "LVMManager.h"
#include "LVMManagerReading.h"
#include "LVMMetadataCopies.h"
#include "LVMNodes.h"
#include "LVMVolumeGroup.h"
#include "Log.h"
#include "MBRManager.h"
#include "ObjectService.h"
#include "PartitionRound.h"
#include "StorageCenter.h"
#include "VolumeNode.h"

using namespace LVM_META;

namespace {

const char s_szCmd[] = "Cmd";

void LogText(const CHAR16* tag, int indent, const CString16& text) { LogWrite(tag, indent, &text); }

CString16 GroupPath(const CString16& group, const CHAR16* tail, const CString16* leaf = nullptr)
{
    CString16 path(u"/VolumeGroups/");
    path += group;
    if (tail)
        path += tail;
    if (leaf)
        path += *leaf;
    return path;
}

CString16 VolumePath(const CString16& id)
{
    CString16 path(u"/PhysicalVolumes/");
    path += id;
    return path;
}

CMBRManagerRAW* MBRManager()
{
    IStorageCenter* center = GetStorageCenterInstance(0);
    IStorageManager* manager = nullptr;
    if (!center || !center->QueryManager(g_GUID_MBRManager, &manager) || !manager)
        return nullptr;
    return static_cast<CMBRManagerRAW*>(manager);
}

// The position record of a whole disk.
_PART_INFO WholeDisk(const IBlockDevice::_DEVICE_PROFILE& profile)
{
    _PART_INFO where{};
    where.StartSector = 0;
    where.LastSector = profile.TotalSectors ? profile.TotalSectors - 1 : 0;
    where.Index = 0;
    where.HostDiskIndex = profile.DiskIndex;
    where.BytesPerSector = static_cast<UINT16>(profile.BytesPerSector);
    where.IsMBR = 1;
    CString16::CopyString(where.DeviceName, 256, profile.Name);
    return where;
}

// The reader's positions, the device's place, the present bit and the ignored-metadata bit.
void FillFromDevice(_LVM_PHYSICAL_VOLUME* volume, CLVMMetaData* reader, const _PART_INFO& where)
{
    volume->Partition = where;
    volume->LabelReader = reader;
    volume->SectorCount = where.LastSector - where.StartSector + 1;
    reader->GetBootAreaPosition(&volume->BootArea.Offset, &volume->BootArea.Size);
    volume->MetadataArea[0] = _DATA_PAIR_Q{};
    volume->MetadataArea[1] = _DATA_PAIR_Q{};
    reader->GetMetaDataAreaPosition(0, &volume->MetadataArea[0].Offset, &volume->MetadataArea[0].Size);
    reader->GetMetaDataAreaPosition(1, &volume->MetadataArea[1].Offset, &volume->MetadataArea[1].Size);
    volume->HealthyStatus |= 1;
    bool inUse = false;
    volume->FollowMetadataAreas(inUse);
}

// A disk without a table that carries a label whose metadata is refused: marked with why, so that it
// shows as such and is offered to no tool.
void MarkRefusedDisk(CMBRManagerRAW* mbr, int disk, UINT32 refused)
{
    // The device clears after it sets: the bits set are left out of those cleared.
    const UINT32 bits = (refused << DISK_LVM_REFUSED_SHIFT) & DISK_LVM_REFUSED_MASK;
    mbr->_SetDiskAttributes(disk, bits,
                            (static_cast<UINT32>(DISK_ATTRIBUTE_UNINITIALIZED) | DISK_LVM_REFUSED_MASK) & ~bits);
}

bool IsRaid5(UINT16 type) { return type >= SEG_RAID5_LS && type <= SEG_RAID5_RS; }
bool IsRaid6(UINT16 type) { return type >= SEG_RAID6 && type <= SEG_RAID6_NC; }

// The image number of a raid sub-volume name ("<lv>_rimage_3" or "<lv>_rmeta_3"), or -1.
int ImageNumber(const CString16& name, const CString16& owner)
{
    static const CHAR16* const kKinds[] = {u"_rimage_", u"_rmeta_"};
    const int ownerLength = CString16::GetCount(owner);
    const int length = CString16::GetCount(name);
    if (length <= ownerLength || CString16::Compare(name, owner, ownerLength) != 0)
        return -1;
    const CHAR16* rest = static_cast<const CHAR16*>(name) + ownerLength;
    for (const CHAR16* kind : kKinds) {
        int kindLength = CString16::GetCount(kind);
        if (CString16::Compare(rest, kind, kindLength) != 0)
            continue;
        const CHAR16* digits = rest + kindLength;
        if (*digits < u'0' || *digits > u'9')
            return -1;
        int number = 0;
        for (; *digits >= u'0' && *digits <= u'9' && number < 100000; ++digits)
            number = number * 10 + (*digits - u'0');
        return *digits == 0 ? number : -1;
    }
    return -1;
}

void Degrade(_LVM_LOGICAL_VOLUME* volume, _LVM_SEGMENT* segment)
{
    volume->HealthyStatus |= 0x20;
    segment->ProblemFlags |= 4;
}

void Fail(_LVM_LOGICAL_VOLUME* volume, _LVM_SEGMENT* segment)
{
    volume->HealthyStatus &= ~0x21u;
    segment->ProblemFlags |= 8;
}

// Names and identifiers read from disk become node paths and tool arguments: true when the group,
// each physical volume and each logical volume has a name that keeps LVM's name rule and an
// identifier of lvm2's form.
bool HasSoundNames(const _LVM_CONFIGURATION& configuration)
{
    const _LVM_VOLUME_GROUP& group = configuration.VolumeGroup;
    if (!CLVMLauncherShell::IsValidName(group.Name) || !group.ID.IsValid())
        return false;
    for (const _LVM_PHYSICAL_VOLUME* volume : group.PhysicalVolumes) {
        if (volume && (!CLVMLauncherShell::IsValidName(volume->Name) || !volume->ID.IsValid()))
            return false;
    }
    for (const _LVM_LOGICAL_VOLUME* volume : group.LogicalVolumes) {
        if (volume && (!CLVMLauncherShell::IsValidName(volume->Name) || !volume->ID.IsValid()))
            return false;
    }
    return true;
}

// The section of the copy a registered group was read from: of its present members' copies of
// its number, the one that TakesPlace of the others (discovery reads a group from that one). Null
// when no present member holds one.
const std::u16string* ChosenCopy(const _LVM_CONFIGURATION& configuration)
{
    const std::u16string* chosen = nullptr;
    const UINT32 number = configuration.VolumeGroup.SequenceNo;
    for (const _LVM_PHYSICAL_VOLUME* member : configuration.VolumeGroup.PhysicalVolumes) {
        if (!member || !(member->HealthyStatus & 1) || member->CopySequenceNo != number)
            continue;
        if (!chosen || TakesPlace(number, member->CopySection, number, *chosen))
            chosen = &member->CopySection;
    }
    return chosen;
}

// The member record of a group whose reading stopped: its id alone (its key in the text is
// not known), the id standing for the name that LVM's rules ask of a member.
_LVM_PHYSICAL_VOLUME* UnreadMember(const CString16& idText)
{
    _LVM_PHYSICAL_VOLUME* member = new _LVM_PHYSICAL_VOLUME();
    member->ID.InitSplitID(idText);
    member->IDText = idText;
    member->Name = idText;
    return member;
}

// The reader stopped at a key it does not read: what it read before is not the group. Only what
// names the group stays (its name, id and number, wherever they stand in its section), with the
// volume whose copy it is as its one member.
void KeepOnlyTheGroupsNames(_LVM_CONFIGURATION& configuration, const CInfNode* tree, const CString16& memberId)
{
    _LVM_VOLUME_GROUP& group = configuration.VolumeGroup;
    group.DeleteVolumes();
    configuration.PendingLogicalVolumes.clear();
    CString16 id, name;
    TextGroup(tree, id, name);
    static_cast<_VOLUME_GROUP&>(group) = _VOLUME_GROUP();
    group.Name = name;
    group.ID.Clear();
    if (!id.Empty())
        group.ID.InitSplitID(id);
    group.IDText = group.ID.ToString();
    NameByIDWhenLong(group);
    group.SequenceNo = static_cast<UINT32>(TextSequenceNo(tree));
    group.SettingMask = 0;
    group.BytesPerExtent = 0;
    group.PhysicalVolumes.push_back(UnreadMember(memberId));
}

// True when the group's record of the volume has its device already.
bool PresentMember(const _LVM_CONFIGURATION& configuration, const CLVMUUID& id)
{
    for (const _LVM_PHYSICAL_VOLUME* member : configuration.VolumeGroup.PhysicalVolumes) {
        if (member && member->ID == id && (member->HealthyStatus & 1))
            return true;
    }
    return false;
}

}  // namespace

// ---- whole disks ----

UINT32 CLVMManagerRAW::AttachDevice(IBlockDevice* device)
{
    CLVMLockGuard guard(m_Lock);
    return _AttachDevice(device);
}

UINT32 CLVMManagerRAW::_AttachDevice(IBlockDevice* device)
{
    if (!device)
        return ORBK_ERR_INVALID_PARAMETER;
    IBlockDevice::_DEVICE_PROFILE profile{};
    device->GetProfile(&profile);
    CMBRManagerRAW* mbr = MBRManager();
    if (!mbr) {
        LogText(LOG_TAG_ERROR, 2, CString16(u"Get MBR manager fail.\r\n"));
        return ORBK_ERR_INTERNAL;
    }
    CLVMMetaData* reader = new CLVMMetaData(device, 0);
    if (!reader)
        return ORBK_ERR_NO_MEMORY;
    CString16 text;
    text.Format(u"Try to attach device %s for LVM.\r\n", profile.Name);
    LogText(LOG_TAG_INFO, 0, text);
    UINT32 result = reader->Initialize(static_cast<INT32>(profile.BytesPerSector));
    if (result != 0) {
        text.Format(u"Load metadata fail with error code %XH\r\n", result);
        LogText(LOG_TAG_ERROR, 2, text);
        // A label whose area does not check out: the disk is a refused volume, not an empty disk.
        if (reader->HasLabel())
            MarkRefusedDisk(mbr, profile.DiskIndex, LVM_REFUSED_UNREADABLE);
        delete reader;
        return result;
    }
    _PART_INFO where = WholeDisk(profile);
    where.Type.MBR.HostSector = 0;
    where.Type.MBR.StartSector = 1;
    UINT32 refused = 0;
    result = InsertPhysicalVolume(reader, &where, nullptr, &refused);
    if (result == 0)
        mbr->_SetDiskAttributes(profile.DiskIndex, DISK_ATTRIBUTE_LVM_PV,
                                static_cast<UINT32>(DISK_ATTRIBUTE_UNINITIALIZED) | DISK_LVM_REFUSED_MASK);
    else if (refused)
        MarkRefusedDisk(mbr, profile.DiskIndex, refused);
    return result;
}

UINT32 CLVMManagerRAW::DetachDevice(IBlockDevice* device, int)
{
    if (!device)
        return ORBK_ERR_NOT_FOUND;
    IBlockDevice::_DEVICE_PROFILE profile{};
    device->GetProfile(&profile);
    _PART_INFO where = WholeDisk(profile);
    CLVMLockGuard guard(m_Lock);
    _LVM_PHYSICAL_VOLUME* found = nullptr;
    size_t position = FilterVectorObject(m_PhysicalVolumes, FilterPhysicalVolumeByPartition, where, &found);
    if (!found)
        return ORBK_ERR_NOT_FOUND;
    return RemovePhysicalVolume(position);
}

// ---- partitions ----

int CLVMManagerRAW::PartitionChangeNotifyer(FileSystem::IAccessObject* node, IStorageManager* origin, int, int,
                                            UINT32 event, int)
{
    if (!node || !origin)
        return 0;
    _PART_INFO where{};
    INT32 length = sizeof(where);
    // A partition whose record cannot be read is left to the others: the announcement is never
    // answered with a claim.
    if (node->DeviceCommand(CMD_PART_QUERY_INFO, nullptr, 0, &where, length) != 0)
        return 0;
    _GUID type{};
    origin->GetTypeID(type);
    IBlockDevice* disk = nullptr;
    int known = 0;
    if (IsEqualGUID(type, g_GUID_MBRManager))
        known = static_cast<IMBRManager*>(origin)->QueryDeviceInstance(where.HostDiskIndex, &disk);
    else if (IsEqualGUID(type, g_GUID_GPTManager))
        known = static_cast<IGPTManager*>(origin)->QueryDeviceInstance(where.HostDiskIndex, &disk);
    else {
        LogUnhandled(s_szCmd, 820);
        return 0;
    }
    if (!known || !disk)
        return 0;
    UINT32 refused = 0;
    {
        CLVMLockGuard guard(m_Lock);
        HandlePartitionChange(&where, disk, event, &refused);
    }
    disk->Release();
    // Marked on the partition, so that it shows as such and is offered to no tool; the record is
    // read again first to keep what the other managers marked meanwhile.
    length = sizeof(where);
    if (refused && node->DeviceCommand(CMD_PART_QUERY_INFO, nullptr, 0, &where, length) == 0) {
        where.Attributes = (where.Attributes & ~PART_LVM_REFUSED_MASK) | (refused << PART_LVM_REFUSED_SHIFT);
        length = 0;
        node->DeviceCommand(CMD_PART_SET_INFO, &where, sizeof(where), nullptr, length);
    }
    return 0;
}

int CLVMManagerRAW::HandlePartitionChange(_PART_INFO* where, IBlockDevice* disk, UINT32 event, UINT32* refused,
                                          bool relist)
{
    if (refused)
        *refused = 0;
    if (event == PARTITION_EVENT_REMOVE) {
        _LVM_PHYSICAL_VOLUME* found = nullptr;
        size_t position = FilterVectorObject(m_PhysicalVolumes, FilterPhysicalVolumeByPartition, *where, &found);
        if (found)
            RemovePhysicalVolume(position);
        return 0;
    }
    if (event == PARTITION_EVENT_CHANGE) {
        LogUnhandled(s_szCmd, 840);
        return 0;
    }
    if (event != PARTITION_EVENT_INSERT)
        return 0;
    if (where->IsMBR) {
        UINT8 flag = where->Type.MBR.FileSystemFlag;
        if (flag == 0xEE || flag == 0x0F || flag == 0x05)
            return 0;
    }
    IBlockDevice::_DEVICE_PROFILE profile{};
    disk->GetProfile(&profile);
    // The partition's own device when the kernel has one of exactly this start and size; else the
    // disk read from the partition's first sector. The disk's partitions are listed once a round,
    // or now when asked.
    const UINT64 sectors = where->LastSector >= where->StartSector ? where->LastSector - where->StartSector + 1 : 0;
    CString16 path;
    const CString16 diskPath(profile.Name);
    std::string found = LVMHostPaths::ChoosePartition(
        relist ? LVMHostPaths::RelistPartitions(diskPath) : LVMHostPaths::RoundPartitions(diskPath),
        where->StartSector, sectors, where->BytesPerSector);
    if (!found.empty())
        path.FromUTF8(found.c_str());
    IBlockDevice* device = nullptr;
    UINT64 offset = 0;
    if (!path.Empty() && CString16::GetCount(path) > 0) {
        CDiskDevice* own = new CDiskDevice(path, -1, 0x80000000u, 3, 0);
        if (own && own->GetDeviceHandle() > 0) {
            device = own;
        } else if (own) {
            own->Release();
        }
    }
    if (!device) {
        device = disk;
        device->Reference();
        offset = where->StartSector;
    }
    CLVMMetaData* reader = new CLVMMetaData(device, offset);
    device->Release();
    if (!reader)
        return 0;
    UINT32 result = reader->Initialize(where->BytesPerSector);
    if (result != 0) {
        CString16 text;
        text.Format(u"Load metadata fail with error code %XH\r\n", result);
        LogText(LOG_TAG_ERROR, 2, text);
        if (refused && reader->HasLabel())
            *refused = LVM_REFUSED_UNREADABLE;
        delete reader;
        return 0;
    }
    return InsertPhysicalVolume(reader, where, nullptr, refused) == 0 ? 1 : 0;
}

// ---- recording ----

UINT32 CLVMManagerRAW::InsertPhysicalVolume(CLVMMetaData* reader, _PART_INFO* where, const CHAR16*, UINT32* refused)
{
    if (refused)
        *refused = 0;
    if (!reader || !where) {
        delete reader;
        return ORBK_ERR_INVALID_PARAMETER;
    }
    CLVMUUID id;
    reader->GetVolumeID(id);
    CString16 log;
    // The label's identifier names the volume's node: raw bytes that are no identifier are refused.
    if (!id.IsValid()) {
        log.Format(u"Damaged Physical Volume label @ d%dp%d: its identifier is not of LVM's form.\r\n",
                   static_cast<int>(where->HostDiskIndex), static_cast<int>(where->Index));
        LogText(LOG_TAG_ERROR, 0, log);
        delete reader;
        if (refused)
            *refused = LVM_REFUSED_NAMES;
        return ORBK_ERR_BAD_FORMAT;
    }
    CString16 idText = id.ToString();
    if (NoteDuplicate(reader, *where, idText)) {
        delete reader;
        if (refused)
            *refused = LVM_REFUSED_DUPLICATE;
        return ORBK_ERR_EXISTS;
    }
    CString16 text;
    CInfNode* tree = nullptr;
    // lvm2 reads the group from any area in use, the first one flagged ignored or not: as the
    // reader's Initialize just found them (every caller initializes it right before).
    if (reader->AreaInUse()) {
        UINT32 result = reader->GetConfigTree(text, &tree);
        if (result != 0) {
            delete reader;
            if (refused)
                *refused = LVM_REFUSED_UNREADABLE;
            return result;
        }
    }
    if (!tree) {
        log.Format(u"Found no metadata Physical Volume %s.\r\n", static_cast<CHAR16*>(idText));
        LogText(LOG_TAG_INFO, 0, log);
        _LVM_PHYSICAL_VOLUME* volume = new _LVM_PHYSICAL_VOLUME();
        volume->ID = id;
        volume->IDText = idText;
        volume->SectorCountInDesc = where->BytesPerSector ? reader->GetDeviceSize() / where->BytesPerSector : 0;
        // Without metadata the label still places the data area (512-byte units, as in metadata).
        if (!reader->GetDataAreas().empty())
            volume->StartPESector = reader->GetDataAreas().front().Offset / 512;
        log.Format(u"Insert PV with error code %XH.\r\n", 0);
        LogText(LOG_TAG_INFO, 0, log);
        _LVM_PHYSICAL_VOLUME* known = nullptr;
        FilterVectorObject(m_PhysicalVolumes, FilterPhysicalVolumeByID, idText, &known);
        if (known && !(known->HealthyStatus & 1)) {
            // A member of a registered group whose device had not been seen: it takes this device.
            delete known->LabelReader;
            known->LabelReader = nullptr;
            FillFromDevice(known, reader, *where);
            delete volume;
            // Its group's volumes that waited for it are usable now, as when a member with metadata comes.
            ActiveLogicalVolumes(known->Configuration);
            return 0;
        }
        // Another device with its label was taken for a copy above: this is its own place again.
        if (known) {
            log.Format(u"Found Physical Volume %s @ d%dp%d again.\r\n", static_cast<CHAR16*>(idText),
                       static_cast<int>(where->HostDiskIndex), static_cast<int>(where->Index));
            LogText(LOG_TAG_ERROR, 0, log);
            LogUnhandled(s_szCmd, 870);
        }
        FillFromDevice(volume, reader, *where);
        m_PhysicalVolumes.push_back(volume);
        CPhysicalVolumeNode* node = new CPhysicalVolumeNode(volume, this);
        m_PhysicalVolumeNodes.push_back(node);
        return ServiceInsertNode(VolumePath(idText), node);
    }

    _LVM_CONFIGURATION* configuration = new _LVM_CONFIGURATION();
    log.Format(u"Found Physical Volume %s with metadata.\r\n", static_cast<CHAR16*>(idText));
    LogText(LOG_TAG_INFO, 0, log);
    configuration->DispatchSetting(tree->GetFirstChild());
    const std::u16string section = CopySection(tree);
    configuration->Section = section;
    if (configuration->ReadStopped) {
        log.Format(u"VolumeGroup on Physical Volume %s holds a key or word the server does not read: the group is "
                   u"shown marked, without its volumes, and nothing is run on it.\r\n",
                   static_cast<CHAR16*>(idText));
        LogText(LOG_TAG_ERROR, 0, log);
        KeepOnlyTheGroupsNames(*configuration, tree, idText);
    }
    delete tree;
    if (!HasSoundNames(*configuration)) {
        // Its names are not logged: they may hold anything.
        log.Format(u"Damaged VolumeGroup on Physical Volume %s: a name or identifier breaks LVM's rules; the group "
                   u"is left out.\r\n",
                   static_cast<CHAR16*>(idText));
        LogText(LOG_TAG_ERROR, 0, log);
        configuration->VolumeGroup.DeleteVolumes();
        delete configuration;
        delete reader;
        if (refused)
            *refused = LVM_REFUSED_NAMES;
        return ORBK_ERR_BAD_FORMAT;
    }
    // Members may hold copies of the group of different ages (one whose last write failed, or one
    // restored from an image), or differing copies of one age: the copy that TakesPlace of the
    // others is the group, and the others are only named on their members. Equal copies, and a
    // second device with the label of a member already found, go through the consistency check.
    const UINT32 copy = configuration->VolumeGroup.SequenceNo;
    _LVM_CONFIGURATION* other = nullptr;
    const std::u16string* chosen = nullptr;
    for (_LVM_CONFIGURATION* known : m_Configurations) {
        if (!(known->VolumeGroup.ID == configuration->VolumeGroup.ID))
            continue;
        chosen = ChosenCopy(*known);
        if (known->VolumeGroup.SequenceNo != copy || (chosen && *chosen != section)) {
            other = known;
            break;
        }
    }
    if (other && PresentMember(*other, id))
        other = nullptr;
    const UINT32 otherCopy = other ? other->VolumeGroup.SequenceNo : 0;
    const bool takesPlace = other && TakesPlace(copy, section, otherCopy, chosen ? *chosen : std::u16string());
    if (other) {
        const CHAR16* how = copy == otherCopy ? u"differing from another member's copy of seqno %u: the group is "
                                                u"inconsistent"
                            : copy < otherCopy ? u"older than seqno %u" : u"newer than seqno %u";
        CString16 relation;
        relation.Format(how, static_cast<unsigned>(otherCopy));
        log.Format(u"Physical Volume %s holds metadata seqno %u of VolumeGroup %s, %s; %s.\r\n",
                   static_cast<CHAR16*>(idText), static_cast<unsigned>(copy),
                   static_cast<CHAR16*>(other->VolumeGroup.Name), static_cast<CHAR16*>(relation),
                   takesPlace ? u"the group is read from it" : u"not used");
        LogText(LOG_TAG_ERROR, 0, log);
    }
    if (other && !takesPlace) {
        configuration->VolumeGroup.DeleteVolumes();
        delete configuration;
        AttachMember(other, reader, *where, id, copy, section);
        return 0;
    }
    if (!other && configuration->ReadStopped) {
        // Another member's device with the same copy: it joins the members registered.
        for (_LVM_CONFIGURATION* known : m_Configurations) {
            if (!known->ReadStopped || !(known->VolumeGroup.ID == configuration->VolumeGroup.ID))
                continue;
            configuration->VolumeGroup.DeleteVolumes();
            delete configuration;
            const auto& members = known->VolumeGroup.PhysicalVolumes;
            const bool listed = std::any_of(members.begin(), members.end(),
                                            [&](const _LVM_PHYSICAL_VOLUME* member) { return member->ID == id; });
            if (!listed) {
                _LVM_PHYSICAL_VOLUME* member = UnreadMember(idText);
                const UINT32 adopted = AdoptMember(known, member);
                known->VolumeGroup.PhysicalVolumes.push_back(member);
                if (adopted != 0) {
                    delete reader;
                    return adopted;
                }
            }
            AttachMember(known, reader, *where, id, copy, section);
            return 0;
        }
    }
    KeptNodes kept;
    std::vector<CString16> formerMembers;
    if (other) {
        if (!GiveWay(other, kept, formerMembers)) {
            TakeOver(nullptr, kept, {});
            configuration->VolumeGroup.DeleteVolumes();
            delete configuration;
            delete reader;
            return ORBK_ERR_INTERNAL;
        }
        // The members of the copy it takes the place of carry the group too.
        if (configuration->ReadStopped) {
            for (const CString16& member : formerMembers) {
                if (!(member == idText))
                    configuration->VolumeGroup.PhysicalVolumes.push_back(UnreadMember(member));
            }
        }
    }
    const bool registered = RegisterVolumeGroup(configuration);
    if (registered)
        AttachMember(configuration, reader, *where, id, copy, section);
    else
        delete reader;
    if (other)
        TakeOver(registered ? configuration : nullptr, kept, formerMembers);
    return 0;
}

bool CLVMManagerRAW::NoteDuplicate(const CLVMMetaData* reader, const _PART_INFO& where, const CString16& idText)
{
    _LVM_PHYSICAL_VOLUME* first = nullptr;
    FilterVectorObject(m_PhysicalVolumes, FilterPhysicalVolumeByID, idText, &first);
    // A member not seen yet takes the device; the volume's own place read again stays its own.
    if (!first || !(first->HealthyStatus & 1) ||
        (first->Partition.HostDiskIndex == where.HostDiskIndex && first->Partition.StartSector == where.StartSector))
        return false;
    // A copy of its disk. lvm2 uses one of the two by rules of its own and changes no group with
    // them: the volume keeps the device found first, the copy is read no further, and the page
    // marks both.
    const CString16 device = ReaderDevice(reader);
    CString16 log;
    log.Format(u"Found duplicated Physical Volume %s @ d%dp%d (%s), already on %s: neither is offered to a tool.\r\n",
               static_cast<const CHAR16*>(idText), static_cast<int>(where.HostDiskIndex),
               static_cast<int>(where.Index), static_cast<const CHAR16*>(device),
               static_cast<const CHAR16*>(ReaderDevice(first->LabelReader)));
    LogText(LOG_TAG_ERROR, 0, log);
    first->DuplicateDevices.push_back(device);
    return true;
}

bool CLVMManagerRAW::AttachMember(_LVM_CONFIGURATION* configuration, CLVMMetaData* reader, const _PART_INFO& where,
                                  const CLVMUUID& id, UINT32 copy, const std::u16string& section)
{
    for (_LVM_PHYSICAL_VOLUME* member : configuration->VolumeGroup.PhysicalVolumes) {
        if (member->ID == id) {
            delete member->LabelReader;
            member->LabelReader = nullptr;
            FillFromDevice(member, reader, where);
            member->CopySequenceNo = copy;
            member->CopySection = section;
            member->CopyAreasDiffer = reader->AreasDiffer();
            ActiveLogicalVolumes(configuration);
            return true;
        }
    }
    delete reader;
    return false;
}

bool CLVMManagerRAW::GiveWay(_LVM_CONFIGURATION* older, KeptNodes& kept, std::vector<CString16>& members)
{
    _LVM_CONFIGURATION* found = nullptr;
    const size_t position = FilterVectorObject(m_Configurations, FilterVolumeGroupByObject, older, &found);
    if (!found)
        return false;
    // A volume keeps its "/Volumes" node through the new reading, as after a tool run.
    KeepVolumeNodes(older, kept);
    for (_LVM_PHYSICAL_VOLUME* member : older->VolumeGroup.PhysicalVolumes) {
        if (member)
            members.push_back(member->IDText);
    }
    // Its members stay as orphans, with their devices, for the newer reading to take.
    return UnregisterVolumeGroup(position) == 0;
}

void CLVMManagerRAW::TakeOver(_LVM_CONFIGURATION* newer, KeptNodes& kept, const std::vector<CString16>& members)
{
    FollowVolumeNodes(newer, kept);
    // A member of the older copy that the newer one does not name and whose device was not seen
    // stands for nothing now.
    for (const CString16& memberId : members) {
        _LVM_PHYSICAL_VOLUME* known = nullptr;
        const size_t position = FilterVectorObject(m_PhysicalVolumes, FilterPhysicalVolumeByID, memberId, &known);
        if (known && !known->Configuration && !(known->HealthyStatus & 1))
            RemovePhysicalVolume(position);
    }
}

bool CLVMManagerRAW::RegisterVolumeGroup(_LVM_CONFIGURATION*& configuration)
{
    int last = -1;
    bool merged = false;
    for (_LVM_CONFIGURATION* registered : m_Configurations) {
        UINT32 check = configuration->HealthyCheck(registered);
        if (check == 0) {
            if (!merged) {
                configuration->VolumeGroup.DeleteVolumes();
                delete configuration;
                configuration = registered;
                merged = true;
            }
            last = 0;
        } else if (check == 1) {
            last = 1;
        }
        if (merged)
            break;
    }
    if (last == 0) {
        CString16 text;
        text.Format(u"Existing VolumeGroup %s.\r\n", static_cast<CHAR16*>(configuration->VolumeGroup.Name));
        LogText(LOG_TAG_INFO, 0, text);
        return true;
    }
    if (last == 1) {
        LogUnhandled(s_szCmd, 900);
        LogText(LOG_TAG_INFO, 0, CString16(u"Error VolumeGroup.\r\n"));
        if (merged)
            return true;
        configuration->VolumeGroup.DeleteVolumes();
        delete configuration;
        configuration = nullptr;
        return false;
    }

    LogText(LOG_TAG_INFO, 0, CString16(u"New VolumeGroup.\r\n"));
    _LVM_VOLUME_GROUP& group = configuration->VolumeGroup;
    m_Configurations.push_back(configuration);
    configuration->Seen = &m_PhysicalVolumes;
    CVolumeGroupNode* groupNode = new CVolumeGroupNode(group.Name, this, configuration);
    m_VolumeGroupNodes.push_back(groupNode);
    if (ServiceInsertNode(GroupPath(group.Name, nullptr), groupNode) != 0)
        return false;
    if (ServiceInsertNode(GroupPath(group.Name, u"/LogicalVolumes"), &configuration->LogicalVolumeStub) != 0)
        return false;
    if (ServiceInsertNode(GroupPath(group.Name, u"/PhysicalVolumes"), &configuration->PhysicalVolumeStub) != 0)
        return false;

    for (_LVM_PHYSICAL_VOLUME*& record : group.PhysicalVolumes) {
        if (AdoptMember(configuration, record) != 0)
            return false;
    }
    for (_LVM_LOGICAL_VOLUME* volume : group.LogicalVolumes) {
        CLogicalVolumeNode* node = new CLogicalVolumeNode(this, configuration, volume);
        m_LogicalVolumeNodes.push_back(node);
        if (ServiceInsertNode(GroupPath(group.Name, u"/LogicalVolumes/", &volume->Name), node) != 0) {
            LogAssert(s_szCmd, 930);
            return false;
        }
    }
    return true;
}

UINT32 CLVMManagerRAW::AdoptMember(_LVM_CONFIGURATION* configuration, _LVM_PHYSICAL_VOLUME*& record)
{
    _LVM_PHYSICAL_VOLUME* orphan = nullptr;
    for (_LVM_PHYSICAL_VOLUME* known : m_PhysicalVolumes) {
        if (!known->Configuration && known->ID == record->ID) {
            orphan = known;
            break;
        }
    }
    if (orphan) {
        UpdatePhysicalVolume(orphan, record);
        orphan->Configuration = configuration;
        // The orphan's device is on this machine: it stays present.
        orphan->HealthyStatus = record->HealthyStatus | (orphan->HealthyStatus & 1);
        record->Configuration = nullptr;
        delete record;
        record = orphan;
    } else {
        record->Configuration = configuration;
        m_PhysicalVolumes.push_back(record);
        CPhysicalVolumeNode* node = new CPhysicalVolumeNode(record, this);
        m_PhysicalVolumeNodes.push_back(node);
        if (ServiceInsertNode(VolumePath(record->IDText), node) != 0)
            LogAssert(s_szCmd, 920);
    }
    return PublishMemberNode(configuration, record);
}

UINT32 CLVMManagerRAW::PublishMemberNode(_LVM_CONFIGURATION* configuration, _LVM_PHYSICAL_VOLUME* volume)
{
    // The record keeps pointing at its node under "/PhysicalVolumes".
    CPhysicalVolumeNode* own = volume->Node;
    CPhysicalVolumeNode* member = new CPhysicalVolumeNode(volume, this);
    volume->Node = own;
    m_PhysicalVolumeNodes.push_back(member);
    return ServiceInsertNode(GroupPath(configuration->VolumeGroup.Name, u"/PhysicalVolumes/", &volume->IDText), member);
}

UINT32 CLVMManagerRAW::ReleaseMemberNode(const CString16& group, _LVM_PHYSICAL_VOLUME* volume)
{
    UINT32 result = ServiceRemoveNode(GroupPath(group, u"/PhysicalVolumes/", &volume->IDText), 0);
    if (result != 0)
        return result;
    // The member node is the record's newest one; its own node under "/PhysicalVolumes" stays, so
    // that the volume is still found there when it leaves its group.
    for (size_t i = m_PhysicalVolumeNodes.size(); i-- > 0;) {
        CPhysicalVolumeNode* node = m_PhysicalVolumeNodes[i];
        if (node->GetPhysicalVolume() == volume && node != volume->Node) {
            node->Release();
            m_PhysicalVolumeNodes.erase(m_PhysicalVolumeNodes.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    return 0;
}

UINT32 CLVMManagerRAW::UnregisterVolumeGroup(size_t position)
{
    if (position >= m_Configurations.size())
        return ORBK_ERR_NOT_FOUND;
    _LVM_CONFIGURATION* configuration = m_Configurations[position];
    _LVM_VOLUME_GROUP& group = configuration->VolumeGroup;
    const CString16 name = group.Name;
    for (_LVM_PHYSICAL_VOLUME* volume : group.PhysicalVolumes) {
        CString16 prefix = GroupPath(name, u"/PhysicalVolumes/");
        CString16 text;
        text.Format(u"'%s%s'.\r\n", static_cast<CHAR16*>(prefix), static_cast<CHAR16*>(volume->IDText));
        LogText(LOG_TAG_INFO, 0, text);
        volume->Name = CString16(u"");
        volume->Configuration = nullptr;
        UINT32 result = ReleaseMemberNode(name, volume);
        if (result != 0)
            return result;
    }
    UINT32 result = ServiceRemoveNode(GroupPath(name, u"/PhysicalVolumes"), 0);
    if (result != 0)
        return result;
    for (_LVM_LOGICAL_VOLUME* volume : group.LogicalVolumes) {
        bool failed = ServiceRemoveNode(GroupPath(name, u"/LogicalVolumes/", &volume->Name), 0) != 0;
        if (failed)
            LogAssert(s_szCmd, 960);
        for (auto it = m_LogicalVolumeNodes.begin(); it != m_LogicalVolumeNodes.end(); ++it) {
            if ((*it)->GetLogicalVolume() == volume) {
                (*it)->Release();
                m_LogicalVolumeNodes.erase(it);
                break;
            }
        }
        volume->Node = nullptr;
        // A volume node that a re-reading of the group would hand on was taken off before; what
        // is left names a volume that goes with its group.
        CLVMVolumeNode::WithdrawFrom(volume);
        if (failed)
            break;
    }
    result = ServiceRemoveNode(GroupPath(name, u"/LogicalVolumes"), 0);
    if (result != 0)
        return result;
    result = ServiceRemoveNode(GroupPath(name, nullptr), 0);
    if (result != 0)
        return result;
    for (auto it = m_VolumeGroupNodes.begin(); it != m_VolumeGroupNodes.end(); ++it) {
        if ((*it)->GetConfiguration() == configuration) {
            (*it)->Release();
            m_VolumeGroupNodes.erase(it);
            break;
        }
    }
    // The member records stay in m_PhysicalVolumes as orphans; the group must not delete them.
    group.PhysicalVolumes.clear();
    delete configuration;
    m_Configurations.erase(m_Configurations.begin() + static_cast<std::ptrdiff_t>(position));
    return 0;
}

UINT32 CLVMManagerRAW::RemovePhysicalVolume(size_t position)
{
    if (position >= m_PhysicalVolumes.size())
        return ORBK_ERR_NOT_FOUND;
    _LVM_PHYSICAL_VOLUME* volume = m_PhysicalVolumes[position];
    _LVM_CONFIGURATION* configuration = volume->Configuration;
    const bool orphan = configuration == nullptr;
    if (configuration) {
        size_t absent = 0;
        for (_LVM_PHYSICAL_VOLUME* member : configuration->VolumeGroup.PhysicalVolumes) {
            if (!(member->HealthyStatus & 1))
                ++absent;
        }
        if (absent + 1 == configuration->VolumeGroup.PhysicalVolumes.size()) {
            _LVM_CONFIGURATION* found = nullptr;
            size_t where = FilterVectorObject(m_Configurations, FilterVolumeGroupByObject, configuration, &found);
            if (found)
                UnregisterVolumeGroup(where);
            else
                LogAssert(s_szCmd, 1000);
        } else {
            DeactiveLogicalVolumes(configuration, volume, volume->Name);
        }
    }
    UINT32 result = UnorganizePhysicalVolume(position, orphan ? 1 : 0);
    if (result != 0)
        LogAssert(s_szCmd, 1010);
    return result;
}

int CLVMManagerRAW::DeactiveLogicalVolumes(_LVM_CONFIGURATION* configuration, _PROBLEM_LIST* lost,
                                           const CString16& lostName)
{
    if (!configuration || !lost)
        return 1;
    // Loss travels up through sub-volumes; a bound keeps hostile metadata from looping.
    struct _STEP {
        _PROBLEM_LIST* Lost;
        CString16 Name;
    };
    std::vector<_STEP> steps{{lost, lostName}};
    for (size_t step = 0; step < steps.size() && step < 4096; ++step) {
        std::vector<_PROBLEM_LIST*> users = steps[step].Lost->Dependants;
        const CString16 name = steps[step].Name;
        for (_PROBLEM_LIST* user : users) {
            if (!user || user->ObjectType != OBJECT_SEGMENT)
                continue;
            _LVM_SEGMENT* segment = static_cast<_LVM_SEGMENT*>(user);
            _LVM_LOGICAL_VOLUME* owner = nullptr;
            int owners = 0;
            for (_PROBLEM_LIST* candidate : segment->Dependants) {
                if (candidate && candidate->ObjectType == OBJECT_LOGICAL_VOLUME) {
                    if (!owner)
                        owner = static_cast<_LVM_LOGICAL_VOLUME*>(candidate);
                    ++owners;
                }
            }
            if (owners > 1)
                LogAssert(s_szCmd, 1040);
            if (!owner)
                continue;
            CString16 meta = owner->Name;
            meta += u"_rmeta_";
            const int metaLength = CString16::GetCount(meta);
            int legs = 0;
            for (_SEG_INSTANCE& instance : segment->Instances) {
                if (instance.Name.Compare(name) != 0)
                    continue;
                instance.Accessable = 0;
                bool metadataImage = CString16::GetCount(instance.Name) > metaLength &&
                                     CString16::Compare(instance.Name, meta, metaLength) == 0;
                if (!metadataImage)
                    ++legs;
            }
            // Legs lost earlier count too: a raid volume is judged by all its absent data images.
            int absent = 0;
            int data = 0;
            std::vector<int> absentImages;
            for (const _SEG_INSTANCE& instance : segment->Instances) {
                bool metadataImage = CString16::GetCount(instance.Name) > metaLength &&
                                     CString16::Compare(instance.Name, meta, metaLength) == 0;
                if (metadataImage)
                    continue;
                ++data;
                if (!instance.Accessable) {
                    ++absent;
                    absentImages.push_back(ImageNumber(instance.Name, owner->Name));
                }
            }
            const bool usable = (owner->HealthyStatus & 1) != 0;
            if (segment->Instances.empty() || legs == 0) {
                Degrade(owner, segment);
            } else {
                switch (segment->Type) {
                case SEG_STRIPED:
                case SEG_SNAPSHOT:
                    owner->HealthyStatus &= ~1u;
                    segment->ProblemFlags |= 8;
                    break;
                case SEG_MIRROR:
                    LogUnhandled(s_szCmd, 1060);
                    break;
                case SEG_RAID1:
                    if (absent < data && usable)
                        Degrade(owner, segment);
                    else
                        Fail(owner, segment);
                    break;
                case SEG_RAID10: {
                    // Images pair up as mirrors (0,1), (2,3), ...: losing both of one pair loses data.
                    bool pairLost = false;
                    for (int a : absentImages) {
                        for (int b : absentImages) {
                            if (a >= 0 && a % 2 == 0 && b == a + 1)
                                pairLost = true;
                        }
                    }
                    if (usable && !pairLost && absent < data)
                        Degrade(owner, segment);
                    else
                        Fail(owner, segment);
                    break;
                }
                case SEG_RAID4:
                    if (absent == 1 && usable && segment->Instances.back().Accessable)
                        Degrade(owner, segment);
                    else
                        Fail(owner, segment);
                    break;
                default:
                    if (IsRaid5(segment->Type)) {
                        if (absent == 1 && usable)
                            Degrade(owner, segment);
                        else
                            Fail(owner, segment);
                    } else if (IsRaid6(segment->Type)) {
                        // Two parities: one or two lost legs leave the data whole.
                        if (absent >= 1 && absent <= 2 && usable)
                            Degrade(owner, segment);
                        else
                            Fail(owner, segment);
                    } else if (segment->Type >= SEG_CACHE_POOL && segment->Type <= SEG_THIN_POOL) {
                        LogUnhandled(s_szCmd, 1070);
                    }
                    break;
                }
            }
            if (!owner->Dependants.empty())
                steps.push_back({owner, owner->Name});
        }
    }
    return 1;
}

UINT32 CLVMManagerRAW::RegisterVolume(_LVM_CONFIGURATION* configuration, _LVM_LOGICAL_VOLUME* volume, CString16& name)
{
    IStorageCenter* center = GetStorageCenterInstance(0);
    if (!center)
        return ORBK_ERR_INTERNAL;
    CLVMVolumeNode* node = new CLVMVolumeNode(this, configuration, volume);
    UINT32 result = center->InsertVolumeNode(node, name);
    if (result != 0) {
        node->Release();
        return result;
    }
    volume->VolumeNode = node;
    return 0;
}

int CLVMManagerRAW::CheckMount(const CHAR16* group, const CHAR16* volume)
{
    CString16 groupName(group ? group : u"");
    CString16 volumeName(volume ? volume : u"");
    int mounted = LVMHostPaths::IsVolumeMounted(groupName, volumeName);
    CString16 text;
    text.Format(mounted ? u"%s/%s is mounted.\r\n" : u"%s/%s is not mounted.\r\n", static_cast<CHAR16*>(groupName),
                static_cast<CHAR16*>(volumeName));
    LogText(LOG_TAG_INFO, 0, text);
    return mounted;
}

UINT32 CLVMManagerRAW::UnorganizePhysicalVolume(size_t position, int destroy)
{
    if (position >= m_PhysicalVolumes.size())
        return ORBK_ERR_NOT_FOUND;
    _LVM_PHYSICAL_VOLUME* volume = m_PhysicalVolumes[position];
    volume->HealthyStatus &= ~1u;
    volume->Partition.Index = 0xFFFF;
    volume->Partition.HostDiskIndex = 0xFFFF;
    volume->Partition.StartSector = ~0ull;
    UINT32 result = ServiceRemoveNode(VolumePath(volume->IDText), 0);
    if (result != 0)
        return result;
    // The record's first node is the one under "/PhysicalVolumes" (its member node comes later).
    CPhysicalVolumeNode* node = nullptr;
    for (auto it = m_PhysicalVolumeNodes.begin(); it != m_PhysicalVolumeNodes.end(); ++it) {
        if ((*it)->GetPhysicalVolume() == volume) {
            node = *it;
            m_PhysicalVolumeNodes.erase(it);
            break;
        }
    }
    if (!node) {
        LogUnhandled(s_szCmd, 951);
        return ORBK_ERR_INTERNAL;
    }
    if (volume->Node == node)
        volume->Node = nullptr;
    node->Release();
    if (destroy) {
        // The record's destructor releases its reader, which releases the device.
        delete volume;
        m_PhysicalVolumes.erase(m_PhysicalVolumes.begin() + static_cast<std::ptrdiff_t>(position));
    }
    return 0;
}

void CLVMManagerRAW::UpdatePhysicalVolume(_LVM_PHYSICAL_VOLUME* model, _LVM_PHYSICAL_VOLUME* reading)
{
    if (!model || !reading)
        return;
    model->Tags = reading->Tags;
    model->Status = reading->Status;
    model->Flags = reading->Flags;
    model->StartPESector = reading->StartPESector;
    model->ExtentsInDataSection = reading->ExtentsInDataSection;
    model->FreeExtents = reading->FreeExtents;
    model->SettingMask = reading->SettingMask;
    model->Device = reading->Device;
    model->SectorCountInDesc = reading->SectorCountInDesc;
    model->Name = reading->Name;
    // The reading's text never carries the bit: it comes from the model's own device.
    bool inUse = false;
    model->FollowMetadataAreas(inUse);
}
