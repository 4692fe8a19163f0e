// The generic B-tree node's unsupported changes.
#include "NTFS/BSubTree.h"

#include "Log.h"

// Logs the unsupported insertion and returns 0; DeleteItem below instead reports
// ORBK_ERR_NOT_SUPPORTED.
UINT32 CBSubTreeNode::InsertItem()
{
    LogUnhandled("BSubTree", 293);
    return 0;
}

UINT32 CBSubTreeNode::DeleteItem()
{
    LogUnhandled("BSubTree", 409);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CBSubTreeNode::AddItemInNode()
{
    LogUnhandled("BSubTree", 536);
    return 0;
}
