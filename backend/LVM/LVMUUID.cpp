/*
 * Holds an LVM identifier as 32 units plus a terminating 0 and converts it to and from the dashed
 * 38-unit form. Both readers clear the identifier first, so a refused text leaves it empty. They
 * check every unit against lvm2's identifier set. kGroupEnds places the dashes both when reading
 * and when writing the dashed form. Equality compares all 33 units, which is consistent because
 * Clear zeroes every unit before any reader fills it.
 */
#include "LVMUUID.h"

#include <cstring>

namespace {

// Characters after which the dashed form has a dash, counted in the plain form.
const int kGroupEnds[6] = {6, 10, 14, 18, 22, 26};

}  // namespace

void CLVMUUID::Clear() { std::memset(m_ID, 0, sizeof(m_ID)); }

bool CLVMUUID::IsIDChar(CHAR16 c)
{
    // lvm2 draws identifiers from letters, digits, '!' and '#'.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'!' || c == u'#';
}

bool CLVMUUID::IsValid() const
{
    for (int i = 0; i < 32; ++i) {
        if (!IsIDChar(m_ID[i]))
            return false;
    }
    // The terminator must sit at unit 32, so an empty identifier fails this check at unit 0.
    return m_ID[32] == 0;
}

int CLVMUUID::InitSplitID(const CHAR16* text, int count)
{
    Clear();
    if (text == nullptr || count < 38)
        return 0;
    // The characters are gathered here and copied into m_ID only after all 38 units pass, so a
    // failure partway leaves m_ID cleared.
    CHAR16 id[33];
    int k = 0;
    int group = 0;
    for (int i = 0; i < 38; ++i) {
        // k counts the characters kept so far, so at k == 6 the current unit must be the first
        // dash. For example, "abcdef-" passes at i = 6.
        if (group < 6 && k == kGroupEnds[group]) {
            if (text[i] != u'-')
                return 0;
            ++group;
            continue;
        }
        if (!IsIDChar(text[i]))
            return 0;
        id[k++] = text[i];
    }
    id[32] = 0;
    std::memcpy(m_ID, id, sizeof(m_ID));
    return 1;
}

int CLVMUUID::InitSplitID(const CHAR16* text)
{
    int count = 0;
    // The count is capped at 38, so nothing past the dashed form is read.
    while (text != nullptr && count < 38 && text[count] != 0)
        ++count;
    return InitSplitID(text, count);
}

int CLVMUUID::InitPlainID(const CHAR16* text, int count)
{
    Clear();
    if (text == nullptr || count < 32)
        return 0;
    for (int i = 0; i < 32; ++i) {
        if (!IsIDChar(text[i])) {
            // The characters are written into m_ID as they are checked, so a failure must clear
            // again to drop the ones already stored.
            Clear();
            return 0;
        }
        m_ID[i] = text[i];
    }
    m_ID[32] = 0;
    return 1;
}

CString16 CLVMUUID::ToString() const
{
    CHAR16 text[39];
    int k = 0;
    int group = 0;
    for (int i = 0; i < 32; ++i) {
        if (group < 6 && i == kGroupEnds[group]) {
            text[k++] = u'-';
            ++group;
        }
        // An empty identifier stops at its first 0 unit.
        if (m_ID[i] == 0) {
            // A dash was added just before the 0 unit, so it is dropped and no trailing dash is
            // left.
            k = (k > 0 && text[k - 1] == u'-') ? k - 1 : k;
            break;
        }
        text[k++] = m_ID[i];
    }
    text[k] = 0;
    return CString16(text);
}

bool CLVMUUID::operator==(const CLVMUUID& other) const { return std::memcmp(m_ID, other.m_ID, sizeof(m_ID)) == 0; }
