// The page data built from the real back end over a fixture on loop devices, evaluated as the
// script it is (node), against what sfdisk and the lvm tools report for the same devices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "LvmSandbox.h"
#include "PageData.h"
#include "QuillmoorService.h"
#include "ServerProcess.h"
#include "StorageSnapshot.h"

namespace {

// Evaluates the page data and prints, one line each: the operation filter, every disk as
// "name:start-last,...", and (when lvm is usable) the groups "vg:lv=bytes,..." and the orphans'
// identifiers; then the same lines from the lvm reports.
const char kSummary[] = R"JS(
const fs = require('fs'), vm = require('vm');
vm.runInThisContext(fs.readFileSync(process.argv[2], 'utf8'));
const text = (a, from = 0, count = a.length) => {
  let s = '';
  for (let i = from; i < from + count && i < a.length && a[i] !== 0; ++i) s += String.fromCharCode(a[i]);
  return s;
};
const out = [GenerateFilter.toString()];
for (const disk of info2)
  out.push(text(disk[1], 18, 64) + ':' + disk[2].map(p => p[0] + '-' + p[1]).join(','));
const groups = info1[4].map(g => text(g[1][1]) + ':' +
  g[3].map(l => text(l[0][0][268]) + '=' + l[0][0][6]).sort().join(',')).sort();
const orphans = info1[5].map(p => text(p[19])).sort();
out.push('groups ' + groups.join(' '), 'orphans ' + orphans.join(' '));
const report = f => JSON.parse(fs.readFileSync(f, 'utf8')).report[0];
const vgs = report(process.argv[3]).vg.map(v => v.vg_name);
const lvs = report(process.argv[4]).lv;
const pvs = report(process.argv[5]).pv;
out.push('groups ' + vgs.map(v => v + ':' + lvs.filter(l => l.vg_name === v)
  .map(l => l.lv_name + '=' + parseInt(l.lv_size)).sort().join(',')).sort().join(' '));
out.push('orphans ' + pvs.filter(p => !p.vg_name).map(p => p.pv_uuid).sort().join(' '));
console.log(out.join('\n'));
)JS";

// Splits text at each newline; a trailing newline adds no empty last line, so "a\nb\n" gives
// {"a","b"}, while "a\n\nb" keeps an empty middle entry and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// "start-last" of each partition sfdisk lists, extended containers left out.
std::string SfdiskParts(LvmSandbox& sandbox, const std::string& loop)
{
    std::string json = sandbox.Run({"sfdisk", "-J", loop}).out;
    // Captures start, size and type from each partition object, relying on sfdisk writing those
    // three keys in that order.
    static const std::regex part("\"start\":\\s*([0-9]+),\\s*\"size\":\\s*([0-9]+),\\s*\"type\":\\s*\"([^\"]*)\"");
    std::string out;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), part); it != std::sregex_iterator(); ++it) {
        std::string type = (*it)[3];
        if (type == "5" || type == "f" || type == "85")
            continue;
        unsigned long long start = std::stoull((*it)[1]);
        // The last sector is start plus size minus one, so a partition at 2048 of 32768 sectors
        // becomes "2048-34815".
        out +=
            (out.empty() ? "" : ",") + std::to_string(start) + "-" + std::to_string(start + std::stoull((*it)[2]) - 1);
    }
    return out;
}

// The copy is taken before free, and a null result gives an empty string rather than a crash.
std::string Gather(_HTTP_SERVER_CONFIG& config)
{
    char* text = nullptr;
    GatherStorageInformation(text, &config);
    std::string out = text ? text : "";
    free(text);
    return out;
}

class SnapshotIntegration : public ::testing::Test {
protected:
    void TearDown() override
    {
        _0();
        CString16 none(u"");
        _20(none);
    }
};

}  // namespace

TEST_F(SnapshotIntegration, PageDataMatchesTheToolsReports)
{
    ORBK_REQUIRE_SANDBOX();
    // The check needs node to run the page data as a script, so without it the test is skipped
    // rather than failed.
    if (system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed";
    LvmSandbox sandbox;
    sandbox.ExportEnvironment();
    // The gpt disk gets 16 and 24 MiB partitions; the dos disk gets a 16 MiB primary, an extended
    // container over the rest and a 20 MiB logical partition inside it, which becomes p5.
    std::string gpt = sandbox.NewLoop(64ull << 20);
    std::string mbr = sandbox.NewLoop(64ull << 20);
    std::string whole = sandbox.NewLoop(32ull << 20);
    ASSERT_EQ(sandbox.Run({"sfdisk", "-q", gpt}, "label: gpt\n,16MiB\n,24MiB\n").status, 0);
    ASSERT_EQ(sandbox.Run({"sfdisk", "-q", mbr}, "label: dos\n,16MiB,83\n,,5\n,20MiB,8e\n").status, 0);
    // The partition device nodes must exist before pvcreate names p1 and p5.
    sandbox.AddPartitions(gpt);
    sandbox.AddPartitions(mbr);
    // Of the three physical volumes, gpt p1 and the whole disk join snapvg while dos p5 stays in
    // no group, so exactly one orphan identifier is expected.
    ASSERT_EQ(sandbox.Lvm({"pvcreate", "-q", gpt + "p1", whole, mbr + "p5"}).status, 0);
    ASSERT_EQ(sandbox.Lvm({"vgcreate", "-q", "snapvg", gpt + "p1", whole}).status, 0);
    for (const char* lv : {"lv0", "lv1"})
        ASSERT_EQ(sandbox.Lvm({"lvcreate", "-q", "-an", "-Zn", "-L", "8M", "-n", lv, "snapvg"}).status, 0);

    _HTTP_SERVER_CONFIG config;
    config.AttachDevices = {CString16(gpt.c_str()), CString16(mbr.c_str()), CString16(whole.c_str())};
    std::string page = Gather(config);
    // On failure only the first 60 characters are shown.
    ASSERT_EQ(page.rfind("var info1=[5,6,1363,", 0), 0u) << page.substr(0, 60);

    std::string dir = sandbox.Dir();
    // Page data and permission text go into one script, so the summary sees info1, info2 and
    // GenerateFilter together.
    std::ofstream(dir + "/dynamic.js") << page << g_szOperationPermission;  // as the router sends them
    std::ofstream(dir + "/summary.js") << kSummary;
    const std::vector<std::vector<std::string>> reports = {
        {"vgs", "--reportformat", "json", "-o", "vg_name"},
        {"lvs", "--reportformat", "json", "--units", "b", "--nosuffix", "-o", "vg_name,lv_name,lv_size"},
        {"pvs", "--reportformat", "json", "-o", "pv_uuid,vg_name"},
    };
    for (const auto& report : reports)
        std::ofstream(dir + "/" + report[0] + ".json") << sandbox.Lvm(report).out;
    LvmSandbox::Result run = sandbox.Run(
        {"node", dir + "/summary.js", dir + "/dynamic.js", dir + "/vgs.json", dir + "/lvs.json", dir + "/pvs.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    // With no disks the summary still prints five lines: the filter, two from the back end and two
    // from the reports.
    ASSERT_GE(lines.size(), 5u) << run.out;

    // Disks and partitions: the fixture's devices as sfdisk sees them.
    for (const std::string& loop : {gpt, mbr}) {
        bool found = false;
        for (const std::string& line : lines) {
            if (line.rfind(loop + ":", 0) != 0)
                continue;
            found = true;
            // Commas on both ends make each search match a whole entry only, so "2048-34815"
            // cannot match inside "12048-34815".
            std::string listed = "," + line.substr(loop.size() + 1) + ",";
            for (const std::string& range :
                 Lines(std::regex_replace(SfdiskParts(sandbox, loop), std::regex(","), "\n")))
                EXPECT_NE(listed.find("," + range + ","), std::string::npos) << loop << " " << range << " in " << line;
        }
        EXPECT_TRUE(found) << loop << "\n" << run.out;
    }

    // Groups and orphans: as the lvm tools report them, once lvm is usable through the back end.
    const std::string& filter = lines[0];
    // These lines are counted from the end because the number of disk lines in between varies; the
    // report lines are the last two.
    std::string groups = lines[lines.size() - 4], orphans = lines[lines.size() - 3];
    // While the filter forbids lvm, the back end must report no groups and no orphans, and the
    // test stops after the disk checks.
    if (filter.find("Forbid4LVM") != std::string::npos) {
        EXPECT_EQ(groups, "groups ");
        EXPECT_EQ(orphans, "orphans ");
        GTEST_SKIP() << "the back end does not report lvm yet; disks checked";
    }
    EXPECT_EQ(groups, lines[lines.size() - 2]);
    EXPECT_EQ(orphans, lines[lines.size() - 1]);
}

TEST_F(SnapshotIntegration, WithoutLvmOnThePathOperationsAreForbidden)
{
    char tmpl[] = "/tmp/orbk-nolvm-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string old = getenv("PATH") ? getenv("PATH") : "";
    // Pointing PATH at a fresh empty directory leaves no lvm tools to be found.
    setenv("PATH", tmpl, 1);
    _HTTP_SERVER_CONFIG config;
    std::string page = Gather(config);
    // PATH is restored and the directory removed before any expectation, so a failure cannot leave
    // the process with the empty PATH.
    setenv("PATH", old.c_str(), 1);
    rmdir(tmpl);
    // Without lvm the operation filter must be exactly this forbidding function.
    EXPECT_STREQ(g_szOperationPermission, "function GenerateFilter(f){Forbid4LVM();}");
    EXPECT_EQ(page.rfind("var info1=[5,6,1363,[", 0), 0u);
    EXPECT_NE(page.find(",[],[],[82,101,109,111,116,101],"), std::string::npos);  // no groups, no orphans
}
