// Running a tool line through the shell runner, and judging it by the tool's exit status.
#include "Launcher/ToolRunner.h"

#include <atomic>

#include "PipeRun.h"
#include "ToolMessage.h"

namespace ToolRunner {

namespace {

// Printed after the tool's output: the shell's exit status of the tool run.
const CHAR16 kStatusMarker[] = u"#ORBK-STATUS:";

std::atomic<unsigned int> s_ToolTimeoutMs{kToolTimeoutMs};
thread_local unsigned int t_RunCount = 0;

}  // namespace

void AppendQuoted(CString16& line, const CHAR16* value)
{
    line += u"'";
    for (const CHAR16* c = value ? value : u""; *c; ++c) {
        if (*c == u'\'')
            line += u"'\\''";
        else
            line += *c;
    }
    line += u"'";
}

void AppendBackupPath(CString16& line, const CHAR16* path)
{
    CString16 literal;
    for (const CHAR16* c = path ? path : u""; *c; ++c) {
        literal += *c;
        if (*c == u'%')
            literal += u'%';
    }
    AppendQuoted(line, literal);
}

void SetToolTimeout(unsigned int milliseconds) { s_ToolTimeoutMs.store(milliseconds); }

CString16 Wrap(const CString16& body, bool sync)
{
    CString16 line(u"{ ");
    line += body;
    line += u"; } 2>&1; s=$?;";
    if (sync)
        line += u" sync;";
    line += u" printf '\\n";
    line += kStatusMarker;
    line += u"%d\\n' \"$s\"";
    return line;
}

unsigned int RunCount() { return t_RunCount; }

namespace {

int RunLine(CString16& line, bool sync, bool keepMessage)
{
    CString16 command = Wrap(line, sync);
    CString16 output;
    UINT32 result = PipeRunEx(output, s_ToolTimeoutMs.load(), command, nullptr, nullptr);
    // The marker is the last thing printed: the last one found is the shell's, whatever a tool said.
    const CHAR16* text = output;
    const CHAR16* marker = nullptr;
    int status = -1;
    if (text) {
        for (const CHAR16* at = CString16::StringString(text, kStatusMarker); at;
             at = CString16::StringString(at + 1, kStatusMarker))
            marker = at;
    }
    if (marker && (marker == text || marker[-1] == u'\n')) {
        const CHAR16* digits = marker + CString16::GetCount(kStatusMarker);
        int value = 0;
        bool any = false;
        for (; *digits >= u'0' && *digits <= u'9' && value < 100000; ++digits, any = true)
            value = value * 10 + (*digits - u'0');
        bool rest = true;
        for (; *digits; ++digits)
            rest = rest && (*digits == u'\n' || *digits == u'\r');
        if (any && rest)
            status = value;
        int keep = static_cast<int>(marker - text);
        if (keep > 0 && text[keep - 1] == u'\n')
            --keep;
        line = CString16(keep + 1, text, keep);
    } else {
        line = output;
    }
    bool succeeded = result == 0 && status == 0;
    // A refusal's reason is the tool's own last line; the call that failed hands it on.
    if (!succeeded && keepMessage)
        KeepToolMessage(line);
    return succeeded ? 1 : 0;
}

}  // namespace

int Run(CString16& line, bool sync)
{
    ++t_RunCount;
    return RunLine(line, sync, true);
}

int RunQuery(CString16& line) { return RunLine(line, false, false); }

}  // namespace ToolRunner
