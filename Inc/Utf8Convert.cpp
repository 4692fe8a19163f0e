// Strict UTF-16 to UTF-8: what the operating system receives must name exactly what the text says.
#include "Utf8Convert.h"

bool Utf16ToUtf8Strict(const CHAR16* pText, std::string& out)
{
    out.clear();
    if (!pText)
        return false;
    for (const CHAR16* p = pText; *p; ++p) {
        UINT32 code = *p;
        if (code >= 0xD800 && code <= 0xDBFF) {
            // Reading p[1] stays inside the text because of its terminator; a high surrogate just
            // before the end sees 0 there and is refused.
            UINT32 low = p[1];
            if (low < 0xDC00 || low > 0xDFFF) {
                out.clear();
                return false;
            }
            // For the pair D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and ++p skips the
            // low half.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            ++p;
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            out.clear();
            return false;
        }
        // The range picks the byte count: under 0x80 one byte, under 0x800 two, under 0x10000
        // three, else four; for example 0xE9 becomes C3 A9.
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return true;
}
