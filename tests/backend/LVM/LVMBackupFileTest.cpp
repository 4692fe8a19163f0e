// Backup files: their names, their content (description cleared, nothing of an older file left),
// their mode, and the checks a restore file passes before any tool sees it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(LVMBackupFile, ContentIsTheTextWithItsDescriptionClearedAndNothingOfAnOlderFile)
{
    HostTempTree tree;
    std::string path = tree / "vg0.backup";
    std::string first = "contents = \"Text Format Volume Group\"\ndescription = \"Created *after* executing "
                        "'vgcreate vg0'\"\nvg0 {\nid = \"x\"\n}\n";
    ASSERT_EQ(WriteBackupFile(Wide(path), CString16(first.c_str())), 0u);
    EXPECT_EQ(Slurp(path), "contents = \"Text Format Volume Group\"\ndescription = ''\nvg0 {\nid = \"x\"\n}\n");
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // A second, shorter backup under the same name replaces the first whole.
    std::string second = "vg0 {\n}\ndescription=\"kept: no blank before =\"\n";
    ASSERT_EQ(WriteBackupFile(Wide(path), CString16(second.c_str())), 0u);
    EXPECT_EQ(Slurp(path), second);

    EXPECT_EQ(WriteBackupFile(Wide(tree / "missing/dir/x.backup"), CString16(second.c_str())), 2u);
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
    };
    for (const Case& c : cases) {
        std::string path = tree.File(c.name, c.content);
        EXPECT_EQ(ReadBackupFile(Wide(path), CString16(c.group), &read), c.expected) << c.name;
        EXPECT_EQ(read, nullptr);
    }
    EXPECT_EQ(ReadBackupFile(Wide(tree / "missing"), CString16(u"vg0"), &read), 2u);
    EXPECT_EQ(ReadBackupFile(Wide(tree.Path()), CString16(u"vg0"), &read), 2u);
    std::string large = tree.File("large");
    ASSERT_EQ(truncate(large.c_str(), static_cast<off_t>(kLargestBackupFile) + 1), 0);
    EXPECT_EQ(ReadBackupFile(Wide(large), CString16(u"vg0"), &read), 8u);
}

}  // namespace
