// The generic B-tree node under the NTFS directory index: the key, the dirty flag and the
// operations that would change a tree. The reader only reads trees, so those answer as
// unsupported; a subclass supplies the items and the links between nodes.
#pragma once

#include "Types.h"

class CBSubTreeNode {
public:
    virtual ~CBSubTreeNode() {}

    // -1 for the root, else the node's key.
    virtual UINT64 GetKey() const = 0;
    virtual bool IsLeaf() const = 0;
    bool IsDirty() const { return m_bDirty; }
    void SetDirty() { m_bDirty = true; }
    void ClearDirty() { m_bDirty = false; }

    // Changing a tree is not supported: each logs its place and answers as a read-only tree does.
    UINT32 InsertItem();
    UINT32 DeleteItem();
    UINT32 AddItemInNode();
    virtual UINT32 CanAddItem() = 0;
    virtual void InsertItemInNode() = 0;
    virtual void DeleteItemInNode() = 0;
    virtual UINT32 SplitItem() = 0;
    virtual void DeleteNode() = 0;
    virtual void ReleaseItemData() = 0;
    // Nodes belong to their tree's caches: nothing to destroy here.
    void Destroy() {}

private:
    bool m_bDirty = false;
};
