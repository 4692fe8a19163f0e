// _16, _18, _21 and _23: answers read from the output of one fixed shell command each. No caller
// text reaches the commands, and every copy into the caller's storage stops at its capacity.
#include <cstring>

#include "Log.h"
#include "PipeRun.h"
#include "QuillmoorService.h"
#include "Service/ServiceFrame.h"

namespace {

constexpr unsigned int kProbeTimeout = 5000;
// The device-number list is read from at most this much output, as a narrow text would be.
constexpr int kNumberTextLimit = 4096;

const CHAR16 kVersionCommand[] = u"lvm version|grep 'LVM version'|awk '{print $3}'";
const CHAR16 kMkfsCommand[] = u"ls /sbin/mkfs.*|sed 's/\\/sbin\\/mkfs.//g;/jffs2/d;/cramfs/d'";
const CHAR16 kDeviceNumberCommand[] =
    u"ls -l /dev/dm-*|awk '{print $1$2$3$4$5\" \"$6}'|grep `ls -l /dev/dm-*|tail -1|awk '{print "
    u"$1$2$3$4$5}'`|awk '{print $2}'";
const CHAR16 kMountCommand[] =
    u"for mt in `mount|grep '^/dev/mapper'|awk '{print $1}'|uniq`;do m=`mount|grep \"^$mt\"|awk '{print $1\" "
    u"\"$3}'`;pt=`echo $m|awk '{print $2}'`;mp=`echo $m|awk '{print $1}'|sed 's@^/dev/mapper/@@'`;dm=`ls -l "
    u"/dev/mapper/|grep \"$mp \"|awk '{print $NF}'`;echo $pt'|'$dm;done;for i in `mount|grep '^/dev'|awk '{print "
    u"$3\"|\"$1}'`;do echo $i;done";

// Copies the output into the reply's buffer (at most CountOfBuffer units with the NUL) and sets
// CountOfChars. False when the reply does not hold the buffer it announces.
bool CopyTextReply(const CString16& output, _GET_LVM_VER* reply, int assertLine, CHAR16** copied)
{
    *copied = nullptr;
    reply->CountOfChars = 0;
    CHAR16* buffer = nullptr;
    if (!ReplyEntries(*reply, reply->CountOfBuffer, buffer))
        return false;
    if (output.Count() >= reply->CountOfBuffer)
        LogAssert("DLLInterface", assertLine);
    if (!buffer)
        return true;
    CString16::CopyString(buffer, reply->CountOfBuffer, output.Count() ? static_cast<CHAR16*>(output) : u"");
    *copied = buffer;
    reply->CountOfChars = static_cast<UINT16>(CString16::GetCount(buffer));
    return true;
}

}  // namespace

UINT32 GetLVMVersion(void*, _GET_LVM_VER* reply)
{
    CString16 output(kVersionCommand);
    PipeRunEx(output, kProbeTimeout, output, nullptr, nullptr);
    CHAR16* text = nullptr;
    if (!CopyTextReply(output, reply, 1081, &text))
        return ORBK_ERR_INVALID_PARAMETER;
    if (!text)
        return ORBK_ERR_NO_DATA;
    CHAR16* parenthesis = CString16::StringChar(text, u'(');
    UINT32 result = ORBK_ERR_NO_DATA;
    if (parenthesis) {
        *parenthesis = 0;
        result = 0;
    }
    reply->CountOfChars = static_cast<UINT16>(CString16::GetCount(text));
    return result;
}

UINT32 GetFSType(void*, _GET_LVM_VER* reply)
{
    CString16 output(kMkfsCommand);
    UINT32 result = PipeRunEx(output, kProbeTimeout, output, nullptr, nullptr);
    CHAR16* text = nullptr;
    if (!CopyTextReply(output, reply, 1104, &text))
        return ORBK_ERR_INVALID_PARAMETER;
    return result;
}

// Fills numbers with each listed minor number plus 1, then a 0 when room is left.
void ParseDeviceNumbers(const CString16& output, UINT32 capacity, UINT16* numbers)
{
    const CHAR16* text = output.Count() ? static_cast<CHAR16*>(output) : u"";
    int length = output.Count() < kNumberTextLimit - 1 ? output.Count() : kNumberTextLimit - 1;
    UINT32 stored = 0;
    int position = 0;
    while (position < length && stored < capacity) {
        int lineEnd = position;
        while (lineEnd < length && text[lineEnd] != u'\n')
            ++lineEnd;
        // A line that does not start with a number is not a device's: it is passed over.
        UINT32 value = 0;
        bool digits = false;
        for (int i = position; i < lineEnd && text[i] >= u'0' && text[i] <= u'9'; ++i) {
            digits = true;
            if (value < 0x10000)
                value = value * 10 + static_cast<UINT32>(text[i] - u'0');
        }
        if (digits)
            numbers[stored++] = static_cast<UINT16>(value + 1);
        position = lineEnd + 1;
    }
    if (stored < capacity)
        numbers[stored] = 0;
}

UINT32 QueryPerDeviceNumber(UINT32* capacity, UINT16* numbers)
{
    if (!capacity || (*capacity && !numbers))
        return ORBK_ERR_INVALID_PARAMETER;
    CString16 output(kDeviceNumberCommand);
    UINT32 result = PipeRunEx(output, kProbeTimeout, output, nullptr, nullptr);
    if (result != 0)
        LogAssert("DLLInterface", 1250);
    ParseDeviceNumbers(output, *capacity, numbers);
    return result;
}

UINT32 QueryMountList(UINT32* capacity, CHAR16* text)
{
    if (!capacity || (*capacity && !text))
        return ORBK_ERR_INVALID_PARAMETER;
    CString16 output(kMountCommand);
    UINT32 result = PipeRunEx(output, kProbeTimeout, output, nullptr, nullptr);
    if (result != 0)
        LogAssert("DLLInterface", 1280);
    if (*capacity) {
        int size = *capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(*capacity);
        CString16::CopyString(text, size, output.Count() ? static_cast<CHAR16*>(output) : u"");
    }
    return result;
}

extern "C" {

UINT32 _16(void* unused, _GET_LVM_VER* reply)
{
    CServiceCall call;
    if (!reply)
        return ORBK_ERR_INVALID_PARAMETER;
    return GetLVMVersion(unused, reply);
}

UINT32 _18(void* unused, _GET_LVM_VER* reply)
{
    CServiceCall call;
    if (!reply)
        return ORBK_ERR_INVALID_PARAMETER;
    return GetFSType(unused, reply);
}

UINT32 _21(UINT32* capacity, UINT16* numbers)
{
    CServiceCall call;
    return QueryPerDeviceNumber(capacity, numbers);
}

UINT32 _23(UINT32* capacity, CHAR16* buffer)
{
    CServiceCall call;
    return QueryMountList(capacity, buffer);
}

}  // extern "C"
