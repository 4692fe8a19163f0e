// What pages were shown of a group, and from what a page may still act: the number a page names
// stands for a state the page data served, by number and content, and only while the model holds
// that state or reached it from there by our own tools alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LVM/LVMLineage.h"

using namespace LVM_META;
using Verdict = Lineage::Verdict;

namespace {

// Each test its own group id: the records live for the process.
CString16 NewGroup()
{
    static int count = 0;
    CString16 id;
    id.Format(u"LinTst-%04d-0000-0000-0000-0000-000000", ++count);
    return id;
}

const std::u16string kA = u"vg{seqno=3 lv X}";
const std::u16string kB = u"vg{seqno=3 lv X Y}";

}  // namespace

TEST(LVMLineage, ANumberNamesOnlyAServedStateReachedByOwnChanges)
{
    struct Step {
        const char* what;
        UINT32 served;               // served before the request (0: nothing)
        std::u16string servedContent;
        UINT32 now;                  // the model's state at the request
        std::u16string nowContent;
        UINT32 shown;                // what the page names
        Verdict expected;
    };
    const std::vector<Step> steps = {
        {"the served state itself", 3, kA, 3, kA, 3, Verdict::Accepted},
        {"never served", 0, kA, 3, kA, 3, Verdict::NotServed},
        {"served, then written again at its number with other content", 3, kA, 3, kB, 3, Verdict::Changed},
        {"the low 16 bits count, not the low 12", 3, kA, 3, kA, 4099, Verdict::NotServed},
        {"a number past 65535 is named by its low 16 bits", 65539, kA, 65539, kA, 3, Verdict::Accepted},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const CString16 id = NewGroup();
        if (step.served)
            Lineage::Served(id, step.served, step.servedContent);
        EXPECT_EQ(Lineage::Check(id, step.now, step.nowContent, step.shown), step.expected);
    }
}

TEST(LVMLineage, TheFirstStateServedUnderANumberStandsAndAnotherMakesItNameNeither)
{
    const CString16 id = NewGroup();
    Lineage::Served(id, 3, kA);
    // The same state served again changes nothing.
    Lineage::Served(id, 3, kA);
    EXPECT_EQ(Lineage::Check(id, 3, kA, 3), Verdict::Accepted);
    // Written again at its number with other content, and served so: a page's 3 may mean either.
    Lineage::Served(id, 3, kB);
    EXPECT_EQ(Lineage::Check(id, 3, kB, 3), Verdict::Ambiguous);
    // Across 65536: 65539 is named 3 as well.
    const CString16 other = NewGroup();
    Lineage::Served(other, 3, kA);
    Lineage::Served(other, 65539, kB);
    EXPECT_EQ(Lineage::Check(other, 65539, kB, 3), Verdict::Ambiguous);
}

TEST(LVMLineage, OwnChangesCarryAPageForwardAndAnyOtherReadingEndsIt)
{
    const CString16 id = NewGroup();
    const std::u16string c4 = u"vg{seqno=4}";
    const std::u16string c5 = u"vg{seqno=5}";
    Lineage::Served(id, 3, kA);
    ASSERT_EQ(Lineage::Check(id, 3, kA, 3), Verdict::Accepted);
    Lineage::Own(id, 3, kA, 4, c4);
    Lineage::Own(id, 4, c4, 5, c5);
    EXPECT_EQ(Lineage::Check(id, 5, c5, 3), Verdict::Accepted);
    // Our own change from a state the chain does not end in: nothing before it is reached.
    Lineage::Own(id, 4, c4, 6, u"vg{seqno=6}");
    EXPECT_EQ(Lineage::Check(id, 6, u"vg{seqno=6}", 3), Verdict::Changed);
    // The model read at 5 again with other content: the page that showed 3 is left behind.
    const CString16 next = NewGroup();
    Lineage::Served(next, 3, kA);
    Lineage::Own(next, 3, kA, 4, c4);
    EXPECT_EQ(Lineage::Check(next, 4, u"vg{seqno=4 other}", 3), Verdict::Changed);
    // A restart at the served state itself (a restore that wrote it back exactly) is that state.
    Lineage::Restart(next, 3, kA);
    EXPECT_EQ(Lineage::Check(next, 3, kA, 3), Verdict::Accepted);
    // The group removed: pages that showed it reach nothing until it is read again.
    Lineage::Forget(next);
    EXPECT_GE(Lineage::Highest(next), 4u);
}

TEST(LVMLineage, AnOldServingLeavesItsNumberNamingNothing)
{
    // Each number its own content.
    const auto content = [](UINT32 number) {
        std::u16string text = u"vg{seqno=";
        for (char c : std::to_string(number))
            text += static_cast<char16_t>(c);
        return text + u"}";
    };
    struct Row {
        const char* what;
        UINT32 served;  // states 1 to served, in that order
        UINT32 again;   // then this one served (0: none)
        UINT32 now;     // the model's state at the request
        UINT32 shown;   // what the page names
        Verdict expected;
    };
    const std::vector<Row> rows = {
        {"64 kept: the oldest still names its state", 64, 0, 1, 1, Verdict::Accepted},
        {"the 65th: the oldest names nothing, with the model at its state", 65, 0, 1, 1, Verdict::Ambiguous},
        {"the 65th: the second is kept", 65, 0, 2, 2, Verdict::Accepted},
        {"the oldest's state served again after it left", 65, 1, 1, 1, Verdict::Ambiguous},
        {"a later state served under an old key", 200, 65537, 65537, 1, Verdict::Ambiguous},
        {"the newest of many", 200, 0, 200, 200, Verdict::Accepted},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const CString16 id = NewGroup();
        for (UINT32 n = 1; n <= row.served; ++n)
            Lineage::Served(id, n, content(n));
        if (row.again)
            Lineage::Served(id, row.again, content(row.again));
        EXPECT_EQ(Lineage::Check(id, row.now, content(row.now), row.shown), row.expected);
    }
}
