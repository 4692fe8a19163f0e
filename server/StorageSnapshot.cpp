/*
 * Builds the page's storage snapshot. GatherStorageInformation asks the back end through g_Backend
 * for file system types, disks and partitions, the LVM version, the groups with their volumes and
 * tags, and the orphan physical volumes, then serializes everything into one script text. Disk,
 * partition, group and orphan lists are read in two calls: a first call asks for one entry and
 * also answers the total, and a second fetches the rest from index 1. An update check started at
 * the beginning runs beside these queries, and its answer is used only when it passes the update
 * list grammar.
 */
#include "StorageSnapshot.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "GetUpdate.h"
#include "PageData.h"
#include "PageScript.h"
#include "Serializer2Records.h"
#include "ServerConfig.h"
#include "ServerLog.h"
#include "StorageBackend.h"

namespace {

constexpr UINT16 kTextUnits = 256;
constexpr const char kAllowed[] = "function GenerateFilter(f){f();}";
constexpr const char kForbidden[] = "function GenerateFilter(f){Forbid4LVM();}";
constexpr const char kNoUpdates[] = "'[[]]";
constexpr auto kUpdateWait = std::chrono::seconds(10);

// A tag count as the capacity of a tag query; a count outside 16 bits is no capacity at all.
UINT16 TagCapacity(int iCount) { return iCount > 0 && iCount <= 0xFFFF ? UINT16(iCount) : 0; }

// Fills tags through one of the tag services; answers its result.
UINT32 QueryTags(decltype(g_Backend.PVTags) pfnService, const _LVM_ID& id, int iCount, std::vector<CHAR16>& tags)
{
    // A count of 0 or less, or one above 65535, skips the query and succeeds with no tags added;
    // 70000 would otherwise wrap to 4464.
    UINT16 capacity = TagCapacity(iCount);
    if (!capacity)
        return 0;
    _QUERY_TAGS request;
    _QUERY_TAGS::_RETURN reply;
    request.ID = id;
    PrepareReply(request, reply, capacity);
    UINT32 result = pfnService(&request, &reply);
    if (result == 0)
        tags.insert(tags.end(), reply.Buffer.begin(), reply.Buffer.end());
    return result;
}

// The first call of a two-call list: one entry, which also answers the total.
template <typename Request, typename Reply, typename F> UINT32 AskFirst(F pfnService, Request& request, Reply& reply)
{
    // Capacity 1 and TotalCount preset to 1; the caller sizes its second call from the total the
    // service answers.
    request.StartIndex = 0;
    PrepareReply(request, reply, 1);
    reply.TotalCount = 1;
    return pfnService(&request, &reply);
}

// Every entry text of a list, each followed by ",".
std::vector<CHAR16> JoinEntries(const std::vector<CString16>& list)
{
    // Example: "/dev/sdb" and "/dev/sdc" give "/dev/sdb,/dev/sdc,"; an empty list gives no units,
    // and no terminating zero is added here.
    std::vector<CHAR16> units;
    for (const CString16& entry : list) {
        for (int i = 0; i < entry.Count(); ++i)
            units.push_back(entry[i]);
        units.push_back(u',');
    }
    return units;
}

void BracesToBrackets(char* pText)
{
    // Turns each brace of the exported text into a bracket, wherever it stands; a null text is
    // left alone.
    for (char* p = pText; p && *p; ++p) {
        if (*p == '{')
            *p = '[';
        else if (*p == '}')
            *p = ']';
    }
}

// The update list grammar: values separated by commas inside brackets; numbers; strings.
class CUpdateListGrammar {
public:
    explicit CUpdateListGrammar(const std::string& text) : m_Text(text) {}
    bool Check()
    {
        // Empty text and texts over 65536 bytes fail before parsing; after the one value, only
        // spaces may follow.
        if (m_Text.empty() || m_Text.size() > 65536)
            return false;
        return Value(0) && (Spaces(), m_At == m_Text.size());
    }

private:
    void Spaces()
    {
        while (m_At < m_Text.size() && m_Text[m_At] == ' ')
            ++m_At;
    }
    bool Value(int iDepth)
    {
        Spaces();
        if (m_At >= m_Text.size())
            return false;
        char c = m_Text[m_At];
        // The first character picks the form: "[" a list, a backslash a string, and anything else
        // must be a number, so a bare word fails there.
        if (c == '[')
            return List(iDepth + 1);
        if (c == '\\')
            return String();
        return Number();
    }
    bool List(int iDepth)
    {
        // Depth counts open lists: Value(0) opens the first at depth 1, so 16 nested lists pass
        // and a 17th fails, which bounds the recursion.
        if (iDepth > 16)
            return false;
        ++m_At;
        Spaces();
        // "[]" is accepted; otherwise values are separated by single commas with optional spaces.
        // A trailing comma fails because Value then meets "]" and Number refuses it.
        if (m_At < m_Text.size() && m_Text[m_At] == ']')
            return ++m_At, true;
        for (;;) {
            if (!Value(iDepth))
                return false;
            Spaces();
            if (m_At >= m_Text.size())
                return false;
            if (m_Text[m_At] == ']')
                return ++m_At, true;
            if (m_Text[m_At] != ',')
                return false;
            ++m_At;
        }
    }
    bool String()
    {
        // A string opens and closes with a backslash and a quote; inside it, the first backslash
        // must start the closing pair, so no other escape can occur. Control bytes, DEL and a bare
        // quote fail, and a text that ends inside a string fails at the end.
        if (m_Text.compare(m_At, 2, "\\\"") != 0)
            return false;
        m_At += 2;
        while (m_At < m_Text.size()) {
            unsigned char c = static_cast<unsigned char>(m_Text[m_At]);
            if (c == '\\')
                return m_Text.compare(m_At, 2, "\\\"") == 0 && (m_At += 2, true);
            if (c < 0x20 || c == 0x7F || c == '"')
                return false;
            // U+2028 and U+2029 end a line inside a script string.
            if (c == 0xE2 && m_Text.compare(m_At, 2, "\xE2\x80") == 0 && m_At + 2 < m_Text.size() &&
                (m_Text[m_At + 2] == '\xA8' || m_Text[m_At + 2] == '\xA9'))
                return false;
            ++m_At;
        }
        return false;
    }
    bool Number()
    {
        size_t start = m_At;
        // An optional minus, at least one digit, then optionally a dot with at least one digit:
        // "-12.5" passes, while "1." and ".5" fail. "1e3" stops at "e", which the caller then
        // rejects.
        if (m_At < m_Text.size() && m_Text[m_At] == '-')
            ++m_At;
        size_t digits = m_At;
        while (m_At < m_Text.size() && m_Text[m_At] >= '0' && m_Text[m_At] <= '9')
            ++m_At;
        if (m_At == digits)
            return false;
        if (m_At < m_Text.size() && m_Text[m_At] == '.') {
            size_t fraction = ++m_At;
            while (m_At < m_Text.size() && m_Text[m_At] >= '0' && m_Text[m_At] <= '9')
                ++m_At;
            if (m_At == fraction)
                return false;
        }
        return m_At > start;
    }

    const std::string& m_Text;
    size_t m_At = 0;
};

}  // namespace

bool UpdateListIsPlain(const std::string& sText) { return CUpdateListGrammar(sText).Check(); }

UINT32 EnumDisks(_ENUM_DISK* pRequest, _ENUM_DISK::_RETURN* pReply)
{
    // Capacity is the request's Count; the service's result is stored in ErrorCode and also
    // returned.
    PrepareReply(*pRequest, *pReply, pRequest->Count);
    pReply->ErrorCode = g_Backend.EnumDisk(pRequest, pReply);
    return pReply->ErrorCode;
}

UINT32 EnumPart(_ENUM_PART* pRequest, _ENUM_PART::_RETURN* pReply)
{
    // A request for zero entries is flagged with SERVER_ASSERT_FAIL.
    if (pRequest->Count == 0)
        SERVER_ASSERT_FAIL();
    PrepareReply(*pRequest, *pReply, pRequest->Count);
    // TotalCount is preset to the requested count before the service fills the reply.
    pReply->TotalCount = pRequest->Count;
    pReply->ErrorCode = g_Backend.EnumPart(pRequest, pReply);
    return pReply->ErrorCode;
}

UINT32 GetFSType(_GET_LVM_VER* pRecord, const _HTTP_SERVER_CONFIG* pConfig)
{
    // The snap scenario never calls the back end here, so the record's ErrorCode keeps the value
    // it already had.
    if (strcmp(pConfig->Scenario, "snap") == 0) {
        // The packaged build formats only these; the zero is counted, so a second one follows.
        static const CHAR16 kSnapTypes[] = u"fat\next2\next3\next4";
        // 19 units: "fat\n" 4, "ext2\n" 5, "ext3\n" 5 and "ext4" 4 make 18, plus the literal's
        // zero.
        pRecord->Buffer.assign(kSnapTypes, kSnapTypes + 19);
        pRecord->CountOfChars = 19;
    } else {
        PrepareReply(*pRecord, kTextUnits);
        pRecord->ErrorCode = g_Backend.FileSystemTypes(nullptr, pRecord);
    }
    // The count is held to the units present and to 255, so the zero written next stays inside the
    // record. A final newline becomes a zero; for the snap list, count 19 keeps its last unit,
    // already zero, and another zero goes at index 19.
    UINT16 count =
        std::min<UINT16>(pRecord->CountOfChars, UINT16(std::min<size_t>(pRecord->Buffer.size(), kTextUnits - 1)));
    pRecord->CountOfChars = count;
    if (count && pRecord->Buffer[count - 1] == u'\n')
        pRecord->Buffer[count - 1] = 0;
    pRecord->Buffer.resize(size_t(count) + 1);
    pRecord->Buffer[count] = 0;
    return pRecord->ErrorCode;
}

UINT32 GetLVMVer(_GET_LVM_VER* pRecord)
{
    PrepareReply(*pRecord, kTextUnits);
    pRecord->ErrorCode = g_Backend.LvmVersion(nullptr, pRecord);
    // Same cap as the type list: at most 255 units plus a zero, whatever count the service
    // answers.
    UINT16 count = std::min<UINT16>(pRecord->CountOfChars, kTextUnits - 1);
    pRecord->CountOfChars = count;
    pRecord->Buffer.resize(size_t(count) + 1);
    pRecord->Buffer[count] = 0;
    return pRecord->ErrorCode;
}

bool LvmVersionUsable(const _GET_LVM_VER& record)
{
    // Usable only when the version text is not empty and begins with a digit; anything else
    // selects the forbidding filter in GatherStorageInformation.
    return record.CountOfChars != 0 && !record.Buffer.empty() && record.Buffer[0] >= u'0' && record.Buffer[0] <= u'9';
}

UINT32 GetDiskInfo(std::vector<_NORMAL_DISK>* pDisks)
{
    _ENUM_DISK request;
    _ENUM_DISK::_RETURN reply;
    request.StartIndex = 0;
    request.Count = 1;
    // The first call, for one entry, gives TotalCount; the remaining disks are fetched in one call
    // from index 1 only when the first call did not return them all.
    UINT32 result = EnumDisks(&request, &reply);
    if (result)
        return result;
    ServerLogInfo("Disk class device count %d.\r\n", int(reply.TotalCount));
    std::vector<_NORMAL_DISK>& disks = *pDisks;
    // The vector is sized from TotalCount before any entry is copied; entries the second reply
    // lacks keep their default values.
    disks.assign(reply.TotalCount, _NORMAL_DISK{});
    if (disks.empty())
        return 0;
    disks[0].Info = reply.Entries[0];
    if (reply.TotalCount != reply.CountOfEntry && reply.TotalCount > 1) {
        _ENUM_DISK rest;
        _ENUM_DISK::_RETURN restReply;
        rest.StartIndex = 1;
        rest.Count = UINT16(reply.TotalCount - 1);
        result = EnumDisks(&rest, &restReply);
        disks[1].ErrorCode = result;
        if (result)
            return result;
        // Copies only as many entries as the second reply holds, and never past the vector's end.
        for (size_t i = 1; i < disks.size() && i - 1 < restReply.Entries.size(); ++i)
            disks[i].Info = restReply.Entries[i - 1];
    }

    for (size_t i = 0; i < disks.size(); ++i) {
        _NORMAL_DISK& disk = disks[i];
        _ENUM_PART first;
        _ENUM_PART::_RETURN firstReply;
        first.HostDiskIndex = UINT16(i);
        first.StartIndex = 0;
        first.Count = 1;
        // Each disk's partitions follow the same two-call pattern with the disk's index as host; a
        // failing call is logged, the disk keeps the code, and the loop goes on.
        disk.ErrorCode = EnumPart(&first, &firstReply);
        if (disk.ErrorCode)
            ServerLogError("Try to enumerate partition(s) of disk %d fail with error code %XH.\r\n", int(i),
                           disk.ErrorCode);
        if (firstReply.CountOfEntry == 0) {
            // No table, or one without entries: one entry for the whole disk, all of it (an empty
            // GPT's usable area starts past its own sectors, which labelling the disk wipes too).
            _PART_INFO whole{};
            whole.StartSector = 0;
            // Example: 2048 sectors give sectors 0 to 2047; a disk reporting no sectors gets 0 to
            // 0 instead of wrapping below zero.
            whole.LastSector = disk.Info.TotalSectorCount ? disk.Info.TotalSectorCount - 1 : 0;
            whole.HostDiskIndex = UINT16(i);
            whole.BytesPerSector = disk.Info.BytesPerSector;
            whole.IsMBR = 1;
            whole.Healthy = 1;
            // Used whole: an LVM, md or LUKS signature, or an LVM label whose metadata is refused (0x0300).
            const CHAR16* name = (disk.Info.Attributes & (0x8000 | 0x2000 | 0x0800 | 0x0300)) ? u"full" : u"empty";
            RecordTextSet(whole.DeviceName, 256, name);
            disk.Parts.assign(1, whole);
            continue;
        }
        // At least one entry, so Parts[0] exists even when the reply holds an entry but reports a
        // total of 0.
        disk.Parts.assign(std::max<UINT16>(firstReply.TotalCount, 1), _PART_INFO{});
        disk.Parts[0] = firstReply.Entries[0];
        if (firstReply.TotalCount > 1) {
            _ENUM_PART rest;
            _ENUM_PART::_RETURN restReply;
            rest.HostDiskIndex = UINT16(i);
            rest.StartIndex = 1;
            rest.Count = UINT16(firstReply.TotalCount - 1);
            disk.ErrorCode = EnumPart(&rest, &restReply);
            if (disk.ErrorCode)
                ServerLogError("Try to enumerate logical partition(s) of disk %d fail with error code %XH.\r\n", int(i),
                               disk.ErrorCode);
            size_t received = std::min<size_t>(restReply.CountOfEntry, restReply.Entries.size());
            // k + 1 places the rest behind the first entry and keeps it inside the vector,
            // whatever counts the service reports.
            for (size_t k = 0; k < received && k + 1 < disk.Parts.size(); ++k)
                disk.Parts[k + 1] = restReply.Entries[k];
        }
    }
    return result;
}

UINT32 QueryVG(const CHAR16* pName, _VG_TOTAL* pGroup)
{
    _VG_TOTAL& group = *pGroup;
    CHAR16 name[124] = {};
    RecordTextSet(name, 124, pName);
    UINT32 result = g_Backend.GroupInfo(name, &group.Info);
    if (result)
        return result;

    // Each step's result is stored in group.ErrorCode as well as returned, so the first failure
    // ends the query and stays recorded on the group.
    group.ErrorCode = result = QueryTags(g_Backend.GroupTags, group.Info.ID, group.Info.CountOfTagsString, group.Tags);
    if (result)
        return result;

    _ENUM_VG_VOLUME request;
    RecordTextSet(request.Name, pName);
    request.StartIndex = 0;
    _ENUM_VG_VOLUME::_PV_RETURN pvs;
    // GroupInfo has already given the PV count, so a single call sized by it is enough.
    PrepareReply(request, pvs, group.Info.PhysicalVolumeCount);
    pvs.TotalCount = group.Info.PhysicalVolumeCount;
    group.ErrorCode = result = g_Backend.GroupPVs(&request, &pvs);
    if (result)
        return result;
    group.PVs.assign(pvs.TotalCount, _PV_TOTAL{});
    // The smallest of the three counts is copied, so a reply shorter than its total leaves default
    // entries.
    size_t received = std::min({size_t(pvs.CountOfEntry), pvs.Entries.size(), group.PVs.size()});
    for (size_t i = 0; i < received; ++i) {
        group.PVs[i].Info = pvs.Entries[i];
        group.ErrorCode = result =
            QueryTags(g_Backend.PVTags, pvs.Entries[i].ID, pvs.Entries[i].CountOfTagsString, group.PVs[i].Tags);
        if (result)
            return result;
    }

    request.Count = group.Info.LogicalVolumeCount;
    _LV_STRUCT descriptor{};
    // The first GroupLVs call has no buffer: ORBK_ERR_BUFFER_TOO_SMALL is accepted, and the
    // descriptor's counts decide what follows. With no volumes the group is done; otherwise a
    // buffer of BufferSize bytes is made and the same request is sent again.
    result = g_Backend.GroupLVs(&request, &descriptor);
    if (result != 0 && result != ORBK_ERR_BUFFER_TOO_SMALL)
        return group.ErrorCode = result;
    group.ErrorCode = result;
    if (descriptor.CountOfEntry == 0)
        return group.ErrorCode = 0;
    std::vector<UINT8> buffer(descriptor.BufferSize, 0);
    descriptor.Buffer = buffer.data();
    group.ErrorCode = result = g_Backend.GroupLVs(&request, &descriptor);
    if (result)
        return result;
    UINT16 volumes = descriptor.CountOfEntry;
    // The raw buffer is decoded into group.LVs with the count from the second call; the tags of
    // each volume are then queried.
    group.ErrorCode = result = ReadLogicalVolumeBuffer(buffer.data(), buffer.size(), volumes, group.LVs);
    if (result)
        return result;
    for (_LV_TOTAL& volume : group.LVs) {
        const _LV_INFO::_VOLUME& base = volume.Volume.BaseInfo;
        group.ErrorCode = result = QueryTags(g_Backend.LVTags, base.ID, base.CountOfTagsString, volume.Tags);
        if (result)
            return result;
    }
    return 0;
}

UINT32 GetVGInfo(std::vector<_VG_TOTAL>* pGroups)
{
    _ENUM_LVM_NAME request;
    _ENUM_LVM_NAME::_RETURN first;
    UINT32 result = AskFirst(g_Backend.EnumGroups, request, first);
    // With no groups, pGroups is left as the caller gave it.
    if (result || first.TotalCount == 0)
        return result;
    _ENUM_LVM_NAME::_RETURN names;
    PrepareReply(request, names, first.TotalCount);
    UINT32 listed = g_Backend.EnumGroups(&request, &names);
    std::vector<_VG_TOTAL>& groups = *pGroups;
    groups.assign(first.TotalCount, _VG_TOTAL{});
    groups[0].ErrorCode = listed;
    // A failing name list is stored on the first group and returned.
    if (listed)
        return listed;
    // A group that cannot be read keeps its code; the ones after it are still read.
    size_t received = std::min({size_t(names.CountOfEntry), names.Entries.size(), groups.size()});
    for (size_t i = 0; i < received; ++i)
        groups[i].ErrorCode = QueryVG(names.Entries[i].Chars, &groups[i]);
    // result is still the first call's 0 here, so per-group failures show only in each group's
    // ErrorCode.
    return result;
}

UINT32 GetOrphanPV(std::vector<_PV_INFO>* pVolumes)
{
    _ENUM_DISK request;
    _ENUM_VG_VOLUME::_PV_RETURN first;
    UINT32 result = AskFirst(g_Backend.OrphanPVs, request, first);
    if (result)
        return result;
    std::vector<_PV_INFO>& volumes = *pVolumes;
    volumes.clear();
    // Cleared first, so having no orphans leaves an empty vector rather than the caller's old
    // entries.
    if (first.TotalCount == 0)
        return 0;
    volumes.assign(first.TotalCount, _PV_INFO{});
    volumes[0] = first.Entries[0];
    if (first.TotalCount > 1) {
        _ENUM_DISK rest;
        _ENUM_VG_VOLUME::_PV_RETURN restReply;
        rest.StartIndex = 1;
        // The second call's capacity is the full total, larger than the remaining count; at most
        // total - 1 entries are copied behind the first.
        PrepareReply(rest, restReply, first.TotalCount);
        result = g_Backend.OrphanPVs(&rest, &restReply);
        if (result)
            return result;
        size_t received = std::min({size_t(restReply.CountOfEntry), restReply.Entries.size(), volumes.size() - 1});
        for (size_t i = 0; i < received; ++i)
            volumes[i + 1] = restReply.Entries[i];
    }
    return 0;
}

void QueryMountList(UINT32 uCapacity, CHAR16* pUnits)
{
    UINT32 capacity = uCapacity;
    // The capacity goes by pointer and the service may change that copy; the caller's own size
    // still bounds the zero written last.
    if (g_Backend.MountList(&capacity, pUnits))
        SERVER_ASSERT_FAIL();
    // A zero capacity writes nothing.
    if (uCapacity)
        pUnits[uCapacity - 1] = 0;
}

int InitializeService() { return 1; }

// Only a Stop answer of exactly 1 counts as success.
bool StopService() { return g_Backend.Stop() == 1; }

void AttachDevice(const _HTTP_SERVER_CONFIG* pConfig)
{
    std::vector<CHAR16> list;
    {
        std::shared_lock<std::shared_mutex> hold(g_ConfigLock);
        // The list is copied under the shared configuration lock, and the back end is called only
        // after the lock is released.
        list = JoinEntries(pConfig->AttachDevices);
    }
    // The joined entries end in ","; this zero closes the text the service reads.
    list.push_back(0);
    g_Backend.AttachDevices(list.data());
}

void GatherStorageInformation(char*& pText, _HTTP_SERVER_CONFIG* pConfig)
{
    pText = nullptr;
    // Taken before anything else, so the update check's ten seconds include the storage queries.
    auto start = std::chrono::steady_clock::now();
    _STORAGE_INFORMATION info;
    InitializeService();

    // Null when no update host is set: then nothing is waited for.
    CGetUpdate* update = CGetUpdate::Start(pConfig);

    // No snapshot from a back end whose stop is pending: it would show the machine without storage.
    if (!StopService()) {
        std::vector<char> unused;
        // Each early return passes the update handle to TakeUpdateAnswer with a zero wait, and
        // pText stays null.
        TakeUpdateAnswer(update, 0, unused);
        return;
    }
    AttachDevice(pConfig);
    // info.LVMVer holds the type list first; the list is copied to FSType and the record is reset
    // before it takes the LVM version.
    GetFSType(&info.LVMVer, pConfig);
    info.FSType = info.LVMVer.Buffer;
    GetDiskInfo(&info.Disks);
    info.LVMVer = _GET_LVM_VER{};
    GetLVMVer(&info.LVMVer);
    GetVGInfo(&info.VGs);
    GetOrphanPV(&info.OrphanPVs);
    {
        std::shared_lock<std::shared_mutex> hold(g_ConfigLock);
        info.IPWhiteList = JoinEntries(pConfig->EnableIPs);
        info.IPBlackList = JoinEntries(pConfig->RefuseIPs);
        info.AttachedDevices = JoinEntries(pConfig->AttachDevices);
    }
    // The mount list buffer is zero-filled to kMountListUnits, and QueryMountList closes it with a
    // zero.
    info.MountList.assign(kMountListUnits, 0);
    QueryMountList(UINT32(kMountListUnits), info.MountList.data());

    // The usable-version test decides whether the page's GenerateFilter runs its argument or calls
    // Forbid4LVM.
    const char* filter = LvmVersionUsable(info.LVMVer) ? kAllowed : kForbidden;
    snprintf(g_szOperationPermission, sizeof(g_szOperationPermission), "%s", filter);

    info.Major = 5;
    info.Minor = 6;
    info.Step = 1363;
    info.Port = pConfig->Port.load();
    info.Backup = pConfig->Backup.load() ? 1 : 0;
    for (const char16_t* p = u"Remote"; *p; ++p)
        info.Edition.push_back(*p);

    char* info1 = nullptr;
    char* info2 = nullptr;
    // info is exported with its size, and the disks are exported separately. On failure both
    // export strings are released and pText stays null.
    if (!Serializer2::Export(info, int(sizeof(info)), info1) || !Serializer2::Export(info.Disks, 0, info2)) {
        SERVER_ASSERT_FAIL();
        Serializer::ReleaseExportString(info1);
        Serializer::ReleaseExportString(info2);
        std::vector<char> unused;
        TakeUpdateAnswer(update, 0, unused);
        return;
    }
    BracesToBrackets(info1);
    BracesToBrackets(info2);

    // The check runs beside the queries: it gets what is left of ten seconds from the start.
    // No check running (no update host set): an empty text tells the page that the check is off.
    std::string up = update ? kNoUpdates : "";
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(start + kUpdateWait - std::chrono::steady_clock::now());
    std::vector<char> answer;
    // The remaining wait is clamped at zero: a snapshot that took twelve seconds waits 0 ms, not a
    // negative time.
    if (TakeUpdateAnswer(update, UINT32(std::max<long long>(0, left.count())), answer) && !answer.empty()) {
        // strnlen stops at the first zero or at the vector's end, so an answer without a
        // terminating zero is still bounded.
        std::string text(answer.data(), strnlen(answer.data(), answer.size()));
        if (UpdateListIsPlain(text))
            up = text;
    }

    // The list's strings stand as \"...\" in its text (the grammar allows no other escape): the
    // page gets the plain list, as a string the script parses.
    std::string list;
    for (size_t i = 0; i < up.size(); ++i) {
        // Each backslash-quote pair becomes a plain quote; for example [\"a\",1] becomes ["a",1].
        if (up.compare(i, 2, "\\\"") == 0)
            ++i;
        list += up[i];
    }
    const std::string tail = ";up=" + ScriptString(list) + ";\r\n";
    // The 100 spare bytes cover "var info1=", ";info2=" and the closing zero, 18 bytes in all.
    size_t size = strlen(info1) + strlen(info2) + tail.size() + 100;
    pText = static_cast<char*>(malloc(size));
    // A failed allocation leaves pText null; a successful one comes from malloc, so the caller
    // releases it with free.
    if (pText)
        snprintf(pText, size, "var info1=%s;info2=%s%s", info1, info2, tail.c_str());
    else
        SERVER_ASSERT_FAIL();
    Serializer::ReleaseExportString(info1);
    Serializer::ReleaseExportString(info2);
}
