#include <gtest/gtest.h>

#include <string>

#include "PageScript.h"

// Nothing in a value ends the string, the line or an enclosing <script> element; everything else
// (letters, other UTF-8 text) stays as it is.
TEST(PageScript, ValuesBecomeEscapedStrings)
{
    struct {
        std::string Text, Literal;
    } cases[] = {
        {"", "''"},
        {"en", "'en'"},
        {"';window.XC=1//", "'\\x27;window.XC=1//'"},
        {"\"\\", "'\\x22\\\\'"},
        {"\\'", "'\\\\\\x27'"},  // a backslash before a quote escapes only itself
        {"</script><!--", "'\\x3C/script\\x3E\\x3C!--'"},
        {"a&amp;b", "'a\\x26amp;b'"},
        {"1\r\n2\t\x7f", "'1\\x0D\\x0A2\\x09\\x7F'"},
        {std::string("a\0b", 3), "'a\\x00b'"},
        {"\xE2\x80\xA8|\xE2\x80\xA9", "'\\u2028|\\u2029'"},
        {"\xE2\x80\xAA caf\xC3\xA9 \xE2\x80", "'\xE2\x80\xAA caf\xC3\xA9 \xE2\x80'"},  // other text, a cut sequence
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScriptString(c.Text), c.Literal) << c.Text;
}
