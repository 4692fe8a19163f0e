// The LZNT1 decoder on hostile streams: whole buffers and fragments into destinations of exactly
// their size, the chunk walk, and a round trip of the input through both compressors.
// Input: [destination size][fragment offset][engine] then the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Compress/Compress.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    const uint8_t sizeControl = input.Byte();
    const uint8_t offsetControl = input.Byte();
    const uint8_t engine = input.Byte();
    // An exact-size copy, so that a read past the stream is caught.
    std::vector<UINT8> stream(input.Data(), input.Data() + input.Size());
    const UINT32 streamLength = static_cast<UINT32>(stream.size());

    const UINT32 destinationLength = static_cast<UINT32>(sizeControl) * 97 + (sizeControl & 1);
    UINT8* destination = static_cast<UINT8*>(std::malloc(destinationLength ? destinationLength : 1));
    UINT32 final = 0;
    UINT32 result = RtlDecompressBuffer(COMPRESSION_FORMAT_LZNT1, destination, destinationLength, stream.data(),
                                        streamLength, &final);
    if (result == 0 && final > destinationLength)
        std::abort();

    std::vector<UINT8> workspace(LZNT1_FRAGMENT_WORKSPACE);
    result = RtlDecompressFragment(COMPRESSION_FORMAT_LZNT1, destination, destinationLength, stream.data(),
                                   streamLength, static_cast<UINT32>(offsetControl) * 331, &final, workspace.data());
    if (result == 0 && final > destinationLength)
        std::abort();
    std::free(destination);

    UINT8* cursor = stream.data();
    UINT8* end = stream.data() + stream.size();
    for (int guard = 0; guard < 100000; ++guard) {
        UINT8* chunk = nullptr;
        UINT32 chunkSize = 0;
        if (RtlDescribeChunk(COMPRESSION_FORMAT_LZNT1, &cursor, end, &chunk, &chunkSize) != 0)
            break;
    }

    // Whatever the bytes, compressing and decompressing gives them back.
    // The maximum engine tries every earlier position: small inputs only, so that runs stay quick.
    const bool maximum = (engine & 1) && stream.size() <= 2048;
    const UINT16 format = COMPRESSION_FORMAT_LZNT1 | (maximum ? COMPRESSION_ENGINE_MAXIMUM : 0);
    std::vector<UINT8> compressWorkspace(LZNT1_STANDARD_WORKSPACE);
    std::vector<UINT8> packed(stream.size() + 2 * (stream.size() / 4096 + 1) + 2);
    UINT32 packedSize = 0;
    result = RtlCompressBuffer(format, stream.data(), streamLength, packed.data(), static_cast<UINT32>(packed.size()),
                               4096, &packedSize, compressWorkspace.data());
    if (result != 0 && result != 279)
        std::abort();
    packed.resize(packedSize);
    std::vector<UINT8> back(stream.size());
    UINT32 backSize = 0;
    if (RtlDecompressBuffer(COMPRESSION_FORMAT_LZNT1, back.data(), streamLength, packed.data(), packedSize,
                            &backSize) != 0 ||
        backSize != streamLength || back != stream)
        std::abort();
    return 0;
}
