// Backup files: their names, their content (description cleared, nothing of an older file left),
// their mode, and the checks a restore file passes before any tool sees it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <fstream>
#include <sstream>
#include <string>

#include "LVM/LVMBackupFile.h"
#include "LVM/LVMConfiguration.h"
#include "LvmTestUtil.h"
#include "LvmTextBuilder.h"
#include "../HostFS/HostTempTree.h"

using namespace LVM_META;

namespace {

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LVMBackupFile, NameCarriesGroupLocalTimeAndWord)
{
    CString16 name = BackupFileName(CString16(u"/srv/backup"), CString16(u"vg0"), CString16(u"CreateLV"));
    // "/srv/backup/vg0_YYYY-MM-DD_hh-mm-ss_CreateLV.backup"
    std::string text = Narrow(name);
    const std::string head = "/srv/backup/vg0_", tail = "_CreateLV.backup", shape = "dddd-dd-dd_dd-dd-dd";
    ASSERT_EQ(text.size(), head.size() + shape.size() + tail.size()) << text;
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    for (size_t i = 0; i < shape.size(); ++i) {
        char c = text[head.size() + i];
        EXPECT_TRUE(shape[i] == 'd' ? (c >= '0' && c <= '9') : c == shape[i]) << text;
    }
}

std::string GroupBackup(const std::string& name, int members)
{
    LvmTest::GroupText group;
    group.Name = name;
    for (int i = 0; i < members; ++i)
        group.AddPv("pv" + std::to_string(i), i + 2);
    return group.Build();
}

// The folder's entries: a failed or refused write leaves no file of its own behind.
size_t EntryCount(const std::string& folder)
{
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++count;
    }
    return count;
}

TEST(LVMBackupFile, ContentIsTheTextWithItsDescriptionClearedAndNothingOfAnOlderFile)
{
    HostTempTree tree;
    std::string path = tree / "vg0.backup";
    std::string first = GroupBackup("vg0", 2);
    first.replace(first.find("description = \"\""), 16, "description = \"Created *after* executing 'vgcreate vg0'\"");
    ASSERT_EQ(WriteBackupFile(Wide(path), CString16(u"vg0"), CString16(first.c_str())), 0u);
    std::string cleared = first;
    cleared.replace(cleared.find("description = \""),
                    cleared.find('\n', cleared.find("description = \"")) - cleared.find("description = \""),
                    "description = ''");
    EXPECT_EQ(Slurp(path), cleared);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // A second, shorter backup under the same name replaces the first whole.
    std::string second = GroupBackup("vg0", 1);
    ASSERT_EQ(WriteBackupFile(Wide(path), CString16(u"vg0"), CString16(second.c_str())), 0u);
    EXPECT_EQ(Slurp(path).size(), second.size());
    EXPECT_EQ(EntryCount(tree.Path()), 1u);

    EXPECT_EQ(WriteBackupFile(Wide(tree / "missing/dir/x.backup"), CString16(u"vg0"), CString16(second.c_str())), 2u);
}

// A FIFO with a writer waiting on it: opening it for reading lets the writer through, and a read
// would then wait for the writer's data.
class WaitingWriter {
public:
    explicit WaitingWriter(const std::string& path) : m_Path(path)
    {
        m_Thread = std::thread([this] {
            m_Fd = open(m_Path.c_str(), O_WRONLY | O_CLOEXEC);
            m_Opened = true;
        });
        // Time to reach the open and wait in it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~WaitingWriter()
    {
        int reader = m_Opened ? -1 : open(m_Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_Thread.join();
        if (reader >= 0)
            close(reader);
        if (m_Fd >= 0)
            close(m_Fd);
    }
    bool Opened() const { return m_Opened; }
    // Ends a read that waits for data: the writer goes.
    void Release()
    {
        if (!m_Opened)
            return;
        m_Thread.join();
        m_Thread = std::thread([] {});
        if (m_Fd >= 0)
            close(m_Fd);
        m_Fd = -1;
    }

private:
    std::string m_Path;
    std::thread m_Thread;
    int m_Fd = -1;
    std::atomic<bool> m_Opened{false};
};

// The call's answer within a deadline; one that waits past it on the target fails the test and is
// let go: a waiting writer goes, and a writer comes and goes for an open that waits for one.
UINT32 Bounded(const std::function<UINT32()>& call, const std::string& target, WaitingWriter* writer)
{
    auto answer = std::async(std::launch::async, call);
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the call waits on what it opened";
        if (writer)
            writer->Release();
        while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                close(fd);
        }
    }
    return answer.get();
}

// Only an earlier backup of the same group is replaced; links are never written through, and
// nothing but a regular file is ever opened.
TEST(LVMBackupFile, TargetsThatAreNoBackupOfTheGroupStayUntouched)
{
    HostTempTree tree;
    const std::string victim = tree.File("victim", "precious\n");
    const std::string bytes = GroupBackup("vg0", 1);
    std::unique_ptr<WaitingWriter> writer;
    struct Case {
        const char* name;
        std::function<std::string()> make;  // the target
        UINT32 answer;
    };
    const Case cases[] = {
        {"a link to a file", [&] { return tree.Link("link", victim); }, 87},
        {"a link to nothing", [&] { return tree.Link("dangling", tree / "nowhere"); }, 87},
        {"a link to an earlier backup", [&] { return tree.Link("to-backup", tree.File("old", bytes)); }, 87},
        {"a directory", [&] { return tree.Directory("dir"); }, 87},
        {"a fifo", [&] { return tree.Fifo("fifo"); }, 87},
        {"a fifo with a writer waiting",
         [&] {
             std::string fifo = tree.Fifo("waited");
             writer = std::make_unique<WaitingWriter>(fifo);
             return fifo;
         },
         87},
        {"a file that is no backup", [&] { return tree.File("passwd", "root:x:0:0::/root:/bin/sh\n"); }, 80},
        {"another group's backup", [&] { return tree.File("vg1.backup", GroupBackup("vg1", 1)); }, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string target = c.make();
        ASSERT_FALSE(target.empty());
        size_t before = EntryCount(tree.Path());
        struct stat was;
        ASSERT_EQ(lstat(target.c_str(), &was), 0);
        EXPECT_EQ(Bounded([&] { return CheckBackupTarget(Wide(target), CString16(u"vg0")); }, target, writer.get()),
                  c.answer);
        EXPECT_EQ(
            Bounded([&] { return PlaceBackupFile(Wide(target), CString16(u"vg0"), bytes); }, target, writer.get()),
            c.answer);
        if (writer) {
            EXPECT_FALSE(writer->Opened()) << "the FIFO was opened";
            writer.reset();
        }
        struct stat now;
        ASSERT_EQ(lstat(target.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, was.st_ino);
        EXPECT_EQ(now.st_size, was.st_size);
        EXPECT_EQ(EntryCount(tree.Path()), before);
    }
    EXPECT_EQ(Slurp(victim), "precious\n");
    struct stat none;
    EXPECT_NE(lstat((tree / "nowhere").c_str(), &none), 0);
}

// A file system that fills up during the write keeps the old backup and reports the failure.
TEST(LVMBackupFile, FullFileSystemKeepsTheOldBackup)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    HostTempTree tree;
    const std::string folder = tree.Directory("small");
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "this sandbox cannot mount a tmpfs";
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder};
    const std::string path = folder + "/vg0.backup";
    const std::string old = GroupBackup("vg0", 1);
    ASSERT_EQ(WriteBackupFile(Wide(path), CString16(u"vg0"), CString16(old.c_str())), 0u);
    // Fill what is left.
    {
        std::ofstream filler(folder + "/filler", std::ios::binary);
        std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler; ++i)
            filler.write(block.data(), static_cast<std::streamsize>(block.size())).flush();
    }
    std::string larger = GroupBackup("vg0", 300);
    ASSERT_GT(larger.size(), 16384u);
    UINT32 answer = WriteBackupFile(Wide(path), CString16(u"vg0"), CString16(larger.c_str()));
    EXPECT_NE(answer, 0u);
    std::string kept = Slurp(path);
    EXPECT_EQ(kept.size(), old.size());
    EXPECT_NE(kept.find("pv0 {"), std::string::npos);
    EXPECT_EQ(EntryCount(folder), 2u) << "nothing but the backup and the filler";
}

TEST(LVMBackupFile, RestoreFilesMustBeMetadataOfTheNamedGroup)
{
    HostTempTree tree;
    LvmTest::GroupText group;
    group.AddPv("pv0", 2);
    group.AddPv("pv1", 3);
    std::string text = group.Build();
    std::string good = tree.File("good.backup", text);

    _LVM_CONFIGURATION* read = nullptr;
    ASSERT_EQ(ReadBackupFile(Wide(good), CString16(u"vg0"), &read), 0u);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->VolumeGroup.PhysicalVolumes.size(), 2u);
    DiscardReading(read);

    struct Case {
        std::string name;
        std::string content;
        const CHAR16* group;
        UINT32 expected;
    } cases[] = {
        {"other-group", text, u"vg1", 11},
        {"cut-short", text.substr(0, text.size() / 2), u"vg0", 11},
        {"not-metadata", "#!/bin/sh\nrm -rf /\n", u"vg0", 11},
        {"empty", "", u"vg0", 11},
        {"binary", std::string("\0\1\2{[\"", 6), u"vg0", 11},
        {"text after a 0 byte", text + std::string(1, '\0') + "vg0 { }\n", u"vg0", 11},
    };
    for (const Case& c : cases) {
        std::string path = tree.File(c.name, c.content);
        EXPECT_EQ(ReadBackupFile(Wide(path), CString16(c.group), &read), c.expected) << c.name;
        EXPECT_EQ(read, nullptr);
    }
    EXPECT_EQ(ReadBackupFile(Wide(tree / "missing"), CString16(u"vg0"), &read), 2u);
    // Nothing but a regular file is read, and a link is not followed, not even to a good backup.
    for (const std::string& path : {tree.Path(), tree.Link("link", good), std::string("/dev/null")}) {
        EXPECT_EQ(ReadBackupFile(Wide(path), CString16(u"vg0"), &read), 87u) << path;
        EXPECT_EQ(read, nullptr);
        DiscardReading(read);
    }
    std::string large = tree.File("large");
    ASSERT_EQ(truncate(large.c_str(), static_cast<off_t>(kLargestBackupFile) + 1), 0);
    EXPECT_EQ(ReadBackupFile(Wide(large), CString16(u"vg0"), &read), 8u);
}

// lvm2 reads the first of two values of a key and the first group section; our reader would read
// the last. A file where the two could differ is refused, saying which name; lists may repeat
// items and sibling sections may share key names.
TEST(LVMBackupFile, RestoreFilesThatLvm2WouldReadOtherwiseAreRefused)
{
    HostTempTree tree;
    auto build = [](const std::function<void(LvmTest::GroupText&)>& change) {
        LvmTest::GroupText group;
        group.AddPv("pv0", 2);
        group.AddPv("pv1", 3);
        group.AddLv("lv0", 9, {"start_extent = 0\nextent_count = 2\ntype = \"striped\"\nstripe_count = 2\n"
                               "stripe_size = 128\nstripes = [\"pv0\", 0, \"pv1\", 0]\n"});
        change(group);
        return group.Build();
    };
    const std::string plain = build([](LvmTest::GroupText&) {});
    struct Case {
        std::string name;
        std::string content;
        UINT32 expected;
        const char* reason;  // part of the reason; none for an accepted file
    } cases[] = {
        {"the group's section twice", plain + GroupBackup("vg0", 1), 11, "more than one group section (vg0, vg0)"},
        {"a second group's section", plain + GroupBackup("vg1", 1), 11, "more than one group section (vg0, vg1)"},
        {"a key twice in the group", build([](auto& g) { g.GroupKeys += "seqno = 9\n"; }), 11, "seqno twice in vg0"},
        {"a member twice", build([](auto& g) { g.AddPv("pv0", 4); }), 11, "pv0 twice in physical_volumes"},
        {"a key twice in a member", build([](auto& g) { g.Pvs[1].insert(g.Pvs[1].size() - 2, "pe_count = 1\n"); }), 11,
         "pe_count twice in pv1"},
        {"a key twice in a segment",
         build([](auto& g) { g.AddLv("lv1", 10, {"start_extent = 0\nextent_count = 1\nextent_count = 2\n"}); }), 11,
         "extent_count twice in segment1"},
        {"a header key twice", build([](auto& g) { g.Header += "version = 2\n"; }), 11, "version twice in the top level"},
        {"repeated list items and comments",
         build([](auto& g) { g.GroupKeys += "# one\n# one\ntags = [\"t\", \"t\"]\n"; }), 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tree.File(c.name, c.content);
        _LVM_CONFIGURATION* read = nullptr;
        CString16 reason;
        EXPECT_EQ(ReadBackupFile(Wide(path), CString16(u"vg0"), &read, nullptr, &reason), c.expected);
        EXPECT_EQ(read != nullptr, c.expected == 0);
        DiscardReading(read);
        if (c.reason)
            EXPECT_NE(Narrow(reason).find(c.reason), std::string::npos) << Narrow(reason);
        else
            EXPECT_TRUE(reason.Empty()) << Narrow(reason);
    }
}

}  // namespace

// A restore's copy raises the group's own number, and only that: a number elsewhere (a tag, a
// volume's section, a comment) and every other byte stay as they are.
TEST(LVMBackupFile, RestoreCopyRaisesOnlyTheGroupsOwnNumber)
{
    const std::string head = "contents = \"Text Format Volume Group\"\nversion = 1\n\n";
    const std::string before = "dsA {\n\tid = \"x\"\n\ttags = [\"{\", \"seqno = 1\"]  # {\n";
    const std::string after = "\n\tlogical_volumes {\n\t\tv {\n\t\t\tseqno = 2\n\t\t}\n\t}\n}\n";
    struct Case {
        const char* line;
        UINT32 floor;
        const char* expected;
    };
    const Case cases[] = {
        {"\tseqno = 3", 9, "\tseqno = 9"},       // lower: raised
        {"\tseqno = 12", 9, "\tseqno = 12"},     // higher: kept
        {"\tseqno = 9", 9, "\tseqno = 9"},       // equal: kept
        {"  seqno=3 # x", 7, "  seqno=7 # x"},   // other spacing, a comment after it
        {"\tseqno = 3\r", 4, "\tseqno = 4\r"},   // a CR line end
        {"\tseqno = \"3\"", 9, "\tseqno = \"3\""},  // not a number: untouched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(WithSequenceNoAtLeast(head + before + c.line + after, c.floor), head + before + c.expected + after);
    }
    // Without the group's own line nothing changes, also a number inside a volume's section.
    const std::string none = head + before + after;
    EXPECT_EQ(WithSequenceNoAtLeast(none, 50), none);
}
