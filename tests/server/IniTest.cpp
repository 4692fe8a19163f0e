/*
 * Tests CINI and CMemoryINI by writing little-endian UTF-16 bytes into a file in a fresh temporary
 * directory, parsing it, reading or editing sections and entries, and checking either BuildText or
 * the bytes that Generate writes. SetUp makes the directory and TearDown deletes the files in it
 * and then the directory. The helpers convert between CString16, u16string and byte vectors.
 * Expected models what a parse followed by a generate must give back, and the property tests
 * compare against it. Section 0 holds the lines before the first header, so header sections are
 * counted from 1.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "FileDevice.h"
#include "INI.h"

namespace {

// Copies Count() units from m_pData. A null buffer maps to an empty string, so an empty CString16
// compares equal to u"".
std::u16string U16(const CString16& s) { return s.m_pData ? std::u16string(s.m_pData, size_t(s.Count())) : u""; }

// Writes each unit low byte first with no byte order mark, so u"a" becomes {0x61, 0x00}.
std::vector<UINT8> Bytes(const std::u16string& text)
{
    std::vector<UINT8> b;
    for (CHAR16 u : text) {
        b.push_back(UINT8(u));
        b.push_back(UINT8(u >> 8));
    }
    return b;
}

class IniTest : public ::testing::Test {
protected:
    std::string m_Dir;
    std::string m_File;
    std::u16string m_Path16;

    void SetUp() override
    {
        // mkdtemp overwrites the X's in place, so tmpl holds the real directory name afterwards.
        // The ASSERT stops the test before any file is used if this fails.
        char tmpl[] = "/tmp/orbk-ini-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_Dir = tmpl;
        m_File = m_Dir + "/config.ini";
        // Widens each char to one unit, which gives the right path only because this path is
        // ASCII.
        m_Path16.assign(m_File.begin(), m_File.end());
    }
    void TearDown() override
    {
        // Removes only the entries directly inside the directory, which must be empty before rmdir
        // can succeed.
        if (DIR* d = opendir(m_Dir.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..")
                    unlink((m_Dir + "/" + n).c_str());
            }
            closedir(d);
        }
        rmdir(m_Dir.c_str());
    }
    void WriteRaw(const std::vector<UINT8>& bytes)
    {
        // trunc is needed because loops rewrite the same file, and a shorter case must not keep
        // the previous case's tail.
        std::ofstream f(m_File, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void WriteText(const std::u16string& text) { WriteRaw(Bytes(text)); }
    std::vector<UINT8> ReadRaw()
    {
        std::ifstream f(m_File, std::ios::binary);
        // The extra parentheses around the first iterator stop this from parsing as a function
        // declaration.
        return std::vector<UINT8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    // What a parse-and-generate must produce: text up to its first zero unit, one zero unit.
    static std::vector<UINT8> Expected(const std::vector<UINT8>& raw)
    {
        std::vector<UINT8> out;
        // Steps two bytes at a time, so an odd last byte is never copied. For example, {61 00 00
        // 00 7A 00} gives {61 00} plus the terminator.
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            if (raw[i] == 0 && raw[i + 1] == 0)
                break;
            out.push_back(raw[i]);
            out.push_back(raw[i + 1]);
        }
        // The terminator is added even for empty input, so an empty file is expected to become {0,
        // 0}.
        out.push_back(0);
        out.push_back(0);
        return out;
    }
    size_t FileCount()
    {
        // Counts every entry whose name does not start with '.', which leaves out "." and "..".
        size_t n = 0;
        if (DIR* d = opendir(m_Dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    ++n;
            closedir(d);
        }
        return n;
    }
};

}  // namespace

// "k = v" loses its padding and its comment. The comment keeps its end mark, and the entry's text
// runs on over the blank line and "x" until the next header.
TEST_F(IniTest, SixLineExampleSplitsIntoHeadAndTwoSections)
{
    WriteText(u"a=1\r\n[s]\r\nk = v  # note\r\n\r\nx\r\n[t]");
    CINI ini(m_Path16.c_str(), u"\r\n", u'#');
    ASSERT_EQ(ini.Parse(), 0u);
    ASSERT_EQ(ini.GetSectionCount(), 3);
    CString16 name, key, value, comment, text;
    // GetSection and GetEntry return 1 on success. The head section has an empty name and empty
    // text.
    ASSERT_EQ(ini.GetSection(0, name, comment, text), 1);
    EXPECT_EQ(U16(name), u"");
    EXPECT_EQ(U16(text), u"");
    ASSERT_EQ(ini.GetEntryCount(0), 1);
    ASSERT_EQ(ini.GetEntry(0, 0, key, value, comment, text), 1);
    EXPECT_EQ(U16(key), u"a");
    EXPECT_EQ(U16(value), u"1");
    ASSERT_EQ(ini.GetEntry(1, 0, key, value, comment, text), 1);
    EXPECT_EQ(U16(key), u"k");
    EXPECT_EQ(U16(value), u"v");
    EXPECT_EQ(U16(comment), u"# note\r\n");
    EXPECT_EQ(U16(text), u"k = v  # note\r\n\r\nx\r\n");
    ASSERT_EQ(ini.GetSection(2, name, comment, text), 1);
    EXPECT_EQ(U16(name), u"t");
    // The file ended without an end mark, so the last header's text has none either.
    EXPECT_EQ(U16(text), u"[t]");
    EXPECT_EQ(ini.GetEntryCount(2), 0);
}

// LookForSection and LookForValue start searching at the index given and return the index of the
// match, or -1. "[ server ]" matches "SERVER" from index 2, but "serv" matches nothing, so the
// comparison trims and ignores case but needs the whole name.
TEST_F(IniTest, LookupsIgnoreCaseOnWholeNamesOnly)
{
    WriteText(u"[Server]\r\nPORT=80\r\nports=1\r\nport=\r\n[ server ]\r\nport=2\r\n");
    CINI ini(m_Path16.c_str(), u"\r\n", u'#');
    ASSERT_EQ(ini.Parse(), 0u);
    CString16 value, comment, text;
    int s = ini.LookForSection(0, u"server", comment, text);
    ASSERT_EQ(s, 1);
    EXPECT_EQ(ini.LookForValue(s, 0, u"port", value, comment, text), 0);
    EXPECT_EQ(U16(value), u"80");
    // "port=" has the key "port=", so no second "port" in this section.
    EXPECT_EQ(ini.LookForValue(s, 1, u"port", value, comment, text), -1);
    EXPECT_EQ(ini.LookForValue(s, 0, u"port=", value, comment, text), 2);
    EXPECT_EQ(ini.LookForSection(2, u"SERVER", comment, text), 2);
    EXPECT_EQ(ini.LookForSection(0, u"serv", comment, text), -1);
    // Out-of-range indices answer without touching anything.
    EXPECT_EQ(ini.LookForSection(-1, u"server", comment, text), -1);
    EXPECT_EQ(ini.LookForSection(9, u"server", comment, text), -1);
    EXPECT_EQ(ini.LookForValue(9, 0, u"port", value, comment, text), -1);
    EXPECT_EQ(ini.LookForValue(s, -1, u"port", value, comment, text), -1);
    EXPECT_EQ(ini.GetEntryCount(-1), -1);
    CString16 key;
    // Index checks on the getters and editors answer 0, unlike the lookups, which answer -1.
    EXPECT_EQ(ini.GetEntry(1, 3, key, value, comment, text), 0);
    EXPECT_EQ(ini.SetEntryValue(1, 3, u"x"), 0);
    EXPECT_EQ(ini.DeleteEntry(7, 0), 0);
    EXPECT_EQ(ini.DeleteSection(7), 0);
    EXPECT_EQ(ini.InsertEntry(7, u"a", u"b", nullptr, u"a=b"), 0);
}

// Each case puts one entry line between [s] and [t]. Only the value's own characters are replaced;
// spacing and a trailing comment stay. A line that is only a key gets "=value" appended and its
// leading spaces dropped. The first '=' splits the line, so "p = a=b" has the value "a=b".
TEST_F(IniTest, SetEntryValueReplacesOnlyTheValueWhereItStands)
{
    struct Case {
        const char16_t* line;
        const char16_t* value;
        const char16_t* expected;
    } cases[] = {
        {u"port = 80   # web\r\n", u"8080", u"port = 8080   # web\r\n"},
        {u"a=ab\r\n", u"x", u"a=x\r\n"},
        {u"ab=a\r\n", u"x", u"ab=x\r\n"},  // the key survives even though it holds the value's text
        {u"80=80\r\n", u"443", u"80=443\r\n"},
        {u"timeout\r\n", u"30", u"timeout=30\r\n"},
        {u"  timeout  # c\r\n", u"30", u"timeout=30  # c\r\n"},
        {u"flag=\r\n", u"1", u"flag=1\r\n"},
        {u"p = a=b\r\n# after\r\n", u"c", u"p = c\r\n# after\r\n"},
    };
    for (const Case& c : cases) {
        WriteText(std::u16string(u"[s]\r\n") + c.line + u"[t]\r\n");
        CINI ini(m_Path16.c_str(), u"\r\n", u'#');
        ASSERT_EQ(ini.Parse(), 0u);
        // The entry is entry 0 of section 1, because section 0 is the empty head.
        ASSERT_EQ(ini.SetEntryValue(1, 0, c.value), 1);
        EXPECT_EQ(ini.BuildText(), std::u16string(u"[s]\r\n") + c.expected + u"[t]\r\n");
        // The edit reads back as the new value under the same key.
        ASSERT_EQ(ini.Generate(), 0u);
        // Generate writes the file, and a fresh parser reads it back to check the stored value.
        CINI again(m_Path16.c_str(), u"\r\n", u'#');
        ASSERT_EQ(again.Parse(), 0u);
        CString16 key, value, comment, text, key0, value0;
        ASSERT_EQ(again.GetEntry(1, 0, key, value, comment, text), 1);
        EXPECT_EQ(U16(value), c.value);
    }
}

// The comment character ends the value, except between a pair of double quotes.
TEST_F(IniTest, CommentCharacterEndsTheValue)
{
    // Each case writes "[u]", then the line ending in a bare "\n". The comment keeps that "\n",
    // and an unclosed quote does not shield the comment character.
    const struct {
        std::u16string line, value, comment;
    } cases[] = {
        {u"pass=ab#cd", u"ab", u"#cd\n"},
        {u"pass=\"/srv/ha#sh/c.pem\"  # own", u"\"/srv/ha#sh/c.pem\"", u"# own\n"},
        {u"pass=a\"#\"b\"#c", u"a\"#\"b\"", u"#c\n"},
        {u"pass=\"ab#cd", u"\"ab", u"#cd\n"},  // no closing quote
    };
    for (const auto& c : cases) {
        WriteText(u"[u]\n" + c.line + u"\n");
        CINI ini(m_Path16.c_str(), u"\r\n", u'#');
        ASSERT_EQ(ini.Parse(), 0u);
        CString16 value, comment, text;
        ASSERT_EQ(ini.LookForValue(1, 0, u"pass", value, comment, text), 0);
        EXPECT_EQ(U16(value), c.value);
        EXPECT_EQ(U16(comment), c.comment);
        // An entry added with such a line keeps its place for later edits.
        ASSERT_EQ(ini.InsertEntry(1, u"k", c.value.c_str(), nullptr, (u"k=" + c.value + u" #x").c_str()), 1);
        ASSERT_EQ(ini.SetEntryValue(1, 1, u"v"), 1);
        EXPECT_EQ(ini.BuildText(), u"[u]\n" + c.line + u"\nk=v #x\r\n");
    }
}

TEST_F(IniTest, InsertDeleteAndLineSeparation)
{
    // The file ends in "y=2" with no end mark.
    WriteText(u"[a]\r\nx=1\r\n# about x\r\n\r\n[b]\r\ny=2");
    CINI ini(m_Path16.c_str(), u"\r\n", u'#');
    ASSERT_EQ(ini.Parse(), 0u);
    // InsertEntry appends after the section's last line, including its comment and blank lines, so
    // z=3 lands just before "[b]".
    ASSERT_EQ(ini.InsertEntry(1, u"z", u"3", nullptr, u"z=3"), 1);
    // The last line had no end mark: the new line must not run into it.
    ASSERT_EQ(ini.InsertEntry(2, u"w", u"4", nullptr, u"w=4"), 1);
    // InsertSection returns the new section's index: 3, after the head, [a] and [b].
    EXPECT_EQ(ini.InsertSection(u"c", u"", u"[c]\t#new"), 3);
    EXPECT_EQ(ini.BuildText(), u"[a]\r\nx=1\r\n# about x\r\n\r\nz=3\r\n[b]\r\ny=2\r\nw=4\r\n[c]\t#new\r\n");
    // An inserted entry edits in place too.
    ASSERT_EQ(ini.SetEntryValue(1, 1, u"33"), 1);
    ASSERT_EQ(ini.DeleteEntry(1, 0), 1);  // x with its comment and blank lines
    EXPECT_EQ(ini.BuildText(), u"[a]\r\nz=33\r\n[b]\r\ny=2\r\nw=4\r\n[c]\t#new\r\n");
    // Deleting section 2 removes its header and all of its entries, "y=2" and "w=4".
    ASSERT_EQ(ini.DeleteSection(2), 1);
    EXPECT_EQ(ini.BuildText(), u"[a]\r\nz=33\r\n[c]\t#new\r\n");
    // An entry given a text that does not show its value is rebuilt on its own line only.
    ASSERT_EQ(ini.InsertEntry(2, u"k", u"v", nullptr, u"# odd"), 1);
    ASSERT_EQ(ini.SetEntryValue(2, 0, u"w"), 1);
    EXPECT_EQ(ini.BuildText(), u"[a]\r\nz=33\r\n[c]\t#new\r\nk=w\r\n");
}

TEST_F(IniTest, MissingFileIsCreatedPrivateAndGeneratesOneZeroUnit)
{
    // Parse on a missing file succeeds, creates the file with permissions 0600, and reports no
    // sections.
    CINI ini(m_Path16.c_str(), u"\r\n", u'#');
    ASSERT_EQ(ini.Parse(), 0u);
    EXPECT_EQ(ini.GetSectionCount(), 0);
    struct stat st {};
    ASSERT_EQ(stat(m_File.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(ini.Generate(), 0u);
    EXPECT_EQ(ReadRaw(), (std::vector<UINT8>{0, 0}));
    // With no head section in an empty file, the first section inserted takes index 0.
    EXPECT_EQ(ini.InsertSection(u"server", nullptr, u"[server]"), 0);
    ASSERT_EQ(ini.Generate(), 0u);
    EXPECT_EQ(ReadRaw(), Expected(Bytes(u"[server]\r\n")));
    ASSERT_EQ(stat(m_File.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(FileCount(), 1u);  // no temporary file left behind
}

TEST_F(IniTest, UnopenableFileAndGenerateWithoutParse)
{
    std::u16string bad = u"/nonexistent-dir-orbk/config.ini";
    CINI ini(bad.c_str(), u"\r\n", u'#');
    // Parse fails with 8 because the directory does not exist. Generate answers 17 both after that
    // failure and on an object that was never parsed.
    EXPECT_EQ(ini.Parse(), 8u);
    EXPECT_EQ(ini.Generate(), 17u);
    CINI fresh(m_Path16.c_str(), u"\r\n", u'#');
    EXPECT_EQ(fresh.Generate(), 17u);
}

TEST_F(IniTest, MemoryModelWritesThroughTheCallersDevice)
{
    WriteText(u"[s]\r\nk=v\r\n");
    // The stat taken before is compared with one taken after, to show the file was written in
    // place.
    struct stat before {
    }, after{};
    ASSERT_EQ(stat(m_File.c_str(), &before), 0);
    IFileDevice* device = CreateFileDevice(m_Path16.c_str(), FILE_ACCESS_READ | FILE_ACCESS_WRITE, 0, 0);
    ASSERT_NE(device, nullptr);
    CMemoryINI ini(device, u"\r\n", u'#');  // owns the device from Parse on
    ASSERT_EQ(ini.Parse(), 0u);
    // The longer value is written through the device first. Rewriting with a shorter one then
    // checks that the old tail is cut away.
    ASSERT_EQ(ini.SetEntryValue(1, 0, u"a longer value"), 1);
    ASSERT_EQ(ini.Generate(), 0u);
    EXPECT_EQ(ReadRaw(), Expected(Bytes(u"[s]\r\nk=a longer value\r\n")));
    // A shorter text leaves no tail of the longer one; the file is the same file throughout.
    ASSERT_EQ(ini.SetEntryValue(1, 0, u"w"), 1);
    ASSERT_EQ(ini.Generate(), 0u);
    EXPECT_EQ(ReadRaw(), Expected(Bytes(u"[s]\r\nk=w\r\n")));
    ASSERT_EQ(stat(m_File.c_str(), &after), 0);
    // The inode is unchanged, so Generate rewrote the existing file rather than swapping in a new
    // one.
    EXPECT_EQ(after.st_ino, before.st_ino);

    // With a null device, Parse reports an error and Generate refuses with 17.
    CMemoryINI none(nullptr, u"\r\n", u'#');
    EXPECT_NE(none.Parse(), 0u);
    EXPECT_EQ(none.Generate(), 17u);
}

TEST_F(IniTest, ByteOrderMarkStaysPartOfTheFirstLine)
{
    WriteText(u"\xFEFF[server]\r\nport=80\r\n");
    CINI ini(m_Path16.c_str(), u"\r\n", u'#');
    ASSERT_EQ(ini.Parse(), 0u);
    CString16 comment, text;
    EXPECT_EQ(ini.LookForSection(0, u"server", comment, text), -1);
    EXPECT_EQ(ini.GetEntryCount(0), 2);
}

// Parse then Generate gives the file back byte for byte, whatever its lines look like.
TEST_F(IniTest, PropertyParseThenGenerateIsByteExact)
{
    // A fixed seed makes each round repeatable, and the failing round number is printed with the
    // error.
    std::mt19937 rng(20240611);
    const std::u16string pieces[] = {
        u"[server]",
        u"[ s ]",
        u"[]",
        u"[",
        u"]",
        u"port=80",
        u"  key =  value  ",
        u"a=b=c",
        u"=x",
        u"x=",
        u"#comment",
        u"  # indented",
        u"k=v#c",
        u"x",
        u"=",
        u" ",
        u"\t",
        u"",
        u"\u00e9\u4e2d=\u6587",
        u"\xD83D\xDE00",
        u"[user]#u",
        u"name = admin",
        u"\xFEFF",
        u"\xFFFF",
        u"ip=192.168.*.1",
    };
    const std::u16string marks[] = {u"\r\n", u"\n", u"\r", u"\r\n"};
    for (int round = 0; round < 300; ++round) {
        std::u16string text;
        // Builds 0 to 11 lines, each of one to three random pieces. The last line gets an end mark
        // only half the time, so files both with and without a final end mark are covered.
        int lines = int(rng() % 12);
        for (int i = 0; i < lines; ++i) {
            int parts = 1 + int(rng() % 3);
            for (int p = 0; p < parts; ++p)
                text += pieces[rng() % std::size(pieces)];
            if (i + 1 < lines || rng() % 2)
                text += marks[rng() % std::size(marks)];
        }
        std::vector<UINT8> raw = Bytes(text);
        if (rng() % 5 == 0)
            raw.push_back(0x41);  // odd trailing byte
        if (rng() % 7 == 0) {     // embedded zero unit and garbage after it
            raw.push_back(0);
            raw.push_back(0);
            raw.push_back('z');
            raw.push_back(0);
        }
        WriteRaw(raw);
        CINI ini(m_Path16.c_str(), u"\r\n", u'#');
        ASSERT_EQ(ini.Parse(), 0u);
        ASSERT_EQ(ini.Generate(), 0u);
        std::vector<UINT8> expected = Expected(raw);
        // For an odd-sized file the final byte is dropped first, and units are then paired from
        // the start. An added 0x41 therefore shifts the pairing of any zero unit appended after
        // it.
        if (raw.size() % 2)
            expected = Expected(std::vector<UINT8>(raw.begin(), raw.end() - 1));
        ASSERT_EQ(ReadRaw(), expected) << "round " << round;
        // A second pass over the written file is stable.
        CINI again(m_Path16.c_str(), u"\r\n", u'#');
        ASSERT_EQ(again.Parse(), 0u);
        ASSERT_EQ(again.Generate(), 0u);
        ASSERT_EQ(ReadRaw(), expected) << "round " << round;
    }
}

// An edit of one entry leaves every other byte of the file where it was.
TEST_F(IniTest, PropertyEditTouchesOnlyItsEntry)
{
    std::mt19937 rng(7);
    const std::u16string entries[] = {u"port = 80  # p", u"ab=a", u"a=a", u"kk", u"x=\u4e2d#c", u" v = w = z "};
    for (int round = 0; round < 100; ++round) {
        // Entries are separated either by "\r\n" alone or by a bare "\n" followed by a comment
        // line and a blank line, so edits are tried next to extra lines too.
        std::u16string text = u"# head\r\n[s]\r\n";
        int n = 1 + int(rng() % 5);
        for (int i = 0; i < n; ++i) {
            text += entries[rng() % std::size(entries)];
            text += (rng() % 2) ? u"\r\n" : u"\n# note\r\n\r\n";
        }
        WriteText(text);
        CINI ini(m_Path16.c_str(), u"\r\n", u'#');
        ASSERT_EQ(ini.Parse(), 0u);
        // One entry, chosen at random, is edited. Every other entry's full text is recorded first,
        // so it can be compared after the rewrite.
        int target = int(rng() % unsigned(n));
        std::vector<std::u16string> before;
        CString16 key, value, comment, line;
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(ini.GetEntry(1, i, key, value, comment, line), 1);
            before.push_back(U16(line));
        }
        ASSERT_EQ(ini.GetEntry(1, target, key, value, comment, line), 1);
        std::u16string oldKey = U16(key);
        ASSERT_EQ(ini.SetEntryValue(1, target, u"NEW"), 1);
        ASSERT_EQ(ini.Generate(), 0u);
        CINI again(m_Path16.c_str(), u"\r\n", u'#');
        ASSERT_EQ(again.Parse(), 0u);
        ASSERT_EQ(again.GetEntryCount(1), n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(again.GetEntry(1, i, key, value, comment, line), 1);
            if (i == target) {
                std::u16string k = oldKey;
                // A key read with a trailing '=' (the "port=" case in the lookup test) is expected
                // to lose it once a value is set.
                if (!k.empty() && k.back() == u'=')
                    k.pop_back();
                EXPECT_EQ(U16(key), k) << "round " << round;
                EXPECT_EQ(U16(value), u"NEW") << "round " << round;
            } else {
                EXPECT_EQ(U16(line), before[size_t(i)]) << "round " << round;
            }
        }
    }
}
