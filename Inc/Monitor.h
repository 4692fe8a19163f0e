// Text conversion and timing helpers shared by orbkserver and orbkconsole
// (the source is server/Monitor.cpp).
#pragma once

#include "String16.h"
#include "Types.h"

// A UTF-8 copy of a 16-bit text for narrow interfaces; units are encoded one by one
// (surrogates in the three-byte form), the unit 0xFFFF is left out.
class CWide2Show {
public:
    explicit CWide2Show(const CHAR16* pText);
    virtual ~CWide2Show();
    CWide2Show(const CWide2Show&) = delete;
    CWide2Show& operator=(const CWide2Show&) = delete;
    operator char*() { return m_pText; }

private:
    char* m_pText;
};

// UTF-8 (one to three bytes a unit) into at most iRoom units, terminator included:
// the units written, or 0 for a malformed source.
int MULTIBYTEToCHAR16(const char* pSource, CHAR16* pDestination, int iRoom);
// 32-bit little-endian code points (0-terminated) into 16-bit units; no terminator is written.
int WCHARToCHAR16(const void* pSource, CHAR16* pDestination, int iRoom);

class CTimeStamp {
public:
    CTimeStamp() { Check(); }
    virtual ~CTimeStamp() = default;
    UINT64 Check();
    INT64 GetInterval(CTimeStamp* pOther) { return INT64(m_uStamp - pOther->m_uStamp); }
    void ShowInterval(CTimeStamp* pOther, CString16& sText);
    UINT64 m_uStamp = 0;  // 100-ns units
};

// Hexadecimal dump to standard output, 16 bytes a line.
int ShowBuffer(const void* pBuffer, int iCount, unsigned long long uAddress);
