// The process-wide log: one UTF-16LE file (no byte-order mark) per run, appended to by every thread.
#pragma once

#include "Types.h"

class CString16;

// Level tags, eight units each.
#define LOG_TAG_INFO u"INFO    "
#define LOG_TAG_ERROR u"ERROR   "

// Opens (or switches to) "<name>.log", or "debug.log" for a null name, and writes the start and title records.
ORBK_API void LogInitialize(const CHAR16* pName, const CHAR16* pTitle);
// Narrow forms: both texts are read as GB18030.
ORBK_API void LogInitialize(const char* pName, const char* pTitle);

// One record: tag, indent spaces, the text as given. Nothing happens when no log is open.
ORBK_API void LogWrite(const CHAR16* pTag, int iIndent, const CString16* pText);
ORBK_API void LogWrite(const char* pTag, int iIndent, const CString16* pText);
// One record with a source-position head "%s %5d | %s" (tag, line, source) before the indent.
ORBK_API void LogWrite(const CHAR16* pTag, int iLine, const CHAR16* pSource, int iIndent, const CString16* pText);
ORBK_API void LogWrite(const char* pTag, int iLine, const char* pSource, int iIndent, const CString16* pText);

// Hexadecimal dump at "INFO    ": the title record (taken literally), then 16 bytes a line.
ORBK_API void LogDump(const CHAR16* pTitle, const void* pData, int iCount);

// The fixed records of the whole system, at "ERROR   " with indent 0:
// "Assert fail @ %s:%d!\r\n" and "Arrived to unhandled section @ %s:%d!\r\n".
ORBK_API void LogAssert(const char* pSource, int iLine);
ORBK_API void LogUnhandled(const char* pSource, int iLine);
ORBK_API void LogAssert(const CHAR16* pSource, int iLine);
ORBK_API void LogUnhandled(const CHAR16* pSource, int iLine);

// Closes the log (tests and orderly shut-down); later records are dropped until the next LogInitialize.
ORBK_API void LogClose();
