// The entry points that dispatch by compression format, and the chunk-array functions.
#include <cstring>
#include <vector>

#include "Compress/Compress.h"
#include "Log.h"

namespace {

// Names this file in the LogAssert call below.
const char s_szSource[] = "Compress/RtlCompress";

// 0 for LZNT1, 87 for none and default, 618 for every other format.
UINT32 CheckFormat(UINT16 format)
{
    // Only the low byte picks the format; the high byte is left to the LZNT1 functions, so 0x0102
    // passes here as LZNT1.
    const UINT16 low = format & 0xFF;
    if (low & 0xF0)
        return ORBK_ERR_UNSUPPORTED_COMPRESSION;
    if (low == COMPRESSION_FORMAT_NONE || low == COMPRESSION_FORMAT_DEFAULT)
        return ORBK_ERR_INVALID_PARAMETER;
    return low == COMPRESSION_FORMAT_LZNT1 ? 0 : static_cast<UINT32>(ORBK_ERR_UNSUPPORTED_COMPRESSION);
}

// Keeps only the high byte, e.g. 0x0102 gives 0x0100, the maximum engine.
UINT16 Engine(UINT16 format) { return format & 0xFF00; }

// The formats this library does not carry.
UINT32 RtlCompressWorkSpaceSizeNS(UINT16, UINT32*, UINT32*) { return ORBK_ERR_UNSUPPORTED_COMPRESSION; }
UINT32 RtlCompressBufferNS(UINT16, const UINT8*, UINT32, UINT8*, UINT32, UINT32, UINT32*, void*)
{
    return ORBK_ERR_UNSUPPORTED_COMPRESSION;
}
UINT32 RtlDecompressBufferNS(UINT8*, UINT32, const UINT8*, UINT32, UINT32*) { return ORBK_ERR_UNSUPPORTED_COMPRESSION; }
UINT32 RtlDecompressFragmentNS(UINT8*, UINT32, const UINT8*, UINT32, UINT32, UINT32*, void*)
{
    return ORBK_ERR_UNSUPPORTED_COMPRESSION;
}
UINT32 RtlDescribeChunkNS(UINT8**, UINT8*, UINT8**, UINT32*) { return ORBK_ERR_UNSUPPORTED_COMPRESSION; }
UINT32 RtlReserveChunkNS(UINT8**, UINT8*, UINT8**, UINT32) { return ORBK_ERR_UNSUPPORTED_COMPRESSION; }

UINT32 ChunkSizeAt(const UINT8* sizes, UINT32 index)
{
    UINT32 value = 0;
    // Copied rather than read through a UINT32 pointer, so the size array needs no alignment.
    std::memcpy(&value, sizes + 4 * static_cast<size_t>(index), 4);
    return value;
}

// Chunk sizes of the chunk-array functions: 512 bytes to 64 KiB.
bool UsableChunkShift(UINT8 shift) { return shift >= 9 && shift <= 16; }

}  // namespace

UINT32 RtlGetCompressionWorkSpaceSize(UINT16 format, UINT32* compressWorkspace, UINT32* fragmentWorkspace)
{
    UINT32 check = CheckFormat(format);
    // Formats 3 to 15 reach the stub, which answers ORBK_ERR_UNSUPPORTED_COMPRESSION too; a low
    // byte with any of bits 4 to 7 set, e.g. 0x0012, gets the same code from CheckFormat, so both
    // routes end alike, here and in each dispatcher below.
    if (check == ORBK_ERR_UNSUPPORTED_COMPRESSION && !(format & 0xF0))
        return RtlCompressWorkSpaceSizeNS(format, compressWorkspace, fragmentWorkspace);
    if (check != 0)
        return check;
    // The LZNT1 side rejects engines other than standard and maximum with ORBK_ERR_NOT_SUPPORTED.
    return RtlCompressWorkSpaceSizeLZNT1(Engine(format), compressWorkspace, fragmentWorkspace);
}

UINT32 RtlCompressBuffer(UINT16 format, const UINT8* source, UINT32 sourceLength, UINT8* destination,
                         UINT32 destinationLength, UINT32 chunkSize, UINT32* finalSize, void* workspace)
{
    UINT32 check = CheckFormat(format);
    if (check == ORBK_ERR_UNSUPPORTED_COMPRESSION && !(format & 0xF0))
        return RtlCompressBufferNS(format, source, sourceLength, destination, destinationLength, chunkSize, finalSize,
                                   workspace);
    if (check != 0)
        return check;
    return RtlCompressBufferLZNT1(Engine(format), source, sourceLength, destination, destinationLength, chunkSize,
                                  finalSize, workspace);
}

UINT32 RtlDecompressBuffer(UINT16 format, UINT8* destination, UINT32 destinationLength, const UINT8* source,
                           UINT32 sourceLength, UINT32* finalSize)
{
    UINT32 check = CheckFormat(format);
    if (check == ORBK_ERR_UNSUPPORTED_COMPRESSION && !(format & 0xF0))
        return RtlDecompressBufferNS(destination, destinationLength, source, sourceLength, finalSize);
    if (check != 0)
        return check;
    // Decompression takes no engine, so the high byte is ignored once the low byte checks out.
    return RtlDecompressBufferLZNT1(destination, destinationLength, source, sourceLength, finalSize);
}

UINT32 RtlDecompressFragment(UINT16 format, UINT8* destination, UINT32 destinationLength, const UINT8* source,
                             UINT32 sourceLength, UINT32 offset, UINT32* finalSize, void* workspace)
{
    UINT32 check = CheckFormat(format);
    if (check == ORBK_ERR_UNSUPPORTED_COMPRESSION && !(format & 0xF0))
        return RtlDecompressFragmentNS(destination, destinationLength, source, sourceLength, offset, finalSize,
                                       workspace);
    if (check != 0)
        return check;
    return RtlDecompressFragmentLZNT1(destination, destinationLength, source, sourceLength, offset, finalSize,
                                      workspace);
}

UINT32 RtlDescribeChunk(UINT16 format, UINT8** cursor, UINT8* end, UINT8** chunk, UINT32* chunkSize)
{
    UINT32 check = CheckFormat(format);
    if (check == ORBK_ERR_UNSUPPORTED_COMPRESSION && !(format & 0xF0))
        return RtlDescribeChunkNS(cursor, end, chunk, chunkSize);
    if (check != 0)
        return check;
    return RtlDescribeChunkLZNT1(cursor, end, chunk, chunkSize);
}

UINT32 RtlReserveChunk(UINT16 format, UINT8** cursor, UINT8* end, UINT8** chunk, UINT32 chunkSize)
{
    UINT32 check = CheckFormat(format);
    if (check == ORBK_ERR_UNSUPPORTED_COMPRESSION && !(format & 0xF0))
        return RtlReserveChunkNS(cursor, end, chunk, chunkSize);
    if (check != 0)
        return check;
    return RtlReserveChunkLZNT1(cursor, end, chunk, chunkSize);
}

UINT32 RtlCompressChunks(const UINT8* source, UINT32 sourceLength, UINT8* destination, UINT32 destinationLength,
                         _COMPRESSED_DATA_INFO* info, UINT32 infoLength, void* workspace)
{
    if (!info || infoLength < sizeof(_COMPRESSED_DATA_INFO) || (!source && sourceLength) ||
        (!destination && destinationLength))
        return ORBK_ERR_INVALID_PARAMETER;
    // Checked first, so the shift below stays between 512 and 65536.
    if (!UsableChunkShift(info->ChunkShift))
        return ORBK_ERR_INVALID_PARAMETER;
    const UINT32 chunkSize = 1u << info->ChunkShift;
    // Rounds up: 10000 bytes in 4096-byte chunks gives 9999 / 4096 + 1 = 3 chunks; an empty source
    // gives none.
    const UINT64 chunks = sourceLength ? (static_cast<UINT64>(sourceLength) - 1) / chunkSize + 1 : 0;
    // An estimate of the info bytes needed: for 10000 bytes and shift 12, (9999 >> 10) + 12 = 21.
    // It and the destination test (10000 - 625 = 9375 bytes) only log; the exact test below
    // decides.
    const bool infoShort =
        sourceLength && infoLength < ((static_cast<UINT64>(sourceLength) - 1) >> (info->ChunkShift - 2)) + 12;
    if (infoShort || destinationLength < sourceLength - sourceLength / 16)
        LogAssert(s_szSource, 200);
    // Every size must fit the info and its 16-bit count.
    if (sizeof(_COMPRESSED_DATA_INFO) + 4 * chunks > infoLength || chunks > 0xFFFF)
        return ORBK_ERR_BUFFER_TOO_SMALL;
    UINT8* sizes = reinterpret_cast<UINT8*>(info) + sizeof(_COMPRESSED_DATA_INFO);
    // The count is rebuilt from zero and grows with each size written, so it always matches the
    // sizes filled in so far.
    info->NumberOfChunks = 0;
    UINT32 written = 0;
    for (UINT32 at = 0; at < sourceLength; at += chunkSize) {
        const UINT32 length = sourceLength - at < chunkSize ? sourceLength - at : chunkSize;
        UINT32 packed = 0;
        // written never exceeds destinationLength: each chunk adds at most its budget or, when
        // stored, chunkSize, and room allows either.
        UINT32 room = destinationLength - written;
        // A compressed size is always below the chunk size: a chunk that does not shrink below it
        // is kept as it is (a short last one padded with zeros), which a size of the chunk size tells.
        const bool canStore = room >= chunkSize;
        // With room for a stored chunk the compressor gets one byte less than chunkSize, so an
        // accepted result is always below it; e.g. chunkSize 4096 and room 5000 give a budget of
        // 4095. With less room the whole room is offered and a too-small result becomes an error.
        UINT32 budget = canStore ? chunkSize - 1 : room;
        // The LZNT1 side ignores the chunk-size argument and works in 4096-byte pieces; packed
        // excludes the two-byte zero end mark it may write after the data, which the next chunk
        // then overwrites.
        UINT32 result = RtlCompressBuffer(info->CompressionFormatAndEngine, source + at, length, destination + written,
                                          budget, LZNT1_CHUNK_BYTES, &packed, workspace);
        UINT32 size = 0;
        if (result == ORBK_STATUS_BUFFER_ALL_ZEROS) {
            // An all-zero chunk takes no destination bytes; its size 0 is enough for
            // RtlDecompressChunks to write the zeros back.
            size = 0;
        } else if (result == 0) {
            size = packed;
        } else if (result == ORBK_ERR_BUFFER_TOO_SMALL && canStore) {
            // canStore guarantees chunkSize bytes of room, so copy and padding both fit; e.g. a
            // last chunk of 1000 bytes is followed by 3096 zeros.
            std::memcpy(destination + written, source + at, length);
            std::memset(destination + written + length, 0, chunkSize - length);
            size = chunkSize;
        } else {
            // Any other result, such as an unsupported format word in the info, is passed back
            // unchanged.
            return result;
        }
        // Stored in host byte order at the next slot; the count check above keeps the slot inside
        // the info and the 16-bit count from wrapping.
        std::memcpy(sizes + 4 * static_cast<size_t>(info->NumberOfChunks), &size, 4);
        ++info->NumberOfChunks;
        written += size;
    }
    return 0;
}

UINT32 RtlDecompressChunks(UINT8* destination, UINT32 destinationLength, const UINT8* source, UINT32 sourceLength,
                           const UINT8* tail, UINT32 tailLength, const _COMPRESSED_DATA_INFO* info)
{
    // destinationLength, not the info, sets how many chunks are produced.
    if (!info || (!destination && destinationLength) || (!source && sourceLength) || (!tail && tailLength))
        return ORBK_ERR_INVALID_PARAMETER;
    if (!UsableChunkShift(info->ChunkShift))
        return ORBK_ERR_INVALID_PARAMETER;
    const UINT32 chunkSize = 1u << info->ChunkShift;
    const UINT8* sizes = reinterpret_cast<const UINT8*>(info) + sizeof(_COMPRESSED_DATA_INFO);
    // The compressed bytes are the source followed by the tail.
    const UINT64 available = static_cast<UINT64>(sourceLength) + tailLength;
    // Counts compressed bytes consumed across source and tail together; it never exceeds
    // available.
    UINT64 in = 0;
    // Declared outside the loop so each chunk that straddles the two buffers reuses its storage.
    std::vector<UINT8> joined;
    UINT32 index = 0;
    for (UINT32 at = 0; at < destinationLength; at += chunkSize, ++index) {
        const UINT32 length = destinationLength - at < chunkSize ? destinationLength - at : chunkSize;
        UINT8* out = destination + at;
        // Chunks beyond the recorded count read as size 0 and come out as zeros.
        const UINT32 size = index < info->NumberOfChunks ? ChunkSizeAt(sizes, index) : 0;
        if (size == 0) {
            std::memset(out, 0, length);
            continue;
        }
        // Rejects a size running past both buffers; since in never exceeds available, the
        // subtraction cannot wrap.
        if (size > available - in)
            return ORBK_ERR_BAD_COMPRESSION_BUFFER;
        const UINT8* chunk = nullptr;
        // The chunk lies wholly in source, wholly in tail, or across both; e.g. sourceLength 100,
        // in 90 and size 30 take 10 bytes from source and 20 from the tail into joined.
        if (in + size <= sourceLength) {
            chunk = source + in;
        } else if (in >= sourceLength) {
            chunk = tail + (in - sourceLength);
        } else {
            // The chunk continues in the tail.
            const UINT32 head = static_cast<UINT32>(sourceLength - in);
            joined.assign(source + in, source + sourceLength);
            joined.insert(joined.end(), tail, tail + (size - head));
            chunk = joined.data();
        }
        in += size;
        // A size equal to the chunk size marks a chunk kept as it is; only length bytes are
        // copied, dropping the padding of a short last chunk.
        if (size == chunkSize) {
            std::memcpy(out, chunk, length);
            continue;
        }
        UINT32 produced = 0;
        // Decoding is bounded by length, and the format word comes from the info, so an info
        // naming another format fails here.
        UINT32 result = RtlDecompressBuffer(info->CompressionFormatAndEngine, out, length, chunk, size, &produced);
        if (result != 0)
            return result;
        // A chunk that decodes short is completed with zeros; e.g. 3000 bytes in a 4096-byte chunk
        // leave 1096 zeros.
        std::memset(out + produced, 0, length - produced);
    }
    return 0;
}
