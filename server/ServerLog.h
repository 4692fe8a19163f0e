// The server's log records: thin wrappers over the runtime log so call sites stay short.
#pragma once

#include <cstdarg>

// Formats printf-style (narrow text) and writes one record at "INFO    " or "ERROR   ".
void ServerLogInfo(const char* pFormat, ...) __attribute__((format(printf, 1, 2)));
void ServerLogError(const char* pFormat, ...) __attribute__((format(printf, 1, 2)));
// "Assert fail @ %s:%d!\r\n" and "Arrived to unhandled section @ %s:%d!\r\n".
void ServerLogAssertAt(const char* pFile, int iLine);
void ServerLogUnhandledAt(const char* pFile, int iLine);

// The record names the source file without its folder and extension.
#define SERVER_ASSERT_FAIL() ServerLogAssertAt(__FILE__, __LINE__)
#define SERVER_UNHANDLED() ServerLogUnhandledAt(__FILE__, __LINE__)
