// Time conversions: calendar arithmetic, _FILETIME counts and _SYSTEMTIME records, 1601-2100.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "TimeConvert.h"

namespace {

// The conversions through the C library's local time are checked in a fixed zone; the previous
// zone is put back afterwards.
class TimeInZone : public testing::Test {
protected:
    void SetUp() override
    {
        // The text getenv returns is copied into a string before setenv, which may overwrite it.
        const char* old = getenv("TZ");
        m_HadZone = old != nullptr;
        if (old)
            m_OldZone = old;
        setenv("TZ", "UTC0", 1);
        // tzset makes the C library reread TZ after each change.
        tzset();
    }
    void TearDown() override
    {
        if (m_HadZone)
            setenv("TZ", m_OldZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_HadZone = false;
    std::string m_OldZone;
};

_SYSTEMTIME Make(int year, int month, int day, int hour, int minute, int second, int ms)
{
    _SYSTEMTIME st;
    // The memset zeroes the fields not set below, wDayOfWeek among them.
    memset(&st, 0, sizeof(st));
    st.wYear = static_cast<UINT16>(year);
    st.wMonth = static_cast<UINT16>(month);
    st.wDay = static_cast<UINT16>(day);
    st.wHour = static_cast<UINT16>(hour);
    st.wMinute = static_cast<UINT16>(minute);
    st.wSecond = static_cast<UINT16>(second);
    st.wMilliseconds = static_cast<UINT16>(ms);
    return st;
}

}  // namespace

TEST(TimeConvertTest, CalendarSeconds)
{
    // mktime64 gives seconds since 1970, negative before it. The cases cover leap days in 2000 and
    // 2024, and 1900 as a non-leap year, where Feb 28 23:59:59 is one second before Mar 1. For
    // example, 951868800 - 951782400 = 86400, one day from 2000-02-29 to 03-01.
    struct Case {
        unsigned year, month, day, hour, minute, second;
        long long seconds;
    } cases[] = {
        {1970, 1, 1, 0, 0, 0, 0},
        {2000, 3, 1, 0, 0, 0, 951868800},
        {2024, 2, 29, 12, 0, 0, 1709208000},
        {2000, 2, 29, 0, 0, 0, 951782400},
        {1601, 1, 1, 0, 0, 0, -11644473600LL},
        {1900, 2, 28, 23, 59, 59, -2203891201LL},
        {1900, 3, 1, 0, 0, 0, -2203891200LL},
        {1969, 12, 31, 23, 59, 59, -1},
        {2100, 12, 31, 23, 59, 59, 4133980799LL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mktime64(c.year, c.month, c.day, c.hour, c.minute, c.second), c.seconds)
            << c.year << "-" << c.month << "-" << c.day;
}

TEST(TimeConvertTest, FileTimeCounts)
{
    struct Case {
        _SYSTEMTIME time;
        UINT64 count;
    } cases[] = {
        {Make(1601, 1, 1, 0, 0, 0, 0), 0},
        {Make(1601, 1, 1, 0, 0, 1, 1), 10010000},
        {Make(1970, 1, 1, 0, 0, 0, 250), 116444736002500000ULL},
        {Make(2100, 12, 31, 23, 59, 59, 999), (4133980799ULL + 11644473600ULL) * 10000000ULL + 9990000ULL},
    };
    for (const Case& c : cases) {
        _FILETIME ft;
        EXPECT_EQ(SystemTimeToFileTime(&c.time, &ft), 1);
        EXPECT_EQ(FileTimeToUInt64(ft), c.count);
        // The halves: low first.
        EXPECT_EQ(ft.dwLowDateTime, static_cast<UINT32>(c.count));
        EXPECT_EQ(ft.dwHighDateTime, static_cast<UINT32>(c.count >> 32));
    }
}

TEST(TimeConvertTest, FileTimeToSecondsSince1970)
{
    struct Case {
        UINT64 count;
        int answer;
        long seconds;
        int ms;
    } cases[] = {
        {116444736000000000ULL, 0, -7, 0},  // exactly the start of 1970: seconds untouched
        {116444736005000000ULL, 0, -7, 500}, {116444736010000000ULL, 1, 1, 0},
        {116444736012345678ULL, 1, 1, 234},  {0, 0, -7, 0},
    };
    for (const Case& c : cases) {
        _FILETIME ft = UInt64ToFileTime(c.count);
        long seconds = -7;
        int ms = -1;
        EXPECT_EQ(FileTimeToTime_t(&ft, &seconds, &ms), c.answer) << c.count;
        EXPECT_EQ(seconds, c.seconds) << c.count;
        EXPECT_EQ(ms, c.ms) << c.count;
    }

    // And back: seconds, milliseconds and the 1601 offset, no zone, before 1970 as well.
    long seconds = 1;
    _FILETIME ft;
    Time_tToFileTime(&seconds, 250, &ft);
    EXPECT_EQ(FileTimeToUInt64(ft), 116444736012500000ULL);
    // -11644473600 seconds maps back to count 0, the start of 1601.
    seconds = -11644473600L;
    Time_tToFileTime(&seconds, 0, &ft);
    EXPECT_EQ(FileTimeToUInt64(ft), 0u);
    // The argument is -1 wrapped to unsigned. The expected count is one second before 1970, so the
    // value is read back as -1.
    Time_tToFileTime2(static_cast<unsigned long long>(-1LL), 0, &ft);
    EXPECT_EQ(FileTimeToUInt64(ft), 116444736000000000ULL - 10000000ULL);
}

TEST_F(TimeInZone, EveryDayFrom1601To2100RoundTrips)
{
    // Each day at a different time of day, against the C library's own calendar.
    int failures = 0;
    // Day numbers run from 1601 to 2100, negative before 1970. Both ends fall at midnight, so the
    // division is exact. The loop stops after five failures.
    for (long long day = mktime64(1601, 1, 1, 0, 0, 0) / 86400;
         day <= mktime64(2100, 12, 31, 0, 0, 0) / 86400 && failures < 5; ++day) {
        // The time of day comes from day * 7919 mod 86400, kept non-negative because % of a
        // negative is negative. For example, day -1 gives -7919 + 86400 = 78481.
        long long second = day * 86400 + ((day * 7919) % 86400 + 86400) % 86400;
        time_t when = static_cast<time_t>(second);
        struct tm expected;
        ASSERT_NE(gmtime_r(&when, &expected), nullptr);
        // The milliseconds are normalized the same way, into 0 to 999.
        int ms = static_cast<int>((day % 1000 + 1000) % 1000);
        _SYSTEMTIME st = Make(expected.tm_year + 1900, expected.tm_mon + 1, expected.tm_mday, expected.tm_hour,
                              expected.tm_min, expected.tm_sec, ms);
        _FILETIME ft;
        SystemTimeToFileTime(&st, &ft);
        // The wanted count is the seconds shifted by the 1601 offset, times 10^7, plus ms times
        // 10^4.
        UINT64 wanted = static_cast<UINT64>(second + 11644473600LL) * 10000000ULL + static_cast<UINT64>(ms) * 10000ULL;
        _SYSTEMTIME back;
        EXPECT_EQ(FileTimeToSystemTime(&ft, &back), 1);
        bool same = FileTimeToUInt64(ft) == wanted && back.wYear == st.wYear && back.wMonth == st.wMonth &&
                    back.wDay == st.wDay && back.wHour == st.wHour && back.wMinute == st.wMinute &&
                    back.wSecond == st.wSecond && back.wMilliseconds == st.wMilliseconds &&
                    back.wDayOfWeek == expected.tm_wday;
        if (!same) {
            ++failures;
            ADD_FAILURE() << "day " << day << ": " << st.wYear << "-" << st.wMonth << "-" << st.wDay;
        }
    }
}

TEST(TimeConvertTest, RecordFieldsAreCopiedAsTheyStand)
{
    struct tm source;
    memset(&source, 0, sizeof(source));
    // The test expects the year and month to be copied raw, with no 1900 or 1 added.
    source.tm_year = 124;
    source.tm_mon = 1;
    source.tm_wday = 4;
    source.tm_mday = 29;
    source.tm_hour = 13;
    source.tm_min = 14;
    source.tm_sec = 15;
    _SYSTEMTIME st;
    TmToSystemTime(&source, 678, &st);
    EXPECT_EQ(st.wYear, 124);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDayOfWeek, 4);
    EXPECT_EQ(st.wMilliseconds, 678);

    struct tm back;
    int ms = 0;
    // SystemTimeToTm returns the milliseconds and also writes them through ms.
    EXPECT_EQ(SystemTimeToTm(&st, &back, &ms), 678);
    EXPECT_EQ(ms, 678);
    EXPECT_EQ(back.tm_year, 124);
    EXPECT_EQ(back.tm_mon, 1);
    EXPECT_EQ(back.tm_wday, 4);
    EXPECT_EQ(back.tm_mday, 29);
    EXPECT_EQ(back.tm_sec, 15);
}

TEST(TimeConvertTest, CurrentTimeIsLocalWallClock)
{
    time_t before = time(nullptr);
    _SYSTEMTIME now;
    GetSystemTime(&now);
    _FILETIME stamp;
    GetBinaryTime(&stamp);
    time_t after = time(nullptr);

    EXPECT_GE(now.wMonth, 1);
    EXPECT_LE(now.wMonth, 12);
    EXPECT_LT(now.wMilliseconds, 1000);
    // The stamp counts local wall-clock time without a zone: it lies between the local times
    // taken before and after.
    struct tm local;
    localtime_r(&before, &local);
    long long low =
        mktime64(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    localtime_r(&after, &local);
    // The extra second on high covers the stamp falling in a later second than the time taken
    // before it.
    long long high =
        mktime64(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) + 1;
    // This turns the 100 ns count into whole seconds, then into seconds since 1970.
    long long stampSeconds = static_cast<long long>(FileTimeToUInt64(stamp) / 10000000ULL) - 11644473600LL;
    EXPECT_GE(stampSeconds, low);
    EXPECT_LE(stampSeconds, high);
    EXPECT_EQ(now.wYear, local.tm_year + 1900);
}
