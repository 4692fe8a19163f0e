// ToolRunner: runs one tool line through the shell runner and judges it by the tool's exit status.
// Below both the launcher (which builds the lines of the tools that change state) and the check
// before tools (which asks lvm2 how it reads a group right before a tool), so neither needs the other.
#pragma once

#include "String16.h"
#include "Types.h"

namespace ToolRunner {

// Time-out of a tool run: a tool that changes state is never cut off while it works.
constexpr unsigned int kToolTimeoutMs = 600000;
// Replaces the time-out of every later run (tests give a short one).
void SetToolTimeout(unsigned int milliseconds);

// Appends the value between single quotes, each "'" written as '\''.
void AppendQuoted(CString16& line, const CHAR16* value);
// The same for the file path of vgcfgbackup -f, which lvm2 reads as a printf template with the
// group's name as its one argument: each "%" doubled, so that lvm2 writes to that path itself.
// lvm2's other tools take their paths as they are.
void AppendBackupPath(CString16& line, const CHAR16* path);

// The shell line that runs a tool line: its stderr joins its output, sync follows when asked, and
// the tool's exit status is printed last as a marker line.
CString16 Wrap(const CString16& body, bool sync);
// Runs the tool line; the tool's output (marker removed) replaces the line. 1 when the run started
// and the tool ended with status 0, else 0 (a run that never started or hit the time-out has no
// marker). A failed run keeps the tool's last line as the thread's tool message.
int Run(CString16& line, bool sync);
// The same for a tool that only reads: not counted as a run, and its failure keeps no message.
int RunQuery(CString16& line);
// Tool runs this thread has started so far.
unsigned int RunCount();

}  // namespace ToolRunner
