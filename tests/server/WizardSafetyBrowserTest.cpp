// The wizards that destroy or cut data ask first, say what is lost, and send exactly what they show:
// a new physical volume over a file system, a shrinking logical volume, and a physical volume
// change that must leave what the user did not touch as it is. Checked with the lvm tools and blkid
// on loop devices.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "IndexPage.h"

using namespace orbktest;

namespace {

class WizardSafetyBrowser : public IndexPage {
protected:
    // Starts the page on the devices; false (the test then ends) when there is no browser or no lvm.
    bool OpenWithLvm(const std::vector<std::string>& devices)
    {
        if (!Open(devices))
            return false;
        if (m_Web.Script("return String(GenerateFilter).indexOf('Forbid4LVM') < 0 ? 'yes' : 'no';") != "yes") {
            m_Skip = "the back end does not offer the LVM services";
            return false;
        }
        return true;
    }
    std::string Lvs(const std::string& vg)
    {
        return Trim(m_Sandbox->Lvm({"lvs", "--noheadings", "--units", "m", "--nosuffix", "-o", "lv_size", vg}).out);
    }
    std::string Hint() { return m_Web.Script("return document.getElementById('lv-resize-hint').textContent;"); }
    // Picks the option of the open dialog's select whose label holds the text.
    void Choose(const std::string& name, const std::string& text)
    {
        m_Web.Script(std::string(kTopLayer) + "var e = top.querySelector('form').elements[" + JsonText(name) +
                     "]; for (var i = 0; i < e.options.length; ++i) if (e.options[i].text.indexOf(" + JsonText(text) +
                     ") >= 0) e.selectedIndex = i; e.dispatchEvent(new Event('change')); return '';");
    }
    std::string AllocatableShown()
    {
        return m_Web.Script(std::string(kTopLayer) + "return String(top.querySelector('form').elements.alloc.checked);");
    }
};

// Sector 0 of the disk as an MBR of these slots (type, start, count), whatever they overlap: no
// tool writes such a table.
void WriteSlots(const std::string& disk, const std::vector<std::array<unsigned, 3>>& slots)
{
    std::string sector(512, '\0');
    for (size_t number = 0; number < slots.size(); ++number) {
        size_t at = 446 + number * 16;
        sector[at + 4] = static_cast<char>(slots[number][0]);
        for (int b = 0; b < 4; ++b) {
            sector[at + 8 + b] = static_cast<char>((slots[number][1] >> (8 * b)) & 0xFF);
            sector[at + 12 + b] = static_cast<char>((slots[number][2] >> (8 * b)) & 0xFF);
        }
    }
    sector[510] = static_cast<char>(0x55);
    sector[511] = static_cast<char>(0xAA);
    std::fstream out(disk, std::ios::in | std::ios::out | std::ios::binary);
    out.write(sector.data(), 512);
}

// The first word of each choice of the open dialog (the device names), joined by blanks.
std::string Offered(CDriver& web)
{
    return web.Script(std::string(kTopLayer) +
                      "var out = []; top.querySelectorAll('.choice').forEach(function (c) {"
                      " out.push(c.textContent.trim().split(/\\s+/)[0]); }); return out.join(' ');");
}

#define SKIP_UNLESS_OPEN(devices)                                                                                      \
    if (!OpenWithLvm(devices)) {                                                                                       \
        if (!m_Skip.empty())                                                                                           \
            GTEST_SKIP() << m_Skip;                                                                                    \
        return;                                                                                                        \
    }

}  // namespace

TEST_F(WizardSafetyBrowser, CreatePVAsksAndNamesTheFileSystemItOverwrites)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    std::string disk = m_Sandbox->NewLoop(48ull << 20);
    ASSERT_EQ(m_Sandbox->Run({"sfdisk", "-q", disk}, "label: dos\n2048,16MiB,83\n,16MiB,83\n").status, 0);
    AddPartitions(*m_Sandbox, disk, 2);
    const std::string fs = disk + "p1", blank = disk + "p2";
    // A file system on a partition, and one on a disk without a table.
    std::string whole = m_Sandbox->NewLoop(16ull << 20);
    for (const std::string& device : {fs, whole})
        ASSERT_EQ(m_Sandbox->Run({"mkfs.ext4", "-q", "-F", device}).status, 0);
    auto type = [&](const std::string& device) {
        return Trim(m_Sandbox->Run({"blkid", "-p", "-o", "value", "-s", "TYPE", device}).out);
    };
    ASSERT_EQ(type(fs), "ext4");
    SKIP_UNLESS_OPEN(std::vector<std::string>({disk, whole}));

    // The question names every device and what the back end found on each; Cancel sends nothing and
    // leaves the wizard with its choice.
    WatchOperations();
    Menu("pv-create");
    EXPECT_EQ(Tick(fs), "1");
    EXPECT_EQ(Tick(blank), "1");
    EXPECT_EQ(Tick(whole), "1");
    Ok();
    const std::string question = "Create a physical volume on " + fs + ", " + blank + ", " + whole +
                                 "? All data on the device(s) is lost. " + fs + " holds a file system (ext4). " + whole +
                                 " holds a file system (ext4).";
    EXPECT_EQ(Asked(question), question);
    Cancel();
    EXPECT_EQ(TopTitle("Create PV"), "Create PV");
    EXPECT_EQ(SentOperations(), "");
    EXPECT_EQ(type(fs), "ext4");
    EXPECT_EQ(type(whole), "ext4");

    // OK on the question labels them.
    Ok();
    EXPECT_EQ(Asked(question), question);
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(SentOperations(), "_100 _100 _100");
    for (const std::string& device : {fs, blank, whole})
        EXPECT_EQ(type(device), "LVM2_member") << device;
}

// Entries of one table that share sectors (an 8e entry at the start of an ext4 one) are not offered
// for Create PV, and the dialog says why; the entry beside them is.
TEST_F(WizardSafetyBrowser, CreatePVOffersNoEntryThatSharesSectors)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    std::string disk = m_Sandbox->NewLoop(48ull << 20);
    WriteSlots(disk, {{0x83, 2048, 32768}, {0x8E, 2048, 8192}, {0x83, 34816, 32768}});
    for (const char* number : {"1", "3"})
        ASSERT_EQ(m_Sandbox->Run({"partx", "-a", "--nr", number, disk}).status, 0);
    SKIP_UNLESS_OPEN(std::vector<std::string>({disk}));

    Menu("pv-create");
    EXPECT_EQ(Offered(m_Web), disk + "p3");
    const std::string why = m_Web.Script(std::string(kTopLayer) +
                                         "var t = top.querySelector('.notice-text'); return t ? t.textContent : '';");
    EXPECT_NE(why.find("shares sectors with another entry"), std::string::npos) << why;
    EXPECT_NE(why.find("system's tools"), std::string::npos) << why;
}

// A label made on a 96 MiB partition that the table now makes 32 MiB is not offered to a new group;
// a sound orphan is.
TEST_F(WizardSafetyBrowser, CreateVGOffersNoVolumeLargerThanItsPartition)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    std::string disk = m_Sandbox->NewLoop(128ull << 20), sound = m_Sandbox->NewLoop(16ull << 20);
    WriteSlots(disk, {{0x8E, 2048, 196608}});
    AddPartitions(*m_Sandbox, disk, 1);
    ASSERT_EQ(m_Sandbox->Lvm({"pvcreate", "-y", disk + "p1", sound}).status, 0);
    WriteSlots(disk, {{0x8E, 2048, 65536}});
    SKIP_UNLESS_OPEN(std::vector<std::string>({disk, sound}));

    Menu("vg-create");
    EXPECT_EQ(Offered(m_Web), sound);
}

TEST_F(WizardSafetyBrowser, ResizeKeepsToTheHintAndChangePVKeepsWhatWasNotTouched)
{
    ORBK_REQUIRE_SANDBOX();
    m_Sandbox = std::make_unique<LvmSandbox>();
    m_Sandbox->ExportEnvironment();
    std::string first = m_Sandbox->NewLoop(64ull << 20), second = m_Sandbox->NewLoop(32ull << 20);
    // Group names are seen in the /dev shared with other runs: this one is the run's own.
    const std::string vg = "safevg" + std::to_string(getpid());
    ASSERT_EQ(m_Sandbox->Lvm({"vgcreate", "-q", "-s", "4m", vg, first, second}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"lvcreate", "-q", "-an", "-Zn", "-L", "44m", "-n", "data", vg, first}).status, 0);
    ASSERT_EQ(m_Sandbox->Lvm({"pvchange", "-q", "-x", "n", second}).status, 0);
    auto pvState = [&](const std::string& device) {
        return Trim(m_Sandbox->Lvm({"pvs", "--noheadings", "-o", "pv_attr,pv_tags", device}).out);
    };
    ASSERT_EQ(pvState(second), "u--");
    SKIP_UNLESS_OPEN(std::vector<std::string>({first, second}));

    // 37 MiB is 10 extents of 4 MiB: a shrink of the 44 MiB volume to the 40 MiB the hint shows,
    // asked first. Cancel sends nothing and leaves the wizard as it was.
    WatchOperations();
    Menu("lv-change");
    Fill("size", "37");
    EXPECT_EQ(Hint().find("New size 40.0 MiB (10 extent(s) of 4.00 MiB);"), 0u) << Hint();
    Ok();
    const std::string shrink =
        "Shrink the logical volume " + vg + "/data from 44.0 MiB to 40.0 MiB? Data past the new end is lost.";
    EXPECT_EQ(Asked(shrink), shrink);
    Cancel();
    EXPECT_EQ(TopTitle("Change LV"), "Change LV");
    EXPECT_EQ(m_Web.Script(std::string(kTopLayer) + "return top.querySelector('form').elements.size.value;"), "37");
    EXPECT_EQ(SentOperations(), "");
    EXPECT_EQ(Lvs(vg), "44.00");
    Ok();
    EXPECT_EQ(Asked(shrink), shrink);
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(Lvs(vg), "40.00");
    CloseAndReload();

    // A growth to a size between extents gets the extent the hint shows, without a question.
    Menu("lv-change");
    Fill("size", "41");
    EXPECT_EQ(Hint().find("New size 44.0 MiB (11 extent(s) of 4.00 MiB);"), 0u) << Hint();
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(Lvs(vg), "44.00");
    CloseAndReload();

    // Change PV shows each volume's allocation as it is, following the choice; a tag alone leaves
    // the allocation off.
    Menu("pv-change");
    Choose("pv", first);
    EXPECT_EQ(AllocatableShown(), "true");
    Choose("pv", second);
    EXPECT_EQ(AllocatableShown(), "false");
    Fill("add", "blue");
    Ok();
    EXPECT_EQ(Finished(), "All operation(s) finished.") << Operations();
    EXPECT_EQ(pvState(second), "u--  blue");
    EXPECT_EQ(Trim(m_Sandbox->Lvm({"pvs", "--noheadings", "-o", "pv_attr", first}).out), "a--");
}
