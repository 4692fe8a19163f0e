// Record codecs of the storage requests and replies: the exact bodies the front end builds, the
// reply texts, the unkept list before Backup, bounded counts, the listing handle, reserved
// addresses, fresh elements in record lists, and cut or malformed bodies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Serializer2Records.h"

// Packed members are compared as values (unary +): a reference to one may be misaligned.

namespace {

// A body in a heap block of exactly its length and zero, so a read past the zero is caught (ASan).
struct ExactText {
    explicit ExactText(const std::string& text) : block(static_cast<char*>(malloc(text.size() + 1)))
    {
        memcpy(block, text.c_str(), text.size() + 1);
    }
    ~ExactText() { free(block); }
    ExactText(const ExactText&) = delete;
    ExactText& operator=(const ExactText&) = delete;
    char* block;
};

template <typename T> BOOL Read(const std::string& text, T& record, long* consumed = nullptr)
{
    ExactText exact(text);
    char* cursor = exact.block;
    BOOL ok = Serializer2::Import(record, sizeof(T), cursor);
    if (consumed)
        *consumed = cursor - exact.block;
    return ok;
}

template <typename T> std::string Written(T& record)
{
    char* text = nullptr;
    EXPECT_EQ(Serializer2::Export(record, sizeof(T), text), 1);
    std::string result = text ? text : "<null>";
    Serializer::ReleaseExportString(text);
    return result;
}

// The front end's texts: units as numbers, padded with zeros to `count`.
std::string Units(std::u16string_view text, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += (i ? "," : "") + std::to_string(i < text.size() ? static_cast<unsigned>(text[i]) : 0u);
    return out;
}
std::string Name(std::u16string_view text, size_t count = 129) { return "{" + Units(text, count) + "}"; }
std::string Id(std::u16string_view text) { return "{" + Units(text, 39) + "}"; }
// The place a Create PV page showed: its disk's name and size, the entry's start and size.
std::string Place(std::u16string_view disk, UINT64 sectors, UINT64 start, UINT64 count)
{
    return "{" + Units(disk, 64) + "," + std::to_string(sectors) + "," + std::to_string(start) + "," +
           std::to_string(count) + "}";
}
// A text in a unit list with its terminating 0.
std::string List(std::u16string_view text) { return "[" + Units(text, text.size() + 1) + "]"; }

std::u16string Text(const void* units, size_t capacity)
{
    std::u16string out(capacity, u'\0');
    memcpy(out.data(), units, capacity * 2);
    out.resize(RecordTextLength(units, capacity));
    return out;
}
std::u16string Text(const _LVM_NAME& name) { return Text(name.Chars, 124); }
std::u16string Text(const _LVM_ID& id) { return Text(id.Chars, 39); }
std::u16string Text(const std::vector<CHAR16>& units) { return std::u16string(units.begin(), units.end()); }

const std::u16string kPv1 = u"aB3dEf-1234-5678-9abc-DEFG-hijk-LMNopq";
const std::u16string kPv2 = u"Zz9yXw-0000-1111-2222-3333-4444-555555";
const std::u16string kVgId = u"Qq1wEr-tyui-opas-dfgh-jklz-xcvb-nmQWER";

}  // namespace

// "_100", "_101", "_103": the records without Backup carry the unkept list at their end; "_100"
// the file system the page showed after it, none in a text from before it travelled.
TEST(Serializer2Records, FrontEndBodiesOfPhysicalVolumeRequests)
{
    struct Case {
        std::string body;
        UINT16 disk, part;
        UINT64 volumeBytes;
        std::u16string id;
        UINT16 diskDevice;
        UINT32 shown;
        // The place the page showed; none named in a text without it.
        std::u16string placeDisk = u"";
        UINT64 placeStart = 0, placeCount = 0;
    } cases[] = {
        {"{1,2,1048576,1048576,0,2,1,0,1," + Id(u"") + ",2,3,176,0,[]}", 1, 2, 0, u"", 0, 0},
        {"{0,0,0,1048576,4294967296,1,1,true,false," + Id(kPv1) + ",2,3,176,1,[],3}", 0, 0, 4294967296ull, kPv1, 1, 3},
        {"{1,2,1048576,1048576,0,2,1,0,1," + Id(u"") + ",2,3,176,0,[],3," + Place(u"/dev/sdb", 8388608, 2048, 4096) +
             "}",
         1, 2, 0, u"", 0, 3, u"/dev/sdb", 2048, 4096},
    };
    for (const Case& c : cases) {
        _CREATE_PV pv;
        long consumed = 0;
        EXPECT_EQ(Read(c.body, pv, &consumed), 1) << c.body;
        EXPECT_EQ(consumed, static_cast<long>(c.body.size()));
        EXPECT_EQ(+pv.HostDiskIndex, c.disk);
        EXPECT_EQ(+pv.HostPartIndex, c.part);
        EXPECT_EQ(+pv.MetaDataAreaBytes, 1048576u);
        EXPECT_EQ(+pv.VolumeBytes, c.volumeBytes);
        EXPECT_EQ(Text(pv.ID), c.id);
        EXPECT_EQ(+pv.LVMMajorVer, 2);
        EXPECT_EQ(+pv.LVMMedVer, 3);
        EXPECT_EQ(+pv.LVMMinorVer, 176);
        EXPECT_EQ(+pv.DiskDevice, c.diskDevice);
        EXPECT_EQ(+pv.ShownFileSystem, c.shown);
        EXPECT_EQ(Text(pv.ShownPlace.DiskName, 64), c.placeDisk);
        EXPECT_EQ(+pv.ShownPlace.DiskSectors, c.placeDisk.empty() ? 0u : 8388608u);
        EXPECT_EQ(+pv.ShownPlace.StartSector, c.placeStart);
        EXPECT_EQ(+pv.ShownPlace.SectorCount, c.placeCount);
        // Written without the page's list, and read back so.
        _CREATE_PV back;
        ASSERT_EQ(Read(Written(pv), back), 1);
        EXPECT_EQ(+back.ShownFileSystem, c.shown);
        EXPECT_EQ(+back.DiskDevice, c.diskDevice);
        EXPECT_EQ(Text(back.ShownPlace.DiskName, 64), c.placeDisk);
        EXPECT_EQ(+back.ShownPlace.SectorCount, c.placeCount);
    }
    // A size that is not digits alone would read as 0, which is a whole disk's start: no request.
    for (const std::string& place : {"{" + Units(u"/dev/sdb", 64) + ",8388608,x,4096}",
                                     "{" + Units(u"/dev/sdb", 64) + ",8388608,-1,4096}",
                                     "{" + Units(u"/dev/sdb", 64) + ",8388608,2048}"}) {
        _CREATE_PV pv;
        EXPECT_EQ(Read("{1,2,0,1048576,0,2,1,0,1," + Id(u"") + ",2,3,176,0,[],3," + place + "}", pv), 0) << place;
    }
    _CREATE_PV first;
    ASSERT_EQ(Read(cases[0].body, first), 1);
    EXPECT_EQ(+first.MetaDataCopies, 2);
    EXPECT_EQ(+first.LabelSector, 1);
    EXPECT_FALSE(+first.IgnoreMetadata);
    EXPECT_TRUE(+first.ZeroHeader);

    _DESTROY_PV destroy;
    EXPECT_EQ(Read("{3,1,[]," + Id(kPv1) + "}", destroy), 1);
    EXPECT_EQ(+destroy.HostDiskIndex, 3);
    EXPECT_EQ(+destroy.HostPartIndex, 1);
    EXPECT_EQ(Text(destroy.ShownVolumeID), kPv1);
    // Written without the page's list, and read back so.
    EXPECT_EQ(Written(destroy), "{3,1," + Id(kPv1) + "}");
    _DESTROY_PV back;
    EXPECT_EQ(Read(Written(destroy), back), 1);
    EXPECT_EQ(Text(back.ShownVolumeID), kPv1);

    _DELETE_VG group;
    EXPECT_EQ(Read("{" + Id(kVgId) + ",[]}", group), 1);
    EXPECT_EQ(Text(group.VolumeGroup), kVgId);
}

TEST(Serializer2Records, FrontEndBodiesOfVolumeGroupRequests)
{
    // "_102": a name of 129 units, tags with their 0, a "," after every identifier.
    std::string body =
        "{" + Name(u"vg0") + ",0,255,2,0,4194304," + List(u"t1,t2") + ",[" + Id(kPv1) + "," + Id(kPv2) + ",],[],0,[]}";
    _CREATE_VG vg;
    long consumed = 0;
    ASSERT_EQ(Read(body, vg, &consumed), 1);
    EXPECT_EQ(consumed, static_cast<long>(body.size()));
    EXPECT_EQ(Text(vg.Name), u"vg0");
    EXPECT_EQ(vg.MaxPhysicalVolumeCount, 0);
    EXPECT_EQ(vg.MaxLogicalVolumeCount, 255);
    EXPECT_EQ(vg.MetaDataCopies, 2);
    EXPECT_FALSE(vg.Clustered);
    EXPECT_EQ(vg.BytesPerExtent, 4194304u);
    EXPECT_EQ(Text(vg.Tags), std::u16string(u"t1,t2\0", 6));
    ASSERT_EQ(vg.HostPhysicalVolumes.size(), 2u);
    EXPECT_EQ(Text(vg.HostPhysicalVolumes[1]), kPv2);
    EXPECT_EQ(vg.Backup, 0);
    EXPECT_TRUE(vg.BackupPath.empty());

    // "_104" and "_105": the same list with and without its last ","; "_105" sends Backup 1.
    struct Case {
        std::string body;
        BOOL backup;
    } cases[] = {
        {"{" + Id(kVgId) + ",[" + Id(kPv1) + "," + Id(kPv2) + ",],[],0,[]}", 0},
        {"{" + Id(kVgId) + ",[" + Id(kPv1) + "," + Id(kPv2) + "],[],1,[]}", 1},
    };
    for (const Case& c : cases) {
        _CHANGE_PV change;
        ASSERT_EQ(Read(c.body, change, &consumed), 1);
        EXPECT_EQ(consumed, static_cast<long>(c.body.size()));
        EXPECT_EQ(Text(change.VolumeGroup), kVgId);
        ASSERT_EQ(change.Volumes.size(), 2u);
        EXPECT_EQ(Text(change.Volumes[0]), kPv1);
        EXPECT_EQ(change.Backup, c.backup);
    }

    // "_110": the system identifier and the tag lists as unit lists, the group's identifier last.
    body = "{3,0,1,0,0,false,true,0,1,2," + List(u"host") + "," + List(u"a") + ",[0]," + Id(kVgId) + ",[],0,[]}";
    _MODIFY_VG modify;
    ASSERT_EQ(Read(body, modify), 1);
    EXPECT_EQ(modify.Mask, 3u);
    EXPECT_EQ(modify.AllocationPolicy, 1);
    EXPECT_TRUE(modify.Monitor);
    EXPECT_TRUE(modify.Resizeable);
    EXPECT_EQ(modify.MetaDataCopies, 2);
    EXPECT_EQ(Text(modify.SystemID), std::u16string(u"host\0", 5));
    EXPECT_EQ(Text(modify.RemoveTags), std::u16string(u"\0", 1));
    EXPECT_EQ(Text(modify.VolumeGroupID), kVgId);

    // "_111" has no unkept list; the path is 256 numbers at the record's level. "_112" and "_113"
    // send names of 129 units.
    body = "{1," + Name(u"vg0") + "," + Units(u"/backup/vg0.bak", 256) + "}";
    _BR_VG br;
    ASSERT_EQ(Read(body, br), 1);
    EXPECT_EQ(br.Backup, 1);
    EXPECT_EQ(Text(br.VolumeGroup), u"vg0");
    EXPECT_EQ(Text(br.Path, 256), u"/backup/vg0.bak");

    _RENAME_VG rename;
    ASSERT_EQ(Read("{" + Name(u"vg0") + "," + Name(u"data") + ",[],0,[]}", rename), 1);
    EXPECT_EQ(Text(rename.NewName), u"data");
    EXPECT_TRUE(rename.BackupPath.empty());
}

TEST(Serializer2Records, FrontEndBodiesOfLogicalVolumeRequests)
{
    const std::string otherTypes = "{0,0},{0,0,0,0},{0,0,0,0,0},{0,0,0,0,0,0},{0,0,0,0,0,0},";
    const std::string sections = "[{" + Id(kPv1) + ",0,100},{" + Id(kPv2) + ",10,50},]";
    struct Case {
        std::string body;
        UINT16 type;
        std::u16string source;
        UINT16 chunk;
    } cases[] = {
        // A linear volume: the short snapshot name {{0},0}.
        {"{" + Name(u"vg0", 124) + "," + Name(u"lv0", 124) + ",1073741824,1,1,0,0,1,0,0,256," + otherTypes +
             "{0},{{0},0}," + List(u"t1") + "," + sections + ",[],0,[]}",
         1, u"", 0},
        // A snapshot: the source name's units and one 0.
        {"{" + Name(u"vg0", 124) + "," + Name(u"lv0", 124) + ",1073741824,8,true,false,false,true,false,0,256," +
             otherTypes + "{0},{{115,114,99,0},8}," + List(u"t1") + "," + sections + ",[],0,[]}",
         8, u"src", 8},
    };
    for (const Case& c : cases) {
        _CREATE_LV lv;
        long consumed = 0;
        ASSERT_EQ(Read(c.body, lv, &consumed), 1) << c.type;
        EXPECT_EQ(consumed, static_cast<long>(c.body.size()));
        EXPECT_EQ(Text(lv.VolumeGroup), u"vg0");
        EXPECT_EQ(Text(lv.Name), u"lv0");
        EXPECT_EQ(lv.Bytes, 1073741824u);
        EXPECT_EQ(lv.Type, c.type);
        EXPECT_TRUE(lv.ActiveVolume);
        EXPECT_TRUE(lv.ClearHeader);
        EXPECT_EQ(lv.ReadAheadSectors, 256);
        EXPECT_EQ(Text(lv.Snapshot.SourceVolume), c.source);
        EXPECT_EQ(+lv.Snapshot.SectorsPerChunk, c.chunk);
        EXPECT_EQ(Text(lv.Tags), std::u16string(u"t1\0", 3));
        ASSERT_EQ(lv.PhysicalVolumes.size(), 2u);
        EXPECT_EQ(Text(lv.PhysicalVolumes[1].ID), kPv2);
        EXPECT_EQ(+lv.PhysicalVolumes[1].StartPE, 10u);
        EXPECT_EQ(+lv.PhysicalVolumes[1].PECount, 50u);
        EXPECT_EQ(lv.Backup, 0);
    }

    // "_109": members 1 to 25, names of 129 units, tag lists, ranges each followed by ",".
    std::string body = "{5,100,2000,0,256,[" + Id(kPv1) +
                       ",],[],512,0,1,0,0,0,1,0,2,253,7,1,0,1,2147483648,65536,"
                       "2,3," +
                       Name(u"vg0") + "," + Name(u"lv0") + "," + List(u"new") + "," + List(u"old") + ",[{" + Id(kPv2) +
                       ",0,25},],[],0,[]}";
    _MODIFY_LV modify;
    long consumed = 0;
    ASSERT_EQ(Read(body, modify, &consumed), 1);
    EXPECT_EQ(consumed, static_cast<long>(body.size()));
    EXPECT_EQ(modify.Mask, 5u);
    EXPECT_EQ(modify.MaxRecoveryRateKBytes, 2000u);
    ASSERT_EQ(modify.AddWriteMostlyPV.size(), 1u);
    EXPECT_TRUE(modify.RemoveWriteMostlyPV.empty());
    EXPECT_EQ(modify.ReadAheadSectors, 512);
    EXPECT_TRUE(modify.ErrorWhenFull);
    EXPECT_TRUE(modify.Monitor);
    EXPECT_FALSE(modify.Poll);
    EXPECT_EQ(modify.Discards, 2);
    EXPECT_EQ(modify.Major, 253u);
    EXPECT_EQ(modify.Minor, 7u);
    EXPECT_TRUE(modify.ModifyFileSystem);
    EXPECT_EQ(modify.NewVolumeBytes, 2147483648u);
    EXPECT_EQ(modify.StripeCount, 2u);
    EXPECT_EQ(modify.AllocationPolicy, 3);
    EXPECT_EQ(Text(modify.Volume), u"lv0");
    EXPECT_EQ(Text(modify.RemoveTags), std::u16string(u"old\0", 4));
    ASSERT_EQ(modify.HostPVs.size(), 1u);
    EXPECT_EQ(+modify.HostPVs[0].PECount, 25u);
    // The size the page showed follows BackupPath; a text without it reads it as 0.
    EXPECT_EQ(modify.ShownVolumeBytes, 0u);
    std::string shown = body.substr(0, body.size() - 1) + ",1073741824}";
    _MODIFY_LV resized;
    ASSERT_EQ(Read(shown, resized, &consumed), 1);
    EXPECT_EQ(consumed, static_cast<long>(shown.size()));
    EXPECT_EQ(resized.NewVolumeBytes, 2147483648u);
    EXPECT_EQ(resized.ShownVolumeBytes, 1073741824u);

    // "_107", "_108", "_113" (names of 129 units; 124 kept).
    _DELETE_LV del;
    ASSERT_EQ(Read("{" + Name(u"vg0") + "," + Name(u"lv0") + ",[],0,[]}", del), 1);
    EXPECT_EQ(Text(del.Volume), u"lv0");
    _MODIFY_PV pv;
    ASSERT_EQ(Read("{1,2,3,1,0," + List(u"a,b") + ",[0],1073741824,[],0,[]}", pv), 1);
    EXPECT_EQ(+pv.Mask, 3);
    EXPECT_TRUE(+pv.IgnoreMetadata);
    EXPECT_EQ(Text(pv.AddTags), std::u16string(u"a,b\0", 4));
    EXPECT_EQ(+pv.NewVolumeBytes, 1073741824u);
    _RENAME_LV rename;
    ASSERT_EQ(Read("{" + Name(u"vg0") + "," + Name(u"lv0") + "," + Name(u"lv1") + ",[],0,[]}", rename), 1);
    EXPECT_EQ(Text(rename.NewVolumeName), u"lv1");

    // "_114" and "_116".
    _FORMAT_VOLUME format;
    ASSERT_EQ(Read("{" + List(u"echo y|mkfs.ext4") + "," + List(u"/dev/vg0/lv0") + ",[]}", format), 1);
    EXPECT_EQ(Text(format.Volume), std::u16string(u"/dev/vg0/lv0\0", 13));
    _QUERY_TASK task;
    ASSERT_EQ(Read("{0,7,0,0,0}", task), 1);
    EXPECT_EQ(+task.TaskID, 7);
}

TEST(Serializer2Records, FrontEndBodiesOfQueryRequests)
{
    // "_11": the handle between its quotes, Reserved with a stray quote.
    struct Case {
        std::string handle;
        std::string reserved;
        std::string count;
        BOOL ok;
        std::string storedHandle;
        BOOL storedReserved;
        UINT16 storedCount;
    } cases[] = {
        {"\"0\"", "0\"", "1000", 1, "\"0\"", 0, 1000},
        {"\"1A2B3C4D5E6F7A8B\"", "1\"", "1000", 1, "\"1A2B3C4D5E6F7A8B\"", 1, 1000},
        {"\"1A2B\"", "0", "65535", 1, "\"1A2B\"", 0, Serializer2::kMaxRequestedEntries},
        {"\"1A2B3C4D5E6F7A8B9\"", "1", "10", 0, "", 9, 9},  // 19 bytes leave no room for the zero
        {"\"1A2B3C4D5E6F7A8B9C0\"", "1", "10", 0, "", 9, 9},
    };
    for (const Case& c : cases) {
        std::string body =
            "{" + Units(u"/home", 256) + "," + c.handle + "," + c.reserved + "," + c.count + ",1700000000000}";
        _ENUM_PATH path;
        path.Reserved = 9;
        path.RequestCount = 9;
        memset(path.Handle, 'x', sizeof(path.Handle));
        EXPECT_EQ(Read(body, path), c.ok) << c.handle;
        EXPECT_EQ(Text(path.Path, 256), u"/home");
        ASSERT_TRUE(memchr(path.Handle, 0, sizeof(path.Handle))) << c.handle;
        EXPECT_EQ(std::string(path.Handle), c.storedHandle);
        EXPECT_EQ(+path.Reserved, c.storedReserved);
        EXPECT_EQ(+path.RequestCount, c.storedCount);
    }

    _ANALYSIS_CONFIG config;
    ASSERT_EQ(Read("{" + Units(u"/backup/a.bak", 256) + "}", config), 1);
    EXPECT_EQ(Text(config.FileName, 256), u"/backup/a.bak");

    struct DiskCase {
        const char* body;
        UINT16 start, count;
    } disks[] = {{"{0,10}", 0, 10}, {"{10,3}", 10, 3}, {"{0,65535}", 0, Serializer2::kMaxRequestedEntries}};
    for (const DiskCase& c : disks) {
        _ENUM_DISK request;
        ASSERT_EQ(Read(c.body, request), 1);
        EXPECT_EQ(+request.StartIndex, c.start);
        EXPECT_EQ(+request.Count, c.count);
    }
}

// The four requests need the unkept list to reach Backup; the others read on without it.
TEST(Serializer2Records, UnkeptListBeforeBackup)
{
    std::string vgHead = "{" + Name(u"vg0") + ",0,0,1,0,4194304,[0],[" + Id(kPv1) + ",]";
    _CREATE_VG vg;
    vg.Backup = 7;
    EXPECT_EQ(Read(vgHead + ",1,[47,0]}", vg), 0);
    EXPECT_EQ(vg.HostPhysicalVolumes.size(), 1u);
    EXPECT_EQ(vg.Backup, 7);
    EXPECT_TRUE(vg.BackupPath.empty());

    // What Export writes for them has no such list.
    _CHANGE_PV change;
    RecordTextSet(change.VolumeGroup, kVgId.c_str());
    change.Backup = 1;
    EXPECT_EQ(Written(change), "{" + Id(kVgId) + ",[],1,[],0}");

    struct Case {
        std::string tail;
    } cases[] = {{",[],1,[47,0]}"}, {",1,[47,0]}"}};
    for (const Case& c : cases) {
        _DELETE_LV del;
        ASSERT_EQ(Read("{" + Name(u"vg0") + "," + Name(u"lv0") + c.tail, del), 1) << c.tail;
        EXPECT_EQ(del.Backup, 1);
        EXPECT_EQ(Text(del.BackupPath), std::u16string(u"/\0", 2));
    }
    _RENAME_VG rename;
    RecordTextSet(rename.Name, u"a");
    RecordTextSet(rename.NewName, u"b");
    rename.Backup = 1;
    rename.BackupPath = {u'/', 0};
    _RENAME_VG back;
    ASSERT_EQ(Read(Written(rename), back), 1);
    EXPECT_EQ(Written(back), Written(rename));
}

// Every change request on a group ends with the group's sequence number the page showed. A text
// written before it (as the bodies above), or with anything but a number there, names none, which
// the back end refuses; 0 is a number the page shows (a group at 65536).
TEST(Serializer2Records, TheSequenceNumberThePageShowedComesLast)
{
    const std::string modifyLv = "{5,100,2000,0,256,[],[],512,0,1,0,0,0,1,0,2,253,7,1,0,1,2147483648,65536,2,3," +
                                 Name(u"vg0") + "," + Name(u"lv0") + ",[0],[0],[],[],1,[]";
    struct Case {
        const char* method;
        std::string head;  // the body without its closing brace
        std::function<std::string(const std::string&, long&)> read;
    };
    // "none", the number, or "unread" where the record did not read.
    auto reader = [](auto record) {
        return [record](const std::string& text, long& consumed) mutable -> std::string {
            record = {};
            if (Read(text, record, &consumed) != 1)
                return "unread";
            const _SHOWN_NUMBER shown = record.ShownSequenceNo;
            return shown.Named ? std::to_string(shown.Value) : "none";
        };
    };
    const Case cases[] = {
        {"_103", "{" + Id(kVgId) + ",[]", reader(_DELETE_VG{})},
        {"_104", "{" + Id(kVgId) + ",[" + Id(kPv1) + "],[],1,[]", reader(_CHANGE_PV{})},
        {"_106",
         "{" + Name(u"vg0", 124) + "," + Name(u"lv0", 124) +
             ",8388608,1,1,0,0,1,0,0,256,{0,0},{0,0,0,0},{0,0,0,0,0},{0,0,0,0,0,0},{0,0,0,0,0,0},{0},{{0},0},[0],[],"
             "[],1,[]",
         reader(_CREATE_LV{})},
        {"_107", "{" + Name(u"vg0") + "," + Name(u"lv0") + ",[],1,[]", reader(_DELETE_LV{})},
        {"_108", "{1,2,16,0,0," + List(u"a") + ",[0],0,[],1,[]", reader(_MODIFY_PV{})},
        // After the size the page showed.
        {"_109", modifyLv + ",0", reader(_MODIFY_LV{})},
        {"_110", "{4,0,0,0,0,false,false,0,0,0,[0]," + List(u"a") + ",[0]," + Id(kVgId) + ",[],1,[]",
         reader(_MODIFY_VG{})},
        {"_111", "{1," + Name(u"vg0") + "," + Units(u"/b", 256), reader(_BR_VG{})},
        {"_112", "{" + Name(u"vg0") + "," + Name(u"vg1") + ",[],1,[]", reader(_RENAME_VG{})},
        {"_113", "{" + Name(u"vg0") + "," + Name(u"lv0") + "," + Name(u"lv1") + ",[],1,[]", reader(_RENAME_LV{})},
    };
    // What follows the last member: the number the record reads, or none.
    struct Tail {
        const char* tail;
        const char* shown;
    };
    const Tail tails[] = {{"}", "none"},   {",}", "none"},   {",0}", "0"},   {",70000}", "70000"},
                          {",x}", "none"}, {",-1}", "none"}, {",1x}", "none"}, {",4294967296}", "none"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        for (const Tail& t : tails) {
            SCOPED_TRACE(t.tail);
            long consumed = 0;
            const std::string text = c.head + t.tail;
            EXPECT_EQ(c.read(text, consumed), t.shown);
            EXPECT_EQ(consumed, static_cast<long>(text.size()));
        }
    }
}

// The requests end with the ids of the objects the page showed: the volume's after the group's
// number, the group's after that where the request names a group by its name or a volume by its
// place, Destroy PV's volume after the page's empty list, and a restore's list of the group's
// volumes after the number. A text without one reads an empty id, or no list, which the back end
// refuses.
TEST(Serializer2Records, TheIdsThePageShowedComeLast)
{
    const std::string modifyLv = "{5,100,2000,0,256,[],[],512,0,1,0,0,0,1,0,2,253,7,1,0,1,2147483648,65536,2,3," +
                                 Name(u"vg0") + "," + Name(u"lv0") + ",[0],[0],[],[],1,[],0";
    auto reader = [](auto record, auto member) {
        return [record, member](const std::string& text, long& consumed) mutable {
            record = {};
            if (Read(text, record, &consumed) != 1)
                return std::u16string(u"(refused)");
            return Text(static_cast<_LVM_ID&>(record.*member));
        };
    };
    struct Case {
        const char* method;
        std::string head;  // up to the member before the id, without the closing brace
        std::function<std::u16string(const std::string&, long&)> read;
    };
    const std::string snapshot =
        "{" + Name(u"vg0", 124) + "," + Name(u"snap", 124) +
        ",8388608,8,1,0,0,1,0,0,256,{0,0},{0,0,0,0},{0,0,0,0,0},{0,0,0,0,0,0},{0,0,0,0,0,0},{0},{{108,0},8},[0],"
        "[],[],1,[],3";
    const std::string changePv = "{1,2,16,0,0," + List(u"a") + ",[0],0,[],1,[],3";
    const Case cases[] = {
        {"_101", "{3,1,[]", reader(_DESTROY_PV{}, &_DESTROY_PV::ShownVolumeID)},
        {"_106", snapshot, reader(_CREATE_LV{}, &_CREATE_LV::ShownSourceID)},
        {"_106 group", snapshot + "," + Id(kPv1), reader(_CREATE_LV{}, &_CREATE_LV::ShownGroupID)},
        {"_107", "{" + Name(u"vg0") + "," + Name(u"lv0") + ",[],1,[],3",
         reader(_DELETE_LV{}, &_DELETE_LV::ShownVolumeID)},
        {"_108", changePv, reader(_MODIFY_PV{}, &_MODIFY_PV::ShownVolumeID)},
        {"_108 group", changePv + "," + Id(kPv1), reader(_MODIFY_PV{}, &_MODIFY_PV::ShownGroupID)},
        {"_109", modifyLv + ",3", reader(_MODIFY_LV{}, &_MODIFY_LV::ShownVolumeID)},
        {"_112 group", "{" + Name(u"vg0") + "," + Name(u"vg1") + ",[],1,[],3",
         reader(_RENAME_VG{}, &_RENAME_VG::ShownGroupID)},
        {"_113", "{" + Name(u"vg0") + "," + Name(u"lv0") + "," + Name(u"lv1") + ",[],1,[],3",
         reader(_RENAME_LV{}, &_RENAME_LV::ShownVolumeID)},
        {"_111 group", "{1," + Name(u"vg0") + "," + Units(u"/b", 256) + ",3,[]", reader(_BR_VG{}, &_BR_VG::ShownGroupID)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        long consumed = 0;
        const std::string without = c.head + "}", with = c.head + "," + Id(kPv2) + "}";
        EXPECT_EQ(c.read(without, consumed), u"");
        EXPECT_EQ(consumed, static_cast<long>(without.size()));
        EXPECT_EQ(c.read(with, consumed), kPv2);
        EXPECT_EQ(consumed, static_cast<long>(with.size()));
        // Anything but an id there is no request.
        EXPECT_EQ(c.read(c.head + ",[1]}", consumed), u"(refused)");
    }

    // A restore's list of the volumes its page showed follows the number, each with its size: none
    // where the text ends before it or lists bare ids (a page from before sizes travelled), empty
    // where the page showed the group with no volumes. Written back as it was read.
    const std::string restore = "{0," + Name(u"vg0") + "," + Units(u"/b", 256) + ",3";
    const std::string pv1 = "{" + Id(kPv1) + ",4194304}", pv2 = "{" + Id(kPv2) + ",0}";
    // A group holds any number of volumes: the list is bounded by its length, not by the thousand
    // elements of the other lists, and holds no entry shorter than the page writes.
    std::string many, manyRead;
    for (int i = 0; i < 1001; ++i) {
        many += (i ? "," : "") + pv1;
        manyRead += (i ? "|" : "") + std::string("aB3dEf-1234-5678-9abc-DEFG-hijk-LMNopq 4194304");
    }
    const struct {
        std::string tail;
        const char* read;  // "none", the ids and sizes joined by "|", or "(refused)"
    } lists[] = {
        {"}", "none"},
        {",}", "none"},
        {",[]}", ""},
        {",[" + pv1 + "]}", "aB3dEf-1234-5678-9abc-DEFG-hijk-LMNopq 4194304"},
        {",[" + pv1 + "," + pv2 + ",]}",
         "aB3dEf-1234-5678-9abc-DEFG-hijk-LMNopq 4194304|Zz9yXw-0000-1111-2222-3333-4444-555555 0"},
        {",[{" + Id(kPv1) + ",18446744073709551615}]}", "aB3dEf-1234-5678-9abc-DEFG-hijk-LMNopq 18446744073709551615"},
        {",[" + Id(kPv1) + "]}", "none"},
        {",[" + Id(kPv1) + "," + Id(kPv2) + "]}", "none"},
        {",[{" + Id(kPv1) + "}]}", "(refused)"},
        {",[{" + Id(kPv1) + ",}]}", "(refused)"},
        {",[{" + Id(kPv1) + ",x}]}", "(refused)"},
        {",[{" + Id(kPv1) + ",4x}]}", "(refused)"},
        {",[{" + Id(kPv1) + ",-1}]}", "(refused)"},
        {",[{" + Id(kPv1) + ",18446744073709551616}]}", "(refused)"},
        {",[{" + Id(kPv1) + ",4,5}]}", "(refused)"},
        {",[" + pv1 + "," + Id(kPv2) + "]}", "(refused)"},
        {"," + Id(kPv1) + "}", "(refused)"},
        {",[1]}", "(refused)"},
        {",x}", "(refused)"},
        {",[" + many + "]}", manyRead.c_str()},
        {",[{{},0}]}", "(refused)"},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.tail.substr(0, 200));
        _BR_VG br;
        long consumed = 0;
        const std::string text = restore + l.tail;
        std::string read = "(refused)";
        if (Read(text, br, &consumed) == 1) {
            EXPECT_EQ(+br.ShownSequenceNo.Value, 3u);
            read = br.ShownVolumes.Named ? "" : "none";
            for (const _SHOWN_VOLUME& volume : br.ShownVolumes.Volumes) {
                const std::u16string wide = Text(volume.ID);
                read += (&volume == br.ShownVolumes.Volumes.data() ? "" : "|") + std::string(wide.begin(), wide.end()) +
                        " " + std::to_string(volume.Bytes);
            }
            _BR_VG back;
            ASSERT_EQ(Read(Written(br), back), 1);
            EXPECT_EQ(Written(back), Written(br));
            EXPECT_EQ(back.ShownVolumes.Named, br.ShownVolumes.Named);
        }
        EXPECT_EQ(read, l.read);
        EXPECT_EQ(consumed, static_cast<long>(text.size()));
    }

    // Two ids in a row each land in their own member.
    _CREATE_LV create;
    ASSERT_EQ(Read(snapshot + "," + Id(kPv1) + "," + Id(kPv2) + "}", create), 1);
    EXPECT_EQ(Text(create.ShownSourceID), kPv1);
    EXPECT_EQ(Text(create.ShownGroupID), kPv2);
    _MODIFY_PV change;
    ASSERT_EQ(Read(changePv + "," + Id(kPv1) + "," + Id(kPv2) + "}", change), 1);
    EXPECT_EQ(Text(change.ShownVolumeID), kPv1);
    EXPECT_EQ(Text(change.ShownGroupID), kPv2);
}

TEST(Serializer2Records, ReplyTexts)
{
    _CREATE_PV::_RETURN created;
    RecordTextSet(created.ID, u"ab");
    EXPECT_EQ(Written(created), "{0,{97,98," + Units(u"", 37) + "}}");

    _QUERY_TASK task{0, 1, 0, 1, 0};
    EXPECT_EQ(Written(task), "{0,1,0,1,0}");

    _MODIFY_PV::_RETURN modified;
    modified.ErrorCode = 5;
    modified.Volume.MetadataArea[1].Size = 1048576;
    std::string text = Written(modified);
    EXPECT_EQ(text.rfind("{5,{0,0,", 0), 0u);
    EXPECT_NE(text.find("{0,0},{0,0},{0,1048576},0,0,{"), std::string::npos);  // BootArea, MetadataArea[2]

    _BR_VG br;
    br.Backup = 1;
    RecordTextSet(br.VolumeGroup, u"vg0");
    RecordTextSet(br.Path, 256, u"/b");
    EXPECT_EQ(Written(br), "{1," + Name(u"vg0", 124) + "," + Units(u"/b", 256) + ",0}");
    const std::u16string wide = u"\uffff\u2710\u270f\u03e8\u03e7\u0064\u0063\u000a\u0009";
    RecordTextSet(br.VolumeGroup, wide.c_str());
    RecordTextSet(br.Path, 256, wide.c_str());
    EXPECT_EQ(Written(br), "{1," + Name(wide, 124) + "," + Units(wide, 256) + ",0}");
    EXPECT_EQ(Units(wide, 9), "65535,10000,9999,1000,999,100,99,10,9");

    _LOGIN logout;
    logout.Target.assign(u"/login.html", u"/login.html" + 11);
    EXPECT_EQ(Written(logout), "{0,[47,108,111,103,105,110,46,104,116,109,108]}");
    _PATH_EXIST_RETURN exists{0, 2};
    EXPECT_EQ(Written(exists), "{0,2}");

    // Seven parameter records whatever Type says; Backup and BackupPath last.
    _CREATE_LV lv;
    lv.Type = 8;
    text = Written(lv);
    EXPECT_NE(text.find(",{0,0},{0,0,0,0},{0,0,0,0,0},{0,0,0,0,0,0},{0,0,0,0,0,0},{0},{{"), std::string::npos);
    const std::string noId = ",{" + Units(u"", 39) + "}";
    EXPECT_EQ(text.substr(text.size() - 17 - 2 * noId.size()), ",0},[],[],0,[],0" + noId + noId + "}");
}

// Reserved members that carry an address travel as 0 and are not taken from a text; the reply
// lists of "_22" and "_11" write at most the bound.
TEST(Serializer2Records, ReplyListsAndReservedAddresses)
{
    _ENUM_DISK request{};
    _ENUM_DISK::_RETURN disks;
    PrepareReply(request, disks, 10);
    disks.CountOfEntry = 2;
    disks.TotalCount = 2;
    RecordTextSet(disks.Entries[0].DeviceName, 64, u"/dev/sda");
    ASSERT_NE(disks.Reserved, 0u);
    std::string text = Written(disks);
    EXPECT_EQ(text.rfind("{0,0,2,2,[{0,0,0,", 0), 0u);
    size_t records = 0;
    for (size_t at = text.find("\"00000000-0000-0000-0000000000000000\""); at != std::string::npos;
         at = text.find("\"00000000-0000-0000-0000000000000000\"", at + 1))
        ++records;
    EXPECT_EQ(records, 10u);  // every asked-for record, zero ones included

    _ENUM_DISK::_RETURN back;
    back.Reserved = 77;
    ASSERT_EQ(Read("{0,140737488355328,2,2,[]}", back), 1);
    EXPECT_EQ(back.Reserved, 77u);
    EXPECT_EQ(back.CountOfEntry, 2);

    disks.Entries.resize(1500);
    text = Written(disks);
    _ENUM_DISK::_RETURN bounded;
    ASSERT_EQ(Read(text, bounded), 1);
    EXPECT_EQ(bounded.Entries.size(), Serializer2::kMaxRequestedEntries);
    EXPECT_EQ(Text(bounded.Entries[0].DeviceName, 64), u"/dev/sda");

    _GET_LVM_VER version;
    PrepareReply(version, 4);
    version.Buffer = {u'2', u'.', u'3', 0};
    version.CountOfChars = 3;
    EXPECT_EQ(Written(version), "{0,0,4,3,[50,46,51,0]}");
}

// The listing handle is evaluated by the browser: only a quoted hexadecimal text goes out as it is.
TEST(Serializer2Records, ListingReplyHandle)
{
    struct Case {
        const char* handle;
        const char* written;
    } cases[] = {
        {"\"0\"", "\"0\""},
        {"\"7F3A\"", "\"7F3A\""},
        {"", "\"\""},
        {"\"7f3a\"", "\"\\u00227f3a\\u0022\""},
        {"\";alert(1);\"", "\"\\u0022\\u003Balert\\u00281\\u0029\\u003B\\u0022\""},
        {"a,b}", "\"a\\u002Cb\\u007D\""},
    };
    for (const Case& c : cases) {
        _ENUM_PATH::_RETURN reply;
        strcpy(reply.Handle, c.handle);
        reply.CountOfEntries = 1000;
        std::string text = Written(reply);
        EXPECT_EQ(text, std::string("{0,0,0,") + c.written + ",0,1000,[]}") << c.handle;
    }

    _ENUM_PATH request{};
    _ENUM_PATH::_RETURN reply;
    PrepareReply(request, reply, 1000);
    reply.Entries.resize(1001);
    strcpy(reply.Handle, "\"1\"");
    RecordTextSet(reply.Entries[0].FileName, 260, u"a,b");
    std::string text = Written(reply);
    EXPECT_EQ(text.rfind("{0,0,0,\"1\",0,0,[{0,0,{0,0},", 0), 0u);
    EXPECT_NE(text.find(",97,44,98,0,"), std::string::npos);  // a name with a comma is still numbers
    _ENUM_PATH::_RETURN back;
    ASSERT_EQ(Read(text, back), 1);
    EXPECT_EQ(back.Entries.size(), Serializer2::kMaxRequestedEntries);
    EXPECT_STREQ(back.Handle, "\"1\"");
}

// Text written by Export reads back into the same record and writes the same text again.
TEST(Serializer2Records, WrittenTextsReadBack)
{
    _VG_TOTAL group;
    group.ErrorCode = 3;
    RecordTextSet(group.Info.Name, u"vg0");
    RecordTextSet(group.Info.SystemID, 129, u"host");
    group.Info.CountOfTagsString = 3;
    group.Tags = {u'a', u',', 0};
    _LV_TOTAL volume;
    RecordTextSet(volume.Volume.BaseInfo.Name, u"lv0");
    volume.Volume.BaseInfo.Persistent = true;
    _LV_INFO::_SEGMENT_INFO segment;
    segment.Info.Type = 2;
    segment.Info.Stripe = {2, 128};
    RecordTextSet(segment.Info.CachePool.Policy, u"smq");
    _LV_INFO::_INSTANCE instance;
    instance.ExtentCount = 25;
    RecordTextSet(instance.Name, u"pv0");
    segment.Instances = {instance, instance};
    volume.Volume.Segments = {segment};
    volume.Tags = {u't', 0};
    group.LVs = {volume, _LV_TOTAL{}};
    _PV_TOTAL pv;
    pv.Info.MetadataArea[0] = {4096, 1048576};
    RecordTextSet(pv.Info.ID, kPv1.c_str());
    group.PVs = {pv};
    std::string text = Written(group);
    _VG_TOTAL back;
    ASSERT_EQ(Read(text, back), 1);
    EXPECT_EQ(Written(back), text);
    ASSERT_EQ(back.LVs.size(), 2u);
    EXPECT_TRUE(back.LVs[1].Volume.Segments.empty());
    EXPECT_EQ(back.LVs[0].Volume.Segments[0].Instances.size(), 2u);

    _MODIFY_VG modify;
    modify.Mask = 1;
    modify.SystemID = {u'h', 0};
    RecordTextSet(modify.VolumeGroupID, kVgId.c_str());
    _MODIFY_VG modifyBack;
    ASSERT_EQ(Read(Written(modify), modifyBack), 1);
    EXPECT_EQ(Written(modifyBack), Written(modify));

    UINT8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    _LV_STRUCT descriptor{3, 14, bytes};
    EXPECT_EQ(Written(descriptor), "{3,14,1,2,3,4,5,6,7,8}");
    UINT8 target[8] = {};
    _LV_STRUCT into{0, 0, target};
    ASSERT_EQ(Read("{3,14,1,2,3,4,5,6,7,8}", into), 1);
    EXPECT_EQ(+into.Buffer, target);
    EXPECT_EQ(memcmp(target, bytes, 8), 0);
    _LV_STRUCT none{};
    EXPECT_EQ(Written(none), "{0,0,0,0,0,0,0,0,0,0}");

    _ENUM_LV_SEGMENT::_RETURN segments;
    segments.TotalCount = 4;
    segments.CountOfEntry = 1;
    EXPECT_EQ(Written(segments), "{0,4,1,[]}");
    _QUERY_TAGS::_RETURN tags;
    EXPECT_EQ(Written(tags), "{0,0,0,0,[]}");

    _PV_INFO pvs[2];
    char* arrayText = nullptr;
    EXPECT_EQ(Serializer2::Export(pvs, 2 * sizeof(_PV_INFO) + 1, arrayText), 0);
    EXPECT_EQ(arrayText, nullptr);
}

// Every element of a record list starts from a fresh record: no vector member carries entries on.
TEST(Serializer2Records, ListElementsStartFresh)
{
    _PV_INFO empty;
    std::string pv = Written(empty);
    std::string text = "[{" + pv + ",[1,2]},{" + pv + ",[3]},]";
    std::vector<_PV_TOTAL> list;
    ASSERT_EQ(Read(text, list), 1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Tags, (std::vector<CHAR16>{1, 2}));
    EXPECT_EQ(list[1].Tags, (std::vector<CHAR16>{3}));
}

// Cut and malformed bodies fail, read nothing past their zero, and leave the cursor before a
// section that does not close.
TEST(Serializer2Records, CutAndMalformedBodiesFail)
{
    std::string lv = "{" + Name(u"vg0", 124) + "," + Name(u"lv0", 124) + ",1073741824,1,1,0,0,1,0,0,256," +
                     "{0,0},{0,0,0,0},{0,0,0,0,0},{0,0,0,0,0,0},{0,0,0,0,0,0},{0},{{0},0},[0],[{" + Id(kPv1) +
                     ",0,100},],[],0,[]}";
    struct Case {
        std::string body;
        long consumed;
    } cases[] = {
        {"{}", 2},
        {"", 0},
        {" " + lv, 0},
        {"[" + lv.substr(1), 0},
        {lv.substr(0, lv.size() - 1), 0},
        {lv.substr(0, lv.find("{0,0},{0,0,0,0}")) + "}", static_cast<long>(lv.find("{0,0},{0,0,0,0}")) + 1},
        {lv.substr(0, lv.find(",[],0,[]}")) + ",0,[]}", static_cast<long>(lv.find(",[],0,[]}")) + 6},
    };
    for (const Case& c : cases) {
        _CREATE_LV read;
        read.Backup = 7;
        long consumed = -1;
        EXPECT_EQ(Read(c.body, read, &consumed), 0) << c.body.substr(0, 40);
        EXPECT_EQ(consumed, c.consumed) << c.body.substr(0, 40);
        EXPECT_EQ(read.Backup, 7);
        EXPECT_TRUE(read.BackupPath.empty());
    }

    // Every cut of every front-end body fails without reading past its end.
    struct Body {
        std::string text;
        BOOL (*read)(const std::string&, long*);
    } bodies[] = {
        {lv,
         [](const std::string& t, long* c) {
             _CREATE_LV r;
             return Read(t, r, c);
         }},
        {"{" + Name(u"vg0") + ",0,255,2,0,4194304," + List(u"t") + ",[" + Id(kPv1) + ",],[],0,[]}",
         [](const std::string& t, long* c) {
             _CREATE_VG r;
             return Read(t, r, c);
         }},
        {"{5,100,2000,0,256,[" + Id(kPv1) + ",],[],512,0,1,0,0,0,1,0,2,253,7,1,0,1,2,3,4,5," + Name(u"v") + "," +
             Name(u"l") + ",[0],[0],[{" + Id(kPv2) + ",0,25},],[],0,[]}",
         [](const std::string& t, long* c) {
             _MODIFY_LV r;
             return Read(t, r, c);
         }},
        {"{" + Units(u"/", 256) + ",\"0\",0\",1000,1700000000000}",
         [](const std::string& t, long* c) {
             _ENUM_PATH r;
             return Read(t, r, c);
         }},
    };
    for (const Body& body : bodies) {
        long consumed = -1;
        ASSERT_EQ(body.read(body.text, &consumed), 1);
        for (size_t cut = 0; cut < body.text.size(); ++cut) {
            ASSERT_EQ(body.read(body.text.substr(0, cut), &consumed), 0) << cut;
            ASSERT_EQ(consumed, 0) << cut;
        }
    }
}
