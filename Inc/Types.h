// Basic widths, the 16-bit text unit, result codes and the export marker shared by every deliverable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef int32_t BOOL;

// The system's wide character is one UTF-16 unit; wchar_t is 4 bytes here and is never used for it.
typedef char16_t CHAR16;
typedef char16_t WCHAR16;
static_assert(sizeof(CHAR16) == 2, "CHAR16 must be one 16-bit unit");

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Symbols are hidden by default; only what carries this marker leaves libQuillmoor.so.
#define ORBK_API __attribute__((visibility("default")))

#pragma pack(push, 1)
struct _GUID {
    UINT32 Data1;
    UINT16 Data2;
    UINT16 Data3;
    UINT8 Data4[8];
};
static_assert(sizeof(_GUID) == 16);
static_assert(offsetof(_GUID, Data2) == 4 && offsetof(_GUID, Data3) == 6 && offsetof(_GUID, Data4) == 8);

inline bool operator==(const _GUID& a, const _GUID& b) { return std::memcmp(&a, &b, sizeof(_GUID)) == 0; }
inline bool operator!=(const _GUID& a, const _GUID& b) { return !(a == b); }

// 100-nanosecond units since 1601-01-01, local time, low half first.
struct _FILETIME {
    UINT32 dwLowDateTime;
    UINT32 dwHighDateTime;
};
static_assert(sizeof(_FILETIME) == 8);
#pragma pack(pop)

// Result codes (Windows system-error numbering, 0 = success).
enum : UINT32 {
    ORBK_OK = 0,
    ORBK_ERR_UNKNOWN_COMMAND = 1,
    ORBK_ERR_NOT_FOUND = 2,
    ORBK_ERR_ACCESS_DENIED = 5,
    ORBK_ERR_INVALID_HANDLE = 6,
    ORBK_ERR_NO_MEMORY = 8,
    ORBK_ERR_BAD_FORMAT = 11,
    ORBK_ERR_NOT_CLAIMED = 17,
    ORBK_ERR_NO_DATA = 30,
    ORBK_ERR_NOT_SUPPORTED = 50,
    ORBK_ERR_EXISTS = 80,
    ORBK_ERR_ALREADY_MOUNTED = 85,
    ORBK_ERR_NO_SESSION = 86,
    ORBK_ERR_INVALID_PARAMETER = 87,
    ORBK_ERR_BUFFER_TOO_SMALL = 122,
    ORBK_ERR_MORE_DATA = 234,
    ORBK_ERR_NO_DRIVER = 588,
    ORBK_ERR_PENDING = 997,
    ORBK_ERR_ELEMENT_NOT_FOUND = 1168,
    ORBK_ERR_INTERNAL = 1359,
    ORBK_ERR_HOST_NOT_RESOLVED = 8524,
};
