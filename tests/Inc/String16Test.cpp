// CString16: capacities, clamping with assertion records, appends, comparisons, searches, splitters,
// numbers, the narrow and UTF-8 conversions and the case table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "StderrCapture.h"
#include "String16.h"

namespace {

// Uses the stored length, not the terminator, so a stale m_iSize shows up as extra units.
std::u16string Text(const CString16& s)
{
    return s.m_pData ? std::u16string(s.m_pData, static_cast<size_t>(s.m_iSize)) : std::u16string();
}

// Marks a null result so that it differs from an empty one.
std::u16string Raw(const CHAR16* p) { return p ? std::u16string(p) : std::u16string(u"<null>"); }

// The record a failed assertion at the given line of String16 writes to the log.
std::u16string AssertRecord(int line)
{
    return u"ERROR   Assert fail @ String16:" + LogCapture::Wide(std::to_string(line)) + u"!\r\n";
}

}  // namespace

TEST(String16Test, DefaultClearedAndNullStringsAreEmptyAndUsable)
{
    // A default string owns a one-unit buffer holding just the terminator, while Clear frees the
    // buffer to null with capacity 0.
    CString16 fresh;
    EXPECT_EQ(fresh.m_iMaxSize, 1);
    EXPECT_EQ(fresh.m_iSize, 0);
    ASSERT_NE(fresh.m_pData, nullptr);
    EXPECT_EQ(fresh.m_pData[0], 0);

    CString16 cleared(u"abc");
    cleared.Clear();
    EXPECT_EQ(cleared.m_pData, nullptr);
    EXPECT_EQ(cleared.m_iMaxSize, 0);

    CString16 null(static_cast<const CHAR16*>(nullptr));
    EXPECT_EQ(null.m_pData, nullptr);

    // All three forms, with a buffer or without, answer as empty and accept appends.
    for (CString16* s : {&fresh, &cleared, &null}) {
        EXPECT_TRUE(s->Empty());
        EXPECT_EQ(s->Compare(CString16()), 0);
        EXPECT_TRUE(*s == u"");
        EXPECT_EQ(s->StringChar(u'a'), nullptr);
        EXPECT_EQ(s->SubString(0, 3).Count(), 0);
        *s += u"xy";
        EXPECT_EQ(Text(*s), u"xy");
    }
    // A copy of a cleared string gets a fresh one-unit buffer, not a null one.
    CString16 copyOfNothing(cleared);
    copyOfNothing.Clear();
    CString16 copy(copyOfNothing);
    EXPECT_EQ(copy.m_iMaxSize, 1);
    EXPECT_TRUE(copy.Empty());
}

TEST(String16Test, CapacityConstructorsCopyWhatFits)
{
    // Capacity counts the terminator, so 5 holds "abcd"; a capacity of 0 is raised to 1.
    CString16 five(5, u"abcdefg");
    EXPECT_EQ(Text(five), u"abcd");
    EXPECT_EQ(five.m_iMaxSize, 5);

    CString16 zero(0, u"x");
    EXPECT_EQ(Text(zero), u"");
    EXPECT_EQ(zero.m_iMaxSize, 1);

    CString16 nullSource(8, static_cast<const CHAR16*>(nullptr));
    EXPECT_EQ(nullSource.m_iMaxSize, 8);
    EXPECT_TRUE(nullSource.Empty());

    // Exactly L units, zero units included.
    const CHAR16 withZero[] = {u'a', 0, u'b'};
    // The counted form copies exactly 3 units, the inner 0 too, and writes the terminator at index
    // 3.
    CString16 counted(6, withZero, 3);
    EXPECT_EQ(counted.m_iSize, 3);
    EXPECT_EQ(counted.m_iMaxSize, 6);
    EXPECT_EQ(counted.m_pData[2], u'b');
    EXPECT_EQ(counted.m_pData[3], 0);

    CString16 copy(u"hello");
    CString16 deep(copy);
    EXPECT_NE(deep.m_pData, copy.m_pData);
    // A copy owns its own buffer, sized to the text plus the terminator: 5 + 1 = 6.
    EXPECT_EQ(deep.m_iMaxSize, 6);
}

TEST(String16Test, OverlongCountsClampAfterTheirAssertionRecord)
{
    LogCapture capture("string16-clamp");
    capture.Open();

    // A count of 5 does not fit capacity 3: an assertion record is logged, then 2 units and the
    // terminator are kept.
    CString16 wide(3, u"abcdef", 5);
    EXPECT_EQ(Text(wide), u"ab");
    EXPECT_EQ(wide.m_iMaxSize, 3);
    EXPECT_EQ(wide.m_pData[2], 0);

    char narrowSource[] = "abcdef";
    CString16 narrow(3, narrowSource, 5);
    EXPECT_EQ(Text(narrow), u"ab");
    EXPECT_EQ(narrow.m_iMaxSize, 3);

    // The source holds fewer bytes than asked: nothing is read past its end.
    CString16 shortSource(10, "ab", 6);
    EXPECT_EQ(Text(shortSource), u"ab");

    CString16 appended(u"x");
    // Appending null logs an assertion and leaves the text as it was.
    appended += static_cast<const CHAR16*>(nullptr);
    EXPECT_EQ(Text(appended), u"x");

    CHAR16 dest[2] = {u'q', u'q'};
    // Room 0 logs an assertion, writes nothing and still returns the destination.
    EXPECT_EQ(CString16::CopyString(dest, 0, u"abc"), dest);
    EXPECT_EQ(dest[0], u'q');

    // The list is compared whole and in order.
    std::vector<std::u16string> expected = {AssertRecord(101), AssertRecord(114),  AssertRecord(124),
                                            AssertRecord(125), AssertRecord(1102), AssertRecord(1259)};
    EXPECT_EQ(capture.RecordsAfterOpening(), expected);
}

TEST(String16Test, NarrowConstructorsConvertFromGB18030)
{
    CString16 ascii("abc");
    EXPECT_EQ(Text(ascii), u"abc");
    EXPECT_EQ(ascii.m_iMaxSize, 4);

    // Two Chinese characters: capacity counts the bytes, length the units.
    CString16 chinese("\xD6\xD0\xCE\xC4");
    EXPECT_EQ(Text(chinese), u"\u4E2D\u6587");
    EXPECT_EQ(chinese.m_iMaxSize, 5);

    // Capacity 3 cuts narrow text to 2 units plus the terminator.
    CString16 limited(3, "abcdef");
    EXPECT_EQ(Text(limited), u"ab");

    CString16 assigned(u"old text");
    assigned = "new";
    EXPECT_EQ(Text(assigned), u"new");
    assigned += "\xD6\xD0";
    EXPECT_EQ(Text(assigned), u"new\u4E2D");

    // A broken sequence keeps what came before it, and the failure is the result, not a print.
    StderrCapture errors;
    // 0xFF cannot start a sequence, and 0x81 at the end has no second byte.
    CString16 broken("ab\xFF");
    EXPECT_EQ(Text(broken), u"ab");
    CString16 truncated("ab\x81");
    EXPECT_EQ(Text(truncated), u"ab");
    EXPECT_EQ(errors.Text(), "");
}

TEST(String16Test, CopyReusesTheBufferOnlyWhenTheTextFits)
{
    CString16 s(10, u"0123456789");
    CHAR16* buffer = s.m_pData;
    // "short" fits in capacity 10, so the same buffer is rewritten; the 19-unit text then needs a
    // new buffer of exactly 20.
    s = u"short";
    EXPECT_EQ(s.m_pData, buffer);
    EXPECT_EQ(s.m_iMaxSize, 10);
    EXPECT_EQ(Text(s), u"short");

    s = u"this text is longer";
    EXPECT_EQ(s.m_iMaxSize, 20);
    EXPECT_EQ(Text(s), u"this text is longer");

    // Assigning null empties the text but keeps the capacity.
    s = static_cast<const CHAR16*>(nullptr);
    EXPECT_EQ(Text(s), u"");
    EXPECT_EQ(s.m_iMaxSize, 20);

    CString16 tail(u"prefix-tail");
    // The source lies inside the destination's own buffer, and the copy must still come out right.
    tail = tail.m_pData + 7;
    EXPECT_EQ(Text(tail), u"tail");

    CString16 self(u"same");
    self = self;
    EXPECT_EQ(Text(self), u"same");
}

TEST(String16Test, AppendGrowsExactlyOrWritesInPlace)
{
    CString16 roomy(8, u"ab");
    CHAR16* buffer = roomy.m_pData;
    roomy += u"cdefg";  // 2 + 5 + 1 = 8: exactly sufficient
    EXPECT_EQ(roomy.m_pData, buffer);
    EXPECT_EQ(roomy.m_iMaxSize, 8);
    EXPECT_EQ(Text(roomy), u"abcdefg");

    // Growth is exact, not doubled: 10 units plus the terminator give 11.
    roomy += u"hij";
    EXPECT_EQ(roomy.m_iMaxSize, 11);
    EXPECT_EQ(Text(roomy), u"abcdefghij");

    roomy += u'k';
    // Appending a 0 unit changes nothing; the 'k' before it grew the capacity to 12.
    roomy += static_cast<CHAR16>(0);
    EXPECT_EQ(Text(roomy), u"abcdefghijk");
    EXPECT_EQ(roomy.m_iMaxSize, 12);

    // The string appended to itself comes out twice, so its old text is what gets appended while
    // the buffer grows.
    roomy += roomy;
    EXPECT_EQ(Text(roomy), u"abcdefghijkabcdefghijk");

    CString16 tail(u"xyz");
    // The appended text starts inside the same buffer.
    tail += tail.m_pData + 1;
    EXPECT_EQ(Text(tail), u"xyzyz");

    CString16 joined = CString16(u"left") + CString16(u"-right");
    EXPECT_EQ(Text(joined), u"left-right");
    EXPECT_EQ(Text(joined + u"!"), u"left-right!");
}

TEST(String16Test, AppendRecountsWhenTheStoredLengthIsStale)
{
    // A decoded 0 unit: the text before the first 0 is empty, so the append lands at the front.
    CString16 s;
    // FromUTF8 reports 1 unit, but that unit is 0.
    ASSERT_EQ(s.FromUTF8("\xC0\x80"), 1);
    s += u"a";
    EXPECT_EQ(Text(s), u"a");

    // A cut written through the buffer just before the terminator.
    CString16 cut(u"abc/");
    // The cut leaves the stored length at 4 while the text before the terminator has 3 units; the
    // append counts from the 3.
    cut[3] = 0;
    cut += u"d";
    EXPECT_EQ(Text(cut), u"abcd");

    // An inner cut is re-synced through assignment before appending.
    CString16 inner(u"dir/file");
    *inner.StringChar(u'/') = 0;
    // Assigning the buffer to itself through CHAR16* recounts the text to "dir", 3 units, so the
    // append gives 9.
    inner = static_cast<CHAR16*>(inner);
    inner += u"/other";
    EXPECT_EQ(Text(inner), u"dir/other");
    EXPECT_EQ(inner.Count(), 9);
}

TEST(String16Test, CompareWalksUnsignedUnitsThenLengths)
{
    // Compare returns the difference of the first differing units, taken unsigned, or else the
    // length difference: "" against "abcd" gives 0 - 4 = -4.
    struct Case {
        const CHAR16* a;
        const CHAR16* b;
        int expected;
    } cases[] = {
        {u"abc", u"abd", -1},
        {u"ab", u"abc", -1},
        {u"b", u"a", 1},
        {u"abc", u"abc", 0},
        {u"\uFFFF", u"a", 0xFFFF - 'a'},
        {u"", u"abcd", -4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CString16(c.a).Compare(CString16(c.b)), c.expected) << Raw(c.a).size();
    // CompareI goes through the case table: U+00E4 and U+00C4 match, while dotless U+0131 has no
    // mapping to I.
    EXPECT_EQ(CString16(u"\u00E4").CompareI(CString16(u"\u00C4")), 0);
    EXPECT_NE(CString16(u"\u0131").CompareI(CString16(u"I")), 0);
    EXPECT_TRUE(CString16(u"x") == CString16(u"x"));
    EXPECT_TRUE(CString16(u"x") != CString16(u"xx"));
    EXPECT_TRUE(CString16(u"x") != u"y");
}

TEST(String16Test, RawComparesReportWhichTextEndsFirst)
{
    // The raw form returns -1 or 1 when one text ends first, instead of a length difference.
    EXPECT_EQ(CString16::Compare(u"ab", u"abc"), -1);
    EXPECT_EQ(CString16::Compare(u"abc", u"ab"), 1);
    EXPECT_EQ(CString16::Compare(u"abc", u"abc"), 0);
    EXPECT_EQ(CString16::Compare(u"abc", u"abe"), 'c' - 'e');

    // The count limits the units compared: 3 stops before 'X' and 'Y', and 0 compares nothing.
    EXPECT_EQ(CString16::Compare(u"abcX", u"abcY", 3), 0);
    EXPECT_EQ(CString16::Compare(u"abcX", u"abcY", 4), 'X' - 'Y');
    EXPECT_EQ(CString16::Compare(u"ab", u"abc", 5), -1);
    EXPECT_EQ(CString16::Compare(u"abc", u"ab", 5), 1);
    EXPECT_EQ(CString16::Compare(u"ab", u"ab", 5), 0);
    EXPECT_EQ(CString16::Compare(u"a", u"b", 0), 0);

    // Only 8 units are compared, so the trailing 'x' is ignored; U+00FF upcases to U+0178.
    EXPECT_EQ(CString16::CompareI(u"VolGroup", u"VOLGROUPx", 8), 0);
    EXPECT_EQ(CString16::CompareI(u"\u00FF", u"\u0178", 1), 0);
    EXPECT_LT(CString16::CompareI(u"abc", u"ABD", 3), 0);
}

TEST(String16Test, SearchesFindFirstAndLastOccurrences)
{
    CString16 s(u"/dev/sda/part");
    EXPECT_EQ(s.StringChar(u'/'), s.m_pData);
    EXPECT_EQ(s.StringRightChar(u'/'), s.m_pData + 8);
    EXPECT_EQ(s.StringChar(u'x'), nullptr);
    // A 0 unit is never found, not even the terminator.
    EXPECT_EQ(s.StringChar(static_cast<CHAR16>(0)), nullptr);
    EXPECT_EQ(CString16::StringChar(static_cast<const CHAR16*>(nullptr), u'a'), nullptr);
    EXPECT_EQ(CString16::StringRightChar(u"abc", u'd'), nullptr);

    CString16 h(u"aaab");
    EXPECT_EQ(h.StringString(u"aab"), h.m_pData + 1);
    // An empty needle finds nothing, and so does one longer than the text.
    EXPECT_EQ(h.StringString(u""), nullptr);
    EXPECT_EQ(h.StringString(u"aaaab"), nullptr);
    EXPECT_EQ(h.StringString(u"b"), h.m_pData + 3);
    // Either argument being null gives null.
    EXPECT_EQ(CString16::LookforSubString(nullptr, u"a"), nullptr);
    EXPECT_EQ(CString16::LookforSubString(u"xa", nullptr), nullptr);
    EXPECT_EQ(Raw(CString16::LookforSubString(u"xya", u"ya")), u"ya");

    EXPECT_EQ(h.Has(u'b'), 1);
    EXPECT_EQ(h.Has(u'c'), 0);
}

TEST(String16Test, SplittersAndSubString)
{
    CString16 kv(u"key=value=x");
    EXPECT_EQ(Text(kv.LeftSideFromLeft(u'=')), u"key");
    EXPECT_EQ(Text(kv.RightSideFromLeft(u'=')), u"value=x");
    EXPECT_EQ(Text(kv.LeftSideFromRight(u'=')), u"key=value");
    EXPECT_EQ(Text(kv.RightSideFromRight(u'=')), u"x");

    CString16 none(u"novalue");
    EXPECT_EQ(Text(none.LeftSideFromLeft(u'=')), u"");
    EXPECT_EQ(Text(none.RightSideFromLeft(u'=')), u"");
    EXPECT_EQ(Text(none.LeftSideFromRight(u'=')), u"");
    EXPECT_EQ(Text(none.RightSideFromRight(u'=')), u"");
    // With a set of separators and no match the whole text comes back, unlike the one-separator
    // forms above; an empty set matches nothing.
    EXPECT_EQ(Text(none.LeftSideFromLeft(u" \t")), u"novalue");
    EXPECT_EQ(Text(none.LeftSideFromLeft(u"")), u"novalue");
    EXPECT_EQ(Text(CString16(u"name\tsize rest").LeftSideFromLeft(u" \t")), u"name");

    CString16 abc(u"abcdef");
    // The count is clamped to the end, and a start at the length gives empty.
    EXPECT_EQ(Text(abc.SubString(2, 100)), u"cdef");
    EXPECT_EQ(Text(abc.SubString(6, 1)), u"");
    EXPECT_EQ(Text(abc.SubString(1, 2)), u"bc");
    EXPECT_EQ(Text(abc.SubString(0, 0)), u"");
}

TEST(String16Test, NumbersReadLeadingDigitsOnly)
{
    EXPECT_EQ(CString16(u"123abc").UDecToValue(), 123u);
    EXPECT_EQ(CString16(u"abc").UDecToValue(), 0u);
    // Parsing stops at the first non-digit, so a leading space gives 0.
    EXPECT_EQ(CString16(u" 12").UDecToValue(), 0u);
    EXPECT_EQ(CString16(u"18446744073709551616").UDecToValue(), 0u);  // wraps past 64 bits
    // Octal stops at '8', so "077" gives 63; hex stops at 'G', giving 0x1f = 31, and at the 'x' of
    // "0x", giving 0.
    EXPECT_EQ(CString16(u"0778").UOctToValue(), 63u);
    EXPECT_EQ(CString16(u"1fG").HexToValue(), 31u);
    EXPECT_EQ(CString16(u"0x1f").HexToValue(), 0u);
    EXPECT_EQ(CString16(u"DEADbeef").HexToValue(), 0xDEADBEEFu);
    // The 17th digit shifts the leading 1 out of 64 bits.
    EXPECT_EQ(CString16(u"123456789abcdef01").HexToValue(), 0x23456789abcdef01ull);
    CString16 nothing;
    nothing.Clear();
    EXPECT_EQ(nothing.HexToValue(), 0u);
}

TEST(String16Test, ToUTF8EncodesEachUnitOnItsOwn)
{
    // Each unit is encoded separately: U+FFFF is left out, and U+07FF and U+0800 mark the edge
    // between two-byte and three-byte forms.
    struct Case {
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {u"A\u00E9", "A\xC3\xA9"},
        {u"\u4E2D", "\xE4\xB8\xAD"},
        {u"a\uFFFFb", "ab"},
        {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},  // each surrogate on its own
        {u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
    };
    for (const Case& c : cases) {
        CString16 s(c.text.c_str());
        char out[32];
        // The 0x55 filler shows which bytes were written, the terminator included.
        memset(out, 0x55, sizeof(out));
        int n = s.ToUTF8(out, sizeof(out));
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.bytes);
        EXPECT_EQ(out[n], 0);
    }
}

TEST(String16Test, ToUTF8StopsAtTheEndOfTheRoom)
{
    CString16 s(u"a\u00E9");
    char out[4];
    // The two-byte form does not fit after 'a': a zero byte goes where it would have started.
    memset(out, 0x55, sizeof(out));
    EXPECT_EQ(s.ToUTF8(out, 2), 1);
    EXPECT_EQ(out[1], 0);
    // Room runs out exactly after a unit: no zero byte.
    CString16 ab(u"ab");
    memset(out, 0x55, sizeof(out));
    EXPECT_EQ(ab.ToUTF8(out, 1), 1);
    EXPECT_EQ(out[1], 0x55);
    // Zero room or a null buffer writes nothing and returns 0.
    EXPECT_EQ(ab.ToUTF8(out, 0), 0);
    EXPECT_EQ(ab.ToUTF8(nullptr, 4), 0);
    memset(out, 0x55, sizeof(out));
    // Room 2 holds both letters with no room left for a terminator.
    EXPECT_EQ(ab.ToUTF8(out, 2), 2);
    EXPECT_EQ(out[2], 0x55);
}

TEST(String16Test, FromUTF8AcceptsOneToThreeByteSequences)
{
    CString16 s(u"previous");
    // The result is the unit count, 3, and the buffer is resized to exactly 3 + 1.
    EXPECT_EQ(s.FromUTF8("a\xC3\xA9\xE4\xB8\xAD"), 3);
    EXPECT_EQ(Text(s), u"a\u00E9\u4E2D");
    EXPECT_EQ(s.m_iMaxSize, 4);

    EXPECT_EQ(s.FromUTF8("\xC0\x80"), 1);  // overlong forms are taken as they come
    EXPECT_EQ(s.m_pData[0], 0);
    // The string counts one unit even though that unit is 0.
    EXPECT_EQ(s.Count(), 1);

    // A four-byte form, a lone or cut-off lead byte, a stray continuation byte, a bad middle byte
    // and 0xFF all fail: 0 is returned and the text is emptied, even the "ok", but the buffer is
    // kept.
    const char* failures[] = {"ok\xF0\x9F\x98\x80", "\xC3", "x\x80", "\xE4\xB8", "\xE4\x41\xAD", "\xFF"};
    for (const char* bad : failures) {
        CString16 t(u"kept buffer");
        CHAR16* buffer = t.m_pData;
        EXPECT_EQ(t.FromUTF8(bad), 0);
        EXPECT_EQ(t.Count(), 0);
        EXPECT_EQ(t.m_pData, buffer);
        EXPECT_TRUE(t.Empty());
    }

    CString16 unchanged(u"same");
    // A null source changes nothing.
    EXPECT_EQ(unchanged.FromUTF8(nullptr), 0);
    EXPECT_EQ(Text(unchanged), u"same");

    CString16 noBuffer;
    noBuffer.Clear();
    // A string with no buffer gets one allocated for the result.
    EXPECT_EQ(noBuffer.FromUTF8("\xE2\x82\xAC"), 1);
    EXPECT_EQ(Text(noBuffer), u"\u20AC");
}

TEST(String16Test, ToANSIWritesGBKWithinTheBuffer)
{
    char out[16];
    memset(out, 0x55, sizeof(out));
    // Room 4 takes 3 bytes plus the terminator.
    EXPECT_EQ(CString16(u"abcdef").ToANSI(out, 4), 3);
    EXPECT_STREQ(out, "abc");

    memset(out, 0x55, sizeof(out));
    // An empty string writes nothing, not even a 0 byte.
    EXPECT_EQ(CString16().ToANSI(out, 4), 0);
    EXPECT_EQ(out[0], 0x55);

    memset(out, 0x55, sizeof(out));
    EXPECT_EQ(CString16(u"\u4E2D\u6587").ToANSI(out, sizeof(out)), 4);
    EXPECT_STREQ(out, "\xD6\xD0\xCE\xC4");

    // A two-byte character that no longer fits is left out whole.
    memset(out, 0x55, sizeof(out));
    // Room 3 after 'a' leaves 2 bytes, which cannot hold both bytes of the character and the
    // terminator.
    EXPECT_EQ(CString16(u"a\u4E2D").ToANSI(out, 3), 1);
    EXPECT_STREQ(out, "a");

    // No GBK form: the conversion stops there.
    memset(out, 0x55, sizeof(out));
    EXPECT_EQ(CString16(u"ab\U0001F600cd").ToANSI(out, sizeof(out)), 2);
    EXPECT_STREQ(out, "ab");
}

TEST(String16Test, RawCopiesStayInsideTheDestination)
{
    CHAR16 dest[4];
    // At most size - 1 units are copied, then a terminator; size 1 gives empty, and a null on
    // either side returns null.
    EXPECT_EQ(CString16::CopyString(dest, 4, u"abcdef"), dest);
    EXPECT_EQ(std::u16string(dest), u"abc");
    EXPECT_EQ(CString16::CopyString(dest, 1, u"abc"), dest);
    EXPECT_EQ(dest[0], 0);
    EXPECT_EQ(CString16::CopyString(nullptr, 4, u"abc"), nullptr);
    EXPECT_EQ(CString16::CopyString(dest, 4, nullptr), nullptr);

    const CHAR16 source[] = {u'a', u'b', 0, u'c', u'd'};
    CHAR16 out[4] = {u'x', u'x', u'x', u'x'};
    // Copying stops at the source's 0 although 5 units are allowed, so 'c' and 'd' never arrive
    // and out[2] and out[3] end as 0.
    CString16::CopyStringN(out, 4, source, 5);
    EXPECT_EQ(out[0], u'a');
    EXPECT_EQ(out[1], u'b');
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    // A count of 1 copies only 'z' and then terminates.
    CString16::CopyStringN(out, 4, u"zz", 1);
    EXPECT_EQ(std::u16string(out), u"z");
}

TEST(String16Test, CaseTableMapsExactlyTheEarlyLetters)
{
    int mapped = 0;
    // Counts every unit whose table entry differs from itself.
    for (unsigned u = 0; u < 65536; ++u)
        if (g_Unicode16UpCase[u] != u)
            ++mapped;
    EXPECT_EQ(mapped, 636);

    // Lowercase letters map up, including both sigmas and the circled, Roman numeral and fullwidth
    // forms; titlecase U+01C5, micro, dotless i, long s, U+0219, surrogates and U+10D0 stay as
    // they are.
    struct Row {
        CHAR16 from;
        CHAR16 to;
    } rows[] = {
        {u'a', u'A'},     {u'z', u'Z'},     {0x00FF, 0x0178}, {0x03C3, 0x03A3}, {0x03C2, 0x03A3}, {0x01C6, 0x01C4},
        {0x01C5, 0x01C5}, {0x00B5, 0x00B5}, {0x0131, 0x0131}, {0x017F, 0x017F}, {0x2170, 0x2160}, {0x24D0, 0x24B6},
        {0xFF41, 0xFF21}, {0x01DD, 0x018E}, {0x1F51, 0x1F59}, {0x1F52, 0x1F52}, {0x0219, 0x0219}, {0xD800, 0xD800},
        {0x10D0, 0x10D0}, {0x0451, 0x0401}, {0x00F7, 0x00F7}, {0x0561, 0x0531}, {0x1FE5, 0x1FEC}, {0x0292, 0x01B7},
    };
    for (const Row& r : rows)
        EXPECT_EQ(static_cast<unsigned>(CString16::Upcase(r.from)), static_cast<unsigned>(r.to))
            << std::hex << static_cast<unsigned>(r.from);

    CString16 s(u"\u0131\u017F\u00B5\u00FFabc");
    // The in-place form uses the same table, so only U+00FF and the ASCII letters change.
    s.Upcase();
    EXPECT_EQ(Text(s), u"\u0131\u017F\u00B5\u0178ABC");
}
