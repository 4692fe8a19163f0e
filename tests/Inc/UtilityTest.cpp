// Small utilities: Roman numerals, narrow search, text check, host facts, key input, dumps,
// and the library's allocation operators.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "LogCapture.h"
#include "MemoryOperators.h"
#include "String16.h"
#include "Utility.h"

// Each case checks the answer, which is the count of characters written without the terminator,
// and the text itself. The cases cover every subtractive pair and 3999, the largest value written.
// Zero and negative values answer 0 with an empty string.
TEST(UtilityTest, RomanNumerals)
{
    struct Case {
        int value;
        const char* numeral;
    } cases[] = {
        {1, "I"},
        {4, "IV"},
        {5, "V"},
        {9, "IX"},
        {14, "XIV"},
        {40, "XL"},
        {90, "XC"},
        {400, "CD"},
        {900, "CM"},
        {1994, "MCMXCIV"},
        {2024, "MMXXIV"},
        {3888, "MMMDCCCLXXXVIII"},
        {3999, "MMMCMXCIX"},
        {0, ""},
        {-5, ""},
    };
    for (const Case& c : cases) {
        char buffer[32];
        // Filling with 'x' makes a missing terminator show up as trailing x's, so EXPECT_STREQ
        // fails instead of passing on leftover zeros.
        memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(GetRomanNumber(c.value, sizeof(buffer), buffer), static_cast<int>(strlen(c.numeral)));
        EXPECT_STREQ(buffer, c.numeral) << c.value;
    }
}

TEST(UtilityTest, RomanNumeralIsCutToTheBuffer)
{
    char buffer[8];
    memset(buffer, 'x', sizeof(buffer));
    // With room for two bytes, only "MC" of "MCMXCIV" is written and answered, so both bytes hold
    // characters.
    EXPECT_EQ(GetRomanNumber(1994, 2, buffer), 2);
    EXPECT_EQ(std::string(buffer, 3), "MCx");  // no terminator when no room is left

    memset(buffer, 'x', sizeof(buffer));
    // "V" takes one byte, which leaves the second for the terminator. The third byte stays 'x',
    // because the terminator is written only when room remains after the characters.
    GetRomanNumber(5, 2, buffer);
    EXPECT_EQ(std::string(buffer, 3), std::string("V\0x", 3));
}

TEST(UtilityTest, RomanNumeralAbove3999IsReported)
{
    LogCapture log;
    log.Open();
    char buffer[16];
    memset(buffer, 'x', sizeof(buffer));
    // 4000 is past the numerals' range: the answer is 0, the buffer is emptied, and exactly one
    // assertion record is logged.
    EXPECT_EQ(GetRomanNumber(4000, sizeof(buffer), buffer), 0);
    EXPECT_STREQ(buffer, "");
    auto records = log.RecordsAfterOpening();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], u"ERROR   Assert fail @ Miscellaneous:474!\r\n");
}

// strstri answers a pointer into text at the first match, or null. "aaAB" against "aab" fails at
// offset 0 ('A' is not 'b') and matches at offset 1. An empty wanted string matches at 0. Bytes
// outside A-Z are compared exactly.
TEST(UtilityTest, CaseInsensitiveSearch)
{
    struct Case {
        const char* text;
        const char* wanted;
        int at;  // -1: not found
    } cases[] = {
        {"Hello World", "WORLD", 6}, {"abc", "", 0}, {"abc", "abcd", -1},
        {"aaAB", "aab", 1},          {"", "a", -1},  {"x\xC4y", "\xE4", -1},  // only A-Z fold
        {"MiXeD", "mixed", 0},
    };
    for (const Case& c : cases) {
        char* found = strstri(c.text, c.wanted);
        if (c.at < 0)
            EXPECT_EQ(found, nullptr) << c.text;
        else
            EXPECT_EQ(found, c.text + c.at) << c.text;
    }
}

// In these cases CheckText answers 1 for empty text and for printable ASCII with tab, CR and LF.
// It answers 0 for a byte above 0x7F, such as those of UTF-8 é, and for a control byte such as
// BEL.
TEST(UtilityTest, TextCheck)
{
    struct Case {
        const char* text;
        int answer;
    } cases[] = {
        {"", 1},
        {"plain text 123", 1},
        {"tabs\tand\r\nends", 1},
        {"`~!@#$%^&*()_+[]{};':\",./<>?\\|-=", 1},
        {"caf\xC3\xA9", 0},
        {"bell\x07", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckText(c.text), c.answer) << c.text;
}

TEST(UtilityTest, HostFacts)
{
    char expected[256] = {0};
    // The buffer is zeroed and gethostname gets one byte less, so the expected name stays
    // terminated even when cut.
    ASSERT_EQ(gethostname(expected, sizeof(expected) - 1), 0);
    char name[256];
    EXPECT_EQ(GetHostName(name, sizeof(name)), 1);
    EXPECT_STREQ(name, expected);
    char tiny[1] = {'x'};
    // A one-byte buffer holds only the terminator, which is written even so.
    GetHostName(tiny, 1);
    EXPECT_EQ(tiny[0], 0);  // always terminated
    EXPECT_EQ(GetHostName(nullptr, 10), 0);

    CString16 info;
    // GetOSInformation answers 0 with text in info. m_pData is guarded against null before the
    // text is read, and the text must end in a newline with exactly two commas.
    EXPECT_EQ(GetOSInformation(info), 0u);
    std::u16string text(info.m_pData ? info.m_pData : u"");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), u'\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), u','), 2);
}

TEST(UtilityTest, KeyInputWithoutTerminatorAnswersMinusOne)
{
    // Standard input that is not a terminal cannot be put in raw mode.
    int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    // Standard input is saved with dup and replaced by /dev/null, so _getch cannot switch it to
    // raw mode and answers -1.
    int quiet = open("/dev/null", O_RDONLY);
    ASSERT_GE(quiet, 0);
    dup2(quiet, STDIN_FILENO);
    close(quiet);
    int key = _getch();
    // Standard input is restored right after the call and before any check, so later tests read
    // the real input.
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_EQ(key, -1);
}

TEST(UtilityTest, SleepWaitsAtLeastTheTime)
{
    auto begin = std::chrono::steady_clock::now();
    Sleep(30);
    // Only a lower bound is checked, because scheduling can add delay beyond the 30 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(30));
}

// ShowData prints a newline, then one line per 16 bytes: "+ ", a four-digit hex offset, two
// spaces, and each byte in uppercase hex followed by a space. A partial last line gets an extra
// newline, as with 3 or 17 bytes. A full one does not.
TEST(UtilityTest, HexDumpLines)
{
    struct Case {
        int count;
        std::string printed;
    } cases[] = {
        {0, "\n"},
        {3, "\n+ 0000  00 01 02 \n\n"},
        {16, "\n+ 0000  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n"},
        {17, "\n+ 0000  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n+ 0010  10 \n\n"},
    };
    unsigned char bytes[32];
    for (int i = 0; i < 32; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        ShowData(bytes, c.count);
        // The flush moves buffered output into the capture before it is read.
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.count;
    }
}

TEST(MemoryOperatorsTest, FailedAllocationGivesNullNotException)
{
    // Without the replaced operators, a huge request would throw std::bad_alloc, so the test is
    // skipped.
    if (!MemoryOperatorsReplaced())
        GTEST_SKIP() << "the sanitizer runtime owns operator new in this build";
    void* p = nullptr;
    // SIZE_MAX / 2 cannot be satisfied, so the replaced operators answer null instead of throwing.
    EXPECT_NO_THROW(p = ::operator new(SIZE_MAX / 2));
    EXPECT_EQ(p, nullptr);
    EXPECT_NO_THROW(p = ::operator new[](SIZE_MAX / 2));
    EXPECT_EQ(p, nullptr);
    // A zero-byte request is still a block of its own.
    void* a = ::operator new(0);
    void* b = ::operator new(0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    ::operator delete(a);
    ::operator delete(b);
}

TEST(MemoryOperatorsTest, TracingFormsPrintAndPlainDeleteReleases)
{
    testing::internal::CaptureStdout();
    // The placement forms take a name and a number that appear in the printed trace. Four ints of
    // four bytes are 16 bytes, printed as "10H".
    int* values = new ("Sample", 12) int[4];
    char* one = new ("Sample", 13) char;
    __DeleteLog(one, "Sample", 14);
    // Output is captured before the blocks are written or released. Plain delete and delete[]
    // release them afterwards.
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(values, nullptr);
    values[3] = 7;
    delete[] values;
    delete one;
    EXPECT_NE(printed.find("Allocate 10H bytes @"), std::string::npos) << printed;
    EXPECT_NE(printed.find(" @Sample : 12.\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Free buffer "), std::string::npos) << printed;
    EXPECT_NE(printed.find(" @Sample : 14.\n"), std::string::npos) << printed;
}
