/*
 * Formats server log records as narrow text, turns them into UTF-16 and passes them to the runtime
 * log at a level. Assert and unhandled records name the source file without its folder or
 * extension.
 */
#include "ServerLog.h"

#include "Log.h"
#include "String16.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// "/work/x/server/HttpParse.cpp" -> "HttpParse"
std::string SourceName(const char* pFile)
{
    const char* slash = strrchr(pFile, '/');
    std::string name = slash ? slash + 1 : pFile;
    // The last dot is cut, so "/a/b.c.cpp" gives "b.c". A name without a dot stays whole.
    size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    return name;
}

void Write(const char* pLevel, const char* pText)
{
    CString16 text;
    // Text that is not valid UTF-8 is stored as plain narrow text instead.
    if (!text.FromUTF8(pText))
        text = pText;
    LogWrite(pLevel, 0, &text);
}

void WriteV(const char* pLevel, const char* pFormat, va_list args)
{
    char buffer[2048];
    // Records longer than 2047 bytes are cut short; they are still written.
    vsnprintf(buffer, sizeof(buffer), pFormat, args);
    Write(pLevel, buffer);
}

}  // namespace

void ServerLogInfo(const char* pFormat, ...)
{
    va_list args;
    va_start(args, pFormat);
    WriteV("INFO    ", pFormat, args);
    va_end(args);
}

void ServerLogError(const char* pFormat, ...)
{
    va_list args;
    va_start(args, pFormat);
    WriteV("ERROR   ", pFormat, args);
    va_end(args);
}

void ServerLogAssertAt(const char* pFile, int iLine) { LogAssert(SourceName(pFile).c_str(), iLine); }

void ServerLogUnhandledAt(const char* pFile, int iLine) { LogUnhandled(SourceName(pFile).c_str(), iLine); }
