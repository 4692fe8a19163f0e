// The commits a request's tools made are counted per thread: the server's event loops run requests
// at once, and a later tool's check must not take another request's commits for its own.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "Launcher/ToolCommits.h"

namespace {

struct Moved {
    unsigned int Known = 0;
    unsigned int Unknown = 0;
};

Moved Since(const ToolCommits::Counts& before)
{
    const ToolCommits::Counts now = ToolCommits::Now();
    return Moved{now.Known - before.Known, now.Unknown - before.Unknown};
}

}  // namespace

// Two requests interleave their tools: each sees only the commits its own tools made.
TEST(ToolCommitsRace, EachThreadSeesOnlyItsOwnCommits)
{
    std::latch firstRan(1), secondRan(1);
    Moved first, second;
    std::thread one([&] {
        const ToolCommits::Counts before = ToolCommits::Now();
        ToolCommits::Add(1);
        firstRan.count_down();
        secondRan.wait();
        first = Since(before);
    });
    std::thread two([&] {
        firstRan.wait();
        const ToolCommits::Counts before = ToolCommits::Now();
        ToolCommits::Add(2);
        ToolCommits::Add(1, true);
        secondRan.count_down();
        second = Since(before);
    });
    one.join();
    two.join();
    EXPECT_EQ(first.Known, 1u);
    EXPECT_EQ(first.Unknown, 0u);
    EXPECT_EQ(second.Known, 2u);
    EXPECT_EQ(second.Unknown, 1u);
}
