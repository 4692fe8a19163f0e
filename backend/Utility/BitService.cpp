// CRC-32 and bit counts over bytes and wider integers.
#include "BitService.h"

#include <array>

#include "Log.h"

namespace {

// Table for reflected CRC-32 with the polynomial 0xEDB88320: each entry is its byte put through
// eight shift-and-xor steps.
constexpr std::array<UINT32, 256> MakeCrcTable()
{
    std::array<UINT32, 256> table{};
    for (UINT32 n = 0; n < 256; ++n) {
        UINT32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
        table[n] = c;
    }
    return table;
}

// Built at compile time, so every thread sees a complete table.
constexpr std::array<UINT32, 256> g_uCRC32 = MakeCrcTable();
// Two fixed entries pin the generator, so a change to it fails the build.
static_assert(g_uCRC32[1] == 0x77073096u && g_uCRC32[255] == 0x2D02EF8Du);

template <typename F> constexpr std::array<UINT8, 256> MakeByteTable(F rule)
{
    std::array<UINT8, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[b] = static_cast<UINT8>(rule(b));
    return table;
}

constexpr int BitsIn(int b)
{
    int n = 0;
    for (int i = 0; i < 8; ++i)
        n += (b >> i) & 1;
    return n;
}

// Zero bits below the lowest one bit, 8 for zero: 0x28 gives 3; HighFree counts those above the
// highest one bit instead, 0x28 giving 2.
constexpr int LowFree(int b)
{
    int n = 0;
    while (n < 8 && !((b >> n) & 1))
        ++n;
    return n;
}

constexpr int HighFree(int b)
{
    int n = 0;
    while (n < 8 && !((b >> (7 - n)) & 1))
        ++n;
    return n;
}

// The run of zero bits that starts at or above bit `from`: its lowest bit (8 when there is none)
// and its length up to the next one bit or the end of the byte.
struct ZeroRun {
    int Start;
    int Length;
};
// For 0x0D: from bit 0 the run is start 1 length 1, from bit 2 start 4 length 4, and from bit 8
// start 8 length 0, which ends the callers' loops.
constexpr ZeroRun NextZeroRun(int b, int from)
{
    int start = from;
    while (start < 8 && ((b >> start) & 1))
        ++start;
    int end = start;
    while (end < 8 && !((b >> end) & 1))
        ++end;
    return {start, end - start};
}

// Longest run of zero bits: length in the low half, lowest start in the high half.
constexpr int MaxSpare(int b)
{
    // Only a strictly longer run replaces the best, so ties keep the lowest start; 0x0D packs
    // length 4 and start 4 as 68, and 0xFF packs length 0 and start 8.
    int bestLen = 0, bestOff = 8;
    for (ZeroRun run = NextZeroRun(b, 0); run.Length > 0; run = NextZeroRun(b, run.Start + run.Length)) {
        if (run.Length > bestLen) {
            bestLen = run.Length;
            bestOff = run.Start;
        }
    }
    return bestLen | (bestOff << 4);
}

// A power of two gives its bit index, 8 giving 3; zero gives 8; other bytes give 256 minus the top
// bit index, so 3 gives 255 and 5 gives 254.
constexpr int ShiftIn(int b)
{
    if (b == 0)
        return 8;
    int high = 7;
    while (!((b >> high) & 1))
        --high;
    if (b == (1 << high))
        return high;
    return 256 - high;
}

constexpr auto s_BitsInByte = MakeByteTable(BitsIn);
constexpr auto s_LowFreeBits = MakeByteTable(LowFree);
constexpr auto s_HighFreeBits = MakeByteTable(HighFree);
constexpr auto s_FreeOffsetInByte = MakeByteTable([](int b) { return NextZeroRun(b, 0).Start; });
constexpr auto s_MaxSpareBits = MakeByteTable([](int b) { return MaxSpare(b) & 0xF; });
constexpr auto s_MaxSpareBitsOffset = MakeByteTable([](int b) { return MaxSpare(b) >> 4; });
constexpr auto g_ShiftInByte = MakeByteTable(ShiftIn);
constexpr UINT8 s_ByteFillTail[9] = {0, 1, 3, 7, 15, 31, 63, 127, 255};

static_assert(g_ShiftInByte[3] == 255 && g_ShiftInByte[5] == 254 && g_ShiftInByte[7] == 254);
static_assert(g_ShiftInByte[129] == 249 && g_ShiftInByte[255] == 249 && g_ShiftInByte[0] == 8);
static_assert(s_MaxSpareBitsOffset[255] == 8 && s_MaxSpareBits[255] == 0 && s_FreeOffsetInByte[255] == 8);

// Counts whole zero bytes from the top plus the leading zeros of the first nonzero byte: UINT16
// 0x0010 gives 8 plus 3; zero gives the full width. LowEndFree does the same from the bottom.
template <typename T> UINT32 HighEndFree(T value)
{
    constexpr int bytes = sizeof(T);
    for (int i = bytes - 1; i >= 0; --i) {
        UINT8 b = static_cast<UINT8>(value >> (8 * i));
        if (b)
            return 8 * (bytes - 1 - i) + s_HighFreeBits[b];
    }
    return 8 * bytes;
}

template <typename T> UINT32 LowEndFree(T value)
{
    constexpr int bytes = sizeof(T);
    for (int i = 0; i < bytes; ++i) {
        UINT8 b = static_cast<UINT8>(value >> (8 * i));
        if (b)
            return 8 * i + s_LowFreeBits[b];
    }
    return 8 * bytes;
}

}  // namespace

UINT32 CRC32(const unsigned char* data, int length, UINT32 start)
{
    // start goes into the register unchanged and only the result is inverted, so 0xFFFFFFFF gives
    // the usual CRC-32, and data in pieces continues with the inverse of the last result; null
    // data or a length of 0 or less returns ~start.
    UINT32 reg = start;
    if (data) {
        for (int i = 0; i < length; ++i)
            reg = g_uCRC32[(reg ^ data[i]) & 0xFF] ^ (reg >> 8);
    }
    return ~reg;
}

UINT32 ServiceBitGetBitsInByte(UINT8 value) { return s_BitsInByte[value]; }
UINT32 ServiceBitGetBitsInWord(UINT16 value) { return s_BitsInByte[value & 0xFF] + s_BitsInByte[value >> 8]; }
UINT32 ServiceBitGetBitsInDWord(UINT32 value)
{
    return ServiceBitGetBitsInWord(static_cast<UINT16>(value)) +
           ServiceBitGetBitsInWord(static_cast<UINT16>(value >> 16));
}
UINT32 ServiceBitGetBitsInQWord(UINT64 value)
{
    return ServiceBitGetBitsInDWord(static_cast<UINT32>(value)) +
           ServiceBitGetBitsInDWord(static_cast<UINT32>(value >> 32));
}

UINT32 ServiceBitGetHighEndFreeBitsByte(UINT8 value) { return s_HighFreeBits[value]; }
UINT32 ServiceBitGetHighEndFreeBitsWord(UINT16 value) { return HighEndFree(value); }
UINT32 ServiceBitGetHighEndFreeBitsDWord(UINT32 value) { return HighEndFree(value); }
UINT32 ServiceBitGetHighEndFreeBitsQWord(UINT64 value) { return HighEndFree(value); }

UINT32 ServiceBitGetLowEndFreeBitsByte(UINT8 value) { return s_LowFreeBits[value]; }
UINT32 ServiceBitGetLowEndFreeBitsWord(UINT16 value) { return LowEndFree(value); }
UINT32 ServiceBitGetLowEndFreeBitsDWord(UINT32 value) { return LowEndFree(value); }
UINT32 ServiceBitGetLowEndFreeBitsQWord(UINT64 value) { return LowEndFree(value); }

UINT32 ServiceBitGetLowestFreeBit(UINT8 value) { return s_FreeOffsetInByte[value]; }

UINT32 ServiceBitGetMaxSpareBlock(UINT8 value, int* offset)
{
    if (offset)
        *offset = s_MaxSpareBitsOffset[value];
    return s_MaxSpareBits[value];
}

UINT32 ServiceBitGetSpareBlockByte(UINT8 value, int position, int* start, int* length, int* top)
{
    // An out-of-range position is logged and clamped, below to 0 and above to 8, where the mask
    // fills the byte and the run is start 8 length 0.
    if (position < 0 || position > 7) {
        LogAssert(u"BitService", __LINE__);
        position = position < 0 ? 0 : 8;
    }
    // Ones below position leave only zero bits at or above it, and the first such run is returned,
    // not the longest: 0x0D at position 2 becomes 0x0F, run start 4 length 4.
    UINT8 v = static_cast<UINT8>(value | s_ByteFillTail[position]);
    ZeroRun run = NextZeroRun(v, 0);
    if (start)
        *start = run.Start;
    if (length)
        *length = run.Length;
    if (top)
        *top = ~((v >> 7) & 1);
    return static_cast<UINT32>(run.Length);
}

// At most four runs, as many as eight bits can hold, 0x55 having four; pairs needs room for four
// or may be null to count only. 0x0D gives (1,1) and (4,4).
UINT32 ServiceBitGetFreeList(UINT8 value, _DATA_PAIR_B* pairs)
{
    UINT32 count = 0;
    for (ZeroRun run = NextZeroRun(value, 0); run.Length > 0 && count < 4;
         run = NextZeroRun(value, run.Start + run.Length)) {
        if (pairs) {
            pairs[count].Offset = static_cast<UINT8>(run.Start);
            pairs[count].Length = static_cast<UINT8>(run.Length);
        }
        ++count;
    }
    return count;
}

// Adds 8 for each byte below the highest nonzero one to that byte's g_ShiftInByte entry: 0x1000
// gives 8 plus 4, 12; zero gives 0.
UINT32 ServiceBitGetValueShift(UINT64 value)
{
    for (int p = 7; p >= 0; --p) {
        UINT8 b = static_cast<UINT8>(value >> (8 * p));
        if (b)
            return 8 * p + g_ShiftInByte[b];
    }
    return 0;
}

int SortInt(int a, int b) { return a < b ? 1 : 0; }
