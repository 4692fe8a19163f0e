// Record codec framework: section lengths, export texts, record, array and vector forms of records,
// nesting, member rules and running out of memory.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Log.h"
#include "Serializer2Record.h"
#include "Serializer2SharedRecords.h"

// Packed members are compared as values (unary +): a reference to one may be misaligned.

// Records of the shapes the service interface uses: packed scalars at odd offsets, a text array,
// a character text, nested records, vectors and a pointer member.
#pragma pack(push, 1)
struct _TEST_PAIR {
    UINT16 First;
    UINT16 Second;
};
struct _TEST_PACKED {
    UINT8 Tag;
    UINT32 Number;   // unaligned
    CHAR16 Name[3];  // unaligned
    BOOL Flag;
    char Handle[19];
    _GUID Id;
    bool Ready;
};
struct _TEST_POINTER {
    UINT16 Count;
    PCHAR16 Units;
};
#pragma pack(pop)

struct _TEST_OUTER {
    UINT32 Number{};
    _LVM_NAME Name;
    UINT16 After{};
    std::vector<_FILETIME> Times;
    std::vector<CHAR16> Path;
};

struct _TEST_LISTS {
    UINT16 Id{};
    std::vector<UINT16> Values;
};

struct _TEST_REQUEST {
    UINT32 Mask{};
    BOOL Backup{};
    std::vector<CHAR16> BackupPath;
};

SERIALIZER2_DECLARE_RECORD(_TEST_PAIR)
SERIALIZER2_DECLARE_RECORD(_TEST_PACKED)
SERIALIZER2_DECLARE_RECORD(_TEST_POINTER)
SERIALIZER2_DECLARE_RECORD(_TEST_OUTER)
SERIALIZER2_DECLARE_RECORD(_TEST_LISTS)
SERIALIZER2_DECLARE_RECORD(_TEST_REQUEST)

SERIALIZER2_RECORD_MEMBERS(_TEST_PAIR, &r.First, &r.Second)
SERIALIZER2_DEFINE_RECORD(_TEST_PAIR)
SERIALIZER2_RECORD_MEMBERS(_TEST_PACKED, &r.Tag, &r.Number, &r.Name, &r.Flag, &r.Handle, &r.Id, &r.Ready)
SERIALIZER2_DEFINE_RECORD(_TEST_PACKED)
SERIALIZER2_RECORD_MEMBERS(_TEST_POINTER, &r.Count, &r.Units)
SERIALIZER2_DEFINE_RECORD(_TEST_POINTER)
SERIALIZER2_RECORD_MEMBERS(_TEST_OUTER, &r.Number, &r.Name, &r.After, &r.Times, &r.Path)
SERIALIZER2_DEFINE_RECORD(_TEST_OUTER)
SERIALIZER2_RECORD_MEMBERS(_TEST_LISTS, &r.Id, &r.Values)
SERIALIZER2_DEFINE_RECORD(_TEST_LISTS)

// A request whose text carries a list the record does not keep, right before Backup.
template <> struct Serializer2::RecordMembers<_TEST_REQUEST> {
    template <typename V> static bool Visit(_TEST_REQUEST& r, V& v)
    {
        std::vector<char> reserved;
        return v(&r.Mask, &reserved, &r.Backup, &r.BackupPath);
    }
};
SERIALIZER2_DEFINE_RECORD(_TEST_REQUEST)

namespace {

template <typename T> std::string Written(T& value, const char* start = nullptr, int iSize = sizeof(T))
{
    char* text = nullptr;
    if (start) {
        text = Serializer::ExpandExportString(nullptr, static_cast<int>(strlen(start)));
        strcpy(text, start);
    }
    EXPECT_EQ(Serializer2::Export(value, iSize, text), 1);
    if (!text)
        return "<null>";
    std::string result = text;
    size_t length = strlen(text);
    text[length] = ',';  // the spare byte every Export leaves
    text[length + 1] = '\0';
    Serializer::ReleaseExportString(text);
    return result;
}

template <typename T> BOOL ReadAt(const std::string& text, T& value, long* consumed, int iSize = sizeof(T))
{
    std::string buffer = text;
    char* cursor = buffer.data();
    BOOL ok = Serializer2::Import(value, iSize, cursor);
    *consumed = cursor - buffer.data();
    return ok;
}

std::string Numbers(int count, int first = 1)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + std::to_string(first + i);
    return text;
}

// Counts the unhandled-section records that the process log receives while f runs.
template <typename F> int UnhandledRecords(F&& f)
{
    char dir[] = "/tmp/orbk-codec-XXXXXX";
    if (!mkdtemp(dir))
        return -1;
    std::string base = std::string(dir) + "/codec";
    LogInitialize(base.c_str(), "Codec");
    f();
    LogClose();
    std::ifstream in(base + ".log", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string narrow;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        narrow.push_back(bytes[i + 1] == 0 ? bytes[i] : '?');
    unlink((base + ".log").c_str());
    rmdir(dir);
    int count = 0;
    for (size_t at = narrow.find("Arrived to unhandled section"); at != std::string::npos;
         at = narrow.find("Arrived to unhandled section", at + 1))
        ++count;
    return count;
}

TEST(Serializer2Framework, SectionLengthCountsNestedBrackets)
{
    struct Case {
        const char* text;
        char open, close;
        int length;
        int unhandled;
    } cases[] =
        {
            {"{1,{2},3},4", '{', '}', 9, 0}, {"", '{', '}', 0, 0},
            {"x{}", '{', '}', -3, 0},        {"{1,2", '{', '}', -4, 0},
            {"{1,{2", '{', '}', -5, 1},  // an opening bracket that nothing closes is logged once
            {"{{}", '{', '}', -3, 0},        {"[]", '[', ']', 2, 0},
            {"[{]},]", '[', ']', 3, 0},  // only the pair asked for is counted, quotes and escapes neither
            {"[\"[\",1]", '[', ']', -7, 0},
        };
    for (const Case& c : cases) {
        int length = 0;
        int unhandled = UnhandledRecords([&] { length = Serializer::GetSectionLength(c.text, c.open, c.close); });
        EXPECT_EQ(length, c.length) << c.text;
        EXPECT_EQ(unhandled, c.unhandled) << c.text;
    }
    EXPECT_EQ(Serializer::GetSectionLength(nullptr, '{', '}'), 0);
}

TEST(Serializer2Framework, ExportTextsGrowInPlaceAndReleaseNull)
{
    char* text = Serializer::ExpandExportString(nullptr, 3);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    strcpy(text, "abc");  // exactly the room asked for
    text = Serializer::ExpandExportString(text, 2);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    strcat(text, "de");
    for (int i = 0; i < 2000; ++i) {  // many small growths keep every character
        text = Serializer::ExpandExportString(text, 1);
        strcat(text, "x");
    }
    EXPECT_EQ(strlen(text), 2005u);
    EXPECT_EQ(std::string(text, 5), "abcde");
    Serializer::ReleaseExportString(text);
    Serializer::ReleaseExportString(nullptr);
}

TEST(Serializer2Framework, RecordReadsItsSectionAndSkipsWhatFollowsItsMembers)
{
    struct Case {
        const char* text;
        BOOL ok;
        UINT16 first, second;
        long consumed;
    } cases[] = {
        {"{0,10}", 1, 0, 10, 6}, {"{0,10,7}", 1, 0, 10, 8}, {"{0,10},{1,1}", 1, 0, 10, 7}, {"{0,10,}x", 1, 0, 10, 7},
        {"{5}", 1, 5, 0, 3},  // missing fields read 0
        {" {0,10}", 0, 7, 7, 0}, {"[0,10]", 0, 7, 7, 0},    {"{0,10", 0, 7, 7, 0},         {"", 0, 7, 7, 0},
    };
    for (const Case& c : cases) {
        _TEST_PAIR pair{7, 7};
        long consumed = -1;
        EXPECT_EQ(ReadAt(c.text, pair, &consumed), c.ok) << c.text;
        EXPECT_EQ(+pair.First, c.first) << c.text;
        EXPECT_EQ(+pair.Second, c.second) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
    }
    char* none = nullptr;
    _TEST_PAIR pair{};
    EXPECT_EQ(Serializer2::Import(pair, sizeof(pair), none), 0);
}

TEST(Serializer2Framework, ArraysAndVectorsOfRecords)
{
    _FILETIME times[2] = {};
    long consumed = 0;
    EXPECT_EQ(ReadAt("{1,2},{3,4}", *times, &consumed, 0), 1);  // the single form ignores the size
    std::string text = "{1,2},{3,4}";
    char* cursor = text.data();
    EXPECT_EQ(Serializer2::Import(times, 16, cursor), 1);
    EXPECT_EQ(+times[1].dwLowDateTime, 3u);
    EXPECT_EQ(+times[1].dwHighDateTime, 4u);
    EXPECT_EQ(*cursor, '\0');
    cursor = text.data();
    EXPECT_EQ(Serializer2::Import(times, 12, cursor), 0);
    EXPECT_EQ(cursor, text.data());

    _FILETIME one{1, 2};
    EXPECT_EQ(Written(one), "{1,2}");
    EXPECT_EQ(Written(one, "x"), "x{1,2}");
    _FILETIME pairs[2] = {{1, 2}, {3, 4}};
    EXPECT_EQ(Written(*pairs, nullptr, 0), "{1,2}");
    char* arrayText = nullptr;
    EXPECT_EQ(Serializer2::Export(pairs, 16, arrayText), 1);
    EXPECT_STREQ(arrayText, "{1,2},{3,4}");
    EXPECT_EQ(Serializer2::Export(pairs, 12, arrayText), 0);  // no whole multiple: the text is released
    EXPECT_EQ(arrayText, nullptr);

    std::vector<_FILETIME> vector;
    EXPECT_EQ(Written(vector), "[]");
    vector = {{1, 2}, {3, 4}};
    EXPECT_EQ(Written(vector), "[{1,2},{3,4}]");

    struct Case {
        const char* text;
        BOOL ok;
        size_t size;  // after the one element already there
        long consumed;
    } cases[] = {
        {"[{1,2},{3,4},]", 1, 3, 14}, {"[{1,2},{3,4}],5", 1, 3, 14}, {"[],", 1, 1, 3}, {"[]", 1, 1, 2},
        {"[{1,2},,{3,4}]", 0, 2, 0},  // the first element stays, the cursor does not move
        {"[ {1,2}]", 0, 1, 0},        {"[{1,2}", 0, 1, 0},
    };
    for (const Case& c : cases) {
        std::vector<_FILETIME> read{{9, 9}};
        EXPECT_EQ(ReadAt(c.text, read, &consumed), c.ok) << c.text;
        EXPECT_EQ(read.size(), c.size) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
    }
}

TEST(Serializer2Framework, MembersFollowTheirTypesRules)
{
    _TEST_PACKED packed{};
    packed.Tag = 200;
    packed.Number = 4000000000u;
    packed.Name[0] = u'A';
    packed.Name[1] = u'B';
    packed.Flag = -1;
    strcpy(packed.Handle, "a,b");
    packed.Id = _GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    packed.Ready = true;
    std::string text = Written(packed);
    EXPECT_EQ(text, "{200,4000000000,65,66,0,-1,a%2cb,\"00000001-0002-0003-0405060708090A0B\",1}");

    _TEST_PACKED back{};
    long consumed = 0;
    EXPECT_EQ(ReadAt(text, back, &consumed), 1);
    EXPECT_EQ(memcmp(&back, &packed, sizeof(packed)), 0);
    EXPECT_EQ(consumed, static_cast<long>(text.size()));

    // A BOOL that the front end writes as 0 and a stray quote; words for the bool.
    EXPECT_EQ(ReadAt("{1,2,0,0,0,0\",x,\"00000001-0002-0003-0405060708090A0B\",true}", back, &consumed), 1);
    EXPECT_EQ(+back.Flag, 0);
    EXPECT_STREQ(back.Handle, "x");
    EXPECT_TRUE(+back.Ready);

    // A bool at the end of the section fails; what was read before stays.
    back.Ready = false;
    EXPECT_EQ(ReadAt("{9,8,0,0,0,1,y,\"00000001-0002-0003-0405060708090A0B\"}", back, &consumed), 0);
    EXPECT_EQ(+back.Tag, 9);
    EXPECT_STREQ(back.Handle, "y");
    EXPECT_FALSE(+back.Ready);
}

TEST(Serializer2Framework, NestedRecordsAndVectorsKeepToTheirSections)
{
    _TEST_OUTER outer;
    outer.Number = 1;
    outer.Name.Chars[0] = u'v';
    outer.Name.Chars[1] = u'g';
    outer.After = 5;
    outer.Times = {{1, 2}, {3, 4}};
    outer.Path = {u'/', 0};
    std::string text = Written(outer);
    std::string zeros;
    for (int i = 0; i < 122; ++i)
        zeros += ",0";
    EXPECT_EQ(text, "{1,{118,103" + zeros + "},5,[{1,2},{3,4}],[47,0]}");

    // A name section of 129 units gives 124 of them; the next member is read behind its brace.
    std::string sent = "{7,{" + Numbers(129, 100) + "},6,[{5,6},],[65,0,]}";
    _TEST_OUTER back;
    long consumed = 0;
    EXPECT_EQ(ReadAt(sent, back, &consumed), 1);
    EXPECT_EQ(+back.Name.Chars[0], 100);
    EXPECT_EQ(+back.Name.Chars[123], 223);
    EXPECT_EQ(back.After, 6);
    ASSERT_EQ(back.Times.size(), 1u);
    EXPECT_EQ(+back.Times[0].dwHighDateTime, 6u);
    EXPECT_EQ(back.Path, (std::vector<CHAR16>{u'A', 0}));

    // The text stops before the vector member: 0, and the members before it keep their values.
    _TEST_OUTER cut;
    EXPECT_EQ(ReadAt("{3,{65},4}", cut, &consumed), 0);
    EXPECT_EQ(cut.Number, 3u);
    EXPECT_EQ(+cut.Name.Chars[0], u'A');
    EXPECT_EQ(cut.After, 4);
    EXPECT_EQ(consumed, 10);

    // Each element of a list is read into a fresh record: vector members carry nothing over.
    std::vector<_TEST_LISTS> lists;
    EXPECT_EQ(ReadAt("[{1,[1,2]},{2,[3]},]", lists, &consumed), 1);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[1].Values, (std::vector<UINT16>{3}));
}

TEST(Serializer2Framework, RecordOfNumberTextArrayAndEmptyVector)
{
    _TEST_REQUEST request;
    request.Mask = 1;
    request.Backup = 0;
    EXPECT_EQ(Written(request), "{1,[],0,[]}");  // the unkept list travels as "[]"

    _TEST_REQUEST read;
    long consumed = 0;
    EXPECT_EQ(ReadAt("{4,[],1,[47,0]}", read, &consumed), 1);
    EXPECT_EQ(read.Backup, 1);
    EXPECT_EQ(read.BackupPath, (std::vector<CHAR16>{u'/', 0}));
    // Without the unkept list the reader cannot reach Backup.
    _TEST_REQUEST shortRead;
    EXPECT_EQ(ReadAt("{4,0,[47,0]}", shortRead, &consumed), 0);
    EXPECT_EQ(shortRead.Mask, 4u);
    EXPECT_TRUE(shortRead.BackupPath.empty());
}

TEST(Serializer2Framework, PointerMembersStandForTheirEightBytes)
{
    CHAR16 units[4] = {u'a', u'b', u'c', u'd'};
    _TEST_POINTER pointer{2, units};
    EXPECT_EQ(Written(pointer), "{2,97,98,99,100}");
    _TEST_POINTER none{1, nullptr};
    EXPECT_EQ(Written(none), "{1,0,0,0,0}");
    long consumed = 0;
    EXPECT_EQ(ReadAt("{3,1,2,3,4}", pointer, &consumed), 1);
    EXPECT_EQ(std::u16string(units, 4), std::u16string(u"\x01\x02\x03\x04", 4));
    EXPECT_EQ(ReadAt("{3,1,2,3,4}", none, &consumed), 1);  // no write through a null pointer
}

TEST(Serializer2Framework, LvmNameAndIdAreBracedUnitRows)
{
    _LVM_ID id;
    const char16_t* uuid = u"Ab12Cd-0000-1111-2222-3333-4444-zZ9999";
    std::memcpy(id.Chars, uuid, 38 * sizeof(CHAR16));
    std::string text = Written(id);
    _LVM_ID back;
    long consumed = 0;
    EXPECT_EQ(ReadAt(text + ",{1}", back, &consumed), 1);
    EXPECT_EQ(memcmp(&back, &id, sizeof(id)), 0);
    EXPECT_EQ(consumed, static_cast<long>(text.size()) + 1);
    EXPECT_EQ(std::count(text.begin(), text.end(), ','), 38);

    _LVM_NAME name;
    EXPECT_EQ(ReadAt("{" + Numbers(129) + "}", name, &consumed), 1);
    EXPECT_EQ(+name.Chars[123], 124);
}

// Lets a number of allocations through, then fails every one.
std::atomic<int> s_AllocationsLeft{0};
void* LimitedAllocate(void* block, size_t size)
{
    return s_AllocationsLeft.fetch_sub(1) > 0 ? realloc(block, size) : nullptr;
}

TEST(Serializer2Framework, ExportOutOfMemoryReleasesTheTextOnce)
{
    _TEST_OUTER outer;
    outer.Times.assign(50, _FILETIME{1, 2});
    outer.Path.assign(400, u'x');
    // Fail at every possible point of a nested write, on a text that already holds something: the
    // writer answers 0 and leaves null, and the sanitizer build sees neither a leak nor a double free.
    int failures = 0;
    bool succeeded = false;
    for (int allowed = 0; allowed < 20 && !succeeded; ++allowed) {
        char* text = Serializer::ExpandExportString(nullptr, 8);
        ASSERT_NE(text, nullptr);
        strcpy(text, "prefix,");
        s_AllocationsLeft = allowed;
        Serializer::Detail::AllocateFunction previous = Serializer::Detail::SetAllocateFunction(&LimitedAllocate);
        BOOL ok = Serializer2::Export(outer, sizeof(outer), text);
        Serializer::Detail::SetAllocateFunction(previous);
        succeeded = ok != 0;
        if (ok) {
            EXPECT_NE(text, nullptr);
            Serializer::ReleaseExportString(text);
        } else {
            EXPECT_EQ(text, nullptr) << allowed;
            ++failures;
        }
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GE(failures, 4);  // growths inside the name row, the record list and the unit vector

    // A failed growth leaves the old text as it was.
    char* text = Serializer::ExpandExportString(nullptr, 4);
    strcpy(text, "keep");
    Serializer::Detail::AllocateFunction previous = Serializer::Detail::SetAllocateFunction(&LimitedAllocate);
    s_AllocationsLeft = 0;
    EXPECT_EQ(Serializer::ExpandExportString(text, 1000), nullptr);
    unsigned int number = 5;
    EXPECT_EQ(Serializer2::Export(number, 4, text), 1);  // room was left: no allocation needed
    Serializer::Detail::SetAllocateFunction(previous);
    EXPECT_STREQ(text, "keep5");
    Serializer::ReleaseExportString(text);

    // A reader whose copy cannot be made answers 0 and leaves the cursor.
    std::string input = "{1,2}";
    char* cursor = input.data();
    _FILETIME time{};
    previous = Serializer::Detail::SetAllocateFunction(&LimitedAllocate);
    s_AllocationsLeft = 0;
    EXPECT_EQ(Serializer2::Import(time, sizeof(time), cursor), 0);
    Serializer::Detail::SetAllocateFunction(previous);
    EXPECT_EQ(cursor, input.data());
}

}  // namespace
