/*
 * Converts text between UTF-8 bytes and the UTF-16 units of CString16, both ways. Decoding stops
 * at the byte count or at the first zero byte, whichever comes first. Any malformed, overlong,
 * surrogate-encoding or out-of-range sequence becomes U+FFFD, and decoding goes on. Encoding turns
 * unpaired surrogates into U+FFFD and returns a malloc'd, zero-terminated buffer that the caller
 * frees with free.
 */
#include "LVMText.h"

#include <cstdlib>
#include <new>
#include <vector>

namespace LVM_META {

namespace {

inline bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

UINT32 TextFromUTF8(CString16& out, const char* bytes, size_t count)
{
    out = u"";
    if (bytes == nullptr || count == 0)
        return 0;
    // Never more units than bytes.
    std::vector<CHAR16> units;
    try {
        // reserve throws when it cannot allocate, so the failure is caught here and returned as
        // the no-memory code rather than thrown.
        units.reserve(count + 1);
    } catch (...) {
        return ORBK_ERR_NO_MEMORY;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    // A zero byte ends the text even before count is reached, so a zero-padded buffer decodes to
    // its leading text.
    while (i < count && p[i] != 0) {
        unsigned char c = p[i];
        // U+FFFD with length 1 is the fallback for every case below. A bad lead byte such as 0xC0
        // or 0xF5, or a sequence cut short by count, uses up one byte, and decoding resumes at the
        // next one.
        UINT32 code = 0xFFFD;
        size_t length = 1;
        if (c < 0x80) {
            code = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            if (i + 1 < count && IsContinuation(p[i + 1])) {
                code = ((c & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
                length = 2;
            }
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (i + 2 < count && IsContinuation(p[i + 1]) && IsContinuation(p[i + 2])) {
                UINT32 v = ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
                // Overlong forms and encoded surrogates are not characters.
                if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
                    code = v;
                    length = 3;
                }
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (i + 3 < count && IsContinuation(p[i + 1]) && IsContinuation(p[i + 2]) && IsContinuation(p[i + 3])) {
                UINT32 v =
                    ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
                if (v >= 0x10000 && v <= 0x10FFFF) {
                    code = v;
                    length = 4;
                }
            }
        }
        // Code points above the BMP become a surrogate pair. For U+1F600 the offset is 0xF600,
        // giving high unit 0xD800+0x3D=0xD83D and low unit 0xDC00+0x200=0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(static_cast<CHAR16>(0xD800 + (code >> 10)));
            units.push_back(static_cast<CHAR16>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<CHAR16>(code));
        }
        i += length;
    }
    units.push_back(0);
    // The count excludes the zero pushed above, so the string holds exactly the decoded units.
    out.Copy(units.data(), static_cast<int>(units.size() - 1));
    if (out.m_pData == nullptr)
        return ORBK_ERR_NO_MEMORY;
    return 0;
}

void TextToUTF8(const CHAR16* text, int count, char** out, size_t* length)
{
    *out = nullptr;
    *length = 0;
    // Allows 3 bytes per unit plus the terminator. A negative count sizes the buffer for just the
    // terminator, and the loop below then writes nothing.
    size_t size = static_cast<size_t>(count < 0 ? 0 : count) * 3 + 1;
    char* buffer = static_cast<char*>(std::malloc(size));
    if (buffer == nullptr)
        return;
    size_t n = 0;
    for (int i = 0; i < count; ++i) {
        UINT32 u = text[i];
        // Only a high surrogate followed by a low one is joined. For example, 0xD83D 0xDE00 gives
        // 0x10000+(0x3D<<10)+0x200 = 0x1F600, and the low unit is skipped.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        if (u < 0x80) {
            buffer[n++] = static_cast<char>(u);
        } else if (u < 0x800) {
            buffer[n++] = static_cast<char>(0xC0 | (u >> 6));
            buffer[n++] = static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            buffer[n++] = static_cast<char>(0xE0 | (u >> 12));
            buffer[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            buffer[n++] = static_cast<char>(0x80 | (u & 0x3F));
        } else {
            // Two units in, four bytes out: still within three bytes a unit.
            buffer[n++] = static_cast<char>(0xF0 | (u >> 18));
            buffer[n++] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            buffer[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            buffer[n++] = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    buffer[n] = 0;
    *out = buffer;
    *length = n;
}

}  // namespace LVM_META
