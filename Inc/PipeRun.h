// The shell runner: runs a command, collects its standard output (UTF-8) as UTF-16 text line by
// line, offers every line to an optional receiver, and ends the command at its deadline.
#pragma once

#include <string>
#include <vector>

#include "Types.h"

class CString16;

// Longest command line the runner accepts, in bytes of UTF-8 (longer ones are refused with 87).
#define PIPE_RUN_MAX_COMMAND 1024
// Longest piece of a line handed over at once; a longer line arrives in pieces of this size.
#define PIPE_RUN_MAX_LINE 1023

// Exit status values that are not a command's own (0-255, or 128 + signal when a signal ended it).
#define PIPE_STATUS_NOT_RUN (-1)    // refused, not started, or its status could not be collected
#define PIPE_STATUS_TIMED_OUT (-2)  // still running at the deadline; its process group was ended

// Receiver: (context, the output so far including this line, the line's raw bytes with its line end
// when it had one). 0 goes on; any other value stops the reading.
typedef int (*PIPE_RECEIVER)(void* pContext, CString16& output, char* pLine);

// Runs the command through /bin/sh -c in a process group of its own. The command may be the
// output's own text. Answers 0 when the output ended, the receiver stopped the run or the time-out
// came; 87 for a command longer than PIPE_RUN_MAX_COMMAND bytes or not convertible to UTF-8;
// the error number when the command could not be started or the pipe failed.
typedef UINT32 (*PIPE_RUN_ROUTINE)(CString16& output, unsigned int uTimeout, const CHAR16* pCommand,
                                   PIPE_RECEIVER pReceiver, void* pContext);

ORBK_API UINT32 NormalPipeRunEx(CString16& output, unsigned int uTimeout, const CHAR16* pCommand,
                                PIPE_RECEIVER pReceiver, void* pContext);
// The runner every caller uses; holds NormalPipeRunEx.
extern ORBK_API PIPE_RUN_ROUTINE PipeRunEx;

// The same run, also reporting how the command ended in *pExitStatus (may be null): its exit code,
// 128 + signal number, PIPE_STATUS_TIMED_OUT or PIPE_STATUS_NOT_RUN.
ORBK_API UINT32 PipeRunExStatus(CString16& output, unsigned int uTimeout, const CHAR16* pCommand,
                                PIPE_RECEIVER pReceiver, void* pContext, INT32* pExitStatus);

// Runs a program with an argument vector and no shell (argv[0] is looked up in PATH); outside values
// travel as arguments untouched. Output, receiver, time-out, result and exit status as above;
// 87 for an empty vector or an argument holding a zero byte.
ORBK_API UINT32 RunProgram(const std::vector<std::string>& argv, unsigned int uTimeout, CString16& output,
                           INT32* pExitStatus, PIPE_RECEIVER pReceiver = nullptr, void* pContext = nullptr);
