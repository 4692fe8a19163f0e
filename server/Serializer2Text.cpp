// Export texts (growth and release), reader copies of bracketed sections and the section length.
#include "Serializer2.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ServerLog.h"

namespace {

// An export text lives behind this head. Capacity grows geometrically, so appending a value costs
// amortised constant time instead of a copy of the whole text; the known length spares a strlen
// over the whole text on every growth.
struct TextHead {
    size_t cbCapacity;  // bytes available for characters and the terminating zero
    size_t cchLength;   // length as of the last growth or append made here
};
static_assert(sizeof(TextHead) == 16, "the text keeps the allocator's alignment");

const size_t kMinimumCapacity = 64;

std::atomic<Serializer::Detail::AllocateFunction> s_pfnAllocate{&realloc};

TextHead* HeadOf(char* pText) { return reinterpret_cast<TextHead*>(pText) - 1; }
char* TextOf(TextHead* pHead) { return reinterpret_cast<char*>(pHead + 1); }

// The text's current length. Callers may have appended in place (into the spare room) since the
// last growth; only that tail is scanned. Texts only grow in place: one cut short right before its
// recorded end is measured again from the start, one cut earlier is not noticed.
size_t CurrentLength(char* pText)
{
    TextHead* pHead = HeadOf(pText);
    size_t cch = pHead->cchLength;
    if (cch >= pHead->cbCapacity || (cch > 0 && pText[cch - 1] == '\0'))
        cch = 0;
    cch += strnlen(pText + cch, pHead->cbCapacity - cch);
    if (cch >= pHead->cbCapacity) {  // no terminator inside the block: its last byte becomes one
        cch = pHead->cbCapacity - 1;
        pText[cch] = '\0';
    }
    pHead->cchLength = cch;
    return cch;
}

// Room for n more characters plus the zero behind the text; answers the (possibly moved) text.
char* Grow(char* pText, size_t n)
{
    if (!pText) {
        size_t cbCapacity = n + 1 > kMinimumCapacity ? n + 1 : kMinimumCapacity;
        void* pBlock = Serializer::Detail::Allocate(sizeof(TextHead) + cbCapacity);
        if (!pBlock)
            return nullptr;
        TextHead* pHead = static_cast<TextHead*>(pBlock);
        pHead->cbCapacity = cbCapacity;
        pHead->cchLength = 0;
        TextOf(pHead)[0] = '\0';
        return TextOf(pHead);
    }
    size_t cch = CurrentLength(pText);
    TextHead* pHead = HeadOf(pText);
    if (n > SIZE_MAX / 4 - cch)
        return nullptr;
    size_t cbNeeded = cch + n + 1;
    if (cbNeeded <= pHead->cbCapacity)
        return pText;
    size_t cbCapacity = pHead->cbCapacity * 2;
    if (cbCapacity < cbNeeded)
        cbCapacity = cbNeeded;
    // realloc moves large blocks by remapping pages rather than copying them.
    void* pBlock = Serializer::Detail::Reallocate(pHead, sizeof(TextHead) + cbCapacity);
    if (!pBlock)
        return nullptr;
    TextHead* pNew = static_cast<TextHead*>(pBlock);
    pNew->cbCapacity = cbCapacity;
    return TextOf(pNew);
}

}  // namespace

namespace Serializer {

int GetSectionLength(const char* pText, char chOpen, char chClose)
{
    if (!pText || pText[0] == '\0')
        return 0;
    // One pass; what it answers equals a scan that repeatedly looks for the next opening and the
    // next closing bracket, including the one unhandled-section record when, after the last closing
    // bracket, only opening ones are left.
    size_t depth = 1;
    size_t i = 1;
    bool openAfterLastClose = false;
    bool first = pText[0] == chOpen;
    if (first) {
        for (; pText[i] != '\0'; ++i) {
            char ch = pText[i];
            if (ch == chOpen) {
                ++depth;
                openAfterLastClose = true;
            } else if (ch == chClose) {
                openAfterLastClose = false;
                if (--depth == 0) {
                    size_t cch = i + 1;
                    return cch > INT_MAX ? -INT_MAX : static_cast<int>(cch);
                }
            }
        }
    }
    size_t cchText = i + strlen(pText + i);
    if (first && openAfterLastClose)
        SERVER_UNHANDLED();
    return cchText > INT_MAX ? -INT_MAX : -static_cast<int>(cchText);
}

char* ExpandExportString(char* pText, int n) { return Grow(pText, n > 0 ? static_cast<size_t>(n) : 0); }

void ReleaseExportString(char* pText)
{
    if (pText)
        Detail::Free(HeadOf(pText));
}

namespace Detail {

AllocateFunction SetAllocateFunction(AllocateFunction pfnAllocate)
{
    return s_pfnAllocate.exchange(pfnAllocate ? pfnAllocate : &realloc);
}

void* Allocate(size_t cbSize) { return s_pfnAllocate.load()(nullptr, cbSize); }

void* Reallocate(void* pBlock, size_t cbSize) { return s_pfnAllocate.load()(pBlock, cbSize); }

void Free(void* pBlock) { free(pBlock); }

BOOL FailExport(char*& pString)
{
    ReleaseExportString(pString);
    pString = nullptr;
    return 0;
}

char* AppendSpace(char*& pString, size_t count)
{
    // One byte beyond the new characters stays free for the "," a writer adds in place.
    char* pText = Grow(pString, count + 1);
    if (!pText) {
        FailExport(pString);
        return nullptr;
    }
    TextHead* pHead = HeadOf(pText);
    char* pSpace = pText + pHead->cchLength;
    pHead->cchLength += count;
    pText[pHead->cchLength] = '\0';
    pString = pText;
    return pSpace;
}

BOOL Append(char*& pString, const char* pData, size_t count)
{
    char* pSpace = AppendSpace(pString, count);
    if (!pSpace)
        return 0;
    memcpy(pSpace, pData, count);
    return 1;
}

BOOL AppendChar(char*& pString, char ch) { return Append(pString, &ch, 1); }

void ReplaceLast(char* pString, char ch)
{
    if (!pString)
        return;
    size_t cch = CurrentLength(pString);
    if (cch > 0)
        pString[cch - 1] = ch;
}

char* CopySectionInside(const char* pCursor, char chOpen, char chClose, int* pLength)
{
    int iLength = GetSectionLength(pCursor, chOpen, chClose);
    if (pLength)
        *pLength = iLength;
    if (iLength < 2)
        return nullptr;
    char* pCopy = static_cast<char*>(Allocate(static_cast<size_t>(iLength)));
    if (!pCopy)
        return nullptr;
    memcpy(pCopy, pCursor + 1, static_cast<size_t>(iLength) - 2);
    pCopy[iLength - 2] = '\0';
    return pCopy;
}

void SkipSection(char*& pString, int iLength)
{
    pString += iLength;
    if (*pString == ',')
        ++pString;
}

}  // namespace Detail
}  // namespace Serializer

namespace Serializer2 {

namespace {

thread_local const char* t_pRefusal = nullptr;

}  // namespace

void NoteRefusal(const char* pWhy) { t_pRefusal = pWhy; }

const char* TakeRefusal()
{
    const char* pWhy = t_pRefusal;
    t_pRefusal = nullptr;
    return pWhy;
}

}  // namespace Serializer2
