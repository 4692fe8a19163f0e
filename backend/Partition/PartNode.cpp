// CPartNode: a published partition and its record.
#include "PartNode.h"

#include <cstring>

#include "DeviceCommands.h"
#include "Log.h"

// Names the node Part<number> and copies that name into the record's DeviceName, which holds 256
// units.
CPartNode::CPartNode(int number) : m_sSecondName(u"")
{
    m_sName.Format(u"Part%d", number);
    RecordTextSet(m_Info.DeviceName, 256, m_sName);
}

CPartNode::~CPartNode() {}

void CPartNode::GetPartInfo(_PART_INFO* info)
{
    // The whole record is copied under m_InfoLock, as every writer copies it, so a reader never
    // sees half of an update.
    m_InfoLock.Acquire();
    std::memcpy(info, &m_Info, sizeof(_PART_INFO));
    m_InfoLock.Release();
}

void CPartNode::SetPartInfo(const _PART_INFO& info)
{
    m_InfoLock.Acquire();
    std::memcpy(&m_Info, &info, sizeof(_PART_INFO));
    m_InfoLock.Release();
}

void CPartNode::SetDeviceName(const CHAR16* name)
{
    m_InfoLock.Acquire();
    RecordTextSet(m_Info.DeviceName, 256, name);
    m_InfoLock.Release();
}

UINT32 CPartNode::DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength)
{
    switch (code) {
    case CMD_PART_QUERY_INFO:
        if (!output)
            return ORBK_ERR_INVALID_PARAMETER;
        // A negative length is refused before the cast, which would turn it into a huge size; on
        // success outLength is set to the bytes written.
        if (outLength < 0 || static_cast<UINT32>(outLength) < sizeof(_PART_INFO))
            return ORBK_ERR_BUFFER_TOO_SMALL;
        GetPartInfo(static_cast<_PART_INFO*>(output));
        outLength = sizeof(_PART_INFO);
        return 0;
    case CMD_PART_SET_INFO: {
        // Only input of exactly the record's size is taken; it is copied to a local first and then
        // stored under the lock by SetPartInfo.
        if (!input || inputLength != sizeof(_PART_INFO))
            return ORBK_ERR_INVALID_PARAMETER;
        outLength = 0;
        _PART_INFO info;
        std::memcpy(&info, input, sizeof(info));
        SetPartInfo(info);
        return 0;
    }
    case CMD_PART_SET_NAME: {
        if (!DeviceInputConsistent(input, inputLength))
            return ORBK_ERR_INVALID_PARAMETER;
        // The text ends at its first NUL or at the end of the input, whichever comes first.
        CHAR16 name[256] = {};
        // At most 255 units are kept and name starts zeroed, so the text always ends in a NUL;
        // e.g. 7 input bytes give 3 units and the odd byte is dropped.
        UINT32 units = inputLength / sizeof(CHAR16);
        if (units > 255)
            units = 255;
        if (units)
            std::memcpy(name, input, units * sizeof(CHAR16));
        m_InfoLock.Acquire();
        RecordTextSet(m_Info.VolumeName, 256, name);
        m_InfoLock.Release();
        outLength = 0;
        return 0;
    }
    default: {
        CString16 text;
        text.Format(u"Command %XH.\r\n", code);
        LogWrite(LOG_TAG_ERROR, 0, &text);
        LogUnhandled("MBR", 728);
        return ORBK_ERR_NOT_SUPPORTED;
    }
    }
}
