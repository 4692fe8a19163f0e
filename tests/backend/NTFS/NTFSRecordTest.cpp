// NTFS record formats without a volume: fix-up, attribute walks, run lists and VCN mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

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
    RecordBuilder& NonResident(UINT32 type, UINT64 lowest, UINT64 highest, const std::vector<UINT8>& runs)
    {
        UINT32 length = (0x40 + runs.size() + 7) / 8 * 8;
        Header(type, length, 1, u"", 0x40);
        Put64(m_Bytes, m_At + 0x10, lowest);
        Put64(m_Bytes, m_At + 0x18, highest);
        Put16(m_Bytes, m_At + 0x20, 0x40);
        Put64(m_Bytes, m_At + 0x30, (highest + 1) * 4096);
        std::memcpy(m_Bytes.data() + m_At + 0x40, runs.data(), runs.size());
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

}  // namespace
