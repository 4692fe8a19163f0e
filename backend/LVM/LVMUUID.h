// CLVMUUID: an LVM identifier as its 32 characters without dashes and a terminating 0 (66 bytes).
#pragma once

#include "String16.h"
#include "Types.h"

class CLVMUUID {
public:
    CHAR16 m_ID[33];

    CLVMUUID() { Clear(); }
    void Clear();

    // Takes the 38-character dashed form (groups of 6-4-4-4-4-4-6 with a dash after each of the
    // first six). Answers 1; answers 0 and leaves the identifier empty when fewer than count 38
    // units are given, a dash is out of place, or a character is not one LVM uses.
    int InitSplitID(const CHAR16* text, int count);
    // The same for a terminated text (read no further than its first 38 units).
    int InitSplitID(const CHAR16* text);
    // Takes the 32 characters without dashes, as the label stores them; same answers.
    int InitPlainID(const CHAR16* text, int count);
    // The dashed form of the stored characters.
    CString16 ToString() const;
    bool Empty() const { return m_ID[0] == 0; }
    // 32 characters of lvm2's identifier set, then the terminating 0.
    bool IsValid() const;

    bool operator==(const CLVMUUID& other) const;
    bool operator!=(const CLVMUUID& other) const { return !operator==(other); }

    static bool IsIDChar(CHAR16 c);
};
static_assert(sizeof(CLVMUUID) == 66, "CLVMUUID is 33 units");
