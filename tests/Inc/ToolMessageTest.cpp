// The line kept of a refusing tool's output: its last line with text, made fit to show.
#include <gtest/gtest.h>

#include <string>

#include "ToolMessage.h"

TEST(ToolMessage, TheLastLineWithTextIsKeptTrimmedAndCut)
{
    const std::u16string longLine(300, u'a');
    // A surrogate pair that the cut would halve is dropped whole.
    const std::u16string pairAtCut = std::u16string(236, u'b') + u"\U0001F600" + std::u16string(10, u'b');
    struct Case {
        std::u16string output, kept;
    } cases[] = {
        {u"", u""},
        {u" \n\r\n\t \n", u""},
        {u"  WARNING: first\n  Insufficient free space: 2 extents needed.\n\n", u"Insufficient free space: 2 extents needed."},
        {u"one\r\ntwo\r\n", u"two"},
        {u"Writing 3/16\b\b\b\b\bdone\x1b[0m", u"Writing 3/16     done [0m"},
        {longLine, std::u16string(237, u'a') + u"..."},
        {pairAtCut, std::u16string(236, u'b') + u"..."},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(LastToolLine(c.output.c_str()) == c.kept) << c.output.size();
    EXPECT_TRUE(LastToolLine(nullptr).empty());

    // An output without such a line leaves the thread's message as it was.
    ClearToolMessage();
    KeepToolMessage(u"refused\n");
    KeepToolMessage(u"\n \n");
    EXPECT_TRUE(ToolMessage() == u"refused");
    ClearToolMessage();
    EXPECT_TRUE(ToolMessage().empty());
}
