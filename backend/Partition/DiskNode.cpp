// CDiskNode: a published disk, its record and its device.
#include "DiskNode.h"

#include <cstring>
#include <vector>

#include "DeviceCommands.h"
#include "Log.h"
#include "MBRManager.h"

// Type identifier that GetTypeID reports for disk nodes.
const _GUID g_GUID_Disk = {0x666F905E, 0x88EE, 0x4B87, {0x93, 0xF0, 0x14, 0xF4, 0xF6, 0xF1, 0x51, 0xC6}};

// Copies the record and holds a reference on the device for the node's lifetime; the manager gets
// none. Null arguments are logged, and construction goes on.
CDiskNode::CDiskNode(const _DISK_INFO& info, IBlockDevice* device, IMBRManager* manager)
    : m_pDevice(device), m_pManager(manager), m_sName(u"")
{
    std::memcpy(&m_Info, &info, sizeof(_DISK_INFO));
    if (!device || !manager)
        LogAssert("MBR", 1508);
    if (m_pDevice)
        m_pDevice->Reference();
}

CDiskNode::~CDiskNode()
{
    if (m_pDevice)
        m_pDevice->Release();
    m_pDevice = nullptr;
}

void CDiskNode::GetTypeID(_GUID& id) { id = g_GUID_Disk; }

// Returns m_sName, which the constructor leaves empty.
void CDiskNode::GetName(CString16& name) { name = m_sName; }

void CDiskNode::GetDiskInfo(_DISK_INFO* info)
{
    m_InfoLock.Acquire();
    std::memcpy(info, &m_Info, sizeof(_DISK_INFO));
    m_InfoLock.Release();
}

// Changes only the three GPT fields; the rest of the record stays as constructed.
void CDiskNode::SetGPTView(UINT64 firstUsable, UINT64 lastUsable, const _GUID& diskId)
{
    m_InfoLock.Acquire();
    m_Info.FirstAvailableSector = firstUsable;
    m_Info.LastAvailableSector = lastUsable;
    m_Info.DiskID = diskId;
    m_InfoLock.Release();
}

// None of the three queries reads input.
UINT32 CDiskNode::DeviceCommand(UINT32 code, void*, UINT32, void* output, INT32& outLength)
{
    switch (code) {
    case CMD_DISK_QUERY_INFO:
        return QueryInfo(output, outLength);
    case CMD_DISK_QUERY_LAYOUT:
        return QueryLayout(output, outLength);
    case CMD_DISK_QUERY_DEVICE:
        return QueryDevice(output, outLength);
    default:
        return ORBK_ERR_NOT_SUPPORTED;
    }
}

// The output buffer is checked before the device's attributes are read into the record and the
// record is copied out.
UINT32 CDiskNode::QueryInfo(void* output, INT32& outLength)
{
    UINT32 result = DeviceCheckOutput(output, outLength, sizeof(_DISK_INFO));
    if (result != 0)
        return result;
    // The attribute bits belong to the device; every query reports their current value.
    UINT16 attributes = m_pDevice ? m_pDevice->GetAttributes() : 0;
    m_InfoLock.Acquire();
    m_Info.Attributes = attributes;
    std::memcpy(output, &m_Info, sizeof(_DISK_INFO));
    m_InfoLock.Release();
    outLength = sizeof(_DISK_INFO);
    return 0;
}

// Asks the manager twice: once with no buffer to learn the size, and once to fill a buffer of that
// size. The reply is a 32-bit length followed by the layout, and outLength gets the layout length
// without the prefix. A 100-byte layout needs 104 bytes and reports 100.
UINT32 CDiskNode::QueryLayout(void* output, INT32& outLength)
{
    if (!m_pManager)
        return ORBK_ERR_NOT_CLAIMED;
    int index;
    m_InfoLock.Acquire();
    index = m_Info.Index;
    m_InfoLock.Release();
    int length = 0;
    UINT32 result = m_pManager->QueryDiskLayout(index, 0, nullptr, length);
    if (result != 0)
        return result;
    if (length < 0)
        return ORBK_ERR_INTERNAL;
    std::vector<UINT8> layout(static_cast<size_t>(length));
    int filled = length;
    result = m_pManager->QueryDiskLayout(index, length, layout.data(), filled);
    if (result != 0)
        return result;
    // The layout changed between the two calls: what was filled is not the whole of it.
    if (filled != length)
        return ORBK_ERR_INTERNAL;
    const UINT64 needed = static_cast<UINT64>(length) + sizeof(UINT32);
    // Keeps the needed size within INT32, the type that outLength is compared as.
    if (needed > 0x7FFFFFFF)
        return ORBK_ERR_INTERNAL;
    result = DeviceCheckOutput(output, outLength, static_cast<UINT32>(needed));
    if (result != 0)
        return result;
    UINT32 prefix = static_cast<UINT32>(length);
    std::memcpy(output, &prefix, sizeof(prefix));
    if (length)
        std::memcpy(static_cast<UINT8*>(output) + sizeof(prefix), layout.data(), static_cast<size_t>(length));
    outLength = length;
    return 0;
}

// The pointer goes out with a reference of its own, which the caller must release.
UINT32 CDiskNode::QueryDevice(void* output, INT32& outLength)
{
    UINT32 result = DeviceCheckOutput(output, outLength, sizeof(IBlockDevice*));
    if (result != 0)
        return result;
    IBlockDevice* device = m_pDevice;
    if (device)
        device->Reference();
    std::memcpy(output, &device, sizeof(device));
    outLength = sizeof(IBlockDevice*);
    return 0;
}
