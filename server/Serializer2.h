// The text codec: values and records of the service interface in the bracketed text form
// that the browser front end sends and evaluates.
//
// Text form: numbers in decimal, bools "0"/"1", GUIDs as 37 quoted characters, character texts with
// every "," written "%2c", fixed arrays as their values separated by ",", vectors "[...]",
// records "{...}" (record codecs: Serializer2Record.h).
//
// Every Import reads at a cursor into a zero-terminated text and moves it past the value and at most
// one following ","; it never writes into or frees that text. Every Export appends to a heap text
// made by ExpandExportString (null = empty) and leaves room for one more character after the zero,
// so a writer can add the "," after a value in place. A failing Export releases the caller's text
// and sets the pointer to null. All answer 1 for success and 0 for failure.
#pragma once

#include <cstddef>
#include <vector>

#include "Types.h"

namespace Serializer {

// Length of the bracketed section at the start of the text, both brackets included, nested pairs
// counted (quotes and escapes are not looked at). 0 for a null or empty text; minus the text's length
// when no complete section starts there.
int GetSectionLength(const char* pText, char chOpen, char chClose);

// Makes room for n more characters (and the terminating zero) behind the text; null starts an empty
// text. Answers the text's block, which may have moved, or null when memory runs out, the old text
// then left as it was. Only texts made here (or by an Export) may be passed in.
char* ExpandExportString(char* pText, int n);

// Frees a text made by ExpandExportString or an Export; null is allowed.
void ReleaseExportString(char* pText);

namespace Detail {

// The allocator behind every export text and reader copy, with realloc's contract (tests swap it to
// run out of memory); null restores the default.
typedef void* (*AllocateFunction)(void* pBlock, size_t cbSize);
AllocateFunction SetAllocateFunction(AllocateFunction pfnAllocate);
void* Allocate(size_t cbSize);
void* Reallocate(void* pBlock, size_t cbSize);  // null on failure, pBlock then left as it was
void Free(void* pBlock);

// Appends count bytes, leaving at least one spare byte. On failure the text is released, the
// pointer nulled, and 0 answered.
BOOL Append(char*& pString, const char* pData, size_t count);
// Makes count more characters of room at the end (plus the spare byte), counts them as part of the
// text and answers where they start, for the caller to fill; on failure as Append, answering null.
char* AppendSpace(char*& pString, size_t count);
// Appends one character into the spare byte (growing only if there is none).
BOOL AppendChar(char*& pString, char ch);
// Replaces the text's last character (the "," behind a writer's last value).
void ReplaceLast(char* pString, char ch);
// Releases the text, nulls the pointer and answers 0: the end of every failing Export.
BOOL FailExport(char*& pString);

// Copies the inside of the section at the cursor (brackets chOpen/chClose) into a new zero-terminated
// block; null when there is no section or no memory. *pLength receives the section's full length.
char* CopySectionInside(const char* pCursor, char chOpen, char chClose, int* pLength);
// Moves the cursor past a section of the given length and one "," directly behind it.
void SkipSection(char*& pString, int iLength);

// A reader's private copy of the inside of the section at the cursor, released with the scope.
class SectionCopy {
public:
    SectionCopy(const char* pCursor, char chOpen, char chClose)
        : m_pCopy(CopySectionInside(pCursor, chOpen, chClose, &m_iLength))
    {
    }
    ~SectionCopy() { Free(m_pCopy); }
    SectionCopy(const SectionCopy&) = delete;
    SectionCopy& operator=(const SectionCopy&) = delete;
    // Null when there was no section or no memory for the copy.
    char* Inside() const { return m_pCopy; }
    int SectionLength() const { return m_iLength; }

private:
    int m_iLength = 0;
    char* m_pCopy;
};

}  // namespace Detail
}  // namespace Serializer

namespace Serializer2 {

// A vector read from a text holds at most this many elements; a longer list fails to read, so a
// request body cannot multiply into memory. (The restore's list of the volumes its page showed is
// bounded by its own length instead: Serializer2MemberForms.h.)
constexpr size_t kMaxVectorElements = 1000;

// Why reading a request text failed, where a reader can say more than that it failed: the last
// reason noted on this thread, a plain phrase (a literal), taken and cleared by TakeRefusal (null
// when none was noted since).
void NoteRefusal(const char* pWhy);
const char* TakeRefusal();

// Single character, unescaped; the character text of a char array ("," travels as "%2c");
// a vector of chars as "[" its character text "]".
BOOL Import(char& Data, int iSize, char*& pString);
BOOL Import(char* pData, int iSize, char*& pString);
BOOL Import(std::vector<char>& Vector, int iSize, char*& pString);
BOOL Export(char& Data, int iSize, char*& pString);
BOOL Export(char* pData, int iSize, char*& pString);
BOOL Export(std::vector<char>& Vector, int iSize, char*& pString);

// Numbers, 16-bit text units and GUIDs: single value, fixed array (iSize in bytes), vector.
#define SERIALIZER2_VALUE_CODECS(T)                                                                                    \
    BOOL Import(T& Data, int iSize, char*& pString);                                                                   \
    BOOL Import(T* pData, int iSize, char*& pString);                                                                  \
    BOOL Import(std::vector<T>& Vector, int iSize, char*& pString);                                                    \
    BOOL Export(T& Data, int iSize, char*& pString);                                                                   \
    BOOL Export(T* pData, int iSize, char*& pString);                                                                  \
    BOOL Export(std::vector<T>& Vector, int iSize, char*& pString);

SERIALIZER2_VALUE_CODECS(short)
SERIALIZER2_VALUE_CODECS(long long)
SERIALIZER2_VALUE_CODECS(unsigned char)
SERIALIZER2_VALUE_CODECS(unsigned short)
SERIALIZER2_VALUE_CODECS(unsigned int)
SERIALIZER2_VALUE_CODECS(unsigned long long)
SERIALIZER2_VALUE_CODECS(unsigned long)
SERIALIZER2_VALUE_CODECS(CHAR16)
SERIALIZER2_VALUE_CODECS(_GUID)

#undef SERIALIZER2_VALUE_CODECS

// int (also BOOL): no array or vector writer.
BOOL Import(int& Data, int iSize, char*& pString);
BOOL Import(int* pData, int iSize, char*& pString);
BOOL Import(std::vector<int>& Vector, int iSize, char*& pString);
BOOL Export(int& Data, int iSize, char*& pString);

// bool: reads "true", "false" or a number; written "0" or "1"; no vector writer.
BOOL Import(bool& Data, int iSize, char*& pString);
BOOL Import(bool* pData, int iSize, char*& pString);
BOOL Import(std::vector<bool>& Vector, int iSize, char*& pString);
BOOL Export(bool& Data, int iSize, char*& pString);
BOOL Export(bool* pData, int iSize, char*& pString);

}  // namespace Serializer2
