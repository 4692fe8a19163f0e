// CVolumeNode: a published volume; answers the volume commands.
#include "VolumeNode.h"

#include <cstring>

#include "DeviceCommands.h"
#include "Log.h"

using namespace FileSystem;

CVolumeNode::CVolumeNode(IStorageManager* owner)
    : m_pFileSystem(nullptr), m_pOwner(owner), m_sPath(u""), m_sDeviceName(u""), m_sDevicePath(u"")
{
    // The record is zeroed so that a query made before it is filled returns zeros.
    std::memset(m_VolumeRecord, 0, sizeof(m_VolumeRecord));
}

CVolumeNode::~CVolumeNode()
{
    if (m_pFileSystem)
        m_pFileSystem->Release();
    m_pFileSystem = nullptr;
}

void CVolumeNode::GetName(CString16& name) { name = m_sPath; }

void CVolumeNode::GetTypeID(_GUID& id) { id = g_GUID_Volume; }

void CVolumeNode::SetFileSystem(IFileSystem* fileSystem)
{
    // The new file system is referenced before the old one is released, so passing the one already
    // held never drops its count to zero in between. Null clears the slot.
    if (fileSystem)
        fileSystem->Reference();
    IFileSystem* previous = m_pFileSystem;
    m_pFileSystem = fileSystem;
    if (previous)
        previous->Release();
}

UINT32 CVolumeNode::DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength)
{
    // Every command, even one answered with no action, first has its input checked.
    if (!DeviceInputConsistent(input, inputLength)) {
        outLength = 0;
        return ORBK_ERR_INVALID_PARAMETER;
    }
    switch (code) {
    case CMD_VOLUME_ASSIGN:
        return 0;
    case CMD_VOLUME_QUERY_INFO:
        // A short output is answered with 0 and left alone.
        if (outLength > static_cast<INT32>(VOLUME_RECORD_SIZE) - 1) {
            if (!output)
                return ORBK_ERR_BUFFER_TOO_SMALL;
            std::memcpy(output, m_VolumeRecord, VOLUME_RECORD_SIZE);
            outLength = VOLUME_RECORD_SIZE;
        }
        return 0;
    case CMD_VOLUME_FIND_FIRST: {
        if (!m_pFileSystem)
            return ORBK_ERR_NOT_SUPPORTED;
        // The pattern must end inside the input.
        UINT32 units = inputLength / sizeof(CHAR16);
        // Seven input bytes give 3 units, and a trailing odd byte is ignored.
        if (units == 0)
            return ORBK_ERR_INVALID_PARAMETER;
        CString16 pattern(static_cast<int>(units) + 1, static_cast<const CHAR16*>(nullptr));
        std::memcpy(pattern.m_pData, input, units * sizeof(CHAR16));
        pattern.m_pData[units] = 0;
        // The count stops at the first zero unit. "ab" plus its terminator (3 units) counts 2 and
        // passes, while "abc" with no terminator counts 3 and is refused.
        if (CString16::GetCount(pattern.m_pData) >= static_cast<int>(units))
            return ORBK_ERR_INVALID_PARAMETER;
        // Rebuilt from the text so the string's length matches the pattern, not the buffer.
        pattern = CString16(pattern.m_pData);
        // Output layout: the find handle as a UINT64, then the first entry's information.
        const UINT32 needed = sizeof(UINT64) + sizeof(IFindHandle::_FILE_INFORMATION);
        UINT32 result = DeviceCheckOutput(output, outLength, needed);
        if (result != 0)
            return result;
        IFindHandle* finder = nullptr;
        IFindHandle::_FILE_INFORMATION info;
        std::memset(&info, 0, sizeof(info));
        result = m_pFileSystem->FindFirstFile(pattern, &finder, &info);
        UINT64 handle = reinterpret_cast<UINT64>(finder);
        // Handle and information are written even when the search fails, but outLength is set only
        // on success.
        std::memcpy(output, &handle, sizeof(handle));
        std::memcpy(static_cast<UINT8*>(output) + sizeof(handle), &info, sizeof(info));
        if (result == 0)
            outLength = static_cast<INT32>(needed);
        return result;
    }
    default:
        LogUnhandled("../../StorageCenter/Defines", 211);
        return ORBK_ERR_NOT_SUPPORTED;
    }
}
