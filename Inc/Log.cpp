// The log: UTF-16LE records appended to one file, whole, from any thread.
#include "Log.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "String16.h"
#include "Utf8Convert.h"

namespace {

// A run of spaces shared by the records of one writer; it grows to the largest indent and never shrinks.
struct CLogPad {
    std::vector<CHAR16> s_Padding;
    INT32 s_iCount = 0;
    CHAR16* pBuffer = nullptr;

    void Append(std::u16string& record, int iIndent)
    {
        if (iIndent <= 0)
            return;
        if (iIndent > s_iCount) {
            s_Padding.resize(static_cast<size_t>(iIndent) + 1);
            // The old terminator's place becomes a space too.
            for (size_t i = static_cast<size_t>(s_iCount); i < static_cast<size_t>(iIndent); ++i)
                s_Padding[i] = u' ';
            s_Padding[static_cast<size_t>(iIndent)] = 0;
            s_iCount = iIndent;
            pBuffer = s_Padding.data();
        }
        record.append(pBuffer + (s_iCount - iIndent), static_cast<size_t>(iIndent));
    }
};

// Everything below is guarded by s_LogMutex: the pads, the descriptor and each record's write,
// so that records from many threads never interleave.
std::mutex s_LogMutex;
int s_iLogFile = -1;
CLogPad s_Pad;
CLogPad s_PositionPad;

class CLogManager {
public:
    virtual ~CLogManager()
    {
        std::lock_guard<std::mutex> hold(s_LogMutex);
        if (s_iLogFile >= 0)
            close(s_iLogFile);
        s_iLogFile = -1;
    }
};
CLogManager s_Manager;

// Keeps a thread cancellation from cutting a record in half.
struct NoCancel {
    int iOld;
    NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &iOld); }
    ~NoCancel() { pthread_setcancelstate(iOld, nullptr); }
};

int TextLength(const CHAR16* p)
{
    int n = 0;
    if (p)
        while (p[n])
            ++n;
    return n;
}

// A record takes the caller's text up to its terminator, as appending it to a string would:
// a text cut in place by a 0 unit logs only what stands before the cut.
int TextUnits(const CString16* pText)
{
    if (!pText || !pText->m_pData)
        return 0;
    int n = 0;
    while (n < pText->m_iMaxSize && pText->m_pData[n])
        ++n;
    return n;
}

void AppendText(std::u16string& record, const CString16* pText)
{
    int n = TextUnits(pText);
    if (n > 0)
        record.append(pText->m_pData, static_cast<size_t>(n));
}

// Narrow text of this program's own making (source names, numbers): ASCII as is, anything else via GB18030.
std::u16string Widen(const char* p)
{
    std::u16string out;
    if (!p)
        return out;
    for (const char* q = p; *q; ++q) {
        if (static_cast<unsigned char>(*q) >= 0x80) {
            CString16 converted(p);
            if (converted.m_pData)
                out.assign(converted.m_pData, static_cast<size_t>(converted.m_iSize));
            else
                out.clear();
            return out;
        }
    }
    for (const char* q = p; *q; ++q)
        out.push_back(static_cast<CHAR16>(static_cast<unsigned char>(*q)));
    return out;
}

// Writes the whole record, low byte first, in one piece; caller holds s_LogMutex and the file is open.
void WriteLocked(const std::u16string& record)
{
    std::vector<unsigned char> bytes(record.size() * 2);
    for (size_t i = 0; i < record.size(); ++i) {
        bytes[2 * i] = static_cast<unsigned char>(record[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(record[i] >> 8);
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(s_iLogFile, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // a full disk or a broken file: the rest of this record is lost
        }
    }
}

void WriteRecord(const CHAR16* pTag, int iIndent, const CHAR16* pText, int iTextCount)
{
    NoCancel noCancel;
    try {
        std::lock_guard<std::mutex> hold(s_LogMutex);
        if (s_iLogFile < 0)
            return;
        std::u16string record;
        if (pTag)
            record.append(pTag, static_cast<size_t>(TextLength(pTag)));
        s_Pad.Append(record, iIndent);
        if (pText && iTextCount > 0)
            record.append(pText, static_cast<size_t>(iTextCount));
        WriteLocked(record);
    } catch (...) {
        // Out of memory: the record is dropped.
    }
}

void WriteRecord(const CHAR16* pTag, int iIndent, const std::u16string& text)
{
    WriteRecord(pTag, iIndent, text.data(), static_cast<int>(text.size()));
}

}  // namespace

// Every entry point below disables cancellation first, so the catch-alls can never meet a
// cancellation's unwinding, and no exception leaves the log.

void LogInitialize(const CHAR16* pName, const CHAR16* pTitle)
{
    NoCancel noCancel;
    try {
        CString16 path(pName ? pName : u"debug");
        path += u".log";
        // The file name reaches the system as UTF-8, as every host path of the program does
        // (a work path under a non-ASCII directory must name that directory). A name that
        // cannot be converted whole opens nothing.
        std::string narrow;
        int fd = -1;
        if (Utf16ToUtf8Strict(path.m_pData, narrow) && narrow.size() < PATH_MAX)
            // Appended to, never truncated; a new log is readable by its owner only.
            fd = open(narrow.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        {
            std::lock_guard<std::mutex> hold(s_LogMutex);
            if (s_iLogFile >= 0)
                close(s_iLogFile);
            s_iLogFile = fd;
        }
        if (fd < 0)
            return;

        time_t now = time(nullptr);
        struct tm local;
        memset(&local, 0, sizeof(local));
        localtime_r(&now, &local);
        char szStart[256];
        snprintf(szStart, sizeof(szStart), "Instance %s built @ %s %s, run @ %4d-%02d-%02d %02d:%02d:%02d\r\n", "64bit",
                 __DATE__, __TIME__, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                 local.tm_sec);
        WriteRecord(LOG_TAG_INFO, 0, Widen(szStart));

        std::u16string title;
        if (pTitle)
            title.assign(pTitle, static_cast<size_t>(TextLength(pTitle)));
        title += u"\r\n";
        WriteRecord(LOG_TAG_INFO, 0, title);
    } catch (...) {
    }
}

void LogInitialize(const char* pName, const char* pTitle)
{
    NoCancel noCancel;
    try {
        CString16 title(pTitle ? pTitle : "");
        const CHAR16* pWideTitle = title.m_pData ? title.m_pData : u"";
        if (!pName) {
            LogInitialize(static_cast<const CHAR16*>(nullptr), pWideTitle);
            return;
        }
        CString16 name(pName);
        LogInitialize(name.m_pData ? name.m_pData : u"", pWideTitle);
    } catch (...) {
    }
}

void LogWrite(const CHAR16* pTag, int iIndent, const CString16* pText)
{
    if (!pText)
        return;
    WriteRecord(pTag, iIndent, pText->m_pData, TextUnits(pText));
}

void LogWrite(const char* pTag, int iIndent, const CString16* pText)
{
    NoCancel noCancel;
    try {
        std::u16string tag = Widen(pTag);
        LogWrite(tag.c_str(), iIndent, pText);
    } catch (...) {
    }
}

void LogWrite(const CHAR16* pTag, int iLine, const CHAR16* pSource, int iIndent, const CString16* pText)
{
    NoCancel noCancel;
    try {
        std::lock_guard<std::mutex> hold(s_LogMutex);
        if (s_iLogFile < 0)
            return;
        std::u16string record;
        if (pTag)
            record.append(pTag, static_cast<size_t>(TextLength(pTag)));
        char szLine[32];
        snprintf(szLine, sizeof(szLine), " %5d | ", iLine);
        record += Widen(szLine);
        if (pSource)
            record.append(pSource, static_cast<size_t>(TextLength(pSource)));
        s_PositionPad.Append(record, iIndent);
        AppendText(record, pText);
        WriteLocked(record);
    } catch (...) {
    }
}

void LogWrite(const char* pTag, int iLine, const char* pSource, int iIndent, const CString16* pText)
{
    NoCancel noCancel;
    try {
        std::u16string tag = Widen(pTag);
        std::u16string source = Widen(pSource);
        LogWrite(tag.c_str(), iLine, source.c_str(), iIndent, pText);
    } catch (...) {
    }
}

void LogDump(const CHAR16* pTitle, const void* pData, int iCount)
{
    NoCancel noCancel;
    try {
        {
            std::lock_guard<std::mutex> hold(s_LogMutex);
            if (s_iLogFile < 0)
                return;
        }
        // The title is text, not a format: a '%' in it stays as it is.
        WriteRecord(LOG_TAG_INFO, 0, pTitle, TextLength(pTitle));
        if (!pData || iCount <= 0)
            return;
        const unsigned char* pBytes = static_cast<const unsigned char*>(pData);
        char szLine[128];
        int iUsed = snprintf(szLine, sizeof(szLine), "  %04X", 0);
        for (int i = 0; i < iCount; ++i) {
            iUsed += snprintf(szLine + iUsed, sizeof(szLine) - static_cast<size_t>(iUsed), " %02X", pBytes[i]);
            if (i % 16 == 15) {
                snprintf(szLine + iUsed, sizeof(szLine) - static_cast<size_t>(iUsed), "\r\n");
                WriteRecord(LOG_TAG_INFO, 0, Widen(szLine));
                iUsed = snprintf(szLine, sizeof(szLine), "  %04X", static_cast<unsigned int>(i + 1));
            }
        }
        if (iCount % 16 != 0) {
            snprintf(szLine + iUsed, sizeof(szLine) - static_cast<size_t>(iUsed), "\r\n");
            WriteRecord(LOG_TAG_INFO, 0, Widen(szLine));
        }
    } catch (...) {
    }
}

namespace {

void WriteFixed(const char16_t* pHead, const std::u16string& source, int iLine)
{
    NoCancel noCancel;
    try {
        std::u16string text = pHead;
        text += source;
        char szLine[32];
        snprintf(szLine, sizeof(szLine), ":%d!\r\n", iLine);
        text += Widen(szLine);
        WriteRecord(LOG_TAG_ERROR, 0, text);
    } catch (...) {
    }
}

std::u16string SourceText(const CHAR16* pSource)
{
    return pSource ? std::u16string(pSource, static_cast<size_t>(TextLength(pSource))) : std::u16string();
}

}  // namespace

namespace {

// The fixed records never throw out of the log: a failed record is dropped.
template <typename Source> void WriteFixedRecord(const char16_t* pPrefix, const Source* pSource, int iLine)
{
    NoCancel noCancel;
    try {
        if constexpr (std::is_same_v<Source, char>)
            WriteFixed(pPrefix, Widen(pSource), iLine);
        else
            WriteFixed(pPrefix, SourceText(pSource), iLine);
    } catch (...) {
    }
}

}  // namespace

void LogAssert(const char* pSource, int iLine) { WriteFixedRecord(u"Assert fail @ ", pSource, iLine); }

void LogUnhandled(const char* pSource, int iLine)
{
    WriteFixedRecord(u"Arrived to unhandled section @ ", pSource, iLine);
}

void LogAssert(const CHAR16* pSource, int iLine) { WriteFixedRecord(u"Assert fail @ ", pSource, iLine); }

void LogUnhandled(const CHAR16* pSource, int iLine)
{
    WriteFixedRecord(u"Arrived to unhandled section @ ", pSource, iLine);
}

void LogClose()
{
    std::lock_guard<std::mutex> hold(s_LogMutex);
    if (s_iLogFile >= 0)
        close(s_iLogFile);
    s_iLogFile = -1;
}
