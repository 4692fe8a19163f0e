// CCompresser: a byte stream cut into blocks, each handed out as one section.
#include <cstring>
#include <new>

#include "Compress/Compress.h"
#include "Log.h"

namespace {

const char s_szSource[] = "Compress/compress";

// The standard engine needs the 65568-byte workspace queried in the constructor.
constexpr UINT16 LZNT1_STANDARD = COMPRESSION_FORMAT_LZNT1 | COMPRESSION_ENGINE_STANDARD;
// The largest block whose section length (header and stored block) fits 16 bits.
constexpr UINT16 MAX_BLOCK = 0xFFFF - sizeof(_BYTESTREAM_SECTION_HEADER);

}  // namespace

CCompresser::CCompresser(BYTESTREAM_SECTION_CALLBACK section, BYTESTREAM_BLOCK_CALLBACK block, void* context,
                         UINT16 blockSize)
    : m_pSection(section), m_pBlock(block), m_pContext(context), m_wBlockSize(blockSize == 0          ? 1
                                                                              : blockSize > MAX_BLOCK ? MAX_BLOCK
                                                                                                      : blockSize),
      m_pBlockBuffer(nullptr), m_pWorkspace(nullptr), m_pOutput(nullptr), m_dwFill(0), m_bEmpty(true)
{
    UINT32 workspace = 0;
    UINT32 fragment = 0;
    // A failed query only logs; workspace stays 0, m_pWorkspace stays null and every block is then
    // emitted stored.
    if (RtlGetCompressionWorkSpaceSize(LZNT1_STANDARD, &workspace, &fragment) != 0)
        LogAssert(s_szSource, 30);
    // Allocations do not throw: without a block buffer InsertBytes drops its input, and Compress
    // does nothing unless both buffers exist.
    m_pBlockBuffer = new (std::nothrow) UINT8[m_wBlockSize];
    m_pWorkspace = workspace ? new (std::nothrow) UINT8[workspace] : nullptr;
    // One block is enough, since Compress offers the compressor no more than the block's own
    // length.
    m_pOutput = new (std::nothrow) UINT8[m_wBlockSize];
}

CCompresser::~CCompresser()
{
    delete[] m_pBlockBuffer;
    delete[] m_pWorkspace;
    delete[] m_pOutput;
}

void CCompresser::InsertByte(UINT8 value) { InsertBytes(&value, 1); }

void CCompresser::InsertBytes(const UINT8* bytes, int count)
{
    if (!bytes || count <= 0 || !m_pBlockBuffer)
        return;
    // Fills the block and emits it each time it becomes full; e.g. 10000 bytes into 4096-byte
    // blocks give two sections and leave 1808 bytes pending for a later fill or DataStreamIsEnd.
    while (count > 0) {
        UINT32 room = m_wBlockSize - m_dwFill;
        UINT32 now = static_cast<UINT32>(count) < room ? static_cast<UINT32>(count) : room;
        std::memcpy(m_pBlockBuffer + m_dwFill, bytes, now);
        m_dwFill += now;
        m_bEmpty = false;
        bytes += now;
        count -= static_cast<int>(now);
        if (m_dwFill == m_wBlockSize)
            Compress();
    }
}

void CCompresser::Compress()
{
    if (!m_pBlockBuffer || !m_pOutput)
        return;
    // The raw block goes to its callback before compression, with the bytes filled so far.
    if (m_pBlock)
        m_pBlock(m_pBlockBuffer, static_cast<int>(m_dwFill), m_pContext);
    UINT32 finalSize = 0;
    // Offering only m_dwFill bytes means output that is not smaller fails as too small and the
    // block is stored; e.g. 4096 bytes that do not compress would need 4098.
    UINT32 result = m_pWorkspace ? RtlCompressBuffer(LZNT1_STANDARD, m_pBlockBuffer, m_dwFill, m_pOutput, m_dwFill,
                                                     LZNT1_CHUNK_BYTES, &finalSize, m_pWorkspace)
                                 : static_cast<UINT32>(ORBK_ERR_NO_MEMORY);
    _BYTESTREAM_SECTION_HEADER header;
    header.RawLength = static_cast<UINT16>(m_dwFill);
    header.Reserved = 0;
    if (result == ORBK_STATUS_BUFFER_ALL_ZEROS) {
        header.SectionType = SECTION_ALL_ZERO;
        header.SectionLength = sizeof(header);
    } else if (result != 0 || finalSize == 0) {
        header.SectionType = SECTION_STORED;
        header.SectionLength = static_cast<UINT16>(m_dwFill + sizeof(header));
        std::memcpy(m_pOutput, m_pBlockBuffer, m_dwFill);
    } else {
        header.SectionType = SECTION_COMPRESSED;
        header.SectionLength = static_cast<UINT16>(finalSize + sizeof(header));
    }
    if (m_pSection)
        m_pSection(&header, m_pOutput, m_pContext);
    // Resets the fill so the next InsertBytes starts a new block.
    m_dwFill = 0;
    m_bEmpty = true;
}

void CCompresser::DataStreamIsEnd()
{
    if (!m_bEmpty)
        Compress();
    _BYTESTREAM_SECTION_HEADER header;
    header.SectionType = SECTION_END;
    header.RawLength = 0;
    header.SectionLength = sizeof(header);
    header.Reserved = 0;
    if (m_pSection)
        m_pSection(&header, nullptr, m_pContext);
}

UINT32 CCompresser::Decompress(const UINT8* source, UINT32 sourceLength, UINT8* destination, UINT32 destinationLength)
{
    UINT32 finalSize = 0;
    // Only the status is returned; the decoded length in finalSize is dropped.
    return RtlDecompressBuffer(COMPRESSION_FORMAT_LZNT1, destination, destinationLength, source, sourceLength,
                               &finalSize);
}
