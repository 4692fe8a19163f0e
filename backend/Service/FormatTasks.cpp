// _114 and _116: format tasks run mkfs on a thread of their own; the browser polls their progress.
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <string>

#include "Log.h"
#include "PipeRun.h"
#include "QuillmoorService.h"
#include "Service/FormatTask.h"
#include "Service/ServiceFrame.h"
#include "ToolMessage.h"
#include "Utf8Convert.h"

namespace {

constexpr unsigned int kFormatTimeout = 1000000;
const char16_t kInodeTables[] = u"Writing inode tables:";
const char16_t kSuperblocks[] = u"Writing superblocks and filesystem accounting information:";

// Guards g_lhTaskList. ThreadRoutine and ProgressReceiver never take it; they share state with the
// queries only through the task's atomic members and m_Message.
std::mutex g_TaskLock;

// Every task started and not yet forgotten, newest first, guarded by g_TaskLock. The header's
// ends point into itself, which a constant initialiser can say, so it is ready before any code runs.
constinit LISTHEADER g_lhTaskList = {{nullptr, &g_lhTaskList.Tail}, {&g_lhTaskList.Head, nullptr}};

// Copies the string's Count units into a std::u16string so that find and substr can be used. A
// zero count gives an empty string without touching the buffer.
std::u16string Text(const CString16& text)
{
    return text.Count() ? std::u16string(static_cast<const char16_t*>(static_cast<CHAR16*>(text)),
                                         static_cast<size_t>(text.Count()))
                        : std::u16string();
}

// The units of a vector up to its first NUL; false when no NUL ends it.
bool VectorText(const std::vector<CHAR16>& units, CString16& text)
{
    // Example: units {'a','b',0,'x'} stop at i = 2 and give the two-unit text "ab"; anything after
    // the first NUL is ignored.
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i] == 0) {
            text = CString16(static_cast<int>(i + 1), units.data(), static_cast<int>(i));
            return true;
        }
    }
    // FormatVolume answers ORBK_ERR_INVALID_PARAMETER for a record like this.
    return false;
}

// Letters, digits and + _ . - only. The slash is left out, which is what keeps DevicePathShape to
// at most two components.
bool LvmNameUnit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '_' ||
           c == '.' || c == '-';
}

// "/dev/" followed by one or two components of LVM name characters, none of them "." or "..".
bool DevicePathShape(const std::string& path)
{
    const std::string prefix = "/dev/";
    // Example: "/dev/vg0/lv0" splits into "vg0" and "lv0". "/dev/a/b/c" gives "a" and "b/c", and
    // the slash in the second part then fails LvmNameUnit.
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::string rest = path.substr(prefix.size());
    size_t slash = rest.find('/');
    std::vector<std::string> parts;
    if (slash == std::string::npos) {
        parts.push_back(rest);
    } else {
        parts.push_back(rest.substr(0, slash));
        parts.push_back(rest.substr(slash + 1));
    }
    for (const std::string& part : parts) {
        // Refuses empty parts, as in "/dev/" or "/dev/vg/". Also refuses the dot names, which
        // would step to /dev itself or out of it, and parts over 127 characters.
        if (part.empty() || part == "." || part == ".." || part.size() > 127)
            return false;
        for (char c : part) {
            if (!LvmNameUnit(c))
                return false;
        }
    }
    return true;
}

// A type of the mkfs list: a tool /sbin/mkfs.<type> that exists, less those the list leaves out.
bool KnownFileSystemType(const std::string& type)
{
    // Caps the type at 32 characters and drops any type that contains jffs2 or cramfs, before the
    // name is used to build a tool path.
    if (type.empty() || type.size() > 32 || type.find("jffs2") != std::string::npos ||
        type.find("cramfs") != std::string::npos)
        return false;
    // Lowercase letters and digits only, so the type cannot add a slash or dots to
    // "/sbin/mkfs.<type>".
    for (char c : type) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    struct stat status;
    std::string tool = "/sbin/mkfs." + type;
    // The tool must be a regular file with at least one execute bit. stat follows links, so a link
    // to such a file also passes.
    return stat(tool.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0;
}

int FilterTaskRoutine(_LIST_ITEM* item, void* record)
{
    CTask* task = static_cast<CTask*>(item);
    // Only the low 16 bits of the id are compared, the width that TaskID carries.
    return static_cast<UINT16>(task->m_ID) == static_cast<const _QUERY_TASK*>(record)->TaskID ? 1 : 0;
}

}  // namespace

std::atomic<UINT32> CTask::m_uTaskID{0};

UINT32 CTask::NextID()
{
    for (;;) {
        // The counter keeps growing in 32 bits and only its low 16 bits make the id. Example: when
        // the count reaches 65536 the id is 0, so it is skipped and the next pass of the loop
        // yields 1.
        UINT32 id = (m_uTaskID.fetch_add(1) + 1) & 0xFFFF;
        if (id != 0)
            return id;
    }
}

UINT16 FormatProgress(const CString16& output, bool* stop)
{
    *stop = false;
    std::u16string text = Text(output);
    // The last phase is checked first: once its heading is in the output, the inode-table counters
    // before it no longer matter.
    size_t super = text.find(kSuperblocks);
    if (super != std::u16string::npos) {
        if (text.find(u"done", super) != std::u16string::npos) {
            *stop = true;
            return 100;
        }
        return 99;
    }
    size_t tables = text.find(kInodeTables);
    if (tables == std::u16string::npos)
        return 0;
    // Only the text from the inode heading onwards is searched, so slashes in earlier output are
    // not taken as counters.
    std::u16string counters = text.substr(tables);
    // The last counter that the tool has finished writing: a "/" with a backspace after it.
    for (;;) {
        // Works backwards from the last slash. Example: "12/40\b\b\b\b\b13/4" has no backspace
        // after its last slash, so the text is cut there. The earlier "12/40" then gives 12 * 100
        // / 40 = 30.
        size_t slash = counters.rfind(u'/');
        if (slash == std::u16string::npos)
            return 0xFFFF;
        size_t backspace = counters.find(u'\b', slash);
        if (backspace == std::u16string::npos) {
            counters.resize(slash);
            continue;
        }
        UINT64 total = 0;
        // Digits stop being added once a value reaches 0xFFFFFFFF, so even a very long run of
        // digits leaves done * 100 well inside 64 bits.
        for (size_t i = slash + 1; i < backspace && counters[i] >= u'0' && counters[i] <= u'9'; ++i)
            total = total < 0xFFFFFFFFull ? total * 10 + (counters[i] - u'0') : total;
        size_t first = slash;
        while (first > 0 && counters[first - 1] >= u'0' && counters[first - 1] <= u'9')
            --first;
        UINT64 done = 0;
        for (size_t i = first; i < slash; ++i)
            done = done < 0xFFFFFFFFull ? done * 10 + (counters[i] - u'0') : done;
        // A zero or missing total, with no digits between the slash and the backspace, gives 0
        // instead of a division by zero.
        if (total == 0)
            return 0;
        UINT64 percent = done * 100 / total;
        return static_cast<UINT16>(percent > 100 ? 100 : percent);
    }
}

int CFormatTask::ProgressReceiver(void* context, CString16& output, char*)
{
    CFormatTask* task = static_cast<CFormatTask*>(context);
    bool stop = false;
    UINT16 progress = FormatProgress(output, &stop);
    // 0xFFFF: a counter line without any counter yet leaves the progress as it was.
    if (progress != 0xFFFF)
        task->m_Progress.store(progress);
    // Returns 1 only after "done" has followed the superblocks heading.
    return stop ? 1 : 0;
}

UINT32 CFormatTask::ThreadRoutine(void*)
{
    INT32 status = PIPE_STATUS_NOT_RUN;
    // Runs argv with the task as context, so each output line updates m_Progress while queries
    // read it. The collected output stays in m_Output.
    UINT32 run = RunProgram(m_Argv, kFormatTimeout, m_Output, &status, &CFormatTask::ProgressReceiver, this);
    // The shell's exit status is that of its pipeline's last command, the mkfs tool. That status,
    // or an error from the runner itself, marks the task as failed.
    if (run != 0 || status != 0) {
        // Read by the progress query once the end below is seen.
        m_Message = LastToolLine(m_Output);
        m_Result.store(ORBK_ERR_INVALID_PARAMETER);
        CString16 text;
        text.Format(u"Format %s fail.\r\n", static_cast<CHAR16*>(m_Volume));
        LogWrite(LOG_TAG_ERROR, 0, &text);
    }
    // Forced to 100 even on failure, and before m_Ended, so a query that sees the end also sees
    // 100 and can forget the task.
    m_Progress.store(100);
    m_Ended.store(true);
    return 0;
}

std::vector<std::string> FormatArguments(const CString16& command, const CString16& volume)
{
    std::vector<std::string> none;
    std::string commandText;
    std::string path;
    // Text that does not convert strictly to UTF-8 refuses the request. Empty strings convert to
    // empty text, which the prefix or path checks then refuse.
    if (!Utf16ToUtf8Strict(command.Count() ? static_cast<CHAR16*>(command) : u"", commandText) ||
        !Utf16ToUtf8Strict(volume.Count() ? static_cast<CHAR16*>(volume) : u"", path))
        return none;
    const std::string prefix = "echo y|mkfs.";
    if (commandText.compare(0, prefix.size(), prefix) != 0)
        return none;
    // Example: "echo y|mkfs.ntfs -f" gives the type "ntfs" with force set. "echo y|mkfs.ext4"
    // gives "ext4" with no force.
    std::string type = commandText.substr(prefix.size());
    bool force = false;
    if (type.size() > 3 && type.compare(type.size() - 3, 3, " -f") == 0) {
        type.resize(type.size() - 3);
        force = true;
    }
    // The " -f" suffix is required for ntfs and refused for every other type. So "echo y|mkfs.ext4
    // -f" and a plain "echo y|mkfs.ntfs" are both refused.
    if (force != (type == "ntfs") || !KnownFileSystemType(type))
        return none;
    struct stat status;
    if (!DevicePathShape(path) || stat(path.c_str(), &status) != 0 || !S_ISBLK(status.st_mode))
        return none;
    // The shell text is fixed; the tool and the device travel as its arguments.
    std::vector<std::string> argv = {"/bin/sh", "-c", "echo y | \"$@\" 2>&1", "sh", "/sbin/mkfs." + type};
    // Example for ext4 on /dev/vg0/lv0: sh -c 'echo y | "$@" 2>&1' sh /sbin/mkfs.ext4
    // /dev/vg0/lv0. Here "sh" fills $0 and "$@" expands to the tool and its arguments as separate
    // words. 2>&1 brings the tool's errors into the collected output.
    if (force)
        argv.push_back("-f");
    argv.push_back(path);
    return argv;
}

UINT32 FormatVolume(_FORMAT_VOLUME* request, _QUERY_TASK* reply)
{
    CString16 text(u"Try to format Logical Volume.\r\n");
    LogWrite(LOG_TAG_INFO, 0, &text);
    CString16 command;
    CString16 volume;
    // Both records must hold a NUL within their vectors before anything else is looked at.
    if (!VectorText(request->FormatCommand, command) || !VectorText(request->Volume, volume))
        return ORBK_ERR_INVALID_PARAMETER;
    std::vector<std::string> argv = FormatArguments(command, volume);
    if (argv.empty()) {
        text.Format(u"Format request refused for %s.\r\n", static_cast<CHAR16*>(volume));
        LogWrite(LOG_TAG_ERROR, 0, &text);
        // A volume that is not active (as without device-mapper) has no device: the caller is told so.
        std::string path;
        struct stat status;
        // A reason is worked out only for a path with the /dev shape; for any other path
        // KeepToolMessage is not called.
        if (Utf16ToUtf8Strict(volume, path) && DevicePathShape(path)) {
            CString16 reason(volume);
            if (stat(path.c_str(), &status) != 0)
                reason += u" does not exist: the volume has no device (it is not active), so mkfs cannot format it.";
            else if (!S_ISBLK(status.st_mode))
                reason += u" is not a block device, so mkfs cannot format it.";
            else
                reason = u"";
            // For an existing block device the refusal came from the command text, so the reason
            // passed on is empty.
            KeepToolMessage(reason);
        }
        return ORBK_ERR_INVALID_PARAMETER;
    }
    CFormatTask* task = new CFormatTask(std::move(argv), volume);
    if (!task)
        return ORBK_ERR_NO_MEMORY;
    // The id is set before the thread starts and before the task is listed.
    task->m_ID = CTask::NextID();
    {
        std::lock_guard<std::mutex> guard(g_TaskLock);
        UINT32 launched = task->Launch(nullptr);
        // The task is listed only after its thread has started. A failed launch deletes it while
        // it is still unlisted.
        if (launched != THREAD_RUNNING) {
            delete task;
            return ORBK_ERR_NO_MEMORY;
        }
        g_lhTaskList.InsertHeader(task);
        reply->StepIndex = task->m_StepIndex;
        reply->TotalStep = task->m_StepCount;
        reply->TaskID = static_cast<UINT16>(task->m_ID);
        // The task is reported finished only once its thread has ended.
        UINT16 progress = task->m_Progress.load();
        reply->Progress = task->m_Ended.load() ? progress : (progress > 99 ? 99 : progress);
        // The result is 0 unless the thread has already failed. The caller then polls _116 with
        // the TaskID returned here.
        return task->m_Result.load();
    }
}

UINT32 QueryTaskProgress(_QUERY_TASK* record)
{
    CString16 text;
    text.Format(u"Try to query progress of task %d.\r\n", static_cast<int>(record->TaskID));
    LogWrite(LOG_TAG_INFO, 0, &text);
    CTask* finished = nullptr;
    UINT32 result = 0;
    {
        std::lock_guard<std::mutex> guard(g_TaskLock);
        // An id that was never issued, or whose task has already been forgotten, answers
        // ORBK_ERR_NOT_FOUND.
        _LIST_ITEM* item = g_lhTaskList.Find(FilterTaskRoutine, record);
        if (!item) {
            record->ErrorCode = ORBK_ERR_NOT_FOUND;
            return ORBK_ERR_NOT_FOUND;
        }
        CTask* task = static_cast<CTask*>(item);
        // Read the end first: a result read after it is final.
        bool ended = task->m_Ended.load();
        result = task->m_Result.load();
        UINT16 progress = task->m_Progress.load();
        record->ErrorCode = result;
        record->StepIndex = task->m_StepIndex;
        record->TotalStep = task->m_StepCount;
        record->Progress = ended ? progress : (progress > 99 ? 99 : progress);
        // The tool's last line is handed on only from a failed task that has ended, when m_Message
        // is no longer written.
        if (ended && result != 0)
            KeepToolMessage(task->m_Message.c_str());
        // A format task keeps its step counts at 1 and 0 and ends with progress 100. So the first
        // query that sees its end also unlinks it, and a later query for the same id is not found.
        if (ended && record->TotalStep == record->StepIndex + 1 && record->Progress == 100) {
            LISTHEADER::Unlink(item);
            finished = task;
        }
    }
    // Waiting and deleting happen outside the lock so that other queries are not held up. The
    // thread's return code is not used.
    if (finished) {
        unsigned int code = 0;
        finished->Wait(10000, &code);
        delete finished;
    }
    return result;
}

extern "C" {

UINT32 _114(_FORMAT_VOLUME* request, _QUERY_TASK* task)
{
    CServiceCall call;
    // Null records are refused here, before FormatVolume reads or writes them.
    if (!request || !task)
        return ORBK_ERR_INVALID_PARAMETER;
    return FormatVolume(request, task);
}

UINT32 _116(_QUERY_TASK* task)
{
    CServiceCall call;
    if (!task)
        return ORBK_ERR_INVALID_PARAMETER;
    return QueryTaskProgress(task);
}

}  // extern "C"
