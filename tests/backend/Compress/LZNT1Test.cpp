// LZNT1: round trips with both engines, hand-built chunks, hostile chunks, the dispatching entry
// points, the chunk-array functions and the block stream compressor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Compress/Compress.h"

namespace {

// Both words name LZNT1. The second adds the maximum-engine bit, which selects the slower search
// for longer matches.
constexpr UINT16 LZNT1 = COMPRESSION_FORMAT_LZNT1;
constexpr UINT16 LZNT1_MAX = COMPRESSION_FORMAT_LZNT1 | COMPRESSION_ENGINE_MAXIMUM;

// A fixed seed gives the same bytes on every run, and only the low 8 bits of each draw are kept.
std::vector<UINT8> RandomBytes(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<UINT8> bytes(count);
    for (UINT8& b : bytes)
        b = UINT8(random());
    return bytes;
}

// The sentence repeats, except in every fifth 700-byte stretch (bytes 2100 to 2799, for one):
// there the values are random from 0 to 3. The data shrinks well, but not to nothing.
std::vector<UINT8> Repetitive(size_t count)
{
    const std::string text = "The quick brown fox jumps over the lazy dog; the dog sleeps. ";
    std::vector<UINT8> bytes(count);
    std::mt19937 random(7);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = (i / 700) % 5 == 3 ? UINT8(random() & 3) : UINT8(text[i % text.size()]);
    return bytes;
}

struct Packed {
    UINT32 Result;
    std::vector<UINT8> Bytes;  // final size bytes
};

// The destination gets one guard byte of 0xCD past room, checked so a write beyond the destination
// is caught. The chunk size passed is 4096.
Packed Compress(UINT16 format, const std::vector<UINT8>& data, size_t room)
{
    std::vector<UINT8> workspace(LZNT1_STANDARD_WORKSPACE);
    std::vector<UINT8> out(room + 1, 0xCD);
    UINT32 final = 0xFFFFFFFF;
    UINT32 result = RtlCompressBuffer(format, data.data(), UINT32(data.size()), out.data(), UINT32(room), 4096, &final,
                                      workspace.data());
    EXPECT_EQ(0xCD, out[room]) << "written past the destination";
    // The output is trimmed to the final size on 0 and on 279, the answer for all-zero input. Any
    // other answer leaves it empty.
    out.resize(result == 0 || result == 279 ? final : 0);
    return {result, out};
}

std::vector<UINT8> Decompress(const std::vector<UINT8>& packed, size_t room, UINT32* result = nullptr)
{
    // As in Compress, a guard byte follows the destination. The output keeps the final size only
    // on success.
    std::vector<UINT8> out(room + 1, 0xCD);
    UINT32 final = 0xFFFFFFFF;
    UINT32 answer = RtlDecompressBuffer(LZNT1, out.data(), UINT32(room), packed.data(), UINT32(packed.size()), &final);
    if (result)
        *result = answer;
    EXPECT_EQ(0xCD, out[room]) << "written past the destination";
    out.resize(answer == 0 ? final : 0);
    return out;
}

// The low byte goes first, as LZNT1 headers are little-endian.
void PutLE16(std::vector<UINT8>& v, UINT16 value)
{
    v.push_back(UINT8(value));
    v.push_back(UINT8(value >> 8));
}

// A compressed chunk of the given body (header added).
std::vector<UINT8> Chunk(const std::vector<UINT8>& body)
{
    std::vector<UINT8> chunk;
    // 0xB000 sets bit 15, the compressed flag, and signature 3 in bits 12 to 14. The low 12 bits
    // hold the chunk's total size, header included, minus 3. A 6-byte body gives 8 - 3 = 5, so the
    // header is 0xB005.
    PutLE16(chunk, UINT16(0xB000 | (body.size() + 2 - 3)));
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

}  // namespace

TEST(LZNT1, RoundTripsWithBothEngines)
{
    // The sizes straddle the 4096-byte chunk (4095, 4096, 4097), span several chunks, and include
    // all-zero input.
    const std::vector<std::vector<UINT8>> inputs = {
        {},
        {0x41},
        RandomBytes(10, 1),
        RandomBytes(4095, 2),
        RandomBytes(4096, 3),
        RandomBytes(3 * 4096 + 123, 4),
        Repetitive(4096),
        Repetitive(5 * 4096 + 7),
        std::vector<UINT8>(9000, 0),
        std::vector<UINT8>(4097, 0xFF),
    };
    for (UINT16 format : {LZNT1, LZNT1_MAX}) {
        for (const std::vector<UINT8>& data : inputs) {
            SCOPED_TRACE(std::to_string(format) + " / " + std::to_string(data.size()));
            // Room for every chunk stored, and the end header.
            Packed packed = Compress(format, data, data.size() + 2 * (data.size() / 4096 + 1) + 2);
            // all_of is true for empty input, so the empty vector also expects 279.
            bool zeros = std::all_of(data.begin(), data.end(), [](UINT8 b) { return b == 0; });
            EXPECT_EQ(zeros ? 279u : 0u, packed.Result);
            // Never more than every chunk stored: a header and its bytes.
            EXPECT_LE(packed.Bytes.size(), data.size() + 2 * ((data.size() + 4095) / 4096));
            UINT32 result = 1;
            // The extra 4096 bytes of room make the size check rest on the final size, not on the
            // room given.
            EXPECT_EQ(data, Decompress(packed.Bytes, data.size() + 4096, &result));
            EXPECT_EQ(0u, result);
        }
    }
    // Repetitive data shrinks, and the maximum engine finds at least as much as the standard one.
    std::vector<UINT8> text = Repetitive(5 * 4096 + 7);
    size_t standard = Compress(LZNT1, text, text.size() + 64).Bytes.size();
    size_t maximum = Compress(LZNT1_MAX, text, text.size() + 64).Bytes.size();
    EXPECT_LT(standard, text.size() / 4);
    EXPECT_LE(maximum, standard);
}

TEST(LZNT1, CompressionStopsAtTheDestination)
{
    std::vector<UINT8> data = RandomBytes(8192, 9);
    // Two stored chunks need 8196 bytes. Every room below that answers 122, from none up to one
    // byte short.
    for (size_t room : {size_t(0), size_t(1), size_t(4097), size_t(8195)}) {
        Packed packed = Compress(LZNT1, data, room);
        EXPECT_EQ(122u, packed.Result) << room;
    }
    // Exactly the two stored chunks, without the end header.
    Packed fits = Compress(LZNT1, data, 8196);
    EXPECT_EQ(0u, fits.Result);
    EXPECT_EQ(8196u, fits.Bytes.size());
    // 0x3FFF is a stored chunk, flag clear and signature 3, with 4098 - 3 in its low bits.
    EXPECT_EQ(0x3FFF, fits.Bytes[0] | fits.Bytes[1] << 8);
}

TEST(LZNT1, HandBuiltChunksDecode)
{
    // "abc" then a copy of 9 bytes from 3 back: displacement 3, length 9 at position 3 (4 bits).
    std::vector<UINT8> abc =
        Chunk({0x08, 'a', 'b', 'c', UINT8(((3 - 1) << 12 | (9 - 3)) & 0xFF), UINT8(((3 - 1) << 12) >> 8)});
    std::vector<UINT8> out = Decompress(abc, 64);
    // The copy overlaps its own output: each byte is read after it was written, which repeats
    // "abc" to 12 bytes.
    EXPECT_EQ(std::string("abcabcabcabc"), std::string(out.begin(), out.end()));

    // A chunk of zeros: one zero literal and one copy to the chunk's end.
    std::vector<UINT8> zeros = Chunk({0x02, 0x00, 0xFC, 0x0F});
    EXPECT_EQ(std::vector<UINT8>(4096, 0), Decompress(zeros, 8192));

    // A stored chunk, then a short compressed one: 4096 + 12 bytes.
    std::vector<UINT8> stored;
    // The stored header is followed by its 4096 raw bytes, then the 12-byte "abc" chunk.
    PutLE16(stored, 0x3FFF);
    std::vector<UINT8> raw = RandomBytes(4096, 5);
    stored.insert(stored.end(), raw.begin(), raw.end());
    stored.insert(stored.end(), abc.begin(), abc.end());
    out = Decompress(stored, 10000);
    ASSERT_EQ(4096u + 12, out.size());
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), out.begin()));

    // A short chunk followed by another stands for a whole chunk: zeros fill it.
    std::vector<UINT8> two = abc;
    two.insert(two.end(), abc.begin(), abc.end());
    out = Decompress(two, 10000);
    ASSERT_EQ(4096u + 12, out.size());
    EXPECT_EQ(0, out[12]);
    // The first chunk gave 12 bytes. Zeros pad it to 4096, so the second chunk starts at 4096.
    EXPECT_EQ(0, out[4095]);
    EXPECT_EQ('a', out[4096]);
    // ... unless the destination ends before the chunk would: decoding stops there.
    EXPECT_EQ(12u, Decompress(two, 100).size());

    // Copies stop at the destination's end; the end header and a short source end the walk.
    out = Decompress(abc, 5);
    EXPECT_EQ(std::string("abcab"), std::string(out.begin(), out.end()));
    std::vector<UINT8> ended = abc;
    // A zero header ends the walk, so the third chunk is never read.
    PutLE16(ended, 0);
    ended.insert(ended.end(), abc.begin(), abc.end());
    EXPECT_EQ(12u, Decompress(ended, 10000).size());
}

TEST(LZNT1, MalformedChunksAreRefused)
{
    const struct {
        const char* Name;
        std::vector<UINT8> Bytes;
    } cases[] = {
        {"copy before the chunk's start", Chunk({0x01, 0x00, 0x10})},
        {"copy reaching further back than written", Chunk({0x02, 'a', 0x00, 0x10})},
        {"copy token cut off", Chunk({0x02, 'a', 0x00})},
        {"chunk past the source", {0x10, 0xB0, 0x00, 'a'}},
        {"stored chunk past the source", {0xFF, 0x3F, 1, 2, 3}},
        {"signature not 3", {0x03, 0xA0, 0x00, 'a', 'b'}},
    };
    for (const auto& c : cases) {
        UINT32 result = 0;
        std::vector<UINT8> out = Decompress(c.Bytes, 4096, &result);
        EXPECT_EQ(605u, result) << c.Name;
    }
    // Nothing to decode: final size 0, success.
    UINT32 result = 1;
    // An end header alone, and a single byte too short for any header, both decode to nothing with
    // success.
    EXPECT_TRUE(Decompress({0x00, 0x00}, 16, &result).empty());
    EXPECT_EQ(0u, result);
    EXPECT_TRUE(Decompress({0x05}, 16, &result).empty());
    EXPECT_EQ(0u, result);
}

TEST(LZNT1, FormatWordsAndWorkspaces)
{
    UINT8 in[4] = {1, 2, 3, 4};
    UINT8 out[64];
    UINT32 final = 0;
    std::vector<UINT8> workspace(LZNT1_STANDARD_WORKSPACE);
    const struct {
        UINT16 Format;
        UINT32 Expected;
    } cases[] = {{0, 87}, {1, 87}, {3, 618}, {15, 618}, {0x12, 618}, {0x0202, 50}, {0x0002, 0}, {0x0102, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.Expected, RtlCompressBuffer(c.Format, in, 4, out, 64, 4096, &final, workspace.data())) << c.Format;
        UINT32 ws = 0, fragment = 0;
        UINT32 sizes = RtlGetCompressionWorkSpaceSize(c.Format, &ws, &fragment);
        EXPECT_EQ(c.Expected, sizes) << c.Format;
    }
    UINT32 ws = 0, fragment = 0;
    ASSERT_EQ(0u, RtlGetCompressionWorkSpaceSize(LZNT1, &ws, &fragment));
    EXPECT_EQ(65568u, ws);
    EXPECT_EQ(4096u, fragment);
    ASSERT_EQ(0u, RtlGetCompressionWorkSpaceSize(LZNT1_MAX, &ws, &fragment));
    EXPECT_EQ(32u, ws);
    EXPECT_EQ(4096u, fragment);
    EXPECT_EQ(618u, RtlDecompressBuffer(3, out, 64, in, 4, &final));
    EXPECT_EQ(87u, RtlDecompressBuffer(0, out, 64, in, 4, &final));
}

TEST(LZNT1, FragmentsAreSlicesOfTheWhole)
{
    // The copied random block makes the second chunk a stored one between compressed chunks.
    std::vector<UINT8> data = Repetitive(4 * 4096 + 500);
    std::copy_n(RandomBytes(4096, 8).begin(), 4096, data.begin() + 4096);  // a stored chunk between
    Packed packed = Compress(LZNT1, data, data.size() + 64);
    std::vector<UINT8> workspace(LZNT1_FRAGMENT_WORKSPACE);
    for (UINT32 offset : {0u, 100u, 4095u, 4096u, 9000u, 16384u, 16800u}) {
        for (UINT32 length : {1u, 300u, 5000u}) {
            std::vector<UINT8> out(length + 1, 0xCD);
            UINT32 final = 0;
            ASSERT_EQ(0u, RtlDecompressFragment(LZNT1, out.data(), length, packed.Bytes.data(),
                                                UINT32(packed.Bytes.size()), offset, &final, workspace.data()));
            EXPECT_EQ(0xCD, out[length]);
            // The data holds 4 * 4096 + 500 = 16884 bytes. Offset 16800 with length 300 gets only
            // the 84 bytes left.
            UINT32 expected = std::min<UINT32>(length, UINT32(data.size()) - offset);
            ASSERT_EQ(expected, final) << offset << " " << length;
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + final, data.begin() + offset)) << offset << " " << length;
        }
    }
}

TEST(LZNT1, DescribeAndReserveChunks)
{
    // The buffer starts as zeros. The zero word after the reserved chunks later serves as an end
    // header.
    std::vector<UINT8> buffer(3 * 4098 + 8, 0);
    UINT8* cursor = buffer.data();
    UINT8* end = buffer.data() + buffer.size();
    UINT8* chunk = nullptr;
    // Reserving 0 bytes writes a chunk of zeros at the start. The next reservation's data then
    // begins 8 bytes in, after that chunk and a stored header, and is handed back for the caller
    // to fill.
    ASSERT_EQ(0u, RtlReserveChunk(LZNT1, &cursor, end, &chunk, 0));
    EXPECT_EQ(buffer.data(), chunk);
    ASSERT_EQ(0u, RtlReserveChunk(LZNT1, &cursor, end, &chunk, 4096));
    EXPECT_EQ(buffer.data() + 8, chunk);
    std::fill(chunk, chunk + 4096, 0x5A);
    // Too large: an error, not a hang; too little room: 122.
    EXPECT_EQ(87u, RtlReserveChunk(LZNT1, &cursor, end, &chunk, 4097));
    UINT8* tight = end - 10;
    // The refused reservation leaves the cursor where it was.
    EXPECT_EQ(122u, RtlReserveChunk(LZNT1, &tight, end, &chunk, 4096));
    EXPECT_EQ(end - 10, tight);

    // Walk back over what was reserved.
    const UINT8* written = cursor;
    cursor = buffer.data();
    UINT32 size = 99;
    // The end reaches 2 bytes past what was reserved, so the third call meets the zero word there
    // and answers 0xFFFFFFFD instead of 0.
    ASSERT_EQ(0u, RtlDescribeChunk(LZNT1, &cursor, const_cast<UINT8*>(written) + 2, &chunk, &size));
    EXPECT_EQ(0u, size) << "a chunk of zeros";
    ASSERT_EQ(0u, RtlDescribeChunk(LZNT1, &cursor, const_cast<UINT8*>(written) + 2, &chunk, &size));
    EXPECT_EQ(4096u, size);
    EXPECT_EQ(buffer.data() + 8, chunk);
    EXPECT_EQ(0xFFFFFFFDu, RtlDescribeChunk(LZNT1, &cursor, const_cast<UINT8*>(written) + 2, &chunk, &size));
    std::vector<UINT8> decoded =
        Decompress(std::vector<UINT8>(buffer.cbegin(), buffer.cbegin() + (written - buffer.data())), 8192);
    // The reserved chunks decode to 4096 zeros, then the 4096 bytes of 0x5A written into the
    // stored chunk.
    ASSERT_EQ(8192u, decoded.size());
    EXPECT_EQ(0, decoded[4095]);
    EXPECT_EQ(0x5A, decoded[4096]);

    // A compressed chunk is described with its header; a bad one leaves the cursor alone.
    std::vector<UINT8> abc = Chunk({0x08, 'a', 'b', 'c', 0x06, 0x20});
    // The four zero bytes after the chunk keep the walk inside the vector.
    abc.insert(abc.end(), {0, 0, 0, 0});
    cursor = abc.data();
    ASSERT_EQ(0u, RtlDescribeChunk(LZNT1, &cursor, abc.data() + abc.size(), &chunk, &size));
    // The size counts the compressed chunk with its header: 6 + 2 = 8.
    EXPECT_EQ(8u, size);
    EXPECT_EQ(abc.data() + 8, cursor);
    // The header claims 0x10 + 3 = 19 bytes, but only 5 are given.
    std::vector<UINT8> bad = {0x10, 0xB0, 0, 0, 0};
    cursor = bad.data();
    EXPECT_EQ(605u, RtlDescribeChunk(LZNT1, &cursor, bad.data() + bad.size(), &chunk, &size));
    EXPECT_EQ(bad.data(), cursor);
}

TEST(LZNT1, ChunkArraysRoundTrip)
{
    // Shifts 12 and 16 give chunks of 4096 and 65536 bytes. Three chunks plus 100 bytes make four.
    for (UINT8 shift : {UINT8(12), UINT8(16)}) {
        SCOPED_TRACE(int(shift));
        const UINT32 chunkSize = 1u << shift;
        std::vector<UINT8> data = Repetitive(3 * chunkSize + 100);
        std::fill(data.begin() + chunkSize, data.begin() + 2 * chunkSize, 0);  // a chunk of zeros
        std::vector<UINT8> random = RandomBytes(chunkSize, 3);
        std::copy(random.begin(), random.end(), data.begin() + 2 * chunkSize);  // one that does not shrink
        // 8 header bytes, then room for eight UINT32 sizes.
        std::vector<UINT8> info(8 + 4 * 8, 0);
        _COMPRESSED_DATA_INFO* header = reinterpret_cast<_COMPRESSED_DATA_INFO*>(info.data());
        header->CompressionFormatAndEngine = LZNT1;
        header->ChunkShift = shift;
        std::vector<UINT8> packed(data.size() + 64);
        std::vector<UINT8> workspace(LZNT1_STANDARD_WORKSPACE);
        ASSERT_EQ(0u, RtlCompressChunks(data.data(), UINT32(data.size()), packed.data(), UINT32(packed.size()), header,
                                        UINT32(info.size()), workspace.data()));
        ASSERT_EQ(4, header->NumberOfChunks);
        std::vector<UINT32> sizes(4);
        // The sizes follow the 8-byte header. A zero chunk takes 0 bytes, and the random chunk is
        // kept at its raw size.
        std::memcpy(sizes.data(), info.data() + 8, 16);
        EXPECT_EQ(0u, sizes[1]);
        EXPECT_EQ(chunkSize, sizes[2]);
        const UINT32 total = sizes[0] + sizes[1] + sizes[2] + sizes[3];

        // The compressed bytes split between the source and a tail inside the first chunk.
        const UINT32 split = sizes[0] / 2;
        std::vector<UINT8> out(data.size(), 0xCD);
        ASSERT_EQ(0u, RtlDecompressChunks(out.data(), UINT32(out.size()), packed.data(), split, packed.data() + split,
                                          total - split, header));
        EXPECT_EQ(data, out);
        // Without the tail the first chunk is cut short, so the call answers 605.
        EXPECT_EQ(605u, RtlDecompressChunks(out.data(), UINT32(out.size()), packed.data(), split, nullptr, 0, header));
        // Sizes for fewer chunks than the destination holds: the rest is zeros.
        header->NumberOfChunks = 1;
        ASSERT_EQ(0u, RtlDecompressChunks(out.data(), UINT32(out.size()), packed.data(), total, nullptr, 0, header));
        EXPECT_EQ(0, out[chunkSize + 5]);
        // Too little room for the sizes is refused before any is written.
        EXPECT_EQ(122u, RtlCompressChunks(data.data(), UINT32(data.size()), packed.data(), UINT32(packed.size()),
                                          header, 8 + 4 * 3, workspace.data()));
    }
}

namespace {

// The payload is copied during the callback, so the test can read it after the compressor is gone.
struct Section {
    _BYTESTREAM_SECTION_HEADER Header;
    std::vector<UINT8> Payload;
    bool NullPayload;
};

struct Sink {
    std::vector<Section> Sections;
    int Blocks = 0;
};

void Collect(_BYTESTREAM_SECTION_HEADER* header, UINT8* payload, void* context)
{
    std::vector<Section>* sections = &static_cast<Sink*>(context)->Sections;
    Section section{*header, {}, payload == nullptr};
    // The payload is the section length minus the 8-byte header. An end section has no payload and
    // a null pointer.
    size_t bytes = header->SectionLength - sizeof(*header);
    if (payload)
        section.Payload.assign(payload, payload + bytes);
    sections->push_back(section);
}

std::vector<UINT16> Fields(const _BYTESTREAM_SECTION_HEADER& h)
{
    // Comparing as one vector shows all four fields when any differs.
    return {h.SectionType, h.RawLength, h.SectionLength, h.Reserved};
}

}  // namespace

TEST(Compresser, BlocksBecomeSections)
{
    Sink sink;
    std::vector<Section>& sections = sink.Sections;
    {
        CCompresser compresser(Collect, nullptr, &sink, 4096);
        std::vector<UINT8> zeros(4096, 0);
        compresser.InsertBytes(zeros.data(), 4096);
        compresser.DataStreamIsEnd();
    }
    ASSERT_EQ(2u, sections.size());
    // A block of all zeros becomes type 3 with raw length 4096 and only its 8-byte header.
    EXPECT_EQ((std::vector<UINT16>{3, 4096, 8, 0}), Fields(sections[0].Header));
    EXPECT_EQ((std::vector<UINT16>{4, 0, 8, 0}), Fields(sections[1].Header));
    EXPECT_TRUE(sections[1].NullPayload);

    sections.clear();
    {
        CCompresser compresser(Collect, nullptr, &sink, 4096);
        std::vector<UINT8> ten = RandomBytes(10, 4);
        for (UINT8 b : ten)
            compresser.InsertByte(b);
        // Ten bytes are less than a block, so they stay held until DataStreamIsEnd sends them as a
        // stored section.
        EXPECT_FALSE(compresser.IsEmpty());
        compresser.DataStreamIsEnd();
        ASSERT_EQ(2u, sections.size());
        EXPECT_EQ(10, +sections[0].Header.RawLength);
        EXPECT_EQ(SECTION_STORED, +sections[0].Header.SectionType);
        EXPECT_EQ(ten, sections[0].Payload);
        EXPECT_EQ(SECTION_END, +sections[1].Header.SectionType);
    }

    // A block LZNT1 cannot shrink is stored; one it can is compressed and comes back.
    sections.clear();
    // The second callback sees each full block before it becomes a section.
    auto countBlocks = [](UINT8*, int length, void* context) {
        EXPECT_EQ(4096, length);
        ++static_cast<Sink*>(context)->Blocks;
    };
    std::vector<UINT8> random = RandomBytes(4096, 11);
    std::vector<UINT8> text = Repetitive(4096);
    {
        CCompresser compresser(Collect, countBlocks, &sink, 4096);
        compresser.InsertBytes(random.data(), 4096);
        compresser.InsertBytes(text.data(), 4096);
        // Full blocks go out as soon as they fill. Without DataStreamIsEnd there is no end
        // section, so there are only two.
        EXPECT_TRUE(compresser.IsEmpty());
        EXPECT_EQ(2, sink.Blocks);
        ASSERT_EQ(2u, sections.size());
        EXPECT_EQ((std::vector<UINT16>{1, 4096, 4096 + 8, 0}), Fields(sections[0].Header));
        EXPECT_EQ(random, sections[0].Payload);
        EXPECT_EQ(SECTION_COMPRESSED, +sections[1].Header.SectionType);
        EXPECT_LT(sections[1].Header.SectionLength, 4096);
        std::vector<UINT8> back(4096);
        EXPECT_EQ(0u, compresser.Decompress(sections[1].Payload.data(), UINT32(sections[1].Payload.size()), back.data(),
                                            4096));
        EXPECT_EQ(text, back);
    }
    // The largest block size still fits the 16-bit section length.
    sections.clear();
    {
        CCompresser compresser(Collect, nullptr, &sink, 0xFFFF);
        std::vector<UINT8> big = RandomBytes(0xFFFF, 12);
        compresser.InsertBytes(big.data(), int(big.size()));
        compresser.DataStreamIsEnd();
        ASSERT_EQ(3u, sections.size());
        // A 0xFFFF section holds 65535 - 8 = 65527 raw bytes. The 8 left over form a second
        // section, and the third is the end.
        EXPECT_EQ(0xFFFF - 8, +sections[0].Header.RawLength);
        EXPECT_EQ(SECTION_STORED, +sections[0].Header.SectionType);
        EXPECT_EQ(0xFFFF, +sections[0].Header.SectionLength);
        EXPECT_EQ(8, +sections[1].Header.RawLength);
    }
}
