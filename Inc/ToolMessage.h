// The reason a tool gave when it refused: the last line it printed, kept for the thread that ran
// it, so that the call which failed can hand the tool's own words to its caller (the page shows
// them in place of a bare code).
#pragma once

#include <string>

#include "Types.h"

// A kept line is cut to this many units ("..." marks the cut).
#define TOOL_MESSAGE_MAX_UNITS 240

// The last line of the output that holds more than blanks, without its leading and trailing
// blanks and with control characters as spaces, cut to TOOL_MESSAGE_MAX_UNITS; empty for none.
ORBK_API std::u16string LastToolLine(const CHAR16* output);

// Forgets this thread's message: done before each call whose failure may carry one.
ORBK_API void ClearToolMessage();
// Keeps the last line of a refusing tool's output as this thread's message (an output without
// such a line leaves the message as it was).
ORBK_API void KeepToolMessage(const CHAR16* output);
// This thread's message; empty when no tool refused since it was last cleared.
ORBK_API std::u16string ToolMessage();
