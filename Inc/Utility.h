// Small free functions of the runtime: sleep, last error, key input, narrow search, host facts,
// Roman numerals, debugging printers, a text check and a GUID source.
#pragma once

#include <string>

#include "Types.h"

class CString16;

// Sleeps the given milliseconds (the whole 32-bit range; resumes after signals).
ORBK_API void Sleep(unsigned int uMilliseconds);
// The calling thread's C library error number.
ORBK_API UINT32 GetLastError();
// One key from standard input without echo; -1 when the terminal cannot be set or at end of input.
ORBK_API int _getch();
// Case-insensitive search (only A-Z fold to a-z); a pointer into pText, or null.
ORBK_API char* strstri(const char* pText, const char* pWanted);
// "version,release,processor" and the line end, from uname through the shell runner; the runner's result.
ORBK_API UINT32 GetOSInformation(CString16& info);
// The host name into a buffer of iSize bytes, always terminated; 1, or 0 on failure.
ORBK_API int GetHostName(char* pBuffer, int iSize);
// The Roman numeral of 1..3999 into at most iSize bytes, terminated when room is left; 0 and
// negative values give the empty text; values above 3999 log an assertion and give the empty text.
// Answers the number of letters written.
ORBK_API int GetRomanNumber(int iValue, int iSize, char* pBuffer);
// Hexadecimal dump to standard output, 16 bytes a line.
ORBK_API void ShowData(const void* pData, int iCount);
// 1 when every byte of the text is one of the printable ASCII set (with tab, CR and LF); else 0.
ORBK_API int CheckText(const char* pText);
// The whole of a file (a kernel table, a sysfs value) opened close-on-exec, at most uLimit bytes:
// true when it could be read.
ORBK_API bool ReadTextFile(const char* pPath, std::string& text, size_t uLimit = 16 * 1024 * 1024);
// The all-zero GUID.
ORBK_API _GUID ServiceCreateGUID();
