// LZNT1 compression behind entry points that dispatch by compression format, the chunk-array
// functions, and CCompresser, which cuts a byte stream into blocks and hands each out as a
// self-describing section.
#pragma once

#include <cstddef>

#include "Types.h"

// The format word: low byte the format, high byte the engine.
enum : UINT16 {
    COMPRESSION_FORMAT_NONE = 0,
    COMPRESSION_FORMAT_DEFAULT = 1,
    COMPRESSION_FORMAT_LZNT1 = 2,
    COMPRESSION_ENGINE_STANDARD = 0x0000,
    COMPRESSION_ENGINE_MAXIMUM = 0x0100,
};

// Results of the library besides 0, 50, 87 and 122.
enum : UINT32 {
    ORBK_ERR_UNSUPPORTED_COMPRESSION = 618,
    ORBK_ERR_BAD_COMPRESSION_BUFFER = 605,
    ORBK_STATUS_BUFFER_ALL_ZEROS = 279,
    ORBK_STATUS_NO_MORE_ENTRIES = 0xFFFFFFFDu,
};

constexpr UINT32 LZNT1_CHUNK_BYTES = 4096;

// The workspaces a caller provides, at the sizes RtlGetCompressionWorkSpaceSize reports.
#pragma pack(push, 1)
// The maximum engine's: room for the match state, which this engine keeps on its stack.
struct _LZNT1_MAXIMUM_WORKSPACE {
    UINT8 MatchState[32];
};
// The standard engine's: 4096 hash buckets of two chunk positions each, newest first (16-bit
// little-endian, 0xFFFF when empty), then the match state. Its size allows 8 bytes a position;
// 16 bits reach every position of a chunk, so the rest is spare.
struct _LZNT1_STANDARD_WORKSPACE {
    UINT8 HashBuckets[4096][2][2];
    UINT8 Spare[4096 * 2 * 8 - 4096 * 2 * 2];
    _LZNT1_MAXIMUM_WORKSPACE Match;
};
// Fragment decompression's: one decoded chunk.
struct _LZNT1_FRAGMENT_WORKSPACE {
    UINT8 Chunk[LZNT1_CHUNK_BYTES];
};
#pragma pack(pop)
static_assert(sizeof(_LZNT1_MAXIMUM_WORKSPACE) == 32);
static_assert(sizeof(_LZNT1_STANDARD_WORKSPACE) == 65568);
static_assert(offsetof(_LZNT1_STANDARD_WORKSPACE, Match) == 65536);
static_assert(sizeof(_LZNT1_FRAGMENT_WORKSPACE) == 4096);

constexpr UINT32 LZNT1_STANDARD_WORKSPACE = sizeof(_LZNT1_STANDARD_WORKSPACE);
constexpr UINT32 LZNT1_MAXIMUM_WORKSPACE = sizeof(_LZNT1_MAXIMUM_WORKSPACE);
constexpr UINT32 LZNT1_FRAGMENT_WORKSPACE = sizeof(_LZNT1_FRAGMENT_WORKSPACE);

// Input and output of the chunk-array functions, little-endian: the format word, one unused
// byte, the chunk shift, two unused bytes, the chunk count, then one 32-bit compressed size per
// chunk (0 for a chunk of zeros).
#pragma pack(push, 1)
struct _COMPRESSED_DATA_INFO {
    UINT16 CompressionFormatAndEngine;
    UINT8 CompressionUnitShift;
    UINT8 ChunkShift;
    UINT8 ClusterShift;
    UINT8 Reserved;
    UINT16 NumberOfChunks;
    // CompressedChunkSizes follow.
};
#pragma pack(pop)
static_assert(sizeof(_COMPRESSED_DATA_INFO) == 8);
static_assert(offsetof(_COMPRESSED_DATA_INFO, ChunkShift) == 3);
static_assert(offsetof(_COMPRESSED_DATA_INFO, NumberOfChunks) == 6);

ORBK_API UINT32 RtlGetCompressionWorkSpaceSize(UINT16 format, UINT32* compressWorkspace, UINT32* fragmentWorkspace);
ORBK_API UINT32 RtlCompressBuffer(UINT16 format, const UINT8* source, UINT32 sourceLength, UINT8* destination,
                                  UINT32 destinationLength, UINT32 chunkSize, UINT32* finalSize, void* workspace);
ORBK_API UINT32 RtlDecompressBuffer(UINT16 format, UINT8* destination, UINT32 destinationLength, const UINT8* source,
                                    UINT32 sourceLength, UINT32* finalSize);
ORBK_API UINT32 RtlDecompressFragment(UINT16 format, UINT8* destination, UINT32 destinationLength, const UINT8* source,
                                      UINT32 sourceLength, UINT32 offset, UINT32* finalSize, void* workspace);
ORBK_API UINT32 RtlDescribeChunk(UINT16 format, UINT8** cursor, UINT8* end, UINT8** chunk, UINT32* chunkSize);
ORBK_API UINT32 RtlReserveChunk(UINT16 format, UINT8** cursor, UINT8* end, UINT8** chunk, UINT32 chunkSize);

// The info's chunk shift gives the chunk size; infoLength bounds the sizes written.
ORBK_API UINT32 RtlCompressChunks(const UINT8* source, UINT32 sourceLength, UINT8* destination,
                                  UINT32 destinationLength, _COMPRESSED_DATA_INFO* info, UINT32 infoLength,
                                  void* workspace);
ORBK_API UINT32 RtlDecompressChunks(UINT8* destination, UINT32 destinationLength, const UINT8* source,
                                    UINT32 sourceLength, const UINT8* tail, UINT32 tailLength,
                                    const _COMPRESSED_DATA_INFO* info);

// The LZNT1 functions behind the dispatchers (format word: the engine only).
UINT32 RtlCompressWorkSpaceSizeLZNT1(UINT16 engine, UINT32* compressWorkspace, UINT32* fragmentWorkspace);
UINT32 RtlCompressBufferLZNT1(UINT16 engine, const UINT8* source, UINT32 sourceLength, UINT8* destination,
                              UINT32 destinationLength, UINT32 chunkSize, UINT32* finalSize, void* workspace);
UINT32 RtlDecompressBufferLZNT1(UINT8* destination, UINT32 destinationLength, const UINT8* source, UINT32 sourceLength,
                                UINT32* finalSize);
UINT32 RtlDecompressFragmentLZNT1(UINT8* destination, UINT32 destinationLength, const UINT8* source,
                                  UINT32 sourceLength, UINT32 offset, UINT32* finalSize, void* workspace);
UINT32 RtlDescribeChunkLZNT1(UINT8** cursor, UINT8* end, UINT8** chunk, UINT32* chunkSize);
UINT32 RtlReserveChunkLZNT1(UINT8** cursor, UINT8* end, UINT8** chunk, UINT32 chunkSize);

// The 8-byte header of each section of a CCompresser.
#pragma pack(push, 1)
struct _BYTESTREAM_SECTION_HEADER {
    UINT16 SectionType;
    UINT16 RawLength;
    UINT16 SectionLength;  // header and payload
    UINT16 Reserved;
};
#pragma pack(pop)
static_assert(sizeof(_BYTESTREAM_SECTION_HEADER) == 8);
static_assert(offsetof(_BYTESTREAM_SECTION_HEADER, SectionLength) == 4);

enum : UINT16 {
    SECTION_STORED = 1,
    SECTION_COMPRESSED = 2,
    SECTION_ALL_ZERO = 3,
    SECTION_END = 4,
};

typedef void (*BYTESTREAM_SECTION_CALLBACK)(_BYTESTREAM_SECTION_HEADER* header, UINT8* payload, void* context);
typedef void (*BYTESTREAM_BLOCK_CALLBACK)(UINT8* block, int length, void* context);

class ORBK_API CCompresser {
public:
    // A block size of 0 is taken as 1, and one above 65527 as 65527, so that every section's
    // length fits its 16-bit field.
    CCompresser(BYTESTREAM_SECTION_CALLBACK section, BYTESTREAM_BLOCK_CALLBACK block, void* context, UINT16 blockSize);
    virtual ~CCompresser();
    CCompresser(const CCompresser&) = delete;
    CCompresser& operator=(const CCompresser&) = delete;

    virtual void InsertByte(UINT8 value);
    virtual void InsertBytes(const UINT8* bytes, int count);
    // Emits the pending block (if any), then the end section.
    virtual void DataStreamIsEnd();
    // The LZNT1 payload of a compressed section back into bytes.
    virtual UINT32 Decompress(const UINT8* source, UINT32 sourceLength, UINT8* destination, UINT32 destinationLength);
    // Emits the pending block as one section.
    virtual void Compress();

    bool IsEmpty() const { return m_bEmpty; }

private:
    BYTESTREAM_SECTION_CALLBACK m_pSection;
    BYTESTREAM_BLOCK_CALLBACK m_pBlock;
    void* m_pContext;
    UINT16 m_wBlockSize;
    UINT8* m_pBlockBuffer;
    UINT8* m_pWorkspace;
    UINT8* m_pOutput;
    UINT32 m_dwFill;
    bool m_bEmpty;
};
