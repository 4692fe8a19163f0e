// CRC-32 and the bit counts that turn power-of-two sizes into shift counts.
#pragma once

#include "Types.h"

// One run of zero bits in a byte.
#pragma pack(push, 1)
struct _DATA_PAIR_B {
    UINT8 Offset;
    UINT8 Length;
};
#pragma pack(pop)
static_assert(sizeof(_DATA_PAIR_B) == 2);

// Reflected CRC-32 (polynomial 0xEDB88320). The start value enters the register as given and the
// answer is complemented: start 0xFFFFFFFF gives the IEEE 802.3 checksum; to continue a checksum
// pass the complement of the previous answer.
ORBK_API UINT32 CRC32(const unsigned char* data, int length, UINT32 start);

ORBK_API UINT32 ServiceBitGetBitsInByte(UINT8 value);
ORBK_API UINT32 ServiceBitGetBitsInWord(UINT16 value);
ORBK_API UINT32 ServiceBitGetBitsInDWord(UINT32 value);
ORBK_API UINT32 ServiceBitGetBitsInQWord(UINT64 value);

ORBK_API UINT32 ServiceBitGetHighEndFreeBitsByte(UINT8 value);
ORBK_API UINT32 ServiceBitGetHighEndFreeBitsWord(UINT16 value);
ORBK_API UINT32 ServiceBitGetHighEndFreeBitsDWord(UINT32 value);
ORBK_API UINT32 ServiceBitGetHighEndFreeBitsQWord(UINT64 value);

ORBK_API UINT32 ServiceBitGetLowEndFreeBitsByte(UINT8 value);
ORBK_API UINT32 ServiceBitGetLowEndFreeBitsWord(UINT16 value);
ORBK_API UINT32 ServiceBitGetLowEndFreeBitsDWord(UINT32 value);
ORBK_API UINT32 ServiceBitGetLowEndFreeBitsQWord(UINT64 value);

// Index of the lowest zero bit (8 for 0xFF).
ORBK_API UINT32 ServiceBitGetLowestFreeBit(UINT8 value);
// Length of the longest run of zero bits; offset (when given) gets its lowest bit (8 for 0xFF).
ORBK_API UINT32 ServiceBitGetMaxSpareBlock(UINT8 value, int* offset);
// The free run at or above position; bits below position count as used.
ORBK_API UINT32 ServiceBitGetSpareBlockByte(UINT8 value, int position, int* start, int* length, int* top);
// Runs of zero bits from bit 0 upwards, at most 4 pairs; answers the number written.
ORBK_API UINT32 ServiceBitGetFreeList(UINT8 value, _DATA_PAIR_B* pairs);
// Bit index k of a power of two 2^k; 0 and 1 give 0; not a logarithm for other values.
ORBK_API UINT32 ServiceBitGetValueShift(UINT64 value);

ORBK_API int SortInt(int a, int b);
