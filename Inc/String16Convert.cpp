// CString16 conversions: GB18030 in and GBK out through iconv (UCS-2LE as the wide side), and the
// system's own UTF-8 encoder and decoder (units of the 16-bit range only, 1- to 3-byte sequences).
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "String16.h"

int CString16::ANSIString2Unicode16String(const char* text, int count, CHAR16* output)
{
    if (!output || count <= 0)
        return 0;
    if (!text || text[0] == 0) {
        output[0] = 0;
        return 0;
    }
    memset(output, 0, static_cast<size_t>(count) * sizeof(CHAR16));
    // Plain ASCII reads the same in GB18030; spare the converter for it.
    int ascii = 0;
    while (ascii < count && static_cast<unsigned char>(text[ascii]) < 0x80 && text[ascii] != 0)
        ++ascii;
    if (ascii == count) {
        for (int i = 0; i < count; ++i)
            output[i] = static_cast<CHAR16>(text[i]);
        return count;
    }
    // Narrow text often comes from clients: a failure is the result (the units converted before it),
    // never a print that a client could repeat at will.
    iconv_t converter = iconv_open("UCS-2LE", "GB18030");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return 0;
    char* in = const_cast<char*>(text);
    size_t inLeft = static_cast<size_t>(count);
    char* out = reinterpret_cast<char*>(output);
    size_t outTotal = static_cast<size_t>(count) * sizeof(CHAR16);
    size_t outLeft = outTotal;
    iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    int units = static_cast<int>((outTotal - outLeft) / sizeof(CHAR16));
    // The area holds count units; the terminator goes in only when it stays inside.
    if (units < count)
        output[units] = 0;
    return units;
}

int CString16::ToANSI(char* buffer, int size) const
{
    if (!m_pData || m_iSize <= 0)
        return 0;
    if (!buffer || size < 1)
        return 0;
    iconv_t converter = iconv_open("GBK", "UCS-2LE");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return -1;
    char* in = reinterpret_cast<char*>(m_pData);
    size_t inLeft = static_cast<size_t>(m_iSize) * sizeof(CHAR16);
    char* out = buffer;
    size_t outTotal = static_cast<size_t>(size) - 1;
    size_t outLeft = outTotal;
    // Stops quietly at a character that no longer fits or has no GBK form.
    iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    int written = static_cast<int>(outTotal - outLeft);
    buffer[written] = 0;
    return written;
}

int CString16::ToUTF8(char* buffer, int size) const
{
    if (!buffer)
        return 0;
    if (size < 0)
        size = 0;
    int length = m_pData ? m_iSize : 0;
    auto* out = reinterpret_cast<unsigned char*>(buffer);
    int pos = 0;
    for (int i = 0; i < length; ++i) {
        if (pos >= size)
            return pos;
        unsigned u = m_pData[i];
        if (u < 0x80) {
            out[pos++] = static_cast<unsigned char>(u);
        } else if (u <= 0x7FF) {
            if (size - pos < 2) {
                out[pos] = 0;
                return pos;
            }
            out[pos++] = static_cast<unsigned char>(0xC0 | (u >> 6));
            out[pos++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        } else if (u == 0xFFFF) {
            continue;
        } else {
            if (size - pos < 3) {
                out[pos] = 0;
                return pos;
            }
            out[pos++] = static_cast<unsigned char>(0xE0 | (u >> 12));
            out[pos++] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            out[pos++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        }
    }
    if (pos < size)
        out[pos] = 0;
    return pos;
}

namespace {

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Decodes a terminated UTF-8 text; output null only counts. Returns the units, or -1 on a bad sequence.
int DecodeUTF8(const unsigned char* in, CHAR16* output)
{
    int units = 0;
    while (*in) {
        unsigned c = *in;
        CHAR16 unit;
        if (c < 0x80) {
            unit = static_cast<CHAR16>(c);
            in += 1;
        } else if ((c & 0xE0) == 0xC0) {
            if (!IsContinuation(in[1]))
                return -1;
            unit = static_cast<CHAR16>(((c & 0x1F) << 6) | (in[1] & 0x3F));
            in += 2;
        } else if ((c & 0xF0) == 0xE0) {
            if (!IsContinuation(in[1]) || !IsContinuation(in[2]))
                return -1;
            unit = static_cast<CHAR16>(((c & 0x0F) << 12) | ((in[1] & 0x3F) << 6) | (in[2] & 0x3F));
            in += 3;
        } else {
            return -1;
        }
        if (output)
            output[units] = unit;
        if (++units == 0x7FFFFFFE)
            return -1;
    }
    return units;
}

}  // namespace

int CString16::FromUTF8(const char* text)
{
    if (!text)
        return 0;
    if (m_pData && m_iMaxSize > 0)
        m_pData[0] = 0;
    m_iSize = 0;
    auto* in = reinterpret_cast<const unsigned char*>(text);
    int units = DecodeUTF8(in, nullptr);
    if (units < 0)
        return 0;
    auto* fresh = static_cast<CHAR16*>(malloc(static_cast<size_t>(units + 1) * sizeof(CHAR16)));
    if (!fresh)
        return 0;
    DecodeUTF8(in, fresh);
    fresh[units] = 0;
    free(m_pData);
    m_pData = fresh;
    m_iMaxSize = units + 1;
    m_iSize = units;
    return units;
}
