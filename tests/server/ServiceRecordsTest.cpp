// Service records: clearing on construction, deep copies, fixed texts, caller-owned arrays and the
// bounded reading and writing of the _7 and _17 reply buffers.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <typeinfo>

#include "PreHeader.h"
#include "ServiceInterface.h"

// Packed members are read as values (unary +): gtest binds references, and a reference to a packed
// member may be misaligned.

namespace {

// Reads a fixed text as a u16string of at most capacity units, so a text without a NUL still stops
// inside its array; RecordTextLength gives the length.
std::u16string Text(const CHAR16* p, size_t capacity) { return std::u16string(p, RecordTextLength(p, capacity)); }

// Constructs T over storage full of 0xAA and checks that every byte came out zero.
template <class T> void ExpectPlainRecordCleared()
{
    alignas(16) unsigned char storage[sizeof(T)];
    std::memset(storage, 0xAA, sizeof(storage));
    // new (storage) T is default-initialization, not value-initialization, so any zero seen
    // afterwards comes from T's own constructor or member initializers; without them the 0xAA fill
    // would remain.
    T* record = new (storage) T;
    for (size_t i = 0; i < sizeof(T); ++i) {
        // ASSERT_EQ ends only this helper at the first nonzero byte, naming the type and offset;
        // the calling test goes on to the next type.
        ASSERT_EQ(storage[i], 0) << typeid(T).name() << " byte " << i;
    }
    // An object made with placement new is never destroyed by itself; the stack storage is not
    // freed.
    record->~T();
}

// Each of these twelve types goes through the same fill, construct and check; a byte-for-byte zero
// also covers any padding.
TEST(ServiceRecordsTest, PlainRecordsAreClearedWhenMade)
{
    ExpectPlainRecordCleared<_DISK_INFO>();
    ExpectPlainRecordCleared<_PART_INFO>();
    ExpectPlainRecordCleared<_FILE_INFORMATION>();
    ExpectPlainRecordCleared<_CREATE_PV>();
    ExpectPlainRecordCleared<_ENUM_PATH>();
    ExpectPlainRecordCleared<_VG_INFO>();
    ExpectPlainRecordCleared<_PV_INFO>();
    ExpectPlainRecordCleared<_LV_INFO::_VOLUME>();
    ExpectPlainRecordCleared<_LV_INFO::_SEGMENT>();
    ExpectPlainRecordCleared<_LV_INFO::_INSTANCE>();
    ExpectPlainRecordCleared<_MODIFY_PV::_RETURN>();
    ExpectPlainRecordCleared<_LV_STRUCT>();
}

TEST(ServiceRecordsTest, RecordsWithVectorsAreClearedWhenMade)
{
    // A vector's own bytes need not be zero, so each scalar and text member is checked on its own
    // and the vectors only for being empty.
    alignas(_CREATE_LV) unsigned char storage[sizeof(_CREATE_LV)];
    std::memset(storage, 0xAA, sizeof(storage));
    _CREATE_LV* lv = new (storage) _CREATE_LV;
    EXPECT_EQ(lv->Bytes, 0u);
    EXPECT_EQ(lv->Type, 0);
    EXPECT_FALSE(lv->ReadOnly);
    EXPECT_EQ(+lv->RAID5.Order, 0);
    EXPECT_EQ(+lv->Snapshot.SectorsPerChunk, 0);
    EXPECT_EQ(RecordTextLength(lv->Name), 0u);
    EXPECT_EQ(RecordTextLength(lv->Snapshot.SourceVolume), 0u);
    EXPECT_EQ(lv->Backup, 0);
    EXPECT_TRUE(lv->Tags.empty() && lv->PhysicalVolumes.empty() && lv->BackupPath.empty());
    lv->~_CREATE_LV();

    alignas(_STORAGE_INFORMATION) unsigned char page[sizeof(_STORAGE_INFORMATION)];
    std::memset(page, 0xAA, sizeof(page));
    auto* info = new (page) _STORAGE_INFORMATION;
    EXPECT_EQ(info->Major, 0);
    EXPECT_EQ(info->LVMVer.ErrorCode, 0u);
    EXPECT_EQ(info->LVMVer.Reserved, 0u);
    EXPECT_EQ(info->Port, 0);
    EXPECT_EQ(info->Backup, 0u);
    EXPECT_TRUE(info->Disks.empty() && info->VGs.empty() && info->MountList.empty());
    info->~_STORAGE_INFORMATION();
}

// ---- a volume group with everything in it ----

_LV_INFO::_INSTANCE MakeInstance(UINT64 start, const char16_t* name)
{
    // LastExtent is inclusive: with ExtentCount 10, an instance starting at 100 covers extents 100
    // to 109.
    _LV_INFO::_INSTANCE instance;
    instance.StartExtent = start;
    instance.LastExtent = start + 9;
    instance.ExtentCount = 10;
    instance.Accessable = 1;
    RecordTextSet(instance.Name, name);
    return instance;
}

// A volume whose segments hold the given numbers of instances.
_LV_TOTAL MakeVolume(const char16_t* name, std::initializer_list<UINT16> instancesPerSegment,
                     const std::u16string& tags = u"")
{
    _LV_TOTAL volume;
    _LV_INFO::_VOLUME& base = volume.Volume.BaseInfo;
    base.Status = 0x7;
    base.BytesInVolume = 4ull << 20;
    base.SegmentCount = UINT16(instancesPerSegment.size());
    // The tag count is in UTF-16 units, trailing NULs included, and matches what is put in Tags at
    // the end.
    base.CountOfTagsString = int(tags.size());
    RecordTextSet(base.Name, name);
    RecordTextSet(base.ID, u"aaaaaa-bbbb-cccc-dddd-eeee-ffff-gggggg");
    // Creator is a plain array, so its capacity of 256 units is passed explicitly.
    RecordTextSet(base.Creator, 256, u"host");
    UINT64 extent = 0;
    // Each segment takes the next 10 extents and its instances start 100 extents apart: for {3,
    // 1}, segment 0 starts at 0 with instances at 0, 100 and 200, and segment 1 starts at 10 with
    // one instance at 10.
    for (UINT16 count : instancesPerSegment) {
        _LV_INFO::_SEGMENT_INFO segment;
        segment.Info.Type = 1;
        segment.Info.StartExtent = extent;
        segment.Info.ExtentCount = 10;
        segment.Info.InstanceCount = count;
        segment.Info.Stripe.DeviceCount = count;
        for (UINT16 i = 0; i < count; ++i) {
            segment.Instances.push_back(MakeInstance(extent + i * 100, u"pv0"));
        }
        volume.Volume.Segments.push_back(segment);
        extent += 10;
    }
    volume.Tags.assign(tags.begin(), tags.end());
    return volume;
}

_VG_TOTAL MakeGroup()
{
    _VG_TOTAL group;
    RecordTextSet(group.Info.Name, u"vg0");
    RecordTextSet(group.Info.ID, u"111111-2222-3333-4444-5555-6666-777777");
    // "db" and "web" with their quotes, joined by a comma, a NUL and four zero units: 15 units.
    std::u16string tags = u"\"db\",\"web\"";
    tags.append(5, u'\0');
    group.Info.CountOfTagsString = int(tags.size());
    group.Tags.assign(tags.begin(), tags.end());

    _PV_TOTAL pv;
    pv.Info.StartSector = 2048;
    pv.Info.FreeSectorCount = 777;
    RecordTextSet(pv.Info.Name, u"pv0");
    // Six units of text and three NULs: 9 units, the size the damage offsets below count on.
    std::u16string pvTags = u"\"fast\"";
    pvTags.append(3, u'\0');
    pv.Info.CountOfTagsString = int(pvTags.size());
    pv.Tags.assign(pvTags.begin(), pvTags.end());
    group.PVs.push_back(pv);
    group.Info.PhysicalVolumeCount = 1;

    // Three units of text and three NULs: 6 units.
    std::u16string lvTags = u"\"x\"";
    lvTags.append(3, u'\0');
    group.LVs.push_back(MakeVolume(u"lv0", {3, 1}, lvTags));
    // lv1 has no segments, so its data ends with its header.
    group.LVs.push_back(MakeVolume(u"lv1", {}));
    group.Info.LogicalVolumeCount = 2;
    return group;
}

template <class T> bool SameBytes(const T& a, const T& b)
{
    // memcmp compares every byte, padding included; the static_assert keeps records holding
    // vectors out.
    static_assert(std::is_trivially_copyable_v<T>);
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// compareTags is false for volumes read back from a buffer written without the tag area, whose
// Tags come back empty.
bool SameVolume(const _LV_TOTAL& a, const _LV_TOTAL& b, bool compareTags = true)
{
    if (!SameBytes(a.Volume.BaseInfo, b.Volume.BaseInfo) || a.Volume.Segments.size() != b.Volume.Segments.size()) {
        return false;
    }
    if (compareTags && a.Tags != b.Tags) {
        return false;
    }
    for (size_t i = 0; i < a.Volume.Segments.size(); ++i) {
        const auto& x = a.Volume.Segments[i];
        const auto& y = b.Volume.Segments[i];
        if (!SameBytes(x.Info, y.Info) || x.Instances.size() != y.Instances.size()) {
            return false;
        }
        for (size_t j = 0; j < x.Instances.size(); ++j) {
            if (!SameBytes(x.Instances[j], y.Instances[j])) {
                return false;
            }
        }
    }
    return true;
}

bool SameGroup(const _VG_TOTAL& a, const _VG_TOTAL& b)
{
    if (a.ErrorCode != b.ErrorCode || !SameBytes(a.Info, b.Info) || a.Tags != b.Tags || a.LVs.size() != b.LVs.size() ||
        a.PVs.size() != b.PVs.size()) {
        return false;
    }
    for (size_t i = 0; i < a.LVs.size(); ++i) {
        if (!SameVolume(a.LVs[i], b.LVs[i])) {
            return false;
        }
    }
    for (size_t i = 0; i < a.PVs.size(); ++i) {
        if (!SameBytes(a.PVs[i].Info, b.PVs[i].Info) || a.PVs[i].Tags != b.PVs[i].Tags) {
            return false;
        }
    }
    return true;
}

TEST(ServiceRecordsTest, CopiedGroupOwnsItsStorage)
{
    const _VG_TOTAL reference = MakeGroup();
    auto source = std::make_unique<_VG_TOTAL>(MakeGroup());
    _VG_TOTAL copy(*source);
    // assigned starts with an unrelated volume of three segments, so the assignment has to replace
    // existing contents rather than add to them.
    _VG_TOTAL assigned;
    assigned.LVs.push_back(MakeVolume(u"old", {2, 2, 2}));
    assigned = *source;

    // Changing and then releasing the source leaves both copies as they were.
    source->LVs[0].Volume.Segments[0].Instances[0].StartExtent = 999;
    source->Tags[0] = u'!';
    source->PVs.clear();
    // Releasing the source frees its storage; a copy still pointing into it would read freed
    // memory, which ASan reports.
    source.reset();

    EXPECT_TRUE(SameGroup(copy, reference));
    EXPECT_TRUE(SameGroup(assigned, reference));

    // The copies do not share storage either.
    copy.LVs[0].Volume.Segments[1].Instances.clear();
    // lv0's segment 1 held one instance; clearing it in copy must leave assigned still holding
    // one.
    EXPECT_EQ(assigned.LVs[0].Volume.Segments[1].Instances.size(), 1u);
}

TEST(ServiceRecordsTest, CopiedRequestOwnsItsVectors)
{
    _MODIFY_LV request;
    RecordTextSet(request.Volume, u"lv0");
    request.AddTags = {u'a', u',', u'b', 0};
    request.HostPVs.resize(2);
    RecordTextSet(request.HostPVs[1].ID, u"pv-id");
    auto source = std::make_unique<_MODIFY_LV>(request);
    _MODIFY_LV copy = *source;
    source.reset();
    // 124 and 39 are the array sizes of _LVM_NAME and _LVM_ID: 123 and 38 units plus the NUL, as
    // the next test checks.
    EXPECT_EQ(Text(copy.Volume.Chars, 124), u"lv0");
    // The trailing NUL is part of AddTags, so the expected text is built with an explicit length
    // of 4.
    EXPECT_EQ(std::u16string(copy.AddTags.begin(), copy.AddTags.end()), std::u16string(u"a,b\0", 4));
    EXPECT_EQ(Text(copy.HostPVs[1].ID.Chars, 39), u"pv-id");
}

TEST(ServiceRecordsTest, FixedTextsKeepRoomForTheNul)
{
    std::u16string longName(200, u'n');
    _LVM_NAME name;
    // A 200-unit name is cut to 123 units, one fewer than the array holds, which leaves the last
    // unit for the NUL.
    EXPECT_EQ(RecordTextSet(name, longName.c_str()), 123u);
    EXPECT_EQ(RecordTextLength(name), 123u);
    EXPECT_EQ(+name.Chars[123], 0);

    const char16_t* uuid = u"Ab12Cd-Ef34-Gh56-Ij78-Kl90-Mn12-Op34Qr";
    _LVM_ID id;
    // The 38-unit UUID fills _LVM_ID exactly up to its NUL.
    EXPECT_EQ(RecordTextSet(id, uuid), 38u);
    EXPECT_EQ(+id.Chars[38], 0);
    EXPECT_EQ(Text(id.Chars, 39), uuid);

    // A shorter text clears what a longer one left behind.
    RecordTextSet(name, u"vg");
    EXPECT_EQ(+name.Chars[2], 0);
    // Unit 122 held 'n' from the 200-unit text; zero there shows the whole tail is cleared, not
    // only the terminator.
    EXPECT_EQ(+name.Chars[122], 0);

    // Count-limited copy, and a text member at an odd offset of a packed record.
    _LV_INFO::_VOLUME volume;
    // The count argument limits the copy to 4 units of "hostname"; the return is the number of
    // units copied.
    EXPECT_EQ(RecordTextSet(volume.Creator, 256, u"hostname", 4), 4u);
    EXPECT_EQ(Text(volume.Creator, 256), u"host");

    _LVM_NAME a, b;
    RecordTextSet(a, u"vg0");
    RecordTextSet(b, u"vg0");
    EXPECT_TRUE(RecordTextEqual(a, b));
    RecordTextSet(b, u"vg00");
    // "vg00" begins with "vg0", so a prefix match must not count as equal.
    EXPECT_FALSE(RecordTextEqual(a, b));
}

// ---- caller-owned arrays ----

TEST(ServiceRecordsTest, PreparedReplyAgreesWithItsRequest)
{
    _ENUM_DISK request;
    _ENUM_DISK::_RETURN reply;
    // The stale count 7 and index 5 show that PrepareReply resets the reply instead of keeping
    // what it held.
    reply.CountOfEntry = 7;
    reply.Entries.resize(1);
    reply.Entries[0].Index = 5;
    PrepareReply(request, reply, 3);
    EXPECT_EQ(+request.Count, 3);
    ASSERT_EQ(reply.Entries.size(), 3u);
    // Reserved carries the vector's data address as a 64-bit number; the refusal of a copied reply
    // below depends on it.
    EXPECT_EQ(reply.Reserved, UINT64(uintptr_t(reply.Entries.data())));
    EXPECT_EQ(reply.CountOfEntry, 0);
    EXPECT_EQ(+reply.Entries[0].Index, 0);

    // The back-end fills two of three; the third stays zero.
    _DISK_INFO* entries = nullptr;
    // Writes go through the raw pointer as a back-end's would; CountOfEntry tells how many were
    // filled, while the vector keeps all three.
    ASSERT_TRUE(ReplyEntries(reply, request.Count, entries));
    entries[0].Index = 1;
    entries[1].Index = 2;
    reply.CountOfEntry = 2;
    EXPECT_EQ(reply.Entries.size(), 3u);
    EXPECT_TRUE(SameBytes(reply.Entries[2], _DISK_INFO{}));

    // Asking for more than the vector holds, or writing through a copied reply's stale address, is refused.
    EXPECT_FALSE(ReplyEntries(reply, 4, entries));
    EXPECT_EQ(entries, nullptr);
    // The copy's vector lives elsewhere while its Reserved still holds the source's address, so it
    // is refused.
    _ENUM_DISK::_RETURN copy = reply;
    EXPECT_FALSE(ReplyEntries(copy, 3, entries));

    // Zero entries: no address, nothing to write.
    PrepareReply(request, reply, 0);
    EXPECT_EQ(reply.Reserved, 0u);
    // With zero entries the call succeeds but gives no pointer, so a null pointer here is not a
    // failure.
    EXPECT_TRUE(ReplyEntries(reply, 0, entries));
    EXPECT_EQ(entries, nullptr);
}

TEST(ServiceRecordsTest, PreparedTextRepliesCountUnits)
{
    _QUERY_TAGS query;
    _QUERY_TAGS::_RETURN tags;
    PrepareReply(query, tags, 15);
    EXPECT_EQ(+query.CountOfBuffer, 15);
    EXPECT_EQ(tags.Buffer.size(), 15u);
    CHAR16* units = nullptr;
    EXPECT_TRUE(ReplyEntries(tags, 15, units));

    _GET_LVM_VER version;
    // _GET_LVM_VER holds its buffer in the request itself, so PrepareReply takes only the record
    // and the count.
    PrepareReply(version, 256);
    EXPECT_EQ(+version.CountOfBuffer, 256);
    EXPECT_EQ(version.Buffer.size(), 256u);
    EXPECT_EQ(version.Reserved, UINT64(uintptr_t(version.Buffer.data())));

    _ENUM_PATH path;
    _ENUM_PATH::_RETURN listing;
    PrepareReply(path, listing, 1000);
    EXPECT_EQ(+path.RequestCount, 1000);
    EXPECT_EQ(listing.Entries.size(), 1000u);
    _FILE_INFORMATION* files = nullptr;
    EXPECT_TRUE(ReplyEntries(listing, 1000, files));
}

// ---- reply buffers ----

// Writes volumes as the back-end lays them out; the tag area follows each volume in _17 buffers.
void PutVolume(CReplyBufferWriter& writer, const _LV_TOTAL& volume, bool withTags)
{
    // Layout: the volume header, then its tag area when withTags, then each segment's info
    // followed directly by that segment's instances.
    writer.Append(&volume.Volume.BaseInfo, sizeof(_LV_INFO::_VOLUME));
    if (withTags) {
        writer.Append(volume.Tags.data(), volume.Tags.size() * sizeof(CHAR16));
    }
    for (const auto& segment : volume.Volume.Segments) {
        writer.Append(&segment.Info, sizeof(segment.Info));
        for (const auto& instance : segment.Instances) {
            writer.Append(&instance, sizeof(instance));
        }
    }
}

std::vector<UINT8> AnalysisBytes(const _VG_TOTAL& group)
{
    // Two passes of the same lambda: a writer with no buffer only counts the bytes needed, then a
    // writer over a vector of that size writes them, so both passes see one layout.
    CReplyBufferWriter counter(nullptr, 0);
    auto put = [&group](CReplyBufferWriter& writer) {
        // Group info and tags, each physical volume with its tags, then each logical volume with
        // its tag area.
        writer.Append(&group.Info, sizeof(group.Info));
        writer.Append(group.Tags.data(), group.Tags.size() * sizeof(CHAR16));
        for (const auto& pv : group.PVs) {
            writer.Append(&pv.Info, sizeof(pv.Info));
            writer.Append(pv.Tags.data(), pv.Tags.size() * sizeof(CHAR16));
        }
        for (const auto& lv : group.LVs) {
            PutVolume(writer, lv, true);
        }
    };
    put(counter);
    std::vector<UINT8> bytes(counter.Needed());
    CReplyBufferWriter writer(bytes.data(), bytes.size());
    put(writer);
    EXPECT_TRUE(writer.Complete());
    return bytes;
}

TEST(ServiceRecordsTest, LogicalVolumeBufferRoundTrip)
{
    std::vector<_LV_TOTAL> volumes = {MakeVolume(u"lv0", {3, 1}), MakeVolume(u"lv1", {})};
    CReplyBufferWriter counter(nullptr, 0);
    // Going by the sum below, a volume header takes 1725 bytes, a segment's info 3366 and an
    // instance 274.
    PutVolume(counter, volumes[0], false);
    EXPECT_EQ(counter.Needed(), 9553u);  // 1725 + 3366 + 3*274 + 3366 + 274
    PutVolume(counter, volumes[1], false);
    // lv1 has no segments, so it adds only its 1725-byte header.
    ASSERT_EQ(counter.Needed(), 9553u + 1725u);
    EXPECT_FALSE(counter.Complete());

    std::vector<UINT8> buffer(counter.Needed());
    CReplyBufferWriter writer(buffer.data(), buffer.size());
    for (const auto& v : volumes) {
        PutVolume(writer, v, false);
    }
    EXPECT_TRUE(writer.Complete());

    std::vector<_LV_TOTAL> read;
    // The 2 is the number of volumes the reader is told to expect.
    ASSERT_EQ(ReadLogicalVolumeBuffer(buffer.data(), buffer.size(), 2, read), ORBK_OK);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(SameVolume(read[0], volumes[0], false));
    EXPECT_TRUE(SameVolume(read[1], volumes[1], false));
    EXPECT_TRUE(read[0].Tags.empty());
}

TEST(ServiceRecordsTest, ShortLogicalVolumeBufferWritesWholeEntriesOnly)
{
    std::vector<_LV_TOTAL> volumes = {MakeVolume(u"lv0", {3, 1}), MakeVolume(u"lv1", {1})};
    // need is 14918: lv0's 9553, then lv1's header, one segment info and one instance.
    const size_t need = 9553 + 1725 + 3366 + 274;
    // One byte short, and filled with 0xEE so bytes the writer leaves alone stay visible.
    std::vector<UINT8> buffer(need - 1, 0xEE);
    CReplyBufferWriter writer(buffer.data(), buffer.size());
    for (const auto& v : volumes) {
        PutVolume(writer, v, false);
    }
    EXPECT_FALSE(writer.Complete());
    // Needed still reports the full size after the writer stopped writing, so a caller learns how
    // large a buffer to try next.
    EXPECT_EQ(writer.Needed(), need);
    // The last instance did not fit and nothing of it was written.
    EXPECT_EQ(buffer[need - 274], 0xEE);
    EXPECT_EQ(buffer[need - 2], 0xEE);

    std::vector<_LV_TOTAL> read;
    // The reader keeps the one whole volume and reports the rest as bad format.
    EXPECT_EQ(ReadLogicalVolumeBuffer(buffer.data(), buffer.size(), 2, read), ORBK_ERR_BAD_FORMAT);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(SameVolume(read[0], volumes[0], false));
}

TEST(ServiceRecordsTest, TruncatedLogicalVolumeBufferIsRefusedAtEveryCut)
{
    std::vector<_LV_TOTAL> volumes = {MakeVolume(u"lv0", {3, 1}), MakeVolume(u"lv1", {2})};
    // 15192 bytes: lv0's 9553 plus lv1's header, segment info and two instances.
    std::vector<UINT8> full(9553 + 1725 + 3366 + 2 * 274);
    CReplyBufferWriter writer(full.data(), full.size());
    for (const auto& v : volumes) {
        PutVolume(writer, v, false);
    }
    ASSERT_TRUE(writer.Complete());

    // Cuts on and beside the borders: 1725 ends lv0's header, 5091 its first segment info, 9553
    // all of lv0; the last two drop lv1's last instance or only its final byte.
    const size_t cuts[] = {0, 1, 1724, 1725, 1726, 5091, 9552, 9553, 9554, full.size() - 274, full.size() - 1};
    for (size_t cut : cuts) {
        // A copy of exactly `cut` bytes, so ASan sees any read past it.
        std::vector<UINT8> part(full.begin(), full.begin() + cut);
        std::vector<_LV_TOTAL> read;
        EXPECT_EQ(ReadLogicalVolumeBuffer(part.data(), part.size(), 2, read), ORBK_ERR_BAD_FORMAT) << cut;
        // Only a cut at or past 9553 leaves lv0 whole, so only then does one volume come back.
        EXPECT_EQ(read.size(), cut >= 9553 ? 1u : 0u) << cut;
    }
}

TEST(ServiceRecordsTest, AnalysisReplyRoundTrip)
{
    const _VG_TOTAL group = MakeGroup();
    std::vector<UINT8> data = AnalysisBytes(group);

    // The reply is a _LV_STRUCT descriptor followed by the group data; BufferSize counts both.
    std::vector<UINT8> reply(sizeof(_LV_STRUCT) + data.size());
    _LV_STRUCT descriptor;
    descriptor.BufferSize = UINT32(reply.size());
    std::memcpy(reply.data(), &descriptor, sizeof(descriptor));
    std::memcpy(reply.data() + sizeof(descriptor), data.data(), data.size());

    _VG_TOTAL read;
    ASSERT_EQ(ReadAnalysisReply(reply, read), ORBK_OK);
    EXPECT_TRUE(SameGroup(read, group));
    // 15 units: the group's tag text comes back with its NULs.
    EXPECT_EQ(read.Tags.size(), 15u);

    // A descriptor that claims more than the vector holds is bounded by the vector.
    descriptor.BufferSize = UINT32(reply.size() + 4096);
    std::memcpy(reply.data(), &descriptor, sizeof(descriptor));
    _VG_TOTAL bounded;
    EXPECT_EQ(ReadAnalysisReply(reply, bounded), ORBK_OK);

    // A zero-filled data area is an empty group.
    std::vector<UINT8> empty(sizeof(_LV_STRUCT) + sizeof(_VG_INFO));
    descriptor.BufferSize = UINT32(empty.size());
    std::memcpy(empty.data(), &descriptor, sizeof(descriptor));
    _VG_TOTAL none;
    EXPECT_EQ(ReadAnalysisReply(empty, none), ORBK_OK);
    EXPECT_TRUE(none.LVs.empty() && none.PVs.empty() && none.Tags.empty());

    // A vector shorter than the descriptor has no room for BufferSize and is refused.
    std::vector<UINT8> tooShort(sizeof(_LV_STRUCT) - 1);
    EXPECT_EQ(ReadAnalysisReply(tooShort, none), ORBK_ERR_BAD_FORMAT);
}

TEST(ServiceRecordsTest, DamagedAnalysisDataIsRefused)
{
    const _VG_TOTAL group = MakeGroup();
    const std::vector<UINT8> data = AnalysisBytes(group);
    // Cuts every 97 bytes from 0 up to, but not including, the full size, so each cut is short of
    // some part.
    for (size_t cut = 0; cut < data.size(); cut += 97) {
        std::vector<UINT8> part(data.begin(), data.begin() + cut);
        _VG_TOTAL read;
        EXPECT_EQ(ReadVolumeGroupBuffer(part.data(), part.size(), read), ORBK_ERR_BAD_FORMAT) << cut;
    }

    // Counts that promise far more than the buffer holds fail without a large allocation.
    struct Damage {
        const char* what;
        size_t offset;
        std::vector<UINT8> bytes;
    };
    // Offsets in AnalysisBytes' layout: the first physical volume follows the group info and its
    // 15 tag units, the first logical volume follows that PV and its 9 units, and its first
    // segment follows the volume header and its 6 units.
    const size_t vgTags = sizeof(_VG_INFO) + 15 * 2;
    const size_t firstLv = vgTags + sizeof(_PV_INFO) + 9 * 2;
    const size_t firstSegment = firstLv + sizeof(_LV_INFO::_VOLUME) + 6 * 2;
    const Damage damages[] = {
        {"negative group tag count", offsetof(_VG_INFO, CountOfTagsString), {0xFF, 0xFF, 0xFF, 0xFF}},
        {"huge group tag count", offsetof(_VG_INFO, CountOfTagsString), {0xFF, 0xFF, 0xFF, 0x7F}},
        {"physical volume count", offsetof(_VG_INFO, PhysicalVolumeCount), {0xFF, 0xFF}},
        {"logical volume count", offsetof(_VG_INFO, LogicalVolumeCount), {0xFF, 0xFF}},
        {"physical volume tag count", vgTags + offsetof(_PV_INFO, CountOfTagsString), {0x00, 0x00, 0x00, 0x80}},
        {"segment count", firstLv + offsetof(_LV_INFO_VOLUME, SegmentCount), {0xFF, 0xFF}},
        {"instance count", firstSegment + offsetof(_LV_INFO_SEGMENT, InstanceCount), {0xFF, 0xFF}},
    };
    // Each damage goes into a fresh copy of the good data, so only one count is wrong at a time.
    for (const auto& damage : damages) {
        std::vector<UINT8> bad = data;
        std::memcpy(bad.data() + damage.offset, damage.bytes.data(), damage.bytes.size());
        _VG_TOTAL read;
        EXPECT_EQ(ReadVolumeGroupBuffer(bad.data(), bad.size(), read), ORBK_ERR_BAD_FORMAT) << damage.what;
    }
}

}  // namespace
