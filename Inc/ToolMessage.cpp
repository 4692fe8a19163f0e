// The per-thread message of the last refusing tool.
#include "ToolMessage.h"

namespace {

// Each thread has its own copy, so a message kept on one thread is never seen or cleared by
// another.
thread_local std::u16string t_Message;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c < 0x20 || c == 0x7F; }

}  // namespace

std::u16string LastToolLine(const CHAR16* output)
{
    if (!output)
        return std::u16string();
    std::u16string text(output);
    size_t end = text.size();
    // Trailing blanks are dropped first, so for "ok\nno room\n\n" end stops just after "room".
    while (end > 0 && IsBlank(text[end - 1]))
        --end;
    if (end == 0)
        return std::u16string();
    // The search starts at the last kept unit, so it finds the line break before the last
    // non-blank line; npos means that line starts the text.
    size_t start = text.find_last_of(u"\r\n", end - 1);
    start = start == std::u16string::npos ? 0 : start + 1;
    // This cannot run past end, because text[end - 1] is known not to be blank.
    while (IsBlank(text[start]))
        ++start;
    std::u16string line = text.substr(start, end - start);
    for (char16_t& c : line) {
        if (IsBlank(c))
            c = u' ';
    }
    if (line.size() > TOOL_MESSAGE_MAX_UNITS) {
        // With a maximum of 240, 237 units are kept plus "..." for 240; a high surrogate at unit
        // 237 drops keep to 236, giving 239.
        size_t keep = TOOL_MESSAGE_MAX_UNITS - 3;
        // Never keep half of a surrogate pair.
        if (line[keep - 1] >= 0xD800 && line[keep - 1] <= 0xDBFF)
            --keep;
        line = line.substr(0, keep) + u"...";
    }
    return line;
}

void ClearToolMessage() { t_Message.clear(); }

void KeepToolMessage(const CHAR16* output)
{
    std::u16string line = LastToolLine(output);
    // An output with only blanks keeps the earlier message rather than wiping it.
    if (!line.empty())
        t_Message = line;
}

std::u16string ToolMessage() { return t_Message; }
