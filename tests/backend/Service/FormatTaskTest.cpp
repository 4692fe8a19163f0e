// Format tasks: the progress read from mkfs output, the refusal of anything but the front end's
// form, and a real mkfs.ext4 on a loop device followed through _114 and _116.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "LvmSandbox.h"
#include "QuillmoorService.h"
#include "Service/FormatTask.h"
#include "ToolMessage.h"
#include "../HostFS/HostTempTree.h"

namespace {

// Each row gives mkfs output seen so far and the expected result; a finished counter "n/m"
// followed by its backspaces counts as n*100/m rounded down, so 3/16 gives 18 and 10/16 gives 62.
TEST(FormatTask, ProgressFollowsTheExtFamilysCounters)
{
    // output is the text read so far, progress the expected return value, and stop whether the
    // function must set its flag; only the last row sets it.
    struct Case {
        std::u16string output;
        UINT16 progress;
        bool stop;
    } cases[] = {
        {u"mke2fs 1.47\nCreating filesystem\n", 0, false},
        {u"Writing inode tables:  3/16\b\b\b\b\b", 18, false},
        {u"Writing inode tables:  3/16\b\b\b\b\b 9/16\b\b\b\b\b10/16\b\b\b\b\b", 62, false},
        // A counter not yet followed by its backspaces is still being written: the one before counts.
        {u"Writing inode tables:  3/16\b\b\b\b\b 4/1", 18, false},
        {u"Writing inode tables:  3/0\b\b\b\b", 0, false},
        {u"Writing inode tables: done\nWriting superblocks and filesystem accounting information: ", 99, false},
        {u"Writing superblocks and filesystem accounting information: done\n", 100, true},
    };
    for (const Case& c : cases) {
        bool stop = false;
        // The text is built from exactly the row's UTF-16 characters, so the trailing backspaces
        // are part of what the function reads.
        CString16 text(static_cast<int>(c.output.size() + 1), c.output.c_str(), static_cast<int>(c.output.size()));
        EXPECT_EQ(FormatProgress(text, &stop), c.progress) << Narrow(text);
        EXPECT_EQ(stop, c.stop);
    }
    // Counters without a finished one leave the progress as it was.
    bool stop = false;
    // Unlike the banner row, which gives 0, a header with no counter after it returns 0xFFFF.
    EXPECT_EQ(FormatProgress(CString16(u"Writing inode tables: "), &stop), 0xFFFF);
}

// Each text is copied with its terminating NUL (Count() + 1), the form the requests are sent in; a
// test drops that NUL to check that its absence is refused.
_FORMAT_VOLUME Request(const std::string& command, const std::string& volume)
{
    _FORMAT_VOLUME request;
    CString16 c = Wide(command);
    CString16 v = Wide(volume);
    request.FormatCommand.assign(static_cast<CHAR16*>(c), static_cast<CHAR16*>(c) + c.Count() + 1);
    request.Volume.assign(static_cast<CHAR16*>(v), static_cast<CHAR16*>(v) + v.Count() + 1);
    return request;
}

class FormatTaskIntegration : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(_0(), 1u); }

    // Polls until the task reports 100; the progress seen never goes down.
    _QUERY_TASK Follow(UINT16 id)
    {
        // Polls every 50 ms for at most 120 seconds; if 100 never comes, the checks after the loop
        // fail rather than the test hanging.
        _QUERY_TASK task;
        task.TaskID = id;
        UINT16 last = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            // The id is set again before each query, so every query asks for the same task
            // whatever the previous reply left in the struct.
            task.TaskID = id;
            _116(&task);
            // Progress may repeat between polls but must never drop below the last value seen.
            EXPECT_GE(task.Progress, last);
            last = task.Progress;
            if (task.Progress == 100)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(task.Progress, 100);
        EXPECT_EQ(task.TotalStep, 1);
        EXPECT_EQ(task.StepIndex, 0);
        return task;
    }
};

TEST_F(FormatTaskIntegration, AnythingButTheFrontEndsFormOnABlockDeviceIsRefusedWithNothingRun)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox sandbox;
    // An 8 MiB loop device (8 << 20 bytes), a real block device that none of the refused requests
    // may touch.
    std::string loop = sandbox.NewLoop(8ull << 20);
    std::string marker = sandbox.Dir() + "/marker";
    std::string touch = "touch " + marker;
    struct Case {
        std::string command;
        std::string volume;
    } cases[] = {
        {"echo y|mkfs.ext4;" + touch, loop},
        {"echo y|mkfs.$(" + touch + ")", loop},
        {"echo y|mkfs.`" + touch + "`", loop},
        {"echo y|mkfs.ext4\n" + touch, loop},
        {"echo y|mkfs.ext4 -f", loop},
        {"echo y|mkfs.ntfs", loop},
        {"echo y|mkfs.ext4 -F", loop},
        {"mkfs.ext4", loop},
        {"echo y|mkfs.jffs2", loop},
        {"echo y|mkfs.nosuchfs", loop},
        {"echo y|mkfs.ext4", loop + ";" + touch},
        {"echo y|mkfs.ext4", loop + "$(" + touch + ")"},
        {"echo y|mkfs.ext4", loop + "'"},
        {"echo y|mkfs.ext4", loop + "\n" + touch},
        {"echo y|mkfs.ext4", "/dev/../" + loop.substr(5)},
        {"echo y|mkfs.ext4", "/dev/a/b/c"},
        {"echo y|mkfs.ext4", "/dev/null"},
        {"echo y|mkfs.ext4", "/dev/orbk-no-such-volume"},
        {"echo y|mkfs.ext4", sandbox.Dir() + "/disk.img"},
        {"echo y|mkfs.ext4", ""},
    };
    // Every row, whether it appends shell text to the command or the volume, changes the option or
    // file system, or names a path that is not a plain device, must return 87 with no task id
    // given out.
    for (const Case& c : cases) {
        _FORMAT_VOLUME request = Request(c.command, c.volume);
        _QUERY_TASK task;
        EXPECT_EQ(_114(&request, &task), 87u) << c.command << " on " << c.volume;
        EXPECT_EQ(task.TaskID, 0) << c.command << " on " << c.volume;
    }
    // A volume path of the front end's form with no block device behind it: the refusal says so.
    const std::pair<std::string, std::u16string> noDevice[] = {
        {"/dev/orbk-no-such-volume",
         u"/dev/orbk-no-such-volume does not exist: the volume has no device (it is not active), so mkfs cannot format it."},
        {"/dev/null", u"/dev/null is not a block device, so mkfs cannot format it."},
    };
    for (const auto& c : noDevice) {
        // Cleared first, so the message compared below can only come from this call.
        ClearToolMessage();
        _FORMAT_VOLUME request = Request("echo y|mkfs.ext4", c.first);
        _QUERY_TASK task;
        EXPECT_EQ(_114(&request, &task), 87u);
        EXPECT_EQ(Narrow(CString16(ToolMessage().c_str())), Narrow(CString16(c.second.c_str())));
    }
    // Texts without their NUL are refused too.
    _FORMAT_VOLUME request = Request("echo y|mkfs.ext4", loop);
    // Removes the NUL that Request appended to the volume.
    request.Volume.pop_back();
    _QUERY_TASK task;
    EXPECT_EQ(_114(&request, &task), 87u);
    // No marker file means none of the appended touch commands ran.
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The device was left as it was: no file system written.
    LvmSandbox::Result probe = sandbox.Run({"blkid", "-p", loop});
    // blkid -p exits non-zero when it finds no signature on the device.
    EXPECT_NE(probe.status, 0) << probe.out;
}

TEST_F(FormatTaskIntegration, Ext4OnALoopDeviceIsFollowedToItsEndThenForgotten)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox sandbox;
    // Two 32 MiB loops, so that two tasks run at the same time.
    std::string first = sandbox.NewLoop(32ull << 20);
    std::string second = sandbox.NewLoop(32ull << 20);

    _FORMAT_VOLUME request = Request("echo y|mkfs.ext4", first);
    _QUERY_TASK started;
    ASSERT_EQ(_114(&request, &started), 0u);
    EXPECT_EQ(started.TaskID, 1);  // the first task of the process
    EXPECT_EQ(started.StepIndex, 0);
    EXPECT_EQ(started.TotalStep, 1);
    EXPECT_LT(started.Progress, 100);

    _FORMAT_VOLUME again = Request("echo y|mkfs.ext4", second);
    _QUERY_TASK next;
    ASSERT_EQ(_114(&again, &next), 0u);
    // Ids follow the order of starting: the second task of the process gets 2.
    EXPECT_EQ(next.TaskID, 2);

    for (UINT16 id : {started.TaskID, next.TaskID}) {
        _QUERY_TASK done = Follow(id);
        EXPECT_EQ(done.ErrorCode, 0u);
        // Reported finished once, then forgotten.
        _QUERY_TASK gone;
        gone.TaskID = id;
        // Once a finished task has been reported, querying its id again answers 2 and puts 2 in
        // ErrorCode.
        EXPECT_EQ(_116(&gone), 2u);
        EXPECT_EQ(gone.ErrorCode, 2u);
    }
    for (const std::string& loop : {first, second}) {
        // With -o value -s TYPE, blkid prints only the type, so a formatted device reads "ext4\n".
        LvmSandbox::Result probe = sandbox.Run({"blkid", "-p", "-o", "value", "-s", "TYPE", loop});
        EXPECT_EQ(probe.out, "ext4\n") << loop;
    }

    // A device the tool refuses: the task ends with 87, reported finished.
    std::string tiny = sandbox.NewLoop(16ull << 10);
    _FORMAT_VOLUME small = Request("echo y|mkfs.ext4", tiny);
    _QUERY_TASK failing;
    ASSERT_EQ(_114(&small, &failing), 0u);
    // Cleared after the start, so the message read below is the one written when the task ended.
    ClearToolMessage();
    _QUERY_TASK failed = Follow(failing.TaskID);
    EXPECT_EQ(failed.ErrorCode, 87u);
    // The report of the end carries mkfs's own last line, as the tool says it.
    LvmSandbox::Result direct = sandbox.Run({"/sbin/mkfs.ext4", tiny});
    EXPECT_NE(direct.status, 0);
    std::string said = direct.out + direct.err;
    // Trailing newlines and spaces are trimmed, then only the text after the last newline is kept:
    // "a\nb\n" becomes "a\nb", then "b".
    while (!said.empty() && (said.back() == '\n' || said.back() == ' '))
        said.pop_back();
    said = said.substr(said.rfind('\n') == std::string::npos ? 0 : said.rfind('\n') + 1);
    EXPECT_FALSE(said.empty());
    EXPECT_EQ(Narrow(CString16(ToolMessage().c_str())), said);

    _QUERY_TASK unknown;
    unknown.TaskID = 999;
    // An id that was never given out answers 2, the same as a forgotten one.
    EXPECT_EQ(_116(&unknown), 2u);
}

}  // namespace
