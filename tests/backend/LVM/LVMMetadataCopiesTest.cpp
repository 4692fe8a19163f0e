// What two members' metadata copies are compared by: the group's section as the reader takes it,
// so that copies of one commit never differ and any change to the group does.
#include <gtest/gtest.h>

#include <string>

#include "LVM/LVMMetadataCopies.h"
#include "LvmTestUtil.h"

namespace {

const char kCopy[] = "dsA {\n"
                     "\tid = \"ecg93J-cZze-3Zf3-4PTm-R5cR-2o0n-Xv0XcR\"\n"
                     "\tseqno = 21\n"
                     "\textent_size = 2048\t\t# 1024 Kilobytes\n"
                     "\tstatus = [\"RESIZEABLE\", \"READ\", \"WRITE\"]\n"
                     "\tlogical_volumes {\n"
                     "\t\tdata {\n"
                     "\t\t\tsegment_count = 1\n"
                     "\t\t}\n"
                     "\t}\n"
                     "}\n"
                     "contents = \"Text Format Volume Group\"\n"
                     "description = \"vgcfgrestore -f full.vg dsA\"\n"
                     "creation_time = 1797214547\t# Mon Dec 14 02:15:47 2026\n";

std::u16string Section(const std::string& text)
{
    LvmTest::Tree tree = LvmTest::Parse(text);
    EXPECT_NE(tree, nullptr) << text;
    return LVM_META::CopySection(tree.get());
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(LVMMetadataCopies, CopiesDifferOnlyWhereTheGroupDoes)
{
    struct Case {
        const char* name;
        std::string other;
        bool same;
    };
    const std::string copy = kCopy;
    const Case cases[] = {
        {"the same text", copy, true},
        {"another header, spacing and comments",
         Replaced(Replaced(Replaced(copy, "vgcfgrestore -f full.vg", "vgcfgrestore -f empty.vg"), "1797214547",
                           "1797214548"),
                  "2048\t\t# 1024 Kilobytes", "2048"),
         true},
        {"a value of the group", Replaced(copy, "extent_size = 2048", "extent_size = 4096"), false},
        {"a word of a list", Replaced(copy, "\"WRITE\"", "\"WRITE\", \"EXPORTED\""), false},
        {"a volume fewer", Replaced(copy, "\t\tdata {\n\t\t\tsegment_count = 1\n\t\t}\n", ""), false},
        // The same words, split into other names and values.
        {"a name that takes in its value", Replaced(copy, "seqno = 21", "seqno2 = 1"), false},
    };
    const std::u16string section = Section(copy);
    EXPECT_FALSE(section.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Section(c.other) == section, c.same);
    }
}

// Of the copies members hold, the one the group is read from: the higher number, then of one number
// the longer section, then a fixed order, so that two members read in either order give one choice.
TEST(LVMMetadataCopies, TheChosenCopyNeverDependsOnTheReadOrder)
{
    struct Copy {
        UINT64 number;
        std::u16string section;
    };
    // The copy chosen when first is read before second.
    const auto chosen = [](const Copy& first, const Copy& second) {
        return LVM_META::TakesPlace(second.number, second.section, first.number, first.section) ? second : first;
    };
    const std::string copy = kCopy;
    const std::u16string full = Section(copy);
    const std::u16string fewer = Section(Replaced(copy, "\t\tdata {\n\t\t\tsegment_count = 1\n\t\t}\n", ""));
    const std::u16string other = Section(Replaced(copy, "extent_size = 2048", "extent_size = 4096"));
    ASSERT_EQ(other.size(), full.size());
    ASSERT_NE(other, full);
    struct Case {
        const char* name;
        Copy a, b;
        const char* winner;  // "a", "b", or empty where either will do as long as it is the same
    };
    const Case cases[] = {
        {"a newer number", {22, fewer}, {21, full}, "a"},
        {"of one number, the longer section", {21, fewer}, {21, full}, "b"},
        {"of one number and length, differing", {21, full}, {21, other}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Copy ab = chosen(c.a, c.b);
        const Copy ba = chosen(c.b, c.a);
        EXPECT_EQ(ab.number, ba.number);
        EXPECT_TRUE(ab.section == ba.section);
        const std::string winner = c.winner;
        if (!winner.empty()) {
            const Copy& expected = winner == "a" ? c.a : c.b;
            EXPECT_EQ(ab.number, expected.number);
            EXPECT_TRUE(ab.section == expected.section);
        }
    }
}

}  // namespace
