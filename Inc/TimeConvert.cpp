// Time conversions between _FILETIME counts, seconds since 1970, struct tm and _SYSTEMTIME.
#include "TimeConvert.h"

#include <string.h>

// For example, 1970-01-01 00:00:00 gives month 11 of year 1969: 492 - 19 + 4 + 336 + 1 + 718685 -
// 719499 = 0 days, so the answer is 0.
long long mktime64(unsigned int uYear, unsigned int uMonth, unsigned int uDay, unsigned int uHour, unsigned int uMinute,
                   unsigned int uSecond)
{
    // March is month 1 of the counting year, so the leap day falls at its end.
    long long year = uYear;
    // January and February become months 11 and 12 of the year before.
    long long month = static_cast<long long>(uMonth) - 2;
    if (month <= 0) {
        month += 12;
        year -= 1;
    }
    // 367 * month / 12 counts the days of the months before this one in the March-based year.
    long long days =
        year / 4 - year / 100 + year / 400 + 367 * month / 12 + static_cast<long long>(uDay) + 365 * year - 719499;
    return ((days * 24 + uHour) * 60 + uMinute) * 60 + uSecond;
}

// For example, a count of FILETIME_EPOCH_UNITS plus 5 seconds gives 11644473605 seconds, so
// *pSeconds is 5.
int FileTimeToTime_t(const _FILETIME* pFileTime, long* pSeconds, int* pMilliseconds)
{
    UINT64 count = FileTimeToUInt64(*pFileTime);
    if (pMilliseconds)
        *pMilliseconds = static_cast<int>((count % FILETIME_UNITS_PER_SECOND) / FILETIME_UNITS_PER_MILLISECOND);
    UINT64 seconds = count / FILETIME_UNITS_PER_SECOND;
    // Stamps at or before the epoch second leave *pSeconds unwritten.
    if (seconds <= static_cast<UINT64>(FILETIME_EPOCH_SECONDS))
        return 0;
    if (pSeconds)
        *pSeconds = static_cast<long>(seconds - FILETIME_EPOCH_SECONDS);
    return 1;
}

// For example, 1 second and 500 milliseconds give 10000000 + 5000000 + FILETIME_EPOCH_UNITS.
void Time_tToFileTime2(unsigned long long uSeconds, int iMilliseconds, _FILETIME* pFileTime)
{
    // Unsigned wrap-around keeps seconds before 1970 (negative, passed through) exact.
    UINT64 count = uSeconds * FILETIME_UNITS_PER_SECOND +
                   static_cast<UINT64>(static_cast<long long>(iMilliseconds)) * FILETIME_UNITS_PER_MILLISECOND +
                   FILETIME_EPOCH_UNITS;
    *pFileTime = UInt64ToFileTime(count);
}

void Time_tToFileTime(const long* pSeconds, int iMilliseconds, _FILETIME* pFileTime)
{
    // The long is sign-extended first, so a negative count wraps back to its exact value in
    // Time_tToFileTime2.
    Time_tToFileTime2(static_cast<unsigned long long>(static_cast<long long>(*pSeconds)), iMilliseconds, pFileTime);
}

int FileTimeToTm(const _FILETIME* pFileTime, struct tm* pTm, int* pMilliseconds)
{
    UINT64 count = FileTimeToUInt64(*pFileTime);
    int milliseconds = static_cast<int>((count % FILETIME_UNITS_PER_SECOND) / FILETIME_UNITS_PER_MILLISECOND);
    if (pMilliseconds)
        *pMilliseconds = milliseconds;
    // Before 1970 as well: the seconds are simply negative.
    time_t seconds =
        static_cast<time_t>(static_cast<long long>(count / FILETIME_UNITS_PER_SECOND) - FILETIME_EPOCH_SECONDS);
    struct tm local;
    // On failure *pTm is left untouched.
    if (!localtime_r(&seconds, &local))
        return 0;
    *pTm = local;
    return 1;
}

void TmToSystemTime(const struct tm* pTm, int iMilliseconds, _SYSTEMTIME* pSystemTime)
{
    memset(pSystemTime, 0, sizeof(*pSystemTime));
    pSystemTime->wYear = static_cast<UINT16>(pTm->tm_year);
    pSystemTime->wMonth = static_cast<UINT16>(pTm->tm_mon);
    pSystemTime->wDayOfWeek = static_cast<UINT16>(pTm->tm_wday);
    pSystemTime->wDay = static_cast<UINT16>(pTm->tm_mday);
    pSystemTime->wHour = static_cast<UINT16>(pTm->tm_hour);
    pSystemTime->wMinute = static_cast<UINT16>(pTm->tm_min);
    pSystemTime->wSecond = static_cast<UINT16>(pTm->tm_sec);
    pSystemTime->wMilliseconds = static_cast<UINT16>(iMilliseconds);
}

// The milliseconds are also the return value. Fields the record lacks, such as tm_isdst, stay zero
// from the memset.
int SystemTimeToTm(const _SYSTEMTIME* pSystemTime, struct tm* pTm, int* pMilliseconds)
{
    memset(pTm, 0, sizeof(*pTm));
    pTm->tm_year = pSystemTime->wYear;
    pTm->tm_mon = pSystemTime->wMonth;
    pTm->tm_wday = pSystemTime->wDayOfWeek;
    pTm->tm_mday = pSystemTime->wDay;
    pTm->tm_hour = pSystemTime->wHour;
    pTm->tm_min = pSystemTime->wMinute;
    pTm->tm_sec = pSystemTime->wSecond;
    if (pMilliseconds)
        *pMilliseconds = pSystemTime->wMilliseconds;
    return pSystemTime->wMilliseconds;
}

int FileTimeToSystemTime(const _FILETIME* pFileTime, _SYSTEMTIME* pSystemTime)
{
    struct tm local;
    int milliseconds = 0;
    if (!FileTimeToTm(pFileTime, &local, &milliseconds)) {
        memset(pSystemTime, 0, sizeof(*pSystemTime));
        return 0;
    }
    // TmToSystemTime copies fields as they stand, so the full-year and 1-12 offsets are applied
    // here first.
    local.tm_year += 1900;
    local.tm_mon += 1;
    TmToSystemTime(&local, milliseconds, pSystemTime);
    return 1;
}

int SystemTimeToFileTime(const _SYSTEMTIME* pSystemTime, _FILETIME* pFileTime)
{
    long long seconds = mktime64(pSystemTime->wYear, pSystemTime->wMonth, pSystemTime->wDay, pSystemTime->wHour,
                                 pSystemTime->wMinute, pSystemTime->wSecond);
    // The day of the week is not read, and the answer is always 1.
    Time_tToFileTime2(static_cast<unsigned long long>(seconds), pSystemTime->wMilliseconds, pFileTime);
    return 1;
}

void GetSystemTime(_SYSTEMTIME* pSystemTime)
{
    // One reading, so the milliseconds belong to the same second.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    time_t seconds = now.tv_sec;
    struct tm local;
    if (!localtime_r(&seconds, &local)) {
        memset(pSystemTime, 0, sizeof(*pSystemTime));
        return;
    }
    local.tm_year += 1900;
    local.tm_mon += 1;
    // The nanoseconds of the same reading are truncated to milliseconds.
    TmToSystemTime(&local, static_cast<int>(now.tv_nsec / 1000000), pSystemTime);
}

void GetBinaryTime(_FILETIME* pFileTime)
{
    // The stamp goes through the calendar fields, so it carries millisecond resolution only.
    _SYSTEMTIME now;
    GetSystemTime(&now);
    SystemTimeToFileTime(&now, pFileTime);
}
