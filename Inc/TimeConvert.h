// Windows-style time records and their conversions. Stamps hold local wall-clock time:
// a local calendar time is counted without any time-zone adjustment.
#pragma once

#include <time.h>

#include "Types.h"

#pragma pack(push, 1)
struct _SYSTEMTIME {
    UINT16 wYear;       // full year
    UINT16 wMonth;      // 1-12
    UINT16 wDayOfWeek;  // 0 = Sunday
    UINT16 wDay;
    UINT16 wHour;
    UINT16 wMinute;
    UINT16 wSecond;
    UINT16 wMilliseconds;
};
#pragma pack(pop)
static_assert(sizeof(_SYSTEMTIME) == 16);
static_assert(offsetof(_SYSTEMTIME, wDayOfWeek) == 4 && offsetof(_SYSTEMTIME, wDay) == 6);
static_assert(offsetof(_SYSTEMTIME, wSecond) == 12 && offsetof(_SYSTEMTIME, wMilliseconds) == 14);

// Seconds from 1601-01-01 to 1970-01-01, and the same span in 100-ns units.
#define FILETIME_EPOCH_SECONDS 11644473600LL
#define FILETIME_EPOCH_UNITS 116444736000000000ULL
#define FILETIME_UNITS_PER_SECOND 10000000ULL
#define FILETIME_UNITS_PER_MILLISECOND 10000ULL

// Seconds since 1970-01-01 00:00:00 of a calendar time, no time zone; negative before 1970.
ORBK_API long long mktime64(unsigned int uYear, unsigned int uMonth, unsigned int uDay, unsigned int uHour,
                            unsigned int uMinute, unsigned int uSecond);
// Always writes the milliseconds; writes the seconds since 1970 and answers 1 only for stamps after
// 1970-01-01 00:00:00 (whole seconds), else answers 0.
ORBK_API int FileTimeToTime_t(const _FILETIME* pFileTime, long* pSeconds, int* pMilliseconds);
ORBK_API void Time_tToFileTime(const long* pSeconds, int iMilliseconds, _FILETIME* pFileTime);
ORBK_API void Time_tToFileTime2(unsigned long long uSeconds, int iMilliseconds, _FILETIME* pFileTime);
// The stamp's seconds put through the C library's local time (so the zone applies once more).
// Exact for every stamp from 1601 on; 1, or 0 when the local time cannot be made.
ORBK_API int FileTimeToTm(const _FILETIME* pFileTime, struct tm* pTm, int* pMilliseconds);
// Fields copied as they stand (tm_year and tm_mon are not offset).
ORBK_API void TmToSystemTime(const struct tm* pTm, int iMilliseconds, _SYSTEMTIME* pSystemTime);
ORBK_API int SystemTimeToTm(const _SYSTEMTIME* pSystemTime, struct tm* pTm, int* pMilliseconds);
// FileTimeToTm, then the GetSystemTime convention (full year, month 1-12); 1, or 0 on failure.
ORBK_API int FileTimeToSystemTime(const _FILETIME* pFileTime, _SYSTEMTIME* pSystemTime);
ORBK_API int SystemTimeToFileTime(const _SYSTEMTIME* pSystemTime, _FILETIME* pFileTime);
// The current local time, from one clock reading.
ORBK_API void GetSystemTime(_SYSTEMTIME* pSystemTime);
// Now, as a local stamp.
ORBK_API void GetBinaryTime(_FILETIME* pFileTime);

// The 64-bit count of a stamp and back.
inline UINT64 FileTimeToUInt64(const _FILETIME& ft)
{
    return (static_cast<UINT64>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline _FILETIME UInt64ToFileTime(UINT64 uCount)
{
    _FILETIME ft;
    ft.dwLowDateTime = static_cast<UINT32>(uCount);
    ft.dwHighDateTime = static_cast<UINT32>(uCount >> 32);
    return ft;
}
