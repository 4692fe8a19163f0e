// The formatting engine of CString16: conversions, widths and fills, tabs, odd specifications,
// formatting a string into itself, and the value formatters.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "LogCapture.h"
#include "String16.h"

namespace {

// Each call formats into a string that already holds text, so leftovers would show. It also checks
// that Format returns the buffer and leaves room for exactly one terminator.
template <typename... TArgs> std::u16string F(const CHAR16* format, TArgs... args)
{
    CString16 s(u"previous text");
    CHAR16* result = s.Format(format, args...);
    EXPECT_EQ(result, s.m_pData);
    EXPECT_EQ(s.m_iMaxSize, s.m_iSize + 1);
    return std::u16string(s.m_pData, static_cast<size_t>(s.m_iSize));
}

std::u16string Spaces(size_t n) { return std::u16string(n, u' '); }

const _GUID kGuid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

}  // namespace

TEST(FormatTest, IntegerConversions)
{
    EXPECT_EQ(F(u"%d|%u|%x|%X", 7, 7, 255, 255), u"7|7|ff|FF");
    // The most negative values have no positive counterpart of the same type, and these lines
    // expect them printed in full.
    EXPECT_EQ(F(u"%lld", LLONG_MIN), u"-9223372036854775808");
    EXPECT_EQ(F(u"%d", INT_MIN), u"-2147483648");
    EXPECT_EQ(F(u"%u", 0xFFFFFFFFu), u"4294967295");
    EXPECT_EQ(F(u"%llu|%llX", ULLONG_MAX, 0xABCDEF0123456789ull), u"18446744073709551615|ABCDEF0123456789");
    EXPECT_EQ(F(u"%016llx", 0x1234abcdull), u"000000001234abcd");
    EXPECT_EQ(F(u"%ld", 5), u"5");  // a single "l" keeps 32 bits
    // With %b, an int -1 is expected to come out as 64 ones.
    EXPECT_EQ(F(u"%b|%b|%llb", 5, -1, 5LL), u"101|" + std::u16string(64, u'1') + u"|101");
    // Octal keeps the sign, so -8 prints as -10.
    EXPECT_EQ(F(u"%o|%o", 8, -8), u"10|-10");
    EXPECT_EQ(F(u"%p", reinterpret_cast<void*>(0xBEEF0)), u"BEEF0");
    // A literal 0 argument must not be taken for an argument list.
    EXPECT_EQ(F(u"%d", 0), u"0");
    EXPECT_EQ(F(u"%lld", 0LL), u"0");
}

TEST(FormatTest, WidthAndZeroFillPadBeforeTheSign)
{
    EXPECT_EQ(F(u"%08X", 0x1A), u"0000001A");
    EXPECT_EQ(F(u"%10d", 5), Spaces(9) + u"5");
    EXPECT_EQ(F(u"%-5d", 5), Spaces(4) + u"5");
    // Zero fill goes before the sign: -42 in width 5 becomes 00-42.
    EXPECT_EQ(F(u"%05d", -42), u"00-42");
    EXPECT_EQ(F(u"%5d", -42), u"  -42");
    // Width is only a minimum, so 1234 in %03d prints whole.
    EXPECT_EQ(F(u"%02d:%03d", 7, 1234), u"07:1234");
    EXPECT_EQ(F(u"%4d-%02d", 2024, 3), u"2024-03");
    // %05s still pads with spaces, and a string longer than the width is not cut.
    EXPECT_EQ(F(u"%5s|%05s", u"ab", u"ab"), u"   ab|   ab");
    EXPECT_EQ(F(u"%2s", u"long"), u"long");
    // Width and flags mean nothing to c, C, g and G.
    EXPECT_EQ(F(u"%5c%05C", 0x41, 0x62), u"AB");
}

TEST(FormatTest, CharactersTextAndGuids)
{
    EXPECT_EQ(F(u"%c", 0x41), u"A");
    EXPECT_EQ(F(u"[%c]", 0), u"[]");
    // %C upper-cases its character: 0xE4 becomes U+00C4 and q becomes Q, while U+0131 stays as it
    // is.
    EXPECT_EQ(F(u"%C|%C|%C", 0xE4, u'q', 0x131), u"\u00C4|Q|\u0131");
    EXPECT_EQ(F(u"%c", 0x14E2D), u"\u4E2D");  // low 16 bits
    EXPECT_EQ(F(u"%s/%s", u"/dev", u"sda"), u"/dev/sda");
    EXPECT_EQ(F(u"%g", kGuid), u"{00000001-0002-0003-0405-060708090a0b}");
    EXPECT_EQ(F(u"%G", kGuid), u"{00000001-0002-0003-0405-060708090A0B}");
    // The GUID takes 38 characters with braces, and "|9" makes 40, so the int after the struct
    // argument is read from the right place.
    EXPECT_EQ(F(u"%g|%d", kGuid, 9).size(), 40u);  // the argument after a GUID is read correctly
    EXPECT_EQ(F(u"%g|%d", kGuid, 9).substr(38), u"|9");
}

TEST(FormatTest, FloatTruncatesWithoutRounding)
{
    EXPECT_EQ(F(u"%8.3f", 1.05), Spaces(7) + u"1.050");
    // The default precision is five digits.
    EXPECT_EQ(F(u"%f", 2.5), u"2.50000");
    EXPECT_EQ(F(u"%.2f", -1.25), u"-1.25");
    // Precision 0, or a bare dot, still prints one decimal place.
    EXPECT_EQ(F(u"%.0f", 3.7), u"3.0");
    EXPECT_EQ(F(u"%.f", 3.7), u"3.0");
    EXPECT_EQ(F(u"%f", -0.5), u"-0.50000");
    // Truncation gives 0.99 here, where rounding would give 1.00.
    EXPECT_EQ(F(u"%.2f", 0.999), u"0.99");
    EXPECT_EQ(F(u"%.3f", 2.0005), u"2.000");
    // The zero fill goes before the sign and fills a width of 7.
    EXPECT_EQ(F(u"%05.1f", -2.5), u"000-2.5");
    EXPECT_EQ(F(u"%.9f", 0.5), u"0.500000000");
    EXPECT_EQ(F(u"%.1f|%d", 1.5, 4), u"1.5|4");
}

TEST(FormatTest, TabsExpandToColumnsOfEight)
{
    // a takes column 0, so the tab fills columns 1 to 7 with seven spaces.
    EXPECT_EQ(F(u"a\tb"), u"a" + Spaces(7) + u"b");
    EXPECT_EQ(F(u"\tb"), Spaces(8) + u"b");
    EXPECT_EQ(F(u"ab\r\n\tc"), u"ab\r\n" + Spaces(8) + u"c");
    // A tab at a column that is a multiple of eight produces a full eight spaces.
    EXPECT_EQ(F(u"12345678\tx"), u"12345678" + Spaces(8) + u"x");
    // A conversion moves the column by what it appended.
    EXPECT_EQ(F(u"%d\tx", 123), u"123" + Spaces(5) + u"x");
    // Nine characters leave the column at 9, and the next stop is 16, so seven spaces.
    EXPECT_EQ(F(u"%s\tx", u"abcdefghi"), u"abcdefghi" + Spaces(7) + u"x");
}

TEST(FormatTest, OddSpecificationsFollowTheEngineRules)
{
    // The expected output keeps only the d as plain text; the two dots end the specification and
    // the 5 goes unused.
    EXPECT_EQ(F(u"%..d", 5), u"d");
    EXPECT_EQ(F(u"50%"), u"50");
    // After the %, the space is skipped and the d of "done" converts the 7, leaving "one".
    EXPECT_EQ(F(u"100% done", 7), u"1007one");
    EXPECT_EQ(F(u"%%d|%d", 3), u"%d|3");
    EXPECT_EQ(F(u"%i and %d", 5, 6), u"5 6");  // "i", " ", "a", "n" are skipped; "d" converts
    EXPECT_EQ(F(u"%+#hd", 9), u"9");
    EXPECT_EQ(F(u"%lu", 4u), u"4");
    // A trailing specification with no conversion letter adds nothing.
    EXPECT_EQ(F(u"tail %5"), u"tail ");
    EXPECT_EQ(F(u""), u"");
    CString16 s(u"old");
    // A null format empties the string and keeps a buffer of one CHAR16 for the terminator.
    s.Format(static_cast<const CHAR16*>(nullptr));
    EXPECT_EQ(s.Count(), 0);
    EXPECT_EQ(s.m_iMaxSize, 1);
}

TEST(FormatTest, NullTextPadsAndRecordsTheAssertion)
{
    LogCapture capture("format-null");
    capture.Open();
    // A null %s argument is still padded to the width, and it logs exactly one assertion record.
    EXPECT_EQ(F(u"[%4s]", static_cast<const CHAR16*>(nullptr)), u"[    ]");
    std::vector<std::u16string> expected = {u"ERROR   Assert fail @ String16:1102!\r\n"};
    EXPECT_EQ(capture.RecordsAfterOpening(), expected);
}

TEST(FormatTest, FormattingIntoItselfIsSafe)
{
    CString16 s(u"abc");
    // The arguments point into the string's own buffer, and the expected text shows they are read
    // before the old content is replaced.
    s.Format(u"%s-%s", static_cast<CHAR16*>(s), static_cast<CHAR16*>(s));
    EXPECT_EQ(std::u16string(s.m_pData), u"abc-abc");

    CString16 fmt(u"<%d>");
    fmt.Format(static_cast<const CHAR16*>(fmt.m_pData), 42);
    EXPECT_EQ(std::u16string(fmt.m_pData), u"<42>");
}

TEST(FormatTest, NarrowFormatStillTakesUTF16Text)
{
    CString16 s;
    s.Format("/Disks/Disk%d/Part%d %s", 0, 3, u"ok");
    EXPECT_EQ(std::u16string(s.m_pData), u"/Disks/Disk0/Part3 ok");
    // The two narrow bytes become one UTF-16 unit, so narrow formats are not widened byte by byte.
    s.Format("\xD6\xD0%s", u"x");
    EXPECT_EQ(std::u16string(s.m_pData), u"\u4E2Dx");
    s.Format("Assert fail @ %s:%d!\r\n", u"String16", 101);
    EXPECT_EQ(std::u16string(s.m_pData), u"Assert fail @ String16:101!\r\n");
}

TEST(FormatTest, ValueFormattersAppendAndCount)
{
    CString16 t(u">");
    // Each formatter returns the number of characters it appended. Here -42 with zero fill in
    // width 5 appends 00-42, which is five characters.
    EXPECT_EQ(CString16::FormatSignalValue(t, -42, 10, 1, 5), 5);
    EXPECT_EQ(CString16::FormatSignalValue(t, LLONG_MIN, 10, 0, 0), 20);
    // 5 in base 2 is 101, padded with spaces to six characters.
    EXPECT_EQ(CString16::FormatUnsignalValue(t, 5, 2, 0, 6), 6);
    EXPECT_EQ(CString16::FormatUnsignalValue(t, 0, 10, 0, 0), 1);
    EXPECT_EQ(CString16::FormatHexValue(t, 0xBEEF, 1, 1, 6), 6);
    // A width below the digit count is ignored, so all four lower-case digits are appended and the
    // count is 4.
    EXPECT_EQ(CString16::FormatHexValue(t, 0xBEEF, 0, 0, 2), 4);
    EXPECT_EQ(std::u16string(t.m_pData), u">00-42-9223372036854775808   1010"
                                         u"00BEEFbeef");
    // -8 in base 8 is -10, which is three characters.
    EXPECT_EQ(CString16::FormatSignalValue(t, -8, 8, 0, 0), 3);
}
