/*
 * Character and length checks for LVM names, tags and dashed identifiers. Each check takes a
 * 0-terminated text and answers false for null. Names and tags share the ASCII letter-and-digit
 * test and refuse a leading dash; identifiers are checked position by position against fixed dash
 * places.
 */
#include "LVM/LVMNameRules.h"

namespace {

bool IsLetterOrDigit(CHAR16 c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

}  // namespace

bool IsValidLVMName(const CHAR16* name)
{
    if (!name || name[0] == 0 || name[0] == u'-')
        return false;
    int length = CString16::GetCount(name);
    if (length > 127)
        return false;
    // Only the exact texts "." and ".." are refused here; ".a" or "..." go on to the character
    // check.
    if ((length == 1 && name[0] == u'.') || (length == 2 && name[0] == u'.' && name[1] == u'.'))
        return false;
    for (int i = 0; i < length; ++i) {
        CHAR16 c = name[i];
        if (!IsLetterOrDigit(c) && c != u'+' && c != u'_' && c != u'.' && c != u'-')
            return false;
    }
    return true;
}

bool IsValidLVMTag(const CHAR16* tag)
{
    if (!tag || tag[0] == 0 || tag[0] == u'-')
        return false;
    int length = CString16::GetCount(tag);
    if (length > 1024)
        return false;
    static const CHAR16 kExtra[] = u"_+.-/=!:&#";
    for (int i = 0; i < length; ++i) {
        if (!IsLetterOrDigit(tag[i]) && !CString16::StringChar(kExtra, tag[i]))
            return false;
    }
    return true;
}

bool IsValidLVMUUID(const CHAR16* uuid)
{
    if (!uuid || CString16::GetCount(uuid) != 38)
        return false;
    static const int kDashes[] = {6, 11, 16, 21, 26, 31};
    for (int i = 0, d = 0; i < 38; ++i) {
        // d steps through the dash table as i reaches each place. Positions 6, 11, 16, 21, 26 and
        // 31 must be '-', and the other 32 must be letters or digits.
        if (d < 6 && i == kDashes[d]) {
            if (uuid[i] != u'-')
                return false;
            ++d;
        } else if (!IsLetterOrDigit(uuid[i])) {
            return false;
        }
    }
    return true;
}
