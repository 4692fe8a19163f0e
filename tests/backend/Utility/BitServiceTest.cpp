// CRC-32 against zlib and the bit counts' edge values.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "BitService.h"

// Two checks per round: the whole buffer against zlib, and the same bytes split in two and
// chained. The seed is fixed, so every run draws the same 200 lengths below 5000, including empty
// ones.
TEST(Crc32, MatchesZlibOnRandomBuffersWholeAndSplit)
{
    std::mt19937 random(12345);
    for (int round = 0; round < 200; ++round) {
        std::vector<unsigned char> data(random() % 5000);
        for (auto& byte : data)
            byte = static_cast<unsigned char>(random());
        int length = static_cast<int>(data.size());
        UINT32 expected = static_cast<UINT32>(crc32(0L, data.data(), static_cast<uInt>(length)));
        EXPECT_EQ(CRC32(data.data(), length, 0xFFFFFFFFu), expected) << "length " << length;

        // The split point runs from 0 to length inclusive, so either half may be empty. For an
        // empty buffer it stays 0 without taking a modulus of the length.
        int split = length ? static_cast<int>(random() % (length + 1)) : 0;
        UINT32 first = CRC32(data.data(), split, 0xFFFFFFFFu);
        // CRC32 answers the complement of its running register. Feeding ~first back as the start
        // resumes the register where the first half left it, so the chained result must equal
        // zlib's one-shot value.
        UINT32 whole = CRC32(data.data() + split, length - split, ~first);
        EXPECT_EQ(whole, expected) << "split at " << split << " of " << length;
    }
}

TEST(Crc32, EmptyAndNegativeLengthsAnswerTheComplementOfTheStart)
{
    unsigned char byte = 0x5A;
    // With no bytes the answer is the complement of the start: ~0xFFFFFFFF is 0. A negative length
    // counts as no bytes, so the second line expects ~0x12345678.
    EXPECT_EQ(CRC32(&byte, 0, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(CRC32(&byte, -3, 0x12345678u), ~0x12345678u);
    const unsigned char text[] = "123456789";
    // "123456789" must give 0xCBF43926, the usual check value of this CRC-32.
    EXPECT_EQ(CRC32(text, 9, 0xFFFFFFFFu), 0xCBF43926u);
}

TEST(BitService, ValueShift)
{
    struct Case {
        UINT64 value;
        UINT32 shift;
    } cases[] = {{512, 9}, {4096, 12}, {1ull << 40, 40}, {1ull << 63, 63}, {0, 0}, {1, 0}, {3, 255}, {0x300, 263}};
    for (const auto& c : cases)
        EXPECT_EQ(ServiceBitGetValueShift(c.value), c.shift) << c.value;
}

TEST(BitService, FreeBitCounts)
{
    // 0x00010000 has only bit 16 set. Bits 17 to 31 are 15 clear bits above it and bits 0 to 15
    // are 16 below it. Zero counts the whole width from either end.
    EXPECT_EQ(ServiceBitGetHighEndFreeBitsDWord(0x00010000u), 15u);
    EXPECT_EQ(ServiceBitGetLowEndFreeBitsDWord(0x00010000u), 16u);
    EXPECT_EQ(ServiceBitGetHighEndFreeBitsDWord(0), 32u);
    EXPECT_EQ(ServiceBitGetLowEndFreeBitsDWord(0), 32u);
    EXPECT_EQ(ServiceBitGetHighEndFreeBitsQWord(1), 63u);
    EXPECT_EQ(ServiceBitGetLowEndFreeBitsQWord(1ull << 63), 63u);
    EXPECT_EQ(ServiceBitGetHighEndFreeBitsWord(0), 16u);
    EXPECT_EQ(ServiceBitGetLowEndFreeBitsWord(0x0100), 8u);
    EXPECT_EQ(ServiceBitGetBitsInQWord(0xFFFFFFFFFFFFFFFFull), 64u);
    EXPECT_EQ(ServiceBitGetBitsInWord(0x0F01), 5u);
    // The index of the lowest clear bit: 0xFF gives 8, just past the byte, and 0x07 gives 3.
    EXPECT_EQ(ServiceBitGetLowestFreeBit(0xFF), 8u);
    EXPECT_EQ(ServiceBitGetLowestFreeBit(0x07), 3u);
}

TEST(BitService, SpareBlocks)
{
    int offset = -1;
    // The longest run of clear bits and where it starts. 0x5F is 0101 1111, with single clear bits
    // at 5 and 7, so the answer is 1 at offset 5, the lower of the two. 0x81 is 1000 0001, clear
    // from bit 1 to bit 6, so 6 at 1. 0xFF has none and reports offset 8.
    EXPECT_EQ(ServiceBitGetMaxSpareBlock(0x5F, &offset), 1u);
    EXPECT_EQ(offset, 5);
    EXPECT_EQ(ServiceBitGetMaxSpareBlock(0x81, &offset), 6u);
    EXPECT_EQ(offset, 1);
    EXPECT_EQ(ServiceBitGetMaxSpareBlock(0xFF, &offset), 0u);
    EXPECT_EQ(offset, 8);

    int start = -1, length = -1, top = 0;
    // 0x0F from bit 0 yields the clear run at bits 4 to 7. 0x8F, 1000 1111, asked from bit 5
    // yields bits 5 and 6, so start 5 and length 2. Bit 4 below the requested start is not
    // counted.
    EXPECT_EQ(ServiceBitGetSpareBlockByte(0x0F, 0, &start, &length, &top), 4u);
    EXPECT_EQ(start, 4);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(top, -1);
    EXPECT_EQ(ServiceBitGetSpareBlockByte(0x8F, 5, &start, &length, &top), 2u);
    EXPECT_EQ(start, 5);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(top, -2);
}

TEST(BitService, FreeList)
{
    _DATA_PAIR_B pairs[4] = {};
    // Fills one offset/length pair per run of clear bits and returns how many runs it found. Four
    // pairs suffice for a byte: 0xAA, 1010 1010, has the most possible, four single clear bits at
    // 0, 2, 4 and 6.
    ASSERT_EQ(ServiceBitGetFreeList(0x81, pairs), 1u);
    EXPECT_EQ(pairs[0].Offset, 1);
    EXPECT_EQ(pairs[0].Length, 6);
    ASSERT_EQ(ServiceBitGetFreeList(0x00, pairs), 1u);
    EXPECT_EQ(pairs[0].Offset, 0);
    EXPECT_EQ(pairs[0].Length, 8);
    ASSERT_EQ(ServiceBitGetFreeList(0xAA, pairs), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pairs[i].Offset, 2 * i);
        EXPECT_EQ(pairs[i].Length, 1);
    }
    EXPECT_EQ(ServiceBitGetFreeList(0xFF, pairs), 0u);
}
