// The log's file format (UTF-16LE, no BOM, exact record bytes) and its safety under many threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "LogCapture.h"
#include "String16.h"

namespace {

// Non-ASCII units become '?', so the regex and find below work on plain bytes.
std::string Narrow(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// Builds the exact bytes expected on disk, low byte first: u"I" becomes 0x49, 0x00.
std::vector<unsigned char> Utf16Le(const std::u16string& s)
{
    std::vector<unsigned char> out;
    for (char16_t c : s) {
        out.push_back(static_cast<unsigned char>(c & 0xFF));
        out.push_back(static_cast<unsigned char>(c >> 8));
    }
    return out;
}

}  // namespace

TEST(LogTest, OpeningRecordsAreUtf16LeWithoutBomAndPrivate)
{
    LogCapture log;
    log.Open(u"Orbisk Remote");
    std::vector<unsigned char> bytes = log.Bytes();
    // A first byte 'I' followed by 0 means the file starts with the INFO tag in little-endian
    // order, with no byte order mark in front.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 'I');
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes.size() % 2, 0u);

    std::vector<std::u16string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The build stamp has the "Mmm dd yyyy" form with a space-padded day, hence [ 123]; the run
    // stamp is year-month-day with a space-padded year.
    std::regex start("INFO    Instance 64bit built @ [A-Z][a-z]{2} [ 123][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}, "
                     "run @ [ 0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\r\n");
    EXPECT_TRUE(std::regex_match(Narrow(lines[0]), start)) << Narrow(lines[0]);
    // The run stamp must carry the current local year, taken here from the local clock.
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char szYear[16];
    snprintf(szYear, sizeof(szYear), "%4d-", local.tm_year + 1900);
    EXPECT_NE(Narrow(lines[0]).find(std::string("run @ ") + szYear), std::string::npos);
    EXPECT_EQ(lines[1], u"INFO    Orbisk Remote\r\n");

    struct stat st;
    ASSERT_EQ(stat(log.Path().c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits, and only owner read and write may remain.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogTest, RecordIsTagIndentAndTextByteExact)
{
    LogCapture log;
    log.Open();
    size_t before = log.Bytes().size();
    CString16 text(u"abc\r\n");
    LogWrite(u"INFO    ", 2, &text);
    std::vector<unsigned char> bytes = log.Bytes();
    // 8 units of tag, 2 units of indent and 5 units of text make 15 units, or 30 bytes.
    ASSERT_EQ(bytes.size(), before + 30);
    std::vector<unsigned char> tail(bytes.begin() + static_cast<long>(before), bytes.end());
    EXPECT_EQ(tail, Utf16Le(u"INFO      abc\r\n"));
}

TEST(LogTest, RecordForms)
{
    LogCapture log;
    log.Open();
    CString16 abc(u"abc\r\n");
    CString16 noEnd(u"run on ");
    LogWrite(u"INFO    ", 4, &abc);
    LogWrite(u"ERROR   ", 2, &abc);  // smaller indent after a larger one: the pad is reused
    LogWrite(u"INFO    ", 0, &abc);
    LogWrite("ERROR   ", 1, &abc);  // narrow tag
    // A number is written as one space and a right-aligned field of five, then " | ", the source,
    // and as many spaces as the last count: 12 with count 3 gives "    12 | Src   ".
    LogWrite(u"INFO    ", 12, u"Src", 3, &abc);
    // 123456 is wider than five digits and pushes the bar one place right.
    LogWrite("INFO    ", 123456, "Narrow", 0, &abc);
    // Narrow and wide names give the same ERROR records.
    LogAssert("Lock", 150);
    LogUnhandled("FileDevice", 53);
    LogAssert(u"BitService", 7);
    LogUnhandled(u"Common", 28);
    LogWrite(u"INFO    ", 0, &noEnd);  // no line end: runs on into the next record
    LogAssert("../../Inc/Interface/ObjectService", 23);

    std::vector<std::u16string> expected = {
        u"INFO        abc\r\n",
        u"ERROR     abc\r\n",
        u"INFO    abc\r\n",
        u"ERROR    abc\r\n",
        u"INFO        12 | Src   abc\r\n",
        u"INFO     123456 | Narrowabc\r\n",
        u"ERROR   Assert fail @ Lock:150!\r\n",
        u"ERROR   Arrived to unhandled section @ FileDevice:53!\r\n",
        u"ERROR   Assert fail @ BitService:7!\r\n",
        u"ERROR   Arrived to unhandled section @ Common:28!\r\n",
        u"INFO    run on ERROR   Assert fail @ ../../Inc/Interface/ObjectService:23!\r\n",
    };
    EXPECT_EQ(log.RecordsAfterOpening(), expected);
}

TEST(LogTest, TextCutInPlaceIsLoggedUpToTheCut)
{
    LogCapture log;
    log.Open();
    CString16 text(u"abc\r\nxyz\r\n");
    text[5] = 0;  // cut after the first line; the stored length still counts the rest
    // The stored length still counts 10 units, yet both records end at the 0 unit, so the log
    // reads the text only up to its terminator.
    LogWrite(u"INFO    ", 1, &text);
    LogWrite(u"INFO    ", 2, u"Src", 0, &text);
    std::vector<std::u16string> expected = {
        u"INFO     abc\r\n",
        u"INFO         2 | Srcabc\r\n",
    };
    EXPECT_EQ(log.RecordsAfterOpening(), expected);
}

TEST(LogTest, NonAsciiNameIsOpenedAsUtf8)
{
    LogCapture log;
    // The name is built inside the capture directory, so the destructor's rmdir still works once
    // this file is unlinked below.
    std::u16string name = LogCapture::Wide(log.Dir()) + u"/journal-\u00e9\u4e2d";
    LogInitialize(name.c_str(), u"Wide");
    LogClose();
    // The log appends ".log" and opens the name as UTF-8: U+00E9 becomes C3 A9 and U+4E2D becomes
    // E4 B8 AD.
    std::string path = log.Dir() + "/journal-\xc3\xa9\xe4\xb8\xad.log";
    std::u16string text = LogCapture::Decode(LogCapture::ReadBytes(path));
    // Removed here because the destructor only removes Path and debug.log.
    unlink(path.c_str());
    EXPECT_NE(text.find(u"INFO    Wide\r\n"), std::u16string::npos);
}

TEST(LogTest, ReopeningAppendsAndNeverWritesBom)
{
    LogCapture log;
    log.Open(u"First");
    CString16 text(u"kept\r\n");
    LogWrite(u"INFO    ", 0, &text);
    log.Open(u"Second");
    std::vector<std::u16string> lines = log.Lines();
    // Two opening records for each opening plus one written record make five; lines[3] carries
    // stamps and is not compared.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], u"INFO    First\r\n");
    EXPECT_EQ(lines[2], u"INFO    kept\r\n");
    EXPECT_EQ(lines[4], u"INFO    Second\r\n");
    // No U+FEFF appears anywhere, including in front of the second opening.
    EXPECT_EQ(log.Text().find(u'\xFEFF'), std::u16string::npos);
}

TEST(LogTest, NullNameWritesDebugLogInCurrentDirectory)
{
    LogCapture log;
    char szOld[4096];
    ASSERT_NE(getcwd(szOld, sizeof(szOld)), nullptr);
    // A null name writes debug.log to the current directory, so the test moves into the capture
    // directory and moves back before reading the file.
    ASSERT_EQ(chdir(log.Dir().c_str()), 0);
    LogInitialize(static_cast<const CHAR16*>(nullptr), u"Untitled");
    LogClose();
    ASSERT_EQ(chdir(szOld), 0);
    std::u16string text = LogCapture::Decode(LogCapture::ReadBytes(log.Dir() + "/debug.log"));
    EXPECT_NE(text.find(u"INFO    Untitled\r\n"), std::u16string::npos);
}

TEST(LogTest, DumpTakesTitleLiterallyAndWritesSixteenBytesALine)
{
    LogCapture log;
    log.Open();
    unsigned char data[20];
    // Byte 3 is 0xAB so that the dump's hex letters are checked as uppercase.
    for (int i = 0; i < 20; ++i)
        data[i] = static_cast<unsigned char>(i == 3 ? 0xAB : i);
    // The %% and %s are written as they stand, so the title is not used as a format; the 20 bytes
    // fill one row of 16 at offset 0000 and a row of 4 at 0010.
    LogDump(u"GPT Header 100%% %s\r\n", data, 20);
    // Zero bytes give the title record and no rows.
    LogDump(u"Empty\r\n", data, 0);
    std::vector<std::u16string> expected = {
        u"INFO    GPT Header 100%% %s\r\n",
        u"INFO      0000 00 01 02 AB 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\r\n",
        u"INFO      0010 10 11 12 13\r\n",
        u"INFO    Empty\r\n",
    };
    EXPECT_EQ(log.RecordsAfterOpening(), expected);
}

TEST(LogTest, NothingHappensWithoutAnOpenLog)
{
    LogCapture log;
    // Nothing opened the log here, and LogClose leaves none open, so every call below must write
    // nothing and create no file.
    LogClose();
    CString16 text(u"lost\r\n");
    unsigned char data[4] = {1, 2, 3, 4};
    LogWrite(u"INFO    ", 3, &text);
    LogWrite(u"INFO    ", 1, u"Src", 3, &text);
    LogDump(u"Title\r\n", data, 4);
    LogAssert("Lock", 1);
    struct stat st;
    EXPECT_NE(stat(log.Path().c_str(), &st), 0);
}

// Only wholeness is checked: the order of records between threads is not fixed, so both lists are
// sorted before they are compared.
TEST(LogRace, RecordsFromSixteenThreadsStayWhole)
{
    LogCapture log;
    log.Open();
    constexpr int kThreads = 16;
    constexpr int kRecords = 300;
    std::vector<std::u16string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kRecords; ++i) {
            // Indents of 0 to 8 and bodies of 0 to 60 'x' give records of many sizes, each made
            // unique by its thread and index.
            int indent = (t + i) % 9;
            std::u16string rec = (i % 2) ? u"ERROR   " : u"INFO    ";
            rec += std::u16string(static_cast<size_t>(indent), u' ');
            std::string body =
                "T" + std::to_string(t) + "-" + std::to_string(i) + " " + std::string(static_cast<size_t>(i % 61), 'x');
            rec += std::u16string(body.begin(), body.end());
            rec += u"\u4E2D\r\n";  // one unit with a high byte, so byte order is checked too
            expected.push_back(rec);
        }
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t]() {
            for (int i = 0; i < kRecords; ++i) {
                int indent = (t + i) % 9;
                std::string body = "T" + std::to_string(t) + "-" + std::to_string(i) + " " +
                                   std::string(static_cast<size_t>(i % 61), 'x');
                std::u16string text(body.begin(), body.end());
                text += u"\u4E2D\r\n";
                CString16 s(text.c_str());
                LogWrite((i % 2) ? u"ERROR   " : u"INFO    ", indent, &s);
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    std::vector<std::u16string> got = log.RecordsAfterOpening();
    ASSERT_EQ(got.size(), expected.size());
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}
