// Small free functions of the runtime.
#include "Utility.h"

#include <algorithm>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "Log.h"
#include "PipeRun.h"
#include "String16.h"

void Sleep(unsigned int uMilliseconds)
{
    struct timespec wait;
    wait.tv_sec = uMilliseconds / 1000;
    // The milliseconds are split for timespec: 1500 gives 1 second and 500000000 nanoseconds.
    wait.tv_nsec = static_cast<long>(uMilliseconds % 1000) * 1000000L;
    struct timespec left;
    // After a signal, nanosleep leaves the unslept rest in left, and the wait resumes with only
    // that.
    while (nanosleep(&wait, &left) != 0 && errno == EINTR)
        wait = left;
}

UINT32 GetLastError() { return static_cast<UINT32>(errno); }

bool ReadTextFile(const char* pPath, std::string& text, size_t uLimit)
{
    text.clear();
    int fd = pPath ? open(pPath, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return false;
    char chunk[4096];
    bool ok = true;
    // Reading stops once uLimit bytes are held, so a longer file still gives true with its first
    // uLimit bytes.
    while (text.size() < uLimit) {
        ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Only end of file (0) counts as success; a read error gives false, and text keeps the
            // bytes read so far.
            ok = got == 0;
            break;
        }
        // The append is capped so text never grows past uLimit, even when the last chunk would
        // cross it.
        text.append(chunk, std::min(static_cast<size_t>(got), uLimit - text.size()));
    }
    close(fd);
    return ok;
}

int _getch()
{
    struct termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return -1;
    struct termios raw = saved;
    // Raw mode turns off echo and line buffering, so read returns after a single key; the saved
    // settings go back before returning.
    cfmakeraw(&raw);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
        return -1;
    unsigned char key = 0;
    ssize_t got;
    do {
        got = read(STDIN_FILENO, &key, 1);
    } while (got < 0 && errno == EINTR);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &saved) != 0)
        return -1;
    return got == 1 ? key : -1;
}

static inline char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

char* strstri(const char* pText, const char* pWanted)
{
    if (!pText || !pWanted)
        return nullptr;
    for (const char* start = pText;; ++start) {
        const char* t = start;
        const char* w = pWanted;
        while (*w && *t && FoldAscii(*t) == FoldAscii(*w)) {
            ++t;
            ++w;
        }
        // The match test comes before the end test, so an empty pWanted matches at pText, and a
        // match ending at the text's last byte is still found.
        if (!*w)
            return const_cast<char*>(start);
        // Starts are tried up to and including the terminator, and the search stops there.
        if (!*start)
            return nullptr;
    }
}

UINT32 GetOSInformation(CString16& info)
{
    return PipeRunEx(info, 5000, u"echo `uname -v`','`uname -r`','`uname -p`", nullptr, nullptr);
}

int GetHostName(char* pBuffer, int iSize)
{
    if (!pBuffer || iSize <= 0)
        return 0;
    if (gethostname(pBuffer, static_cast<size_t>(iSize)) != 0) {
        pBuffer[0] = 0;
        return 0;
    }
    // gethostname need not terminate a cut name.
    pBuffer[iSize - 1] = 0;
    return 1;
}

int GetRomanNumber(int iValue, int iSize, char* pBuffer)
{
    static const char s_Letters[] = "IVXLCDM";
    // Digit patterns over (one, five, ten): 0 = one, 1 = five, 2 = ten.
    static const char* const s_Patterns[10] = {"", "0", "00", "000", "01", "1", "10", "100", "1000", "02"};
    char numeral[32];
    int length = 0;
    if (iValue > 3999) {
        LogAssert("Miscellaneous", 474);
    } else if (iValue > 0) {
        int place = 1000;
        for (int letter = 6; letter >= 0; letter -= 2, place /= 10) {
            int digit = (iValue / place) % 10;
            for (const char* p = s_Patterns[digit]; *p; ++p)
                numeral[length++] = s_Letters[letter + (*p - '0')];
        }
    }
    if (!pBuffer || iSize <= 0)
        return 0;
    // At most iSize letters are copied; "MCMXCIV" into 7 bytes fills them all with no terminator
    // and answers 7.
    int written = length < iSize ? length : iSize;
    memcpy(pBuffer, numeral, static_cast<size_t>(written));
    if (written < iSize)
        pBuffer[written] = 0;
    return written;
}

void ShowData(const void* pData, int iCount)
{
    const UINT8* bytes = static_cast<const UINT8*>(pData);
    for (int i = 0; i < iCount; ++i) {
        // Every 16 bytes a new row starts with its offset in hexadecimal.
        if (i % 16 == 0)
            printf("\n+ %04X  ", i);
        printf("%02X ", bytes[i]);
    }
    // A partial last row gets an extra blank line.
    printf((iCount % 16) != 0 ? "\n\n" : "\n");
}

int CheckText(const char* pText)
{
    static const char szString[] =
        " abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890-=`~!@#$%^&*()_+[]{};':\",./<>?\\|\t\r\n";
    if (!pText)
        return 0;
    for (const char* p = pText; *p; ++p) {
        if (!strchr(szString, *p))
            return 0;
    }
    return 1;
}

_GUID ServiceCreateGUID()
{
    _GUID guid;
    memset(&guid, 0, sizeof(guid));
    return guid;
}
