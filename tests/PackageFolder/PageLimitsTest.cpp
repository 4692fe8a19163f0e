// The index page's limits against what enforces them: lvm2 takes names at the page's lengths and
// refuses them a character longer; the cap on a group's volume counts is what a group's change
// carries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>

#include "LvmSandbox.h"
#include "ServiceInterface.h"

namespace {

std::string PageSource()
{
    std::ifstream file(ORBK_SOURCE_DIR "/PackageFolder/www/js/index.html.js");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The number the page's source holds at the pattern's group; -1 when the pattern is not there.
int PageNumber(const std::string& pattern)
{
    static const std::string source = PageSource();
    std::smatch match;
    if (!std::regex_search(source, match, std::regex(pattern)))
        return -1;
    return std::stoi(match[1].str());
}

int GroupLimit() { return PageNumber(R"(LVM_NAME_LIMITS = \{ group: (\d+), groupAndVolume: \d+ \})"); }
int TogetherLimit() { return PageNumber(R"(LVM_NAME_LIMITS = \{ group: \d+, groupAndVolume: (\d+) \})"); }

// A name of the length, unique to this run (lvm2 looks for the group's name under /dev).
std::string Name(const std::string& stem, int length)
{
    std::string name = stem + std::to_string(getpid());
    name.resize(size_t(length), 'n');
    return name;
}

}  // namespace

TEST(PageLimits, CountCapIsWhatAGroupChangeCarries)
{
    int cap = PageNumber(R"(var LVM_MAX_COUNT = (\d+);)");
    EXPECT_EQ(cap, std::numeric_limits<decltype(_MODIFY_VG::MaxLogicalVolumeCount)>::max());
    EXPECT_EQ(cap, std::numeric_limits<decltype(_MODIFY_VG::MaxPhysicalVolumeCount)>::max());
}

TEST(PageLimitsIntegration, LvmTakesNamesAtThePagesLimitsAndNoLonger)
{
    ORBK_REQUIRE_SANDBOX();
    const int groupLimit = GroupLimit(), together = TogetherLimit();
    ASSERT_GT(groupLimit, 0);
    ASSERT_GT(together, groupLimit);
    LvmSandbox box;
    std::string loop = box.NewLoop(32ull << 20);
    ASSERT_EQ(box.Lvm({"pvcreate", "-y", loop}).status, 0);
    // Whether lvm2 took the name: it reports the group or volume afterwards (vgrename may end
    // with status 0 after refusing a name).
    auto took = [&](const std::vector<std::string>& argv, const std::string& name, const char* report,
                    const char* field) {
        LvmSandbox::Result r = box.Lvm(argv);
        std::istringstream names(box.Lvm({report, "--noheadings", "-o", field}).out);
        for (std::string listed; names >> listed;) {
            if (listed == name)
                return r.status == 0;
        }
        return false;
    };
    auto group = [&](const std::vector<std::string>& argv, const std::string& name) {
        return took(argv, name, "vgs", "vg_name");
    };
    auto volume = [&](const std::string& vg, const std::string& lv) {
        return took({"lvcreate", "-an", "-Zn", "-L4m", "-n", lv, vg}, lv, "lvs", "lv_name");
    };
    // A group name: created and renamed at the limit, not renamed past it.
    const std::string shortName = Name("lim", 10), longest = Name("lim", groupLimit);
    EXPECT_TRUE(group({"vgcreate", longest, loop}, longest));
    EXPECT_TRUE(group({"vgrename", longest, shortName}, shortName));
    EXPECT_TRUE(group({"vgrename", shortName, longest}, longest));
    EXPECT_FALSE(group({"vgrename", longest, Name("lim", groupLimit + 1)}, Name("lim", groupLimit + 1)));

    // A volume name beside the longest group name, and beside a short one.
    EXPECT_TRUE(volume(longest, Name("v", together - groupLimit)));
    EXPECT_FALSE(volume(longest, Name("w", together - groupLimit + 1)));
    EXPECT_TRUE(group({"vgrename", longest, shortName}, shortName));
    EXPECT_TRUE(volume(shortName, Name("x", together - 10)));
    EXPECT_FALSE(volume(shortName, Name("y", together - 10 + 1)));
    // A group's volumes limit its new name in the same way.
    EXPECT_FALSE(group({"vgrename", shortName, Name("lim", 11)}, Name("lim", 11)));
}
