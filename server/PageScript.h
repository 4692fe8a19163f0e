// Values the server writes into the page's scripts ("/js/dynamic.js", the plain-HTTP notice).
#pragma once

#include <string>
#include <string_view>

// A word the page script carries as a setting (the language charset, the packaging scenario):
// 1 to 15 letters, digits, "_" or "-". The web method, config.ini and the command line all
// check by this rule.
bool PageWordAllowed(const char* pWord);

// The UTF-8 text as a single-quoted script string literal whose value is the text: quotes,
// backslash, "<", ">", "&", control characters and the line terminators U+2028 and U+2029 are
// escaped, so that no value ends the string, the line or an enclosing <script> element.
std::string ScriptString(std::string_view sText);
