// Value codecs: numbers with their widths, bools, GUIDs, character texts, fixed arrays and vectors,
// read at a cursor and written onto export texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Serializer2.h"

namespace {

// Runs one Import on a private copy of the text; reports the answer and how far the cursor moved.
template <typename T> struct Read {
    BOOL ok;
    T value;
    long consumed;
};

template <typename T> Read<T> ReadOne(const std::string& text, T initial = T{}, int iSize = sizeof(T))
{
    std::string buffer = text;
    char* cursor = buffer.data();
    T value = initial;
    BOOL ok = Serializer2::Import(value, iSize, cursor);
    return {ok, value, cursor - buffer.data()};
}

// Runs an Export onto a text that starts as `start` (null when empty) and answers the text. It also
// writes into the spare byte that every Export must leave (a sanitizer build catches a missing one).
template <typename F> std::string Written(F&& exportInto, const char* start = nullptr)
{
    char* text = nullptr;
    if (start) {
        text = Serializer::ExpandExportString(nullptr, static_cast<int>(strlen(start)));
        strcpy(text, start);
    }
    EXPECT_EQ(exportInto(text), 1);
    if (!text)
        return "<null>";
    std::string result = text;
    size_t length = strlen(text);
    text[length] = ',';
    text[length + 1] = '\0';
    Serializer::ReleaseExportString(text);
    return result;
}

template <typename T> void ExpectNumber(const char* text, T expected, long consumed)
{
    Read<T> r = ReadOne<T>(text, T(123));
    EXPECT_EQ(r.ok, 1) << text;
    EXPECT_EQ(r.value, expected) << text;
    EXPECT_EQ(r.consumed, consumed) << text;
}

TEST(Serializer2Values, NumbersReadWithTheirTypesWidth)
{
    ExpectNumber<CHAR16>("65601", 65, 5);  // low 16 bits of the converted number
    ExpectNumber<unsigned short>("65601,7", 65, 6);
    ExpectNumber<unsigned char>("300", 44, 3);
    ExpectNumber<short>("70000", 4464, 5);
    ExpectNumber<unsigned int>("-1", 4294967295u, 2);  // "%u" of "-1", as the C library reads it
    ExpectNumber<unsigned short>("-1", 65535, 2);
    ExpectNumber<unsigned long long>("18446744073709551615", 18446744073709551615ull, 20);
    ExpectNumber<unsigned long>("-1", 18446744073709551615ul, 2);
    ExpectNumber<long long>("-9000000000,", -9000000000ll, 12);
    ExpectNumber<int>("-42,5", -42, 4);
    ExpectNumber<int>(" 17,5", 17, 4);      // white space before a number is skipped
    ExpectNumber<int>("0\",8", 0, 3);       // a stray quote after the digits is ignored
    ExpectNumber<int>("12abc]x,9", 12, 8);  // anything up to the next "," belongs to the field
    // A field without a number reads 0 (never the old value) and still moves on.
    ExpectNumber<unsigned int>(",5", 0u, 1);
    ExpectNumber<unsigned int>("x", 0u, 1);
    ExpectNumber<unsigned int>("", 0u, 0);  // at the end of the text: stays on the zero
}

TEST(Serializer2Values, NumberWithWrongSizeFailsAndLeavesTheCursor)
{
    Read<unsigned int> r = ReadOne<unsigned int>("5,6", 7u, 2);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.value, 7u);
    EXPECT_EQ(r.consumed, 0);
    EXPECT_EQ(ReadOne<CHAR16>("5", 7, 4).ok, 0);
}

TEST(Serializer2Values, BoolsReadWordsAndNumbers)
{
    struct Case {
        const char* text;
        BOOL ok;
        bool value;
        long consumed;
    } cases
        [] =
            {
                {"true", 1, true, 4},     {"false,1", 1, false, 6}, {"1", 1, true, 1},
                {"0", 1, false, 1},       {"2", 1, true, 1},        {"True", 1, false, 4},
                {"truex,1", 1, false, 6}, {"", 0, true, 0},  // a bool at the end of the text fails and leaves the cursor
            };
    for (const Case& c : cases) {
        Read<bool> r = ReadOne<bool>(c.text, true);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.consumed, c.consumed) << c.text;
    }
    EXPECT_EQ(ReadOne<bool>("1", false, 4).ok, 0);
}

TEST(Serializer2Values, NumbersAndBoolsAreWrittenInDecimal)
{
    unsigned int zero = 0, big = 4294967295u;
    int negative = -5;
    unsigned char byte = 255;
    CHAR16 unit = u'A';
    unsigned long long wide = 18446744073709551615ull;
    short small = -300;
    bool yes = true, no = false;
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(zero, 4, t); }), "0");
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(big, 4, t); }), "4294967295");
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(negative, 4, t); }), "-5");
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(byte, 1, t); }), "255");
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(unit, 2, t); }), "65");
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(wide, 8, t); }), "18446744073709551615");
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(small, 2, t); }), "-300");
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(yes, 1, t); }), "1");
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(no, 1, t); }, "x,"), "x,0");
}

TEST(Serializer2Values, GuidIsThirtySevenQuotedCharacters)
{
    _GUID guid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    std::string text = Written([&](char*& t) { return Serializer2::Export(guid, 16, t); });
    EXPECT_EQ(text, "\"00000001-0002-0003-0405060708090A0B\"");
    ASSERT_EQ(text.size(), 37u);

    for (const char* suffix : {"", ",7"}) {
        Read<_GUID> r = ReadOne<_GUID>(text + suffix);
        EXPECT_EQ(r.ok, 1) << suffix;
        EXPECT_EQ(memcmp(&r.value, &guid, sizeof(guid)), 0) << suffix;
        EXPECT_EQ(r.consumed, *suffix ? 38 : 37);
    }
    Read<_GUID> lower = ReadOne<_GUID>("\"0123abcd-0123-4567-89abcdef01234567\"");
    EXPECT_EQ(lower.ok, 1);
    EXPECT_EQ(lower.value.Data1, 0x0123ABCDu);
    EXPECT_EQ(lower.value.Data4[7], 0x67);

    // Too short, or a "," anywhere but right behind the 37 characters: 0 and the cursor stays.
    for (std::string bad : {text.substr(0, 36), text.substr(0, 36) + ",x", text + "x,1", std::string("")}) {
        Read<_GUID> r = ReadOne<_GUID>(bad);
        EXPECT_EQ(r.ok, 0) << bad;
        EXPECT_EQ(r.consumed, 0) << bad;
    }
    EXPECT_EQ(ReadOne<_GUID>(text, _GUID{}, 15).ok, 0);
}

// Reads a character text into an n-byte array pre-filled with '#', so bytes not stored stay visible.
struct TextRead {
    BOOL ok;
    std::string stored;  // the array's bytes up to a zero byte, or all n
    long consumed;
};

TextRead ReadText(const std::string& text, int n)
{
    std::string buffer = text;
    char* cursor = buffer.data();
    std::vector<char> array(static_cast<size_t>(n) + 1, '#');
    BOOL ok = Serializer2::Import(array.data(), n, cursor);
    array[static_cast<size_t>(n)] = '\0';
    return {ok, std::string(array.data()), cursor - buffer.data()};
}

TEST(Serializer2Values, CharacterTextsDecodeEscapesWithinTheirSize)
{
    struct Case {
        const char* text;
        int n;
        BOOL ok;
        const char* stored;
        long consumed;
    } cases[] = {
        {"a%2cb", 19, 1, "a,b", 5}, {"a%2Cb,next", 19, 1, "a,b", 6},
        {"%41", 19, 1, "A", 3},     {"abc,x", 3, 1, "abc", 4},  // exactly n bytes, then ",": no zero byte stored
        {"abc", 3, 1, "abc", 3},    {"abcx", 3, 0, "abc", 3},   // n bytes followed by more: fails after storing them
        {"", 5, 1, "", 0},          {",x", 5, 1, "", 1},
        {"50%", 19, 1, "50%", 3},  // an escape cut short by the end stays a "%"
        {"5%2", 19, 1, "5%", 3},    {"", 0, 1, "", 0},
        {",a", 0, 1, "", 1},        {"a", 0, 0, "", 0},
    };
    for (const Case& c : cases) {
        TextRead r = ReadText(c.text, c.n);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        EXPECT_EQ(r.stored, c.stored) << c.text;
        EXPECT_EQ(r.consumed, c.consumed) << c.text;
    }
}

TEST(Serializer2Values, CharacterTextsEscapeOnlyCommas)
{
    char comma[19] = "a,b";
    char percent[19] = "50%";
    char brackets[19] = "{[\"]}";
    char full[3] = {'a', ',', 'c'};  // no zero byte: all n bytes travel
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(comma, 19, t); }), "a%2cb");
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(percent, 19, t); }), "50%");
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(brackets, 19, t); }), "{[\"]}");
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(full, 3, t); }), "a%2cc");
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(comma, 0, t); }, "x"), "x");
    char single = ',';
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(single, 1, t); }), ",");
}

TEST(Serializer2Values, QuotedListingHandleRoundTrips)
{
    // The one character text that travels: a quoted 16-digit hexadecimal handle in 19 bytes,
    // followed in its record by further members.
    char handle[19] = "\"00000000DEADBEEF\"";
    std::string text = Written([&](char*& t) { return Serializer2::Export(handle, 19, t); }) + ",5";
    char back[19];
    memset(back, '#', sizeof(back));
    char* cursor = text.data();
    EXPECT_EQ(Serializer2::Import(back, 19, cursor), 1);
    EXPECT_EQ(memcmp(back, handle, sizeof(handle)), 0);
    EXPECT_STREQ(cursor, "5");
}

TEST(Serializer2Values, SingleCharIsOneUnescapedCharacter)
{
    EXPECT_EQ(ReadOne<char>("%,x").value, '%');
    EXPECT_EQ(ReadOne<char>("%,x").consumed, 2);
    EXPECT_EQ(ReadOne<char>("ab").ok, 0);
    EXPECT_EQ(ReadOne<char>("").ok, 0);
    EXPECT_EQ(ReadOne<char>("a", 'z', 0).ok, 0);
}

TEST(Serializer2Values, ArraysTakeExactlyTheirCount)
{
    // A 124-unit name from a section of 129 numbers takes the first 124 and leaves 5.
    std::string text;
    for (int i = 1; i <= 129; ++i)
        text += std::to_string(i) + (i < 129 ? "," : "");
    CHAR16 name[124];
    char* cursor = text.data();
    EXPECT_EQ(Serializer2::Import(name, sizeof(name), cursor), 1);
    EXPECT_EQ(name[0], 1);
    EXPECT_EQ(name[123], 124);
    EXPECT_STREQ(cursor, "125,126,127,128,129");

    // A short text leaves the remaining units 0 and succeeds; an odd byte size fails at once.
    std::string shortText = "65,66";
    CHAR16 units[4] = {9, 9, 9, 9};
    cursor = shortText.data();
    EXPECT_EQ(Serializer2::Import(units, sizeof(units), cursor), 1);
    EXPECT_EQ(std::u16string(units, 4), std::u16string(u"AB\0\0", 4));
    cursor = shortText.data();
    EXPECT_EQ(Serializer2::Import(units, 3, cursor), 0);
    EXPECT_EQ(cursor, shortText.data());

    CHAR16 ab[4] = {u'A', u'B', 0, 0};
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(ab, sizeof(ab), t); }), "65,66,0,0");
    unsigned char bytes[3] = {0, 128, 255};
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(bytes, 3, t); }), "0,128,255");
    _GUID guids[2] = {};
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(guids, 32, t); }).size(), 75u);

    // An array writer given a size that is no multiple releases the text it was given.
    char* text2 = Serializer::ExpandExportString(nullptr, 4);
    strcpy(text2, "keep");
    EXPECT_EQ(Serializer2::Export(ab, 3, text2), 0);
    EXPECT_EQ(text2, nullptr);
}

TEST(Serializer2Values, VectorsAppendEveryValueInTheirBrackets)
{
    struct Case {
        const char* text;
        BOOL ok;
        std::vector<unsigned short> values;  // after the existing 9
        long consumed;
    } cases[] = {
        {"[1,2]", 1, {9, 1, 2}, 5},
        {"[1,2,]", 1, {9, 1, 2}, 6},  // a "," after the last value reads the same
        {"[1,,2],5", 1, {9, 1, 0, 2}, 7},
        {"[],", 1, {9}, 3},
        {"[]", 1, {9}, 2},    // at the end of the text: the cursor rests on the zero
        {"[1,2", 0, {9}, 0},  // never closed
        {" [1]", 0, {9}, 0},  // must begin right at the cursor
        {"{1}", 0, {9}, 0},
        {"", 0, {9}, 0},
    };
    for (const Case& c : cases) {
        std::string buffer = c.text;
        char* cursor = buffer.data();
        std::vector<unsigned short> values{9};
        EXPECT_EQ(Serializer2::Import(values, 0, cursor), c.ok) << c.text;
        EXPECT_EQ(values, c.values) << c.text;
        EXPECT_EQ(cursor - buffer.data(), c.consumed) << c.text;
    }

    std::string bools = "[true,0,false,7]";
    char* cursor = bools.data();
    std::vector<bool> flags;
    EXPECT_EQ(Serializer2::Import(flags, 0, cursor), 1);
    EXPECT_EQ(flags, (std::vector<bool>{true, false, false, true}));

    std::string chars = "[a%2cb,c],1";
    cursor = chars.data();
    std::vector<char> bytes;
    EXPECT_EQ(Serializer2::Import(bytes, 0, cursor), 1);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "a,b,c");
    EXPECT_STREQ(cursor, "1");

    std::vector<unsigned short> none, two{1, 2};
    std::vector<CHAR16> path{u'/', 0};
    std::vector<char> text{'x', ',', 'y'};
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(none, 0, t); }), "[]");
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(two, 0, t); }), "[1,2]");
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(path, 0, t); }, "{1,"), "{1,[47,0]");
    EXPECT_EQ(Written([&](char*& t) { return Serializer2::Export(text, 0, t); }), "[x%2cy]");
}

}  // namespace
