// LZNT1: chunks of 4096 bytes, each stored or compressed into flag bytes, literals and copy
// tokens whose split between displacement and length follows the position in the chunk.
#include <cstring>

#include "Compress/Compress.h"
#include "Log.h"

namespace {

const char s_szSource[] = "Compress/lznt1";

constexpr UINT32 CHUNK = LZNT1_CHUNK_BYTES;
constexpr UINT16 SIGNATURE = 0x3000;
constexpr UINT16 COMPRESSED = 0x8000;
constexpr UINT32 MIN_MATCH = 3;
// A compressed chunk's bytes, header included, fit 12 bits plus 3.
constexpr UINT32 MAX_CHUNK_BYTES = 4098;
// Flag bytes and literals of a chunk that never finds a copy, with room to spare.
constexpr UINT32 SCRATCH_BYTES = 2 + CHUNK + CHUNK / 8 + 16;
constexpr UINT16 EMPTY = 0xFFFF;

UINT16 LE16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }
void PutLE16(UINT8* p, UINT16 v)
{
    p[0] = static_cast<UINT8>(v);
    p[1] = static_cast<UINT8>(v >> 8);
}

// Displacement bits at this output position of a chunk: the smallest of 4 to 12 whose range
// reaches back to the chunk's start.
UINT32 DisplacementBits(UINT32 position)
{
    UINT32 bits = 4;
    while (bits < 12 && (1u << bits) < position)
        ++bits;
    return bits;
}

// The longest reach back and the longest copy of a token at this output position: the token's
// 16 bits split between the two.
UINT32 FormatMaxDisplacement(UINT32 position) { return 1u << DisplacementBits(position); }
UINT32 FormatMaxLength(UINT32 position) { return 0x10000u / FormatMaxDisplacement(position) - 1 + MIN_MATCH; }

UINT32 MatchLength(const UINT8* chunk, UINT32 length, UINT32 candidate, UINT32 position, UINT32 limit)
{
    UINT32 matched = 0;
    while (matched < limit && position + matched < length && chunk[candidate + matched] == chunk[position + matched])
        ++matched;
    return matched;
}

// The standard match finder's table: two chunk positions per bucket, newest first.
struct HashTable {
    _LZNT1_STANDARD_WORKSPACE* Workspace;
    void Clear() { std::memset(Workspace->HashBuckets, 0xFF, sizeof(Workspace->HashBuckets)); }
    UINT16 Get(UINT32 bucket, int which) const { return LE16(Workspace->HashBuckets[bucket][which]); }
    void Set(UINT32 bucket, int which, UINT16 value) { PutLE16(Workspace->HashBuckets[bucket][which], value); }
};

UINT32 Bucket(const UINT8* p)
{
    UINT32 h = (static_cast<UINT32>(p[0]) << 4) ^ p[1];
    h = (h << 4) ^ p[2];
    return ((h * 40543u) >> 4) & 0xFFF;
}

// The longest earlier match of at least 3 bytes, not longer than limit: 0 when there is none.
UINT32 LZNT1FindMatchStandard(HashTable& table, const UINT8* chunk, UINT32 length, UINT32 position, UINT32 limit,
                              UINT32* displacement)
{
    if (position + MIN_MATCH > length)
        return 0;
    const UINT32 bucket = Bucket(chunk + position);
    UINT32 best = 0;
    for (int which = 1; which >= 0; --which) {
        UINT16 candidate = table.Get(bucket, which);
        if (candidate == EMPTY || candidate >= position)
            continue;
        if (std::memcmp(chunk + candidate, chunk + position, MIN_MATCH) != 0)
            continue;
        UINT32 matched = MatchLength(chunk, length, candidate, position, limit);
        // Newest wins a tie: it is examined last.
        if (matched >= MIN_MATCH && matched >= best) {
            best = matched;
            *displacement = position - candidate;
        }
    }
    table.Set(bucket, 1, table.Get(bucket, 0));
    table.Set(bucket, 0, static_cast<UINT16>(position));
    return best;
}

UINT32 LZNT1FindMatchMaximum(const UINT8* chunk, UINT32 length, UINT32 position, UINT32 limit, UINT32* displacement)
{
    UINT32 best = 0;
    const UINT32 reach = FormatMaxDisplacement(position);
    for (UINT32 candidate = position > reach ? position - reach : 0; candidate < position; ++candidate) {
        UINT32 matched = MatchLength(chunk, length, candidate, position, limit);
        if (matched >= MIN_MATCH && matched >= best) {
            best = matched;
            *displacement = position - candidate;
        }
    }
    return best;
}

// Compresses one chunk (at most 4096 bytes) into out (header included); answers its size, or 0
// when the compressed form would not fit a chunk. allZero tells whether the chunk held only zeros.
UINT32 LZNT1CompressChunk(const UINT8* chunk, UINT32 length, UINT8* out, bool maximum, HashTable* table, bool* allZero)
{
    if (table)
        table->Clear();
    *allZero = true;
    UINT32 at = 2;
    UINT32 position = 0;
    while (position < length) {
        const UINT32 flagAt = at++;
        UINT8 flags = 0;
        for (int bit = 0; bit < 8 && position < length; ++bit) {
            if (at + 2 > MAX_CHUNK_BYTES)
                return 0;
            UINT32 displacement = 0;
            const UINT32 limit = FormatMaxLength(position);
            UINT32 matched = maximum ? LZNT1FindMatchMaximum(chunk, length, position, limit, &displacement)
                                     : LZNT1FindMatchStandard(*table, chunk, length, position, limit, &displacement);
            if (matched >= MIN_MATCH) {
                const UINT32 lengthBits = 16 - DisplacementBits(position);
                PutLE16(out + at, static_cast<UINT16>(((displacement - 1) << lengthBits) | (matched - MIN_MATCH)));
                at += 2;
                flags = static_cast<UINT8>(flags | (1u << bit));
                position += matched;
            } else {
                if (chunk[position] != 0)
                    *allZero = false;
                out[at++] = chunk[position++];
            }
        }
        out[flagAt] = flags;
    }
    if (at > MAX_CHUNK_BYTES)
        return 0;
    PutLE16(out, static_cast<UINT16>(COMPRESSED | SIGNATURE | (at - 3)));
    return at;
}

// Decodes one compressed chunk body into out (at most room bytes); the bytes made, or 605.
UINT32 LZNT1DecompressChunk(const UINT8* body, UINT32 bodyLength, UINT8* out, UINT32 room, UINT32* produced)
{
    UINT32 in = 0;
    UINT32 made = 0;
    while (in < bodyLength && made < room) {
        const UINT8 flags = body[in++];
        for (int bit = 0; bit < 8 && in < bodyLength && made < room; ++bit) {
            if (!(flags & (1u << bit))) {
                out[made++] = body[in++];
                continue;
            }
            if (in + 2 > bodyLength)
                return ORBK_ERR_BAD_COMPRESSION_BUFFER;
            const UINT16 token = LE16(body + in);
            in += 2;
            const UINT32 lengthBits = 16 - DisplacementBits(made);
            const UINT32 displacement = (token >> lengthBits) + 1u;
            UINT32 length = (token & ((1u << lengthBits) - 1)) + MIN_MATCH;
            if (displacement > made)
                return ORBK_ERR_BAD_COMPRESSION_BUFFER;
            if (length > room - made)
                length = room - made;
            // Byte by byte: a copy may overlap what it produces.
            for (UINT32 i = 0; i < length; ++i, ++made)
                out[made] = out[made - displacement];
        }
    }
    *produced = made;
    return 0;
}

// One chunk's header at the cursor: its total bytes and whether it is compressed; 605 for a
// chunk without the signature or running past the end.
UINT32 ReadHeader(const UINT8* at, UINT32 left, UINT32* size, bool* compressed)
{
    const UINT16 header = LE16(at);
    if ((header & 0x7000) != SIGNATURE) {
        LogAssert(s_szSource, 400);
        return ORBK_ERR_BAD_COMPRESSION_BUFFER;
    }
    *size = (header & 0x0FFFu) + 3;
    *compressed = (header & COMPRESSED) != 0;
    return *size > left ? static_cast<UINT32>(ORBK_ERR_BAD_COMPRESSION_BUFFER) : 0;
}

// Decodes the chunk at the cursor into out (at most room bytes, 4096 at most); produced gets
// the bytes made.
UINT32 DecodeChunk(const UINT8* chunk, UINT32 size, bool compressed, UINT8* out, UINT32 room, UINT32* produced)
{
    if (room > CHUNK)
        room = CHUNK;
    if (compressed)
        return LZNT1DecompressChunk(chunk + 2, size - 2, out, room, produced);
    UINT32 stored = size - 2;
    UINT32 copy = stored < room ? stored : room;
    std::memcpy(out, chunk + 2, copy);
    *produced = copy;
    return 0;
}

// True when another chunk follows at the cursor.
bool MoreChunks(const UINT8* source, UINT32 at, UINT32 length) { return at + 2 <= length && LE16(source + at) != 0; }

}  // namespace

UINT32 RtlCompressWorkSpaceSizeLZNT1(UINT16 engine, UINT32* compressWorkspace, UINT32* fragmentWorkspace)
{
    if (engine != COMPRESSION_ENGINE_STANDARD && engine != COMPRESSION_ENGINE_MAXIMUM)
        return ORBK_ERR_NOT_SUPPORTED;
    if (compressWorkspace)
        *compressWorkspace = engine == COMPRESSION_ENGINE_STANDARD ? LZNT1_STANDARD_WORKSPACE : LZNT1_MAXIMUM_WORKSPACE;
    if (fragmentWorkspace)
        *fragmentWorkspace = LZNT1_FRAGMENT_WORKSPACE;
    return 0;
}

UINT32 RtlCompressBufferLZNT1(UINT16 engine, const UINT8* source, UINT32 sourceLength, UINT8* destination,
                              UINT32 destinationLength, UINT32, UINT32* finalSize, void* workspace)
{
    if (engine != COMPRESSION_ENGINE_STANDARD && engine != COMPRESSION_ENGINE_MAXIMUM)
        return ORBK_ERR_NOT_SUPPORTED;
    const bool maximum = engine == COMPRESSION_ENGINE_MAXIMUM;
    if ((!source && sourceLength) || (!destination && destinationLength) || (!maximum && !workspace))
        return ORBK_ERR_INVALID_PARAMETER;
    HashTable table{static_cast<_LZNT1_STANDARD_WORKSPACE*>(workspace)};
    UINT8 scratch[SCRATCH_BYTES];
    UINT32 written = 0;
    bool allZero = true;
    for (UINT32 at = 0; at < sourceLength; at += CHUNK) {
        const UINT32 length = sourceLength - at < CHUNK ? sourceLength - at : CHUNK;
        bool zero = false;
        UINT32 packed = LZNT1CompressChunk(source + at, length, scratch, maximum, maximum ? nullptr : &table, &zero);
        allZero = allZero && zero;
        const UINT32 room = destinationLength - written;
        const UINT32 stored = length + 2;
        if (packed != 0 && packed < stored && packed <= room) {
            std::memcpy(destination + written, scratch, packed);
            written += packed;
        } else if (stored <= room) {
            PutLE16(destination + written, static_cast<UINT16>(SIGNATURE | (stored - 3)));
            std::memcpy(destination + written + 2, source + at, length);
            written += stored;
        } else {
            if (finalSize)
                *finalSize = 0;
            return ORBK_ERR_BUFFER_TOO_SMALL;
        }
    }
    if (destinationLength - written >= 2)
        PutLE16(destination + written, 0);
    if (finalSize)
        *finalSize = written;
    return allZero ? static_cast<UINT32>(ORBK_STATUS_BUFFER_ALL_ZEROS) : 0;
}

UINT32 RtlDecompressBufferLZNT1(UINT8* destination, UINT32 destinationLength, const UINT8* source, UINT32 sourceLength,
                                UINT32* finalSize)
{
    if (finalSize)
        *finalSize = 0;
    if ((!destination && destinationLength) || (!source && sourceLength))
        return ORBK_ERR_INVALID_PARAMETER;
    if (sourceLength < 2)
        LogAssert(s_szSource, 300);
    else if (LE16(source) == 0)
        LogAssert(s_szSource, 301);
    UINT32 in = 0;
    UINT32 out = 0;
    while (out < destinationLength && in + 2 <= sourceLength && LE16(source + in) != 0) {
        UINT32 size = 0;
        bool compressed = false;
        UINT32 result = ReadHeader(source + in, sourceLength - in, &size, &compressed);
        UINT32 produced = 0;
        if (result == 0)
            result = DecodeChunk(source + in, size, compressed, destination + out, destinationLength - out, &produced);
        if (result != 0)
            return result;
        const UINT32 chunkStart = out;
        out += produced;
        in += size;
        if (produced < CHUNK && MoreChunks(source, in, sourceLength)) {
            // A short chunk stands for a whole one: the rest of it is zeros.
            const UINT32 boundary = chunkStart + CHUNK;
            if (boundary > destinationLength || boundary < chunkStart)
                break;
            std::memset(destination + out, 0, boundary - out);
            out = boundary;
        }
    }
    if (finalSize)
        *finalSize = out;
    return 0;
}

UINT32 RtlDecompressFragmentLZNT1(UINT8* destination, UINT32 destinationLength, const UINT8* source,
                                  UINT32 sourceLength, UINT32 offset, UINT32* finalSize, void* workspace)
{
    if (finalSize)
        *finalSize = 0;
    if ((!destination && destinationLength) || (!source && sourceLength) || !workspace)
        return ORBK_ERR_INVALID_PARAMETER;
    UINT8* chunk = static_cast<_LZNT1_FRAGMENT_WORKSPACE*>(workspace)->Chunk;
    UINT64 position = 0;  // uncompressed offset of the chunk at the cursor
    const UINT64 end = static_cast<UINT64>(offset) + destinationLength;
    UINT32 in = 0;
    UINT32 made = 0;
    while (position < end && in + 2 <= sourceLength && LE16(source + in) != 0) {
        UINT32 size = 0;
        bool compressed = false;
        UINT32 result = ReadHeader(source + in, sourceLength - in, &size, &compressed);
        if (result != 0)
            return result;
        const UINT32 at = in;
        in += size;
        if (position + CHUNK <= offset) {
            position += CHUNK;
            continue;
        }
        UINT32 produced = 0;
        result = DecodeChunk(source + at, size, compressed, chunk, CHUNK, &produced);
        if (result != 0)
            return result;
        // A short chunk followed by another stands for a whole one.
        UINT32 valid = produced;
        if (produced < CHUNK && MoreChunks(source, in, sourceLength)) {
            std::memset(chunk + produced, 0, CHUNK - produced);
            valid = CHUNK;
        }
        const UINT64 from = position > offset ? position : offset;
        const UINT64 to = position + valid < end ? position + valid : end;
        if (to > from) {
            std::memcpy(destination + (from - offset), chunk + (from - position), static_cast<size_t>(to - from));
            made = static_cast<UINT32>(to - offset);
        }
        if (valid < CHUNK)
            break;
        position += CHUNK;
    }
    if (finalSize)
        *finalSize = made;
    return 0;
}

UINT32 RtlDescribeChunkLZNT1(UINT8** cursor, UINT8* end, UINT8** chunk, UINT32* chunkSize)
{
    if (!cursor || !*cursor || !end || !chunk || !chunkSize)
        return ORBK_ERR_INVALID_PARAMETER;
    *chunk = nullptr;
    *chunkSize = 0;
    UINT8* at = *cursor;
    if (end < at || end - at < 4 || LE16(at) == 0)
        return ORBK_STATUS_NO_MORE_ENTRIES;
    UINT32 size = 0;
    bool compressed = false;
    UINT32 result = ReadHeader(at, static_cast<UINT32>(end - at), &size, &compressed);
    if (result != 0)
        return result;
    if (!compressed) {
        *chunk = at + 2;
        *chunkSize = size - 2;
    } else if (size == 6 && at[2] == 0x02 && at[3] == 0) {
        // One zero literal copied to the chunk's end: a chunk of zeros.
        *chunk = at;
        *chunkSize = 0;
    } else {
        *chunk = at;
        *chunkSize = size;
    }
    *cursor = at + size;
    return 0;
}

UINT32 RtlReserveChunkLZNT1(UINT8** cursor, UINT8* end, UINT8** chunk, UINT32 chunkSize)
{
    if (!cursor || !*cursor || !end || !chunk)
        return ORBK_ERR_INVALID_PARAMETER;
    *chunk = nullptr;
    if (chunkSize > CHUNK) {
        LogAssert(s_szSource, 500);
        return ORBK_ERR_INVALID_PARAMETER;
    }
    if (chunkSize != 0 && chunkSize != CHUNK && chunkSize < 3)
        return ORBK_ERR_INVALID_PARAMETER;
    UINT8* at = *cursor;
    const UINT32 needed = chunkSize == 0 ? 6 : chunkSize == CHUNK ? CHUNK + 2 : chunkSize;
    if (end < at || static_cast<size_t>(end - at) < needed)
        return ORBK_ERR_BUFFER_TOO_SMALL;
    if (chunkSize == 0) {
        // A chunk of zeros: one zero literal, then a copy of it to the chunk's end.
        PutLE16(at, static_cast<UINT16>(COMPRESSED | SIGNATURE | 3));
        at[2] = 0x02;
        at[3] = 0;
        PutLE16(at + 4, static_cast<UINT16>(CHUNK - 1 - MIN_MATCH));
        *chunk = at;
    } else if (chunkSize == CHUNK) {
        PutLE16(at, static_cast<UINT16>(SIGNATURE | (CHUNK + 2 - 3)));
        *chunk = at + 2;
    } else {
        PutLE16(at, static_cast<UINT16>(COMPRESSED | SIGNATURE | (chunkSize - 3)));
        *chunk = at;
    }
    *cursor = at + needed;
    return 0;
}
