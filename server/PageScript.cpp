/*
 * Checks setting words against a fixed character rule and quotes UTF-8 text as a single-quoted
 * script literal. The text is read one byte at a time; multi-byte sequences pass through unchanged
 * except the two line-terminator sequences.
 */
#include "PageScript.h"

#include <cstdio>
#include <cstring>

bool PageWordAllowed(const char* pWord)
{
    size_t n = pWord ? strlen(pWord) : 0;
    // Null counts as empty and fails, and so does a 16-character word.
    if (n < 1 || n > 15)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = pWord[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

std::string ScriptString(std::string_view sText)
{
    std::string out = "'";
    out.reserve(sText.size() + 2);
    for (size_t i = 0; i < sText.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(sText[i]);
        // U+2028 and U+2029 end a line in a script string as "\n" does.
        if (c == 0xE2 && i + 2 < sText.size() && sText[i + 1] == '\x80' &&
            (sText[i + 2] == '\xA8' || sText[i + 2] == '\xA9')) {
            out += sText[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&') {
            char hex[5];
            // Each such byte becomes four characters; for example, a newline 0x0A becomes \x0A.
            // Bytes 0x80 and above, other than the terminator sequences, go to the else branch, so
            // UTF-8 stays intact.
            snprintf(hex, sizeof(hex), "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    out += '\'';
    return out;
}
