// NTFS record formats without a volume: fix-up, attribute walks, run lists and VCN mapping.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "LoggedRows.h"
#include "NTFS/NTFSReader.h"

using namespace NTFS;

namespace {

void Put16(std::vector<UINT8>& b, size_t at, UINT16 v)
{
    b[at] = static_cast<UINT8>(v);
    b[at + 1] = static_cast<UINT8>(v >> 8);
}
void Put32(std::vector<UINT8>& b, size_t at, UINT32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<UINT8>(v >> (8 * i));
}
void Put64(std::vector<UINT8>& b, size_t at, UINT64 v)
{
    Put32(b, at, static_cast<UINT32>(v));
    Put32(b, at + 4, static_cast<UINT32>(v >> 32));
}

TEST(NTFSFixup, RepairsAndRefuses)
{
    std::vector<UINT8> record(1024, 0);
    Put16(record, 4, 0x30);
    Put16(record, 0x30, 0xBEEF);
    Put16(record, 0x32, 0x1111);
    Put16(record, 0x34, 0x2222);
    Put16(record, 510, 0xBEEF);
    Put16(record, 1022, 0xBEEF);
    std::vector<UINT8> copy = record;
    ASSERT_EQ(Fixup(copy.data(), 1024), 1);
    EXPECT_EQ(copy[510] | (copy[511] << 8), 0x1111);
    EXPECT_EQ(copy[1022] | (copy[1023] << 8), 0x2222);

    // The second sector does not carry the number: refused after the first was repaired.
    copy = record;
    Put16(copy, 1022, 0xBEEE);
    EXPECT_EQ(Fixup(copy.data(), 1024), 0);
    EXPECT_EQ(copy[510] | (copy[511] << 8), 0x1111);

    struct Case {
        const char* What;
        UINT16 Offset;
    } cases[] = {{"offset past the record", 1024}, {"saved array past the record", 1020}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        copy = record;
        Put16(copy, 4, c.Offset);
        EXPECT_EQ(Fixup(copy.data(), 1024), 0);
    }
    // Fewer than 512 bytes: no sector to check.
    std::vector<UINT8> small(256, 0);
    Put16(small, 4, 0x30);
    EXPECT_EQ(Fixup(small.data(), 256), 1);
}

// A FILE record with attributes appended one by one.
class RecordBuilder {
public:
    RecordBuilder() : m_Bytes(1024, 0)
    {
        Put16(m_Bytes, 0x14, 0x38);
        Put32(m_Bytes, 0x1C, 1024);
        m_At = 0x38;
    }
    // A resident attribute with a name and a value.
    RecordBuilder& Resident(UINT32 type, const std::u16string& name, const std::vector<UINT8>& value)
    {
        UINT32 nameOffset = 0x18;
        UINT32 valueOffset = (nameOffset + 2 * name.size() + 7) / 8 * 8;
        UINT32 length = (valueOffset + value.size() + 7) / 8 * 8;
        Header(type, length, 0, name, nameOffset);
        Put32(m_Bytes, m_At + 0x10, static_cast<UINT32>(value.size()));
        Put16(m_Bytes, m_At + 0x14, static_cast<UINT16>(valueOffset));
        std::memcpy(m_Bytes.data() + m_At + valueOffset, value.data(), value.size());
        m_At += length;
        return *this;
    }
    RecordBuilder& NonResident(UINT32 type, UINT64 lowest, UINT64 highest, const std::vector<UINT8>& runs,
                               const std::u16string& name = u"")
    {
        UINT32 runOffset = (0x40 + 2 * name.size() + 7) / 8 * 8;
        UINT32 length = (runOffset + runs.size() + 7) / 8 * 8;
        Header(type, length, 1, name, 0x40);
        Put64(m_Bytes, m_At + 0x10, lowest);
        Put64(m_Bytes, m_At + 0x18, highest);
        Put16(m_Bytes, m_At + 0x20, static_cast<UINT16>(runOffset));
        Put64(m_Bytes, m_At + 0x30, (highest + 1) * 4096);
        std::memcpy(m_Bytes.data() + m_At + runOffset, runs.data(), runs.size());
        m_At += length;
        return *this;
    }
    RecordBuilder& Raw(UINT32 type, INT32 length)
    {
        Put32(m_Bytes, m_At, type);
        Put32(m_Bytes, m_At + 4, static_cast<UINT32>(length));
        return *this;
    }
    const std::vector<UINT8>& Bytes() const { return m_Bytes; }
    std::vector<UINT8> End()
    {
        Put32(m_Bytes, m_At, ATTR_END);
        return m_Bytes;
    }
    size_t At() const { return m_At; }

private:
    void Header(UINT32 type, UINT32 length, UINT8 nonResident, const std::u16string& name, UINT32 nameOffset)
    {
        Put32(m_Bytes, m_At, type);
        Put32(m_Bytes, m_At + 4, length);
        m_Bytes[m_At + 8] = nonResident;
        m_Bytes[m_At + 9] = static_cast<UINT8>(name.size());
        Put16(m_Bytes, m_At + 0x0A, static_cast<UINT16>(nameOffset));
        for (size_t i = 0; i < name.size(); ++i)
            Put16(m_Bytes, m_At + nameOffset + 2 * i, name[i]);
    }
    std::vector<UINT8> m_Bytes;
    size_t m_At;
};

TEST(NTFSAttributes, FindByTypeNameAndIndex)
{
    std::vector<UINT8> record = RecordBuilder()
                                    .Resident(ATTR_FILE_NAME, u"", {1})
                                    .Resident(ATTR_INDEX_ROOT, u"$I30", {2})
                                    .Resident(ATTR_FILE_NAME, u"", {3})
                                    .End();
    CATTRIBUTE found;
    ASSERT_EQ(FindAttributeInRecord(record.data(), 1024, ATTR_FILE_NAME, CString16(u""), 1, &found), 0u);
    EXPECT_EQ(found.GetDataInstance()[0], 3);
    ASSERT_EQ(FindAttributeInRecord(record.data(), 1024, ATTR_INDEX_ROOT, CString16(u"$I30"), 0, &found), 0u);
    EXPECT_EQ(found.GetDataInstance()[0], 2);
    // Names are compared case-sensitively, and an empty name selects unnamed attributes only.
    EXPECT_EQ(FindAttributeInRecord(record.data(), 1024, ATTR_INDEX_ROOT, CString16(u"$i30"), 0, &found), 2u);
    EXPECT_EQ(FindAttributeInRecord(record.data(), 1024, ATTR_INDEX_ROOT, CString16(u""), 0, &found), 2u);
    EXPECT_EQ(FindAttributeInRecord(record.data(), 1024, ATTR_FILE_NAME, CString16(u""), 2, &found), 2u);
}

TEST(NTFSAttributes, DamagedWalksAnswerBadFormat)
{
    struct Case {
        const char* What;
        INT32 Length;
    } cases[] = {{"zero length", 0},
                 {"negative length", -8},
                 {"shorter than a header", 0x10},
                 {"not a multiple of 8", 0x1C},
                 {"past the record", 0x1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        RecordBuilder builder;
        builder.Resident(ATTR_FILE_NAME, u"", {1});
        std::vector<UINT8> record = builder.Raw(ATTR_DATA, c.Length).Bytes();
        CATTRIBUTE found;
        EXPECT_EQ(FindAttributeInRecord(record.data(), 1024, ATTR_DATA, CString16(u""), 0, &found), 11u);
    }
    // A value, a name or a run list that leaves its attribute.
    std::vector<UINT8> record = RecordBuilder().Resident(ATTR_DATA, u"", {1, 2, 3}).End();
    Put32(record, 0x38 + 0x10, 0x1000);
    CATTRIBUTE found;
    EXPECT_EQ(FindAttributeInRecord(record.data(), 1024, ATTR_DATA, CString16(u""), 0, &found), 11u);
    record = RecordBuilder().Resident(ATTR_DATA, u"ab", {1}).End();
    record[0x38 + 9] = 200;
    EXPECT_EQ(FindAttributeInRecord(record.data(), 1024, ATTR_DATA, CString16(u""), 0, &found), 11u);
    // The allocated size ends the walk before the attribute.
    record = RecordBuilder().Resident(ATTR_DATA, u"", {1}).End();
    Put32(record, 0x1C, 0x40);
    EXPECT_EQ(FindAttributeInRecord(record.data(), 1024, ATTR_DATA, CString16(u""), 0, &found), 11u);
}

std::vector<_DATA_PAIR_Q> Decode(const std::vector<UINT8>& runs, UINT32* result, UINT64 highest = 0x1000)
{
    std::vector<UINT8> record = RecordBuilder().NonResident(ATTR_DATA, 0, highest, runs).End();
    CATTRIBUTE attribute;
    EXPECT_EQ(FindAttributeInRecord(record.data(), 1024, ATTR_DATA, CString16(u""), 0, &attribute), 0u);
    std::unique_ptr<CDataStream> stream(CDataStream::FromAttribute(attribute, result));
    return stream ? stream->Runs : std::vector<_DATA_PAIR_Q>();
}

TEST(NTFSRunList, DecodesTheTable)
{
    struct Run {
        UINT64 LCN, Length;
        bool Sparse;
    };
    struct Case {
        const char* What;
        std::vector<UINT8> Bytes;
        std::vector<Run> Runs;
    } cases[] = {
        {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, {{0x5634, 0x18, false}}},
        {"two runs", {0x11, 0x30, 0x60, 0x21, 0x10, 0x00, 0x01, 0x00}, {{0x60, 0x30, false}, {0x160, 0x10, false}}},
        {"offset back by 16", {0x11, 0x04, 0x40, 0x11, 0x02, 0xF0, 0x00}, {{0x40, 4, false}, {0x30, 2, false}}},
        {"sparse run keeps the running LCN",
         {0x11, 0x04, 0x40, 0x01, 0x08, 0x11, 0x02, 0x10, 0x00},
         {{0x40, 4, false}, {0x40, 8, true}, {0x50, 2, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        UINT32 result = 1;
        std::vector<_DATA_PAIR_Q> runs = Decode(c.Bytes, &result);
        EXPECT_EQ(result, 0u);
        ASSERT_EQ(runs.size(), c.Runs.size());
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].LCN, c.Runs[i].LCN);
            EXPECT_EQ(runs[i].Length, c.Runs[i].Length);
            EXPECT_EQ(runs[i].Sparse, c.Runs[i].Sparse);
        }
    }

    INT64 length = 0, offset = 0;
    UINT32 step = 0;
    const UINT8 negative[] = {0x01, 0x80};
    ASSERT_TRUE(DecodeRun(negative, 2, &length, &offset, &step));
    EXPECT_LT(length, 0);

    struct Bad {
        const char* What;
        std::vector<UINT8> Bytes;
    } bad[] = {
        {"negative length", {0x01, 0x80, 0x00}},
        {"zero length", {0x10, 0x05, 0x00}},
        {"before the first cluster", {0x11, 0x04, 0xF0, 0x00}},
        {"fields past the attribute", {0x48, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.What);
        UINT32 result = 0;
        Decode(c.Bytes, &result);
        EXPECT_EQ(result, 11u);
    }
}

// Clusters whose first 8 bytes hold their own LCN.
class ClusterCache : public ICacheHolder {
public:
    UINT32 QueryObject(UINT64 id, void** object, UINT32*, void*, int) override
    {
        auto& bytes = m_Clusters[id];
        bytes.assign(4096, 0);
        std::memcpy(bytes.data(), &id, 8);
        ++Pinned;
        *object = bytes.data();
        return 0;
    }
    int ReleaseObject(UINT64) override
    {
        --Pinned;
        return 1;
    }
    void ReleaseAll() override {}
    UINT32 Flush(UINT64, int, int) override { return 0; }
    UINT32 WriteTotalObject(UINT64, void*, void*, int, int) override { return ORBK_ERR_NOT_SUPPORTED; }
    int ThrowOffObject(UINT64) override { return 0; }
    void ReduceMemory() override {}
    int GetMaxObjectNumberInHolder() override { return 0; }
    int Pinned = 0;

private:
    std::map<UINT64, std::vector<UINT8>> m_Clusters;
};

TEST(NTFSAttributeData, VCNsMapThroughTheRuns)
{
    // 4 clusters at LCN 100, 2 at LCN 50, then 2 sparse.
    UINT32 result = 1;
    std::vector<UINT8> record =
        RecordBuilder().NonResident(ATTR_DATA, 0, 7, {0x11, 0x04, 100, 0x11, 0x02, 0xCE, 0x01, 0x02, 0x00}).End();
    CATTRIBUTE attribute;
    ASSERT_EQ(FindAttributeInRecord(record.data(), 1024, ATTR_DATA, CString16(u""), 0, &attribute), 0u);
    CDataStream* stream = CDataStream::FromAttribute(attribute, &result);
    ASSERT_NE(stream, nullptr);

    for (auto [vcn, lcn] : std::vector<std::pair<UINT64, UINT64>>{{0, 100}, {3, 103}, {4, 50}, {5, 51}}) {
        CDataBlock* block = nullptr;
        ASSERT_EQ(QueryBlock(stream, vcn, &block), 0u);
        EXPECT_EQ(block->LCN, lcn) << vcn;
        delete block;
    }

    ClusterCache cache;
    CAttributeData data(nullptr, &cache, 4096);
    data.Initialize(stream, 8);
    CDataBlock* cursor = nullptr;
    UINT8* bytes = nullptr;
    ASSERT_EQ(data.QueryCluster(3, &bytes, &cursor), 0u);
    std::vector<UINT64> seen;
    for (UINT64 vcn = 4;; ++vcn) {
        UINT64 lcn = 0;
        std::memcpy(&lcn, bytes, 8);
        seen.push_back(lcn);
        data.ReleaseCluster(cursor);
        if (vcn == 8)
            break;
        ASSERT_EQ(data.QueryCluster(vcn, &bytes, &cursor), 0u);
    }
    data.ReleaseClusterHandle(cursor);
    // Sparse clusters read as zeros and pin nothing.
    EXPECT_EQ(seen, (std::vector<UINT64>{103, 50, 51, 0, 0}));
    EXPECT_EQ(cache.Pinned, 0);

    cursor = nullptr;
    EXPECT_EQ(data.QueryCluster(8, &bytes, &cursor), 84u);
    EXPECT_EQ(cursor, nullptr);
}

// A chain of far more extents than any attribute list names is destroyed without recursing once
// per extent. It is destroyed on a thread with a small stack of fixed size, so that a frame per
// extent overflows it whatever the process's stack limit (even unlimited); the size leaves the
// sanitizer build's larger frames room for a loop.
TEST(NTFSAttributeData, LongExtentChainIsDestroyedIteratively)
{
    CDataStream* first = new CDataStream;
    CDataStream* last = first;
    for (int i = 0; i < 1000000; ++i) {
        last->Next = new CDataStream;
        last->Next->Previous = last;
        last = last->Next;
    }
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* chain) -> void* {
                      delete static_cast<CDataStream*>(chain);
                      return nullptr;
                  },
                  first),
              0);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(pthread_join(thread, nullptr), 0);
}

// Objects by id from a map; an id not in it reads as a cluster whose first 8 bytes hold the id,
// one at a time from a single buffer (so that reading thousands costs the stub nothing).
class MapCache : public ClusterCache {
public:
    UINT32 QueryObject(UINT64 id, void** object, UINT32*, void*, int) override
    {
        ++Pinned;
        auto found = Objects.find(id);
        if (found != Objects.end()) {
            *object = found->second.data();
            return 0;
        }
        m_Scratch.assign(4096, 0);
        std::memcpy(m_Scratch.data(), &id, 8);
        *object = m_Scratch.data();
        return 0;
    }
    std::map<UINT64, std::vector<UINT8>> Objects;

private:
    std::vector<UINT8> m_Scratch;
};

std::vector<UINT8> Runs(UINT64 lcn, UINT8 count)
{
    // One run: a 1-byte length and an 8-byte offset.
    std::vector<UINT8> runs = {0x81, count};
    for (int i = 0; i < 8; ++i)
        runs.push_back(static_cast<UINT8>(lcn >> (8 * i)));
    runs.push_back(0);
    return runs;
}

// A file whose data lies in thousands of extents and which has two thousand names, each extent
// and name in its own FILE record named by a non-resident attribute list: reading the data cluster
// by cluster loads each extent once, and describing the file reads each name once, each going on
// through the list from the one before (both read the list from its start for every one).
TEST(NTFSAttributeData, ManyExtentsAndNamesTakeOnePassOverTheList)
{
    const UINT32 extents = 6000, names = 2000;
    MapCache clusters;
    MapCache records;
    // The list: one 0x20-byte entry per extent (extent i in record 1000 + i), then one per name
    // (name j in record 20000 + j).
    std::vector<UINT8> list((extents + names) * 0x20, 0);
    for (UINT32 i = 0; i < extents + names; ++i) {
        const bool name = i >= extents;
        size_t at = i * 0x20;
        Put32(list, at, name ? ATTR_FILE_NAME : ATTR_DATA);
        Put16(list, at + 4, 0x20);
        list[at + 7] = 0x1A;
        Put64(list, at + 8, name ? 0 : i);
        Put64(list, at + 0x10, name ? 20000 + (i - extents) : 1000 + i);
        if (name) {
            // A Win32 name "nJ" of the file, 4242 bytes long.
            std::u16string text = u"n" + std::u16string(1, static_cast<char16_t>(u'0' + (i - extents) % 10));
            std::vector<UINT8> value(0x42 + 2 * text.size(), 0);
            Put64(value, 0x30, 4242);
            value[0x40] = static_cast<UINT8>(text.size());
            value[0x41] = 1;
            for (size_t k = 0; k < text.size(); ++k)
                Put16(value, 0x42 + 2 * k, text[k]);
            records.Objects[20000 + (i - extents)] = RecordBuilder().Resident(ATTR_FILE_NAME, u"", value).End();
            continue;
        }
        // Extent i: VCN i (the first claims them all), one cluster at LCN 50000 + i.
        records.Objects[1000 + i] =
            RecordBuilder().NonResident(ATTR_DATA, i, i == 0 ? extents - 1 : i, Runs(50000 + i, 1)).End();
    }
    const UINT8 listClusters = static_cast<UINT8>((list.size() + 4095) / 4096);
    for (UINT32 c = 0; c < listClusters; ++c) {
        std::vector<UINT8>& cluster = clusters.Objects[9000 + c];
        cluster.assign(4096, 0);
        std::memcpy(cluster.data(), list.data() + c * 4096, std::min<size_t>(4096, list.size() - c * 4096));
    }
    std::vector<UINT8> base =
        RecordBuilder().NonResident(ATTR_ATTRIBUTE_LIST, 0, listClusters - 1, Runs(9000, listClusters)).End();
    // The list's data size is its bytes, not its clusters.
    Put64(base, 0x38 + 0x30, list.size());
    records.Objects[100] = base;
    CNTFSFileNode node(CString16(u"many"), 4096, &clusters, &records, nullptr);
    ASSERT_EQ(node.Initialize(100, base.data(), 1024), 0u);

    CAttributeData* data = nullptr;
    ASSERT_EQ(node.GetAttributeData(ATTR_DATA, CString16(u""), &data), 0u);
    std::unique_ptr<CAttributeData> owned(data);
    // A walk that reads the list from its start for every extent or name reads millions of entries.
    const UINT64 onePass = extents + names;
    CDataBlock* cursor = nullptr;
    UINT8* bytes = nullptr;
    UINT64 lcn = 0;
    for (UINT32 vcn = 0; vcn < extents; ++vcn) {
        ASSERT_EQ(data->QueryCluster(vcn, &bytes, &cursor), 0u) << vcn;
        std::memcpy(&lcn, bytes, 8);
        ASSERT_EQ(lcn, 50000u + vcn);
        data->ReleaseCluster(cursor);
    }
    data->ReleaseClusterHandle(cursor);
    EXPECT_EQ(data->ExtentsLoaded(), extents);
    const UINT64 forExtents = node.ListEntriesRead();
    EXPECT_LE(forExtents, 2 * onePass);

    FileSystem::IFindHandle::_FILE_INFORMATION info;
    ASSERT_EQ(node.GetInformation(&info), 0u);
    EXPECT_EQ(std::u16string(info.Name), u"n9");  // the last name of the list
    // A file's size is that of its first data extent's attribute.
    EXPECT_EQ(UINT64(info.Size), UINT64(extents) * 4096);
    EXPECT_LE(node.ListEntriesRead() - forExtents, 2 * onePass);
    EXPECT_EQ(clusters.Pinned, 0);
    EXPECT_EQ(records.Pinned, 0);
}

// A node whose pin is refused takes no reference and says so.
TEST(NTFSFileNode, ReferenceWithoutAPinAnswersZero)
{
    ClusterCache clusters;
    CMFT mft(&clusters, 4, 1024, 4096);  // never initialised: its file-object cache is missing
    CNTFSFileNode node(CString16(u"orphan"), 4096, &clusters, nullptr, &mft);
    EXPECT_EQ(node.Reference(), 0u);
    CNTFSFileNode alone(CString16(u"alone"), 4096, &clusters, nullptr, nullptr);
    EXPECT_EQ(alone.Reference(), 0u);
}

// Index entries: a one-unit name, or the last entry; with a child VCN when child is not ~0.
std::vector<UINT8> IndexEntries(const std::vector<char16_t>& names, UINT64 child)
{
    std::vector<UINT8> out;
    auto add = [&](const char16_t* name) {
        const UINT32 tail = child != ~0ull ? 8 : 0;
        const UINT32 length = (name ? 0x58 : 0x10) + tail;
        size_t at = out.size();
        out.resize(at + length, 0);
        Put64(out, at, 12 + at);  // a file past the system records
        Put16(out, at + 8, static_cast<UINT16>(length));
        Put16(out, at + 0x0C, static_cast<UINT16>((tail ? 1 : 0) | (name ? 0 : 2)));
        if (name) {
            out[at + 0x50] = 1;
            Put16(out, at + 0x52, static_cast<UINT16>(*name));
        }
        if (tail)
            Put64(out, at + length - 8, child);
    };
    for (const char16_t& name : names)
        add(&name);
    add(nullptr);
    return out;
}

// A directory over stub caches: its index root holds rootEntries and its allocation maps records
// clusters of 4096 bytes at LCN 100 on, each one INDX record of the VCN it stands at.
class SyntheticDirectory {
public:
    SyntheticDirectory(const std::vector<UINT8>& rootEntries, const std::vector<std::vector<UINT8>>& records)
    {
        std::vector<UINT8> value(0x20 + rootEntries.size(), 0);
        Put32(value, 0, ATTR_FILE_NAME);
        Put32(value, 4, 1);
        Put32(value, 8, 4096);
        Put32(value, 0x0C, 1);
        Put32(value, 0x10, 0x10);
        Put32(value, 0x14, static_cast<UINT32>(0x10 + rootEntries.size()));
        Put32(value, 0x18, static_cast<UINT32>(0x10 + rootEntries.size()));
        Put32(value, 0x1C, 1);
        std::memcpy(value.data() + 0x20, rootEntries.data(), rootEntries.size());
        m_Base = RecordBuilder()
                     .Resident(ATTR_INDEX_ROOT, u"$I30", value)
                     .NonResident(ATTR_INDEX_ALLOCATION, 0, records.size() - 1,
                                  Runs(100, static_cast<UINT8>(records.size())), u"$I30")
                     .End();
        Records.Objects[5] = m_Base;
        for (size_t vcn = 0; vcn < records.size(); ++vcn) {
            std::vector<UINT8>& record = Clusters.Objects[100 + vcn];
            record.assign(4096, 0);
            std::memcpy(record.data(), "INDX", 4);
            Put16(record, 4, 0x28);  // update sequence: number 1, every sector's saved bytes 0
            Put16(record, 0x28, 1);
            for (int sector = 0; sector < 8; ++sector)
                Put16(record, sector * 512 + 510, 1);
            Put64(record, 0x10, vcn);
            const std::vector<UINT8>& entries = records[vcn];
            bool children = (entries[0x0C] & 1) != 0;
            Put32(record, 0x18, 0x28);
            Put32(record, 0x1C, static_cast<UINT32>(0x28 + entries.size()));
            Put32(record, 0x20, 4096 - 0x18);
            Put32(record, 0x24, children ? 1 : 0);
            std::memcpy(record.data() + 0x40, entries.data(), entries.size());
        }
        Node.reset(new CNTFSFileNode(CString16(u"dir"), 4096, &Clusters, &Records, nullptr));
        EXPECT_EQ(Node->Initialize(5, m_Base.data(), 1024), 0u);
    }
    MapCache Clusters;
    MapCache Records;
    std::unique_ptr<CNTFSFileNode> Node;

private:
    std::vector<UINT8> m_Base;
};

// Index records that name one child from every entry: a walk in name order goes down into each
// node once, so it stops at the second way into a shared node (it visited the leaves 4^depth times).
TEST(NTFSDirectoryIndex, SharedChildrenEndTheWalk)
{
    const size_t depth = 12;
    std::vector<std::vector<UINT8>> records;
    for (size_t vcn = 0; vcn + 1 < depth; ++vcn)
        records.push_back(IndexEntries({u'A', u'B', u'C'}, vcn + 1));
    records.push_back(IndexEntries({u'A', u'B', u'C'}, ~0ull));
    SyntheticDirectory directory(IndexEntries({u'M'}, 0), records);
    CDirectoryTreeRoot* tree = nullptr;
    ASSERT_EQ(directory.Node->QueryDirectoryTreeRoot(&tree), 0u);
    CTreePath path;
    ASSERT_EQ(tree->SearchItem(CString16(u""), &path), 2u);
    UINT32 result = 0;
    for (int steps = 0; result == 0; ++steps) {
        ASSERT_LT(steps, 100000) << "the walk does not end";
        result = tree->ShiftToNext(&path);
    }
    EXPECT_EQ(result, 11u);
    tree->ReleasePath(&path);
    directory.Node->ClearDirectoryData();
    EXPECT_EQ(directory.Records.Pinned, 0);

    // The same records as a real tree (each node named once) are walked end to end.
    std::vector<std::vector<UINT8>> chain;
    for (size_t vcn = 0; vcn + 1 < depth; ++vcn) {
        std::vector<UINT8> entries = IndexEntries({}, vcn + 1);
        chain.push_back(entries);
    }
    chain.push_back(IndexEntries({u'A', u'B', u'C'}, ~0ull));
    SyntheticDirectory sound(IndexEntries({}, 0), chain);
    ASSERT_EQ(sound.Node->QueryDirectoryTreeRoot(&tree), 0u);
    ASSERT_EQ(tree->SearchItem(CString16(u""), &path), 2u);
    std::vector<std::u16string> names;
    result = 0;
    while (result == 0) {
        const _TREE_STEP& at = path.Steps.back();
        if (!at.Node->IsLastEntry(at.Index))
            names.push_back(static_cast<const CHAR16*>(at.Node->EntryName(at.Index)));
        result = tree->ShiftToNext(&path);
    }
    EXPECT_EQ(result, 2u);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"B", u"C"}));

    // The last item below the root is the leaf's last entry, reached along the right edge; its
    // parent is the node above it, standing on the entry that leads down.
    tree->ReleasePath(&path);
    path.Steps.push_back({tree, 0});
    ASSERT_EQ(tree->GetLastValidItem(&path), 0u);
    ASSERT_EQ(path.Steps.size(), depth + 1);
    EXPECT_EQ(path.Steps.back().Node->GetKeyOfNode(), depth - 1);
    EXPECT_EQ(path.Steps.back().Index, 3u);
    CNTFSTreeCommon* parent = nullptr;
    UINT32 index = 0;
    tree->GetParent(&path, &parent, &index);
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->GetKeyOfNode(), depth - 2);
    EXPECT_EQ(index, 0u);
    tree->ReleasePath(&path);
}

// Every operation the reader does not support logs its place and answers as a read-only reader
// does.
TEST(NTFSReader, UnsupportedOperationsLogTheirPlace)
{
    ClusterCache clusters;
    CNTFSFileSystem fs;
    CMFT mft(&clusters, 4, 1024, 4096);
    CNTFSFileNode node(CString16(u"node"), 4096, &clusters, nullptr, nullptr);
    CProviderRecord records(1024, 1024, 4096);
    COuterAttributeList list(nullptr, 0);
    CDirectoryTreeRoot root(&node);
    CDirectoryTreeNode child(&root, 7);
    CString16 name(u"x");
    INT32 length = 0;
    std::vector<UINT8> entry(0x20, 0);
    auto withEnumerator = [&](std::function<UINT32(FileSystem::IEnumerator*)> call) {
        return [&, call] {
            FileSystem::IEnumerator* enumerator = new CNTFSEnumerator(&node);
            UINT32 result = call(enumerator);
            enumerator->Release();
            return result;
        };
    };
    std::vector<OrbkTest::LoggedRow> rows = OrbkTest::NodeChangeRows(
        fs, u"Arrived to unhandled section @ NTFSFileSystem:46!", u"Arrived to unhandled section @ NTFSFileSystem:51!");
    rows.insert(
        rows.end(),
        {
            {u"Arrived to unhandled section @ NTFSFileSystem:96!",
             [&] { return fs.GetDirectoryObject(nullptr) ? 1u : 0u; }, 0},
            {u"Arrived to unhandled section @ NTFSFileSystem:393!", [&] { return fs.CreateFinder(); }, 50},
            {u"Arrived to unhandled section @ NTFSMgr:309!", [&] { return mft.InsertNewAttribute(ATTR_DATA, name); },
             50},
            {u"Arrived to unhandled section @ NTFSImp:446!", [&] { return records.FlushObject(0, nullptr, 0, 0); }, 50},
            {u"Arrived to unhandled section @ NTFSMgr:95!", OrbkTest::NoAnswer([&] { node.Lock(); }), 0},
            {u"Arrived to unhandled section @ NTFSMgr:100!", OrbkTest::NoAnswer([&] { node.Unlock(); }), 0},
            {u"Arrived to unhandled section @ NTFSMgr:105!", [&] { return node.Open(0, 0, nullptr, 0); }, 0},
            {u"Arrived to unhandled section @ NTFSMgr:110!", [&] { return node.Close(); }, 0},
            {u"Arrived to unhandled section @ NTFSMgr:126!",
             [&] { return node.DeviceCommand(0, nullptr, 0, nullptr, length); }, 50},
            {u"Arrived to unhandled section @ NTFSMgr:131!", [&] { return static_cast<UINT32>(node.GetSize()); }, 0},
            {u"Arrived to unhandled section @ NTFSMgr:136!", [&] { return node.SetSize(1); }, 50},
            {u"Arrived to unhandled section @ AttributeList:154!", [&] { return list.Insert(entry); }, 50},
            {u"Arrived to unhandled section @ AttributeList:161!", [&] { return list.Remove(0); }, 50},
            {u"Arrived to unhandled section @ BSubTree:293!", [&] { return root.InsertItem(); }, 0},
            {u"Arrived to unhandled section @ BSubTree:409!", [&] { return root.DeleteItem(); }, 50},
            {u"Arrived to unhandled section @ BSubTree:536!", [&] { return child.AddItemInNode(); }, 0},
            {u"Arrived to unhandled section @ NTFSDir:191!", [&] { return root.FlushObject(7, nullptr, 0, 0); }, 50},
            {u"Arrived to unhandled section @ NTFSDir:309!", OrbkTest::NoAnswer([&] { root.ReleaseItemData(); }), 0},
            {u"Arrived to unhandled section @ NTFSDir:315!", OrbkTest::NoAnswer([&] { root.DeleteNode(); }), 0},
            {u"Arrived to unhandled section @ NTFSDir:321!", [&] { return root.SplitItem(); }, 50},
            {u"Arrived to unhandled section @ NTFSDir:328!", [&] { return root.CanAddItem(); }, 0},
            {u"Arrived to unhandled section @ NTFSDir:335!", OrbkTest::NoAnswer([&] { root.InsertItemInNode(); }), 0},
            {u"Arrived to unhandled section @ NTFSDir:341!", OrbkTest::NoAnswer([&] { root.DeleteItemInNode(); }), 0},
            {u"Arrived to unhandled section @ NTFSDir:469!", OrbkTest::NoAnswer([&] { child.DeleteItemInNode(); }), 0},
            {u"Arrived to unhandled section @ NTFSDir:475!", OrbkTest::NoAnswer([&] { child.InsertItemInNode(); }), 0},
            {u"Arrived to unhandled section @ NTFSDir:481!", [&] { return child.CanAddItem(); }, 0},
            {u"Arrived to unhandled section @ NTFSDir:488!", OrbkTest::NoAnswer([&] { child.ReleaseItemData(); }), 0},
            {u"Arrived to unhandled section @ NTFSDir:537!", OrbkTest::NoAnswer([&] { child.DeleteNode(); }), 0},
            {u"Arrived to unhandled section @ NTFSDir:549!", [&] { return child.SplitItem(); }, 50},
            {u"Arrived to unhandled section @ FileFinder:127!",
             withEnumerator([](FileSystem::IEnumerator* e) { return e->GetNext(nullptr); }), 50},
            {u"Arrived to unhandled section @ FileFinder:104!",
             withEnumerator([](FileSystem::IEnumerator* e) { return e->RemoveChild(nullptr); }), 50},
            {u"Arrived to unhandled section @ NTFSFileSystem:166!",
             withEnumerator([&](FileSystem::IEnumerator* e) { return e->InsertChild(nullptr, name); }), 50},
            {u"Arrived to unhandled section @ Write:15!",
             withEnumerator([](FileSystem::IEnumerator* e) { return e->RenameChild(nullptr, u"y"); }), 50},
        });
    OrbkTest::ExpectLoggedRows(rows);
    // Those the tables answer without a log.
    EXPECT_EQ(node.InsertNewAttribute(ATTR_DATA, name), 50u);
    EXPECT_EQ(node.DeleteAttribute(ATTR_DATA, name), 50u);
    EXPECT_EQ(node.ResizeAttribute(ATTR_DATA, name, 1), 0u);
    EXPECT_EQ(node.Flush(), 50u);
    CInterAttributeList resident(entry.data(), 0x20);
    EXPECT_EQ(resident.Insert(entry), 50u);
    EXPECT_EQ(resident.Remove(0), 50u);
    fs.ReleaseDirectoryObject(nullptr);
}

}  // namespace
