// A restore through the manager's command entry, which holds the manager's lock while it runs: a
// path that is no regular file is refused at once, before any tool, and the next request answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "../HostFS/HostTempTree.h"
#include "../Launcher/LauncherTestSupport.h"
#include "DeviceCommands.h"
#include "LVM/LVMManager.h"
#include "LvmTextBuilder.h"
#include "ObjectService.h"

namespace {

using namespace std::chrono_literals;

// A call on a thread of its own: one that never returns fails the test instead of hanging it.
struct Background {
    explicit Background(std::function<UINT32()> call) : Task(std::move(call)), Answer(Task.get_future()) {}
    bool Within(std::chrono::milliseconds wait) { return Answer.wait_for(wait) == std::future_status::ready; }
    std::packaged_task<UINT32()> Task;
    std::future<UINT32> Answer;
    std::thread Thread{std::ref(Task)};
};

class LVMManagerRestore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceDeleteObjectTree();
        Manager = new CLVMManagerRAW(nullptr);
        ASSERT_EQ(Manager->Initialize(), 0u);
    }
    void TearDown() override
    {
        Manager->Release();
        ServiceDeleteObjectTree();
    }
    CLVMManagerRAW* Manager = nullptr;
};

TEST_F(LVMManagerRestore, PathsThatAreNoRegularFileAreRefusedAtOnceAndHoldNothing)
{
    HostTempTree tree;
    LvmTest::GroupText group;
    group.AddPv("pv0", 2);
    std::string backup = tree.File("vg0.backup", group.Build());
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"FIFO", tree.Fifo("pipe")},
        {"link to a backup of the group", tree.Link("link", backup)},
        {"folder", tree.Directory("folder")},
    };
    LauncherTest::Recorder recorder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _BR_VG request{};
        request.Backup = 0;
        CString16::CopyString(request.VolumeGroup.Chars, 124, CString16(u"vg0"));
        CString16::CopyString(request.Path, 256, LauncherTest::Wide(c.path));
        Background restore([&] {
            INT32 length = 0;
            return Manager->DeviceCommand(CMD_LVM_BACKUP_RESTORE_VG, &request, sizeof(request), nullptr, length);
        });
        const bool restored = restore.Within(5s);
        // Any later storage request takes the same lock.
        Background next([&] {
            _ENUM_LVM_NAME query;
            _ENUM_LVM_NAME::_RETURN reply;
            PrepareReply(query, reply, 4);
            INT32 length = sizeof(reply);
            return Manager->DeviceCommand(CMD_LVM_ENUM_VOLUME_GROUPS, &query, sizeof(query), &reply, length);
        });
        const bool answered = next.Within(5s);
        // A reader still waiting on the FIFO is let go, so that the threads end.
        if (!restored) {
            int writer = open(c.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                close(writer);
        }
        restore.Thread.join();
        next.Thread.join();
        EXPECT_TRUE(restored) << "the restore waited on the path";
        EXPECT_EQ(restore.Answer.get(), 87u);
        EXPECT_TRUE(answered) << "the next request waited for the manager";
        EXPECT_EQ(next.Answer.get(), 0u);
    }
    EXPECT_TRUE(recorder.Commands.empty()) << ::testing::PrintToString(recorder.Commands);
}

}  // namespace
