/*
 * Helpers for showing values. They convert text between two-byte CHAR16 units, UTF-8 and four-byte
 * wide characters, show the gap between two timestamps as days and clock time, and print a hex
 * dump of a buffer to standard output. CWide2Show owns the UTF-8 copy it makes and frees it on
 * destruction. The converters write into caller buffers whose room is counted in CHAR16 units.
 */
#include "Monitor.h"

#include <cstdio>
#include <cstdlib>
#include <iconv.h>

#include "TimeConvert.h"

CWide2Show::CWide2Show(const CHAR16* pText)
{
    size_t units = size_t(CString16::GetCount(pText));
    // Each unit takes at most three bytes, so units * 4 + 1 always holds the result and its
    // terminator.
    m_pText = new char[units * 4 + 1];
    size_t out = 0;
    for (size_t i = 0; i < units; ++i) {
        unsigned u = pText[i];
        if (u < 0x80) {
            m_pText[out++] = char(u);
        } else if (u < 0x800) {
            m_pText[out++] = char(0xC0 | (u >> 6));
            m_pText[out++] = char(0x80 | (u & 0x3F));
        } else if (u == 0xFFFF) {
            continue;
        } else {
            m_pText[out++] = char(0xE0 | (u >> 12));
            m_pText[out++] = char(0x80 | ((u >> 6) & 0x3F));
            m_pText[out++] = char(0x80 | (u & 0x3F));
        }
    }
    m_pText[out] = 0;
}

CWide2Show::~CWide2Show() { delete[] m_pText; }

int MULTIBYTEToCHAR16(const char* pSource, CHAR16* pDestination, int iRoom)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(pSource);
    int written = 0;
    // Stops while one unit of room is still free for the terminator, so a long source is cut short
    // rather than overrun. A stray continuation byte, a lead byte of F0 or above, or a bad
    // continuation makes the result 0.
    while (iRoom - written >= 2 && *s) {
        unsigned b = *s;
        if (b >= 0xE0 && b <= 0xEF) {
            if ((s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80)
                return 0;
            pDestination[written++] = CHAR16(((b & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F));
            s += 3;
        } else if (b >= 0xC0 && b <= 0xDF) {
            if ((s[1] & 0xC0) != 0x80)
                return 0;
            // C3 A9 gives (3 << 6) | 0x29 = 0xE9.
            pDestination[written++] = CHAR16(((b & 0x1F) << 6) | (s[1] & 0x3F));
            s += 2;
        } else if (b < 0x80) {
            pDestination[written++] = CHAR16(b);
            s += 1;
        } else {
            return 0;
        }
    }
    if (iRoom >= 1)
        pDestination[written] = 0;
    return written;
}

int WCHARToCHAR16(const void* pSource, CHAR16* pDestination, int iRoom)
{
    if (iRoom <= 0)
        return 0;
    iconv_t cd = iconv_open("UCS-2LE", "UCS-4LE");
    if (cd == iconv_t(-1))
        return 0;
    const unsigned char* src = static_cast<const unsigned char*>(pSource);
    size_t units = 0;
    // The source length is the number of four-byte units before the first all-zero one.
    while (src[units * 4] | src[units * 4 + 1] | src[units * 4 + 2] | src[units * 4 + 3])
        ++units;
    char* in = const_cast<char*>(reinterpret_cast<const char*>(src));
    size_t inLeft = units * 4;
    char* out = reinterpret_cast<char*>(pDestination);
    size_t outLeft = size_t(iRoom) * 2;
    iconv(cd, &in, &inLeft, &out, &outLeft);
    iconv_close(cd);
    // The result counts the CHAR16 units written, worked out from the output room left over. No
    // terminator is written.
    return int((size_t(iRoom) * 2 - outLeft) / 2);
}

UINT64 CTimeStamp::Check()
{
    _FILETIME ft;
    GetBinaryTime(&ft);
    m_uStamp = FileTimeToUInt64(ft);
    return m_uStamp;
}

void CTimeStamp::ShowInterval(CTimeStamp* pOther, CString16& sText)
{
    UINT64 d = m_uStamp - pOther->m_uStamp;
    // The stamps are in 100 ns ticks, as the divisors show. For example, d = 36000000000 is one
    // hour and shows as "0 01:00:00.000".
    sText.Format("%d %02d:%02d:%02d.%03d", int((d / 864000000000ULL) % 65536), int((d / 36000000000ULL) % 24),
                 int((d / 600000000ULL) % 60), int((d / 10000000ULL) % 60), int((d / 10000ULL) % 1000));
}

int ShowBuffer(const void* pBuffer, int iCount, unsigned long long uAddress)
{
    const unsigned char* p = static_cast<const unsigned char*>(pBuffer);
    for (int i = 0; i < iCount; ++i) {
        if (i % 16 == 0) {
            if (i)
                printf("\n");
            printf("%08llX : ", uAddress + unsigned(i));
        }
        printf("%02X ", p[i]);
        // A "- " follows the ninth byte of each sixteen-byte line.
        if (i % 16 == 8)
            printf("- ");
    }
    return printf("\n");
}
