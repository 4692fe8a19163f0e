// Intrusive doubly linked list: elements embed _LIST_ITEM first; the header owns nothing.
#pragma once

#include "Types.h"

struct _LIST_ITEM {
    _LIST_ITEM* Prev;
    _LIST_ITEM* Next;
};

struct LISTHEADER {
    _LIST_ITEM Head;  // Head.Prev is always null
    _LIST_ITEM Tail;  // Tail.Next is always null

    LISTHEADER* InitializeHeader()
    {
        Head.Prev = nullptr;
        Head.Next = &Tail;
        Tail.Prev = &Head;
        Tail.Next = nullptr;
        return this;
    }

    bool IsEmpty() const { return Head.Next == &Tail; }

    void InsertHeader(_LIST_ITEM* pItem)
    {
        pItem->Prev = &Head;
        pItem->Next = Head.Next;
        Head.Next->Prev = pItem;
        Head.Next = pItem;
    }

    void InsertTailer(_LIST_ITEM* pItem)
    {
        pItem->Next = &Tail;
        pItem->Prev = Tail.Prev;
        Tail.Prev->Next = pItem;
        Tail.Prev = pItem;
    }

    _LIST_ITEM* RemoveHeader() { return IsEmpty() ? nullptr : Unlink(Head.Next); }
    _LIST_ITEM* RemoveTailer() { return IsEmpty() ? nullptr : Unlink(Tail.Prev); }

    _LIST_ITEM* GetHeader() const { return IsEmpty() ? nullptr : Head.Next; }
    _LIST_ITEM* GetTailer() const { return IsEmpty() ? nullptr : Tail.Prev; }

    // First element for which the predicate answers nonzero, or null.
    _LIST_ITEM* Find(int (*pfnMatch)(_LIST_ITEM*, void*), void* pContext) const
    {
        for (_LIST_ITEM* p = Head.Next; p != &Tail; p = p->Next) {
            if (pfnMatch(p, pContext))
                return p;
        }
        return nullptr;
    }

    // Unlinks an element known to be in this list and clears its links.
    static _LIST_ITEM* Unlink(_LIST_ITEM* pItem)
    {
        pItem->Prev->Next = pItem->Next;
        pItem->Next->Prev = pItem->Prev;
        pItem->Prev = nullptr;
        pItem->Next = nullptr;
        return pItem;
    }
};
