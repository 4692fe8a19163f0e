// Command-line words of the form name=value, as orbkserver and orbkconsole take them.
// Entries point into the caller's words (Parse writes terminators into them), so the
// words must outlive the parser.
#pragma once

#include <cstring>
#include <vector>

class CConsoleParameterParser {
public:
    struct _PARAMETER_ENTRY {
        char* Name;
        char* Value;  // null for a word without "="
    };

    CConsoleParameterParser() = default;
    virtual ~CConsoleParameterParser() = default;

    virtual void Parse(int iCount, char** ppWords)
    {
        if (iCount <= 0 || !ppWords)
            return;
        for (int i = 0; i < iCount; ++i) {
            char* word = ppWords[i];
            if (!word)
                continue;
            _PARAMETER_ENTRY entry{word, nullptr};
            char* equal = strchr(word, '=');
            if (equal) {
                entry.Value = equal + 1;
                *equal = 0;
                // Spaces before "=" belong to neither the name nor the value.
                for (char* p = equal; p > word && p[-1] == ' '; --p)
                    p[-1] = 0;
            }
            m_Entries.push_back(entry);
        }
    }

    // First entry at or after *piPosition (0 without one) whose name equals pName exactly.
    virtual int FindParameter(const char* pName, char*& pValue, int* piPosition = nullptr)
    {
        if (!pName)
            return 0;
        size_t start = 0;
        if (piPosition) {
            if (*piPosition < 0)
                return 0;
            start = size_t(*piPosition);
        }
        for (size_t i = start; i < m_Entries.size(); ++i) {
            if (strcmp(m_Entries[i].Name, pName) == 0) {
                pValue = m_Entries[i].Value;
                if (piPosition)
                    *piPosition = int(i + 1);
                return 1;
            }
        }
        return 0;
    }

    virtual int GetParameterCount() { return int(m_Entries.size()); }

    virtual int GetParameter(int iIndex, char*& pName, char*& pValue)
    {
        if (iIndex < 0 || size_t(iIndex) >= m_Entries.size())
            return 0;
        pName = m_Entries[size_t(iIndex)].Name;
        pValue = m_Entries[size_t(iIndex)].Value;
        return 1;
    }

private:
    std::vector<_PARAMETER_ENTRY> m_Entries;
};
