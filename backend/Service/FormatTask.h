// Format tasks: _114 starts a thread that runs mkfs on a volume and follows its progress lines;
// _116 reports the task's state and forgets a task once it has ended.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "List.h"
#include "ServiceInterface.h"
#include "String16.h"
#include "Thread.h"

class CTask : public CThread, public _LIST_ITEM {
public:
    CTask() : _LIST_ITEM{nullptr, nullptr} {}

    std::atomic<UINT32> m_Result{0};
    UINT32 m_ID = 0;
    UINT16 m_StepCount = 1;
    UINT16 m_StepIndex = 0;
    std::atomic<UINT16> m_Progress{0};
    // Set as the routine's last act: from then on the object may be deleted.
    std::atomic<bool> m_Ended{false};
    // The tool's last line when the task failed; written before the end, read only after it.
    std::u16string m_Message;

    // The process-wide count of tasks made; ids travel in 16 bits, so they are handed out in 16
    // bits (never 0).
    static std::atomic<UINT32> m_uTaskID;
    static UINT32 NextID();
};

class CFormatTask : public CTask {
public:
    // argv runs without a shell; volume is the device path that the tool names when it fails.
    CFormatTask(std::vector<std::string> argv, const CString16& volume) : m_Argv(std::move(argv)), m_Volume(volume) {}

    UINT32 ThreadRoutine(void* parameter) override;
    // The per-line receiver of the runner: follows the ext family's progress texts in the output
    // collected so far. Nonzero stops the reading.
    static int ProgressReceiver(void* task, CString16& output, char* line);

private:
    std::vector<std::string> m_Argv;
    CString16 m_Volume;
    CString16 m_Output;
};

// The progress in per cent that the output collected so far shows, and whether the reading is to
// stop (the superblocks line has ended with "done").
UINT16 FormatProgress(const CString16& output, bool* stop);

// The argument vector of a format request, or empty when the request is not the front end's form
// ("echo y|mkfs.<type>", " -f" added for ntfs) on an existing block device below /dev.
std::vector<std::string> FormatArguments(const CString16& command, const CString16& volume);

UINT32 FormatVolume(_FORMAT_VOLUME* request, _QUERY_TASK* reply);
UINT32 QueryTaskProgress(_QUERY_TASK* record);
