#include "LVMModelLog.h"

#include "Log.h"

namespace LVM_META {

void LogUnknownTag(const CString16& key, int line)
{
    CString16 record;
    record.Format(u"Unknown tag '%s'.\r\n", static_cast<const CHAR16*>(key.m_pData ? key.m_pData : u""));
    LogWrite(LOG_TAG_ERROR, 0, &record);
    LogUnhandled("Implement", line);
}

void LogInfo(int indent, const CString16& text)
{
    LogWrite(LOG_TAG_INFO, indent, &text);
}

void LogModelUnhandled(int line)
{
    LogUnhandled("Implement", line);
}

bool Unquote(const CString16& value, CString16& out)
{
    int n = value.m_pData ? value.Count() : 0;
    if (n < 2) {
        out = u"";
        return false;
    }
    out = CString16(n - 1, value.m_pData + 1, n - 2);
    return true;
}

UINT64 ReadNumber(const CString16& value)
{
    if (value.m_pData == nullptr)
        return 0;
    UINT64 result = 0;
    for (int i = 0; i < value.Count(); ++i) {
        CHAR16 c = value.m_pData[i];
        if (c < u'0' || c > u'9')
            break;
        UINT64 digit = static_cast<UINT64>(c - u'0');
        if (result > (~0ull - digit) / 10)
            return ~0ull;
        result = result * 10 + digit;
    }
    return result;
}

bool EqualsAscii(const CString16& text, const char* word)
{
    int n = text.m_pData ? text.Count() : 0;
    int i = 0;
    for (; word[i] != 0; ++i) {
        if (i >= n || text.m_pData[i] != static_cast<CHAR16>(static_cast<unsigned char>(word[i])))
            return false;
    }
    return i == n;
}

bool IsKey(const CInfNode* node, const char* key, bool needValue)
{
    if (needValue && node->GetValue() == nullptr)
        return false;
    return EqualsAscii(node->GetName(), key);
}

void CopyName(CHAR16 (&name)[124], const CString16& text)
{
    CString16::CopyString(name, 124, text.m_pData ? text.m_pData : u"");
}

}  // namespace LVM_META
