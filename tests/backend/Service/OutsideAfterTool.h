// For the service and launcher tests: another program's change that lands right after (or right
// before) one of the product's tools, as it would when it waited for lvm2's lock while the tool ran. No sleeps: the
// change runs in the shell runner's place, right after the tool's line. Or one that lands later
// between two tools of one request, once the request read back what the first left: it runs in the
// group check's place, right before the check of the later tool.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../Launcher/LauncherTestSupport.h"
#include "Launcher/ToolPreflight.h"
#include "LvmSandbox.h"
#include "PipeRun.h"

namespace LvmServicesTest {

// Every line runs as ever; right after the first whose tool is the one named, another program
// runs its change in the sandbox (it waited for lvm2's lock while the tool ran).
class OutsideAfterTool {
public:
    OutsideAfterTool(LvmSandbox& box, std::string tool, std::vector<std::string> outside)
        : OutsideAfterTool(std::move(tool), [&box, outside] { return box.Lvm(outside).status == 0; })
    {
    }
    // A change that is more than one lvm2 command; whether it landed. before: it lands right before
    // the tool's line instead, after every check of the request (lvm2's selection then finds
    // another group).
    OutsideAfterTool(std::string tool, std::function<bool()> outside, bool before = false)
        : m_Tool(std::move(tool) + " "), m_Outside(std::move(outside)), m_Saved(PipeRunEx), m_Before(before)
    {
        Current() = this;
        PipeRunEx = &Run;
    }
    ~OutsideAfterTool()
    {
        PipeRunEx = m_Saved;
        Current() = nullptr;
    }
    OutsideAfterTool(const OutsideAfterTool&) = delete;
    OutsideAfterTool& operator=(const OutsideAfterTool&) = delete;

    bool Landed() const { return m_Landed; }

private:
    static OutsideAfterTool*& Current()
    {
        static OutsideAfterTool* current = nullptr;
        return current;
    }
    static UINT32 Run(CString16& output, unsigned int timeout, const CHAR16* command, PIPE_RECEIVER receiver,
                      void* context)
    {
        OutsideAfterTool* self = Current();
        const std::string tool = LauncherTest::Recorder::Tool(LauncherTest::Narrow(command));
        const bool lands = !self->m_Landed && tool.rfind(self->m_Tool, 0) == 0;
        if (lands && self->m_Before)
            self->m_Landed = self->m_Outside();
        UINT32 result = self->m_Saved(output, timeout, command, receiver, context);
        if (lands && !self->m_Before)
            self->m_Landed = self->m_Outside();
        return result;
    }

    std::string m_Tool;
    std::function<bool()> m_Outside;
    PIPE_RUN_ROUTINE m_Saved;
    bool m_Before = false;
    bool m_Landed = false;
};

// Every group check runs as ever; right before the first check of a later tool of a request,
// another program runs its change.
class OutsideBeforeLaterTool {
public:
    explicit OutsideBeforeLaterTool(std::function<bool()> outside)
        : m_Outside(std::move(outside)), m_Saved(ToolPreflight::GroupCheck)
    {
        Current() = this;
        ToolPreflight::GroupCheck = &Check;
    }
    ~OutsideBeforeLaterTool()
    {
        ToolPreflight::GroupCheck = m_Saved;
        Current() = nullptr;
    }
    OutsideBeforeLaterTool(const OutsideBeforeLaterTool&) = delete;
    OutsideBeforeLaterTool& operator=(const OutsideBeforeLaterTool&) = delete;

    bool Landed() const { return m_Landed; }

private:
    static OutsideBeforeLaterTool*& Current()
    {
        static OutsideBeforeLaterTool* current = nullptr;
        return current;
    }
    static UINT32 Check(LVM_META::_LVM_CONFIGURATION& group, const LVM_META::_LVM_LOGICAL_VOLUME* volume,
                        const ToolPreflight::Later* later, CString16& reason)
    {
        OutsideBeforeLaterTool* self = Current();
        if (later && !self->m_Landed)
            self->m_Landed = self->m_Outside();
        return self->m_Saved(group, volume, later, reason);
    }

    std::function<bool()> m_Outside;
    ToolPreflight::GroupCheckRoutine m_Saved;
    bool m_Landed = false;
};

}  // namespace LvmServicesTest
