// Listing host directories in batches (_11's handler) and the kind of a host path (_19's).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "FileSystemManager/FileSystemManager.h"
#include "HostFS/HostFS.h"
#include "ObjectService.h"
#include "Service/ServiceFrame.h"
#include "../HostFS/HostTempTree.h"

using namespace FileSystem;

namespace {

// Each test gets a fresh manager from GetFileSystemManager, and the service object tree is emptied
// both before Initialize and after Release, so handle counts a test reads come from its own
// listings.
class PathServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceDeleteObjectTree();
        m_pManager = GetFileSystemManager();
        // A manager that fails to initialize stops the test here, before any request reaches
        // EnumPath.
        ASSERT_EQ(m_pManager->Initialize(), 0u);
    }
    void TearDown() override
    {
        m_pManager->Release();
        ServiceDeleteObjectTree();
    }

    // One batch: the pattern, the handle text, the count asked for.
    UINT32 Batch(const std::string& pattern, const char* handle, UINT16 count, _ENUM_PATH::_RETURN& reply)
    {
        // Batch sends one _ENUM_PATH request: the pattern as 16-bit text of at most 256 units, the
        // handle text, and a reply that PrepareReply sizes for count entries.
        _ENUM_PATH request;
        CString16 text = Wide(pattern);
        RecordTextSet(request.Path, 256, text);
        // The field is zeroed first so a shorter handle text ends in zeros; memcpy copies at most
        // the field's size, so a handle that fills it carries no terminator.
        std::memset(request.Handle, 0, sizeof(request.Handle));
        std::memcpy(request.Handle, handle, std::min<size_t>(std::strlen(handle), sizeof(request.Handle)));
        PrepareReply(request, reply, count);
        return EnumPath(&request, &reply);
    }

    static std::string Handle(const _ENUM_PATH::_RETURN& reply)
    {
        // strnlen keeps the read inside the field when the reply's handle fills it with no
        // terminator.
        return std::string(reply.Handle, strnlen(reply.Handle, sizeof(reply.Handle)));
    }

    static std::string Name(const _FILE_INFORMATION& entry)
    {
        // The 260-unit FileName is copied into a local array and narrowed from there.
        CHAR16 name[260];
        std::memcpy(name, entry.FileName, sizeof(name));
        return Narrow(name);
    }

    HostTempTree m_tree;
    CFileSystemManager* m_pManager = nullptr;
};

// Twenty-five entries listed ten at a time come back as 10, 10 and 5; the third batch, shorter
// than asked, ends the listing.
TEST_F(PathServicesTest, ListsADirectoryInBatchesAndClosesTheShortOne)
{
    std::set<std::string> created;
    for (int i = 0; i < 22; ++i)
        created.insert(std::string("file-") + std::to_string(i));
    created.insert("\xC3\xA9t\xC3\xA9");  // UTF-8
    created.insert("\xE7\x9B\xAE\xE5\xBD\x95");
    for (const std::string& name : created)
        m_tree.File(name, "abc");
    // The link points at a path that was never made, so it is listed with size 0 and no
    // attributes.
    m_tree.Link("dangling", m_tree / "gone");
    created.insert("dangling");
    // 22 numbered files, two non-ASCII names and the link make 25.
    ASSERT_EQ(created.size(), 25u);

    std::set<std::string> listed;
    _ENUM_PATH::_RETURN reply;
    // The handle "0" opens a new listing; the reply then carries a different quoted handle naming
    // it.
    ASSERT_EQ(Batch(m_tree.Path() + "/*", "\"0\"", 10, reply), 0u);
    EXPECT_EQ(reply.CountInEntries, 10u);
    EXPECT_EQ(reply.CountOfEntries, 10u);
    std::string handle = Handle(reply);
    ASSERT_NE(handle, "\"0\"");
    ASSERT_EQ(handle.front(), '"');
    for (UINT32 i = 0; i < reply.CountInEntries; ++i)
        listed.insert(Name(reply.Entries[i]));

    ASSERT_EQ(Batch(m_tree.Path() + "/*", handle.c_str(), 10, reply), 0u);
    EXPECT_EQ(reply.CountInEntries, 10u);
    // A batch that continues a listing hands back the same handle.
    EXPECT_EQ(Handle(reply), handle);
    for (UINT32 i = 0; i < reply.CountInEntries; ++i)
        listed.insert(Name(reply.Entries[i]));

    ASSERT_EQ(Batch(m_tree.Path() + "/*", handle.c_str(), 10, reply), 0u);
    // 25 minus the 20 already returned leaves 5.
    EXPECT_EQ(reply.CountInEntries, 5u);
    for (UINT32 i = 0; i < reply.CountInEntries; ++i) {
        listed.insert(Name(reply.Entries[i]));
        if (Name(reply.Entries[i]) == "dangling") {
            // Unary plus passes the reply's field to the comparison as a plain value.
            EXPECT_EQ(+reply.Entries[i].FileSize, 0u);
            EXPECT_EQ(+reply.Entries[i].Attributes, 0u);
        } else {
            // Every regular file was written with "abc", hence 3 bytes.
            EXPECT_EQ(+reply.Entries[i].FileSize, 3u);
        }
    }
    EXPECT_EQ(listed, created);
    // The short batch closed the listing: its handle is dead now.
    EXPECT_EQ(m_pManager->Handles().Count(), 0u);
    // Continuing the closed listing is refused with 6 and returns no entry.
    EXPECT_EQ(Batch(m_tree.Path() + "/*", handle.c_str(), 10, reply), 6u);
    EXPECT_EQ(reply.CountInEntries, 0u);
}

TEST_F(PathServicesTest, ForgedMalformedAndEmptyRequests)
{
    m_tree.File("one");
    _ENUM_PATH::_RETURN reply;
    // A value that names no live listing is refused, never used.
    EXPECT_EQ(Batch(m_tree.Path() + "/*", "\"DEADBEEF12345678\"", 10, reply), 6u);
    EXPECT_EQ(reply.CountInEntries, 0u);
    // A text that is no handle starts a new listing.
    EXPECT_EQ(Batch(m_tree.Path() + "/*", "\"xyz", 10, reply), 0u);
    EXPECT_EQ(reply.CountInEntries, 1u);
    // Nothing matches: no entry, no listing left open.
    EXPECT_EQ(Batch(m_tree.Path() + "/nothing*", "\"0\"", 10, reply), 0u);
    EXPECT_EQ(reply.CountInEntries, 0u);
    // An empty match leaves the reply's handle at "0", so there is nothing to continue.
    EXPECT_EQ(Handle(reply), "\"0\"");
    // Nothing asked for: nothing is opened.
    EXPECT_EQ(Batch(m_tree.Path() + "/*", "\"0\"", 0, reply), 0u);
    EXPECT_EQ(Handle(reply), "\"0\"");
    EXPECT_EQ(m_pManager->Handles().Count(), 0u);

    // Entries that do not hold the batch are refused before anything is written.
    _ENUM_PATH request;
    RecordTextSet(request.Path, 256, Wide(m_tree.Path() + "/*"));
    std::memcpy(request.Handle, "\"0\"", 4);
    PrepareReply(request, reply, 2);
    // The request asks for 3 entries while the reply was prepared for 2, which EnumPath refuses
    // with 87.
    request.RequestCount = 3;
    EXPECT_EQ(EnumPath(&request, &reply), 87u);
    // A path without its terminator.
    PrepareReply(request, reply, 2);
    // All 256 units are 'a', so the path has no terminator inside the field.
    for (int i = 0; i < 256; ++i)
        request.Path[i] = u'a';
    EXPECT_EQ(EnumPath(&request, &reply), 87u);
}

TEST_F(PathServicesTest, HandleTextRoundTrips)
{
    // Only a quoted text of hexadecimal digits, upper or lower case, reads as a value; a missing
    // quote, an empty text, trailing characters or a non-hex digit each read as 0.
    struct Case {
        const char* text;
        UINT64 value;
    } cases[] = {
        {"\"0\"", 0},
        {"\"1A\"", 0x1A},
        {"\"ffffffffffffffff\"", ~0ull},
        {"\"FFFFFFFFFFFFFFFF\"", ~0ull},
        {"\"1A", 0},
        {"1A\"", 0},
        {"\"\"", 0},
        {"\"12\"x", 0},
        {"\"G\"", 0},
    };
    for (const Case& c : cases) {
        // 19 characters hold 16 digits, two quotes and the terminator.
        char text[19] = {};
        std::memcpy(text, c.text, std::strlen(c.text));
        EXPECT_EQ(ReadPathHandle(text), c.value) << c.text;
    }
    char text[19];
    WritePathHandle(text, 0xFEDCBA9876543210ull);
    // WritePathHandle writes upper-case digits, and ReadPathHandle reads them back to the same
    // value.
    EXPECT_EQ(std::string(text), "\"FEDCBA9876543210\"");
    EXPECT_EQ(ReadPathHandle(text), 0xFEDCBA9876543210ull);
}

// PathExist answers 2 for a directory, 1 for a file and 0 for anything missing, including names
// made of shell syntax; the marker file shows that none of them ran.
TEST_F(PathServicesTest, PathKindsWithoutAShell)
{
    std::string file = m_tree.File("file", "x");
    std::string marker = m_tree / "ran";
    struct Case {
        std::string path;
        UINT32 kind;
    } cases[] = {
        {m_tree.Path(), 2},
        {file, 1},
        {m_tree / "missing", 0},
        {m_tree / "it's", 0},
        {m_tree / "$(touch " + marker + ")", 0},
        {m_tree / "x';touch " + marker + ";'", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        CString16 path = Wide(c.path);
        // 99 is preset so that a kind PathExist never wrote would show up.
        UINT32 kind = 99;
        EXPECT_EQ(PathExist(path, &kind), 0u);
        EXPECT_EQ(kind, c.kind) << c.path;
    }
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a path ran as a command";

    // Backslashes become slashes in the caller's text.
    std::string windows = file;
    for (char& c : windows) {
        if (c == '/')
            c = '\\';
    }
    CString16 path = Wide(windows);
    UINT32 kind = 0;
    EXPECT_EQ(PathExist(path, &kind), 0u);
    EXPECT_EQ(kind, 1u);
    EXPECT_TRUE(path == Wide(file));
    // A null path is refused with 87.
    EXPECT_EQ(PathExist(nullptr, &kind), 87u);
}

}  // namespace

namespace {

std::u16string Units(const std::string& utf8)
{
    // The UTF-8 text passes through CString16 to give a u16string.
    CString16 wide = Wide(utf8);
    return std::u16string(static_cast<const CHAR16*>(wide));
}

}  // namespace

// U+FFFF and characters beyond 16 bits reach the system exactly; a text with a lone surrogate names
// no path at all, so it is refused rather than read as a neighbour.
TEST_F(PathServicesTest, HostPathsConvertExactlyOrAreRefused)
{
    HostTempTree tree;
    tree.File("ab", "x");
    tree.Directory("ab-dir");
    tree.File("a\xF0\x9F\x98\x80", "x");  // a and U+1F600
    const std::u16string base = Units(tree.Path());
    struct Case {
        std::u16string name;
        UINT32 answer;
        UINT32 kind;
    } cases[] = {
        {u"/ab", 0, 1},
        {u"/a\uFFFFb", 0, 0},
        {u"/a\U0001F600", 0, 1},
        {std::u16string(u"/a") + char16_t(0xD83D), 87, 0},
        {std::u16string(u"/a") + char16_t(0xDE00), 87, 0},
        {std::u16string(u"/a") + char16_t(0xD83D) + u"b", 87, 0},
    };
    for (const Case& c : cases) {
        CString16 path((base + c.name).c_str());
        UINT32 kind = 99;
        EXPECT_EQ(PathExist(path, &kind), c.answer) << Narrow(CString16(c.name.c_str()));
        EXPECT_EQ(kind, c.kind) << Narrow(CString16(c.name.c_str()));
    }

    // The listing of a directory whose name the system cannot be given.
    _ENUM_PATH::_RETURN reply;
    _ENUM_PATH request;
    // The unpaired 0xD800 in the directory name makes the whole listing request fail with 87.
    std::u16string pattern = base + u"/ab-dir" + char16_t(0xD800) + u"/*";
    RecordTextSet(request.Path, 256, CString16(pattern.c_str()));
    std::memcpy(request.Handle, "\"0\"", 4);
    PrepareReply(request, reply, 4);
    EXPECT_EQ(EnumPath(&request, &reply), 87u);
    EXPECT_EQ(reply.CountInEntries, 0u);
    // U+FFFF converts, but no directory has that name, so the listing holds no entry; its return
    // code is not checked.
    pattern = base + u"/ab\uFFFF-dir/*";
    RecordTextSet(request.Path, 256, CString16(pattern.c_str()));
    PrepareReply(request, reply, 4);
    EnumPath(&request, &reply);
    EXPECT_EQ(reply.CountInEntries, 0u);
}
