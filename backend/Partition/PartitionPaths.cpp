// Node paths of disks and partitions.
#include "PartitionPaths.h"

#include "DeviceCommands.h"
#include "Log.h"
#include "ObjectService.h"
#include "PartNode.h"

namespace PartitionPaths {

CString16 Disk(int disk)
{
    CString16 path;
    path.Format(u"/Disks/Disk%d", disk);
    return path;
}

CString16 Part(int disk, int part)
{
    CString16 path;
    path.Format(u"/Disks/Disk%d/Part%d", disk, part);
    return path;
}

UINT32 RemoveNode(const CString16& path, const char* source, int line, int flag)
{
    UINT32 result = ServiceRemoveNode(path, flag);
    if (result != 0) {
        LogAssert(source, line);
        ServiceDetachNodeObject(path);
    }
    return result;
}

void WithdrawPublished(std::vector<std::unique_ptr<CPartNode>>& nodes, const char* source, int assertLine,
                       int removeLine)
{
    // Nodes still listed at this point log one assertion for the whole list, not one per node.
    if (!nodes.empty())
        LogAssert(source, assertLine);
    for (size_t i = 0; i < nodes.size(); ++i) {
        CPartNode* node = nodes[i].get();
        _PART_INFO info;
        INT32 length = sizeof(info);
        // Each node's own record gives the disk and partition index of its path; a node whose
        // query fails is only logged, with its list index, and its path stays in the tree.
        UINT32 result = node->DeviceCommand(CMD_PART_QUERY_INFO, nullptr, 0, &info, length);
        if (result != 0) {
            CString16 text;
            text.Format(u"Error code %XH, index %d.\r\n", result, static_cast<int>(i));
            LogWrite(LOG_TAG_ERROR, 0, &text);
        } else {
            RemoveNode(Part(info.HostDiskIndex, info.Index), source, removeLine);
        }
    }
    // Clearing the list deletes every node, including those whose path could not be removed.
    nodes.clear();
}

}  // namespace PartitionPaths
