// The formatting engine of CString16: the system's own printf-like conversions (UTF-16 "%s", GUIDs for
// "%g"/"%G", binary "%b", upper-casing "%C", tabs to columns of 8) and the three value formatters.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "String16.h"
#include "String16Assert.h"

namespace {

// Widths and precisions are read from code-owned formats; saturate so silly ones cannot overflow.
constexpr int kMaxFieldValue = 1 << 20;

// Digits of value in radix, most significant first, preceded by pad units up to width.
// The sign (when negative) counts toward the width and follows the pad.
int AppendNumber(std::u16string& out, unsigned long long magnitude, bool negative, int radix, bool upper, bool zeroFill,
                 int width)
{
    // Radices outside 2 to 16 print in decimal; a radix of 0 would divide by zero and a radix of 1
    // would never reach zero.
    if (radix < 2 || radix > 16)
        radix = 10;
    // The longest case is 64 binary digits of a 64-bit magnitude, which fits in 72 units.
    CHAR16 digits[72];
    int n = 0;
    // A do-while, so a zero magnitude still yields the single digit "0".
    do {
        unsigned d = static_cast<unsigned>(magnitude % static_cast<unsigned>(radix));
        digits[n++] = static_cast<CHAR16>(d < 10 ? u'0' + d : (upper ? u'A' : u'a') + d - 10);
        magnitude /= static_cast<unsigned>(radix);
    } while (magnitude);
    int units = n + (negative ? 1 : 0);
    // A width smaller than the digits plus sign adds no pad and never cuts digits. For example,
    // 255 in radix 16 with width 4 and zero fill gives "00ff", and -5 with width 4 and space fill
    // gives "  -5".
    int pad = width > units ? width - units : 0;
    out.append(static_cast<size_t>(pad), zeroFill ? u'0' : u' ');
    if (negative)
        out.push_back(u'-');
    while (n)
        out.push_back(digits[--n]);
    // The count of units appended, pad included.
    return pad + units;
}

// For example, -5 gives 5, and the most negative long long gives 9223372036854775808, which only
// the unsigned type can hold.
unsigned long long Magnitude(long long value)
{
    // Well defined for the most negative value too.
    return value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
}

// Answers the u16string's length, which is what the three Format*Value helpers return.
int AppendTo(CString16& target, const std::u16string& text)
{
    target += text.c_str();
    return static_cast<int>(text.size());
}

// Each field is hex, zero-filled to 8, 4 and 4 digits and to 2 per Data4 byte, with a dash after
// the second byte. A zero GUID prints {00000000-0000-0000-0000-000000000000}.
int AppendGuid(std::u16string& out, const _GUID& guid, bool upper)
{
    size_t before = out.size();
    out.push_back(u'{');
    AppendNumber(out, guid.Data1, false, 16, upper, true, 8);
    out.push_back(u'-');
    AppendNumber(out, guid.Data2, false, 16, upper, true, 4);
    out.push_back(u'-');
    AppendNumber(out, guid.Data3, false, 16, upper, true, 4);
    out.push_back(u'-');
    for (int i = 0; i < 8; ++i) {
        if (i == 2)
            out.push_back(u'-');
        AppendNumber(out, guid.Data4[i], false, 16, upper, true, 2);
    }
    out.push_back(u'}');
    return static_cast<int>(out.size() - before);
}

// The width applies to the integer part only; the fraction is truncated, not rounded. For example,
// 3.14159265 with "%.3f" gives whole 3 and fraction 141.59 truncated to 141, so the text is
// "3.141".
int AppendFloat(std::u16string& out, double value, bool zeroFill, int width, bool dotSeen, int precision)
{
    size_t before = out.size();
    // Truncation toward zero; values beyond 64 bits (and NaN) have no integer part to print faithfully.
    long long whole;
    if (std::isnan(value))
        whole = 0;
    else if (value >= 9223372036854775807.0)
        whole = 9223372036854775807LL;
    else if (value <= -9223372036854775808.0)
        whole = (-9223372036854775807LL - 1);
    else
        whole = static_cast<long long>(value);
    // Catches values between -1 and 0, whose whole part is 0: -0.5 prints "-0.50000". Comparing
    // with 0.0 keeps -0.0 printing as "0.00000".
    bool negative = whole < 0 || (whole == 0 && std::signbit(value) && value != 0.0);
    AppendNumber(out, Magnitude(whole), negative, 10, false, zeroFill, width);
    out.push_back(u'.');
    int p = dotSeen ? precision : 5;
    // Capping at 9 keeps 10 to the power p within a 32-bit unsigned.
    if (p > 9)
        p = 9;
    unsigned power = 1;
    for (int i = 0; i < p; ++i)
        power *= 10;
    // fabs keeps the fraction digits positive for negative values.
    double fraction = std::fabs((value - static_cast<double>(whole)) * power);
    unsigned long long digits =
        (std::isfinite(fraction) && fraction < power) ? static_cast<unsigned long long>(fraction) : 0;
    // With "%.0f" one digit still follows the dot: 2.7 gives "2.0".
    AppendNumber(out, digits, false, 10, false, true, p == 0 ? 1 : p);
    return static_cast<int>(out.size() - before);
}

bool IsCR_LF(CHAR16 unit) { return unit == u'\r' || unit == u'\n'; }

}  // namespace

int CString16::FormatUnsignalValue(CString16& target, unsigned long long value, int radix, int zeroFill, int width)
{
    std::u16string text;
    AppendNumber(text, value, false, radix, false, zeroFill != 0, width);
    return AppendTo(target, text);
}

// For example, -42 in radix 16 gives Magnitude 42, printed as "-2a".
int CString16::FormatSignalValue(CString16& target, long long value, int radix, int zeroFill, int width)
{
    std::u16string text;
    AppendNumber(text, Magnitude(value), value < 0, radix, false, zeroFill != 0, width);
    return AppendTo(target, text);
}

// For example, 48879 prints "beef", or "BEEF" when upperCase is nonzero.
int CString16::FormatHexValue(CString16& target, unsigned long long value, int upperCase, int zeroFill, int width)
{
    std::u16string text;
    AppendNumber(text, value, false, 16, upperCase != 0, zeroFill != 0, width);
    return AppendTo(target, text);
}

CHAR16* CString16::Format(const CHAR16* format, va_list arguments)
{
    va_list args;
    // The copy is walked and ended here, so the caller's list stays the caller's to end.
    va_copy(args, arguments);
    // Built apart and assigned at the end, so the target's own text may be the format or an argument.
    std::u16string out;
    int column = 0;
    const CHAR16* f = format ? format : u"";
    while (*f) {
        CHAR16 unit = *f++;
        if (unit == u'\t') {
            // Tabs advance to the next multiple of 8: at column 3 they add 5 spaces, and at column
            // 8 they add 8.
            int spaces = 8 - column % 8;
            out.append(static_cast<size_t>(spaces), u' ');
            column += spaces;
            continue;
        }
        if (IsCR_LF(unit)) {
            out.push_back(unit);
            column = 0;
            continue;
        }
        if (unit != u'%') {
            out.push_back(unit);
            ++column;
            continue;
        }
        // "%%" yields one percent sign and reads no argument.
        if (*f == u'%') {
            ++f;
            out.push_back(u'%');
            ++column;
            continue;
        }
        bool zeroFill = false, dotSeen = false, wide = false, digitSeen = false, ended = false;
        int width = 0, precision = 0;
        CHAR16 letter = 0;
        while (!letter) {
            CHAR16 c = *f;
            if (c == 0) {
                ended = true;
                break;
            }
            ++f;
            // Only a 0 before any other digit sets zero fill, so "%010d" gives zero fill with
            // width 10.
            if (c == u'0' && !digitSeen) {
                zeroFill = true;
            } else if (c >= u'0' && c <= u'9') {
                // Digits before a dot build the width; digits after it build the precision.
                int& field = dotSeen ? precision : width;
                // Once a field reaches the cap, further digits are ignored.
                if (field < kMaxFieldValue)
                    field = field * 10 + (c - u'0');
                digitSeen = true;
            } else if (c == u'.') {
                if (dotSeen)
                    break;  // a second "." ends the conversion with no output
                dotSeen = true;
            } else if (c == u'l') {
                // A single l changes nothing; only "ll" reads 64-bit arguments.
                if (*f == u'l') {
                    ++f;
                    wide = true;
                }
            } else if (std::char_traits<char16_t>::find(u"duobxXpcCsfgG", 13, c)) {
                letter = c;
            }
            // Anything else is skipped.
        }
        // A format that ends inside a conversion stops all output there, and the text built so far
        // is kept.
        if (ended)
            break;
        // No letter means nothing is printed and no argument is read.
        if (!letter)
            continue;
        size_t before = out.size();
        switch (letter) {
        case u'd':
        case u'o': {
            // Octal is signed here: -8 prints "-10".
            long long v = wide ? va_arg(args, long long) : va_arg(args, int);
            AppendNumber(out, Magnitude(v), v < 0, letter == u'd' ? 10 : 8, false, zeroFill, width);
            break;
        }
        case u'u': {
            unsigned long long v = wide ? va_arg(args, unsigned long long) : va_arg(args, unsigned int);
            AppendNumber(out, v, false, 10, false, zeroFill, width);
            break;
        }
        case u'b': {
            // Binary carries no sign; the value's bits are printed as an unsigned magnitude.
            long long v = wide ? va_arg(args, long long) : va_arg(args, int);
            AppendNumber(out, static_cast<unsigned long long>(v), false, 2, false, zeroFill, width);
            break;
        }
        case u'x':
        case u'X': {
            unsigned long long v = wide ? va_arg(args, unsigned long long) : va_arg(args, unsigned int);
            AppendNumber(out, v, false, 16, letter == u'X', zeroFill, width);
            break;
        }
        case u'p': {
            // Pointers print in upper-case hex with no prefix.
            auto v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
            AppendNumber(out, v, false, 16, true, zeroFill, width);
            break;
        }
        case u'c':
        case u'C': {
            // A character argument arrives promoted to int; only its low 16 bits are kept, and a
            // zero unit appends nothing.
            auto v = static_cast<CHAR16>(va_arg(args, int) & 0xFFFF);
            if (letter == u'C')
                v = Upcase(v);
            if (v)
                out.push_back(v);
            break;
        }
        case u's': {
            const CHAR16* text = va_arg(args, const CHAR16*);
            int length = GetCount(text);
            // The width pads with spaces on the left; precision plays no part for text.
            if (width > length)
                out.append(static_cast<size_t>(width - length), u' ');
            if (text) {
                out.append(text, static_cast<size_t>(length));
            } else {
                // The record the string's append writes for a null text.
                String16Assert("String16", 1102);
            }
            break;
        }
        case u'f':
            AppendFloat(out, va_arg(args, double), zeroFill, width, dotSeen, precision);
            break;
        case u'g':
        case u'G':
            // The GUID is read from the list by value.
            AppendGuid(out, va_arg(args, _GUID), letter == u'G');
            break;
        }
        // Conversions advance the column by the units they appended, so a later tab still lines
        // up.
        column += static_cast<int>(out.size() - before);
    }
    va_end(args);

    // The result's buffer is exactly its length + 1, as after clearing and assigning.
    auto* buffer = static_cast<CHAR16*>(malloc((out.size() + 1) * sizeof(CHAR16)));
    if (!buffer) {
        // On allocation failure the target is left empty and the result is null.
        Clear();
        return nullptr;
    }
    memcpy(buffer, out.data(), out.size() * sizeof(CHAR16));
    buffer[out.size()] = 0;
    // The old buffer is released only now, after the last read of the format and the arguments.
    Clear();
    m_pData = buffer;
    m_iMaxSize = static_cast<int>(out.size()) + 1;
    m_iSize = static_cast<int>(out.size());
    return m_pData;
}

// The same engine, fed from this call's own arguments.
CHAR16* CString16::Format(const CHAR16* format, ...)
{
    va_list args;
    va_start(args, format);
    CHAR16* result = Format(format, args);
    va_end(args);
    return result;
}

CHAR16* CString16::Format(const char* format, ...)
{
    // A null narrow format reads as empty. The temporary lives until Format returns, so its buffer
    // stays valid while the engine reads it.
    CString16 wideFormat(format ? format : "");
    va_list args;
    va_start(args, format);
    CHAR16* result = Format(static_cast<const CHAR16*>(wideFormat.m_pData), args);
    va_end(args);
    return result;
}
