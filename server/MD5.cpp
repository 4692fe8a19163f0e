// RFC 1321 MD5, written from the RFC's description of the algorithm.
#include "MD5.h"

#include <cstdio>
#include <cstring>

#include "ByteOrder.h"

namespace {

// n always comes from kShift and lies between 4 and 23, so neither shift is by 0 or 32.
inline UINT32 RotateLeft(UINT32 x, int n) { return (x << n) | (x >> (32 - n)); }

// T[i] = floor(abs(sin(i + 1)) * 2^32)
constexpr UINT32 kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void Transform(UINT32 state[4], const UINT8 block[64])
{
    // The 64-byte block is read as sixteen little-endian words, whatever the host's byte order.
    UINT32 x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = ByteOrder::LE32(block + 4 * i);
    UINT32 a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        int round = i / 16;
        UINT32 f;
        int k;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            k = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            // Each round reads the words in its own order. For i = 16 this reads x[81 & 15] =
            // x[1], and for i = 17 it reads x[6].
            k = (5 * i + 1) & 15;
            break;
        case 2:
            f = b ^ c ^ d;
            k = (3 * i + 5) & 15;
            break;
        default:
            f = c ^ (b | ~d);
            k = (7 * i) & 15;
            break;
        }
        // The four registers rotate one place per step. Only the new b is computed, and the old d
        // becomes a.
        UINT32 t = d;
        d = c;
        c = b;
        b = b + RotateLeft(a + f + kSine[i] + x[k], kShift[round][i & 3]);
        a = t;
    }
    // The block's result is added to the state it started from rather than written over it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void MD5Init(MD5_CTX* pContext)
{
    pContext->Count[0] = pContext->Count[1] = 0;
    pContext->State[0] = 0x67452301;
    pContext->State[1] = 0xefcdab89;
    pContext->State[2] = 0x98badcfe;
    pContext->State[3] = 0x10325476;
    memset(pContext->Buffer, 0, sizeof(pContext->Buffer));
}

void MD5Update(MD5_CTX* pContext, const unsigned char* pInput, unsigned int uLength)
{
    if (uLength == 0)
        return;
    // Count holds the total length in bits as two 32-bit halves. The bytes already in Buffer are
    // that count divided by 8, modulo 64. Example: after 70 bytes, bits = 560 and used = 6.
    unsigned int used = (pContext->Count[0] >> 3) & 63;
    UINT64 bits = (UINT64(pContext->Count[1]) << 32 | pContext->Count[0]) + (UINT64(uLength) << 3);
    pContext->Count[0] = UINT32(bits);
    pContext->Count[1] = UINT32(bits >> 32);
    unsigned int room = 64 - used;
    unsigned int i = 0;
    // Once the buffered bytes plus the input make a full block, the buffer is filled and hashed.
    // Then whole 64-byte blocks are hashed straight from the input, and the remainder, fewer than
    // 64 bytes, stays in Buffer for the next call.
    if (uLength >= room) {
        memcpy(pContext->Buffer + used, pInput, room);
        Transform(pContext->State, pContext->Buffer);
        for (i = room; i + 63 < uLength; i += 64)
            Transform(pContext->State, pInput + i);
        used = 0;
    }
    memcpy(pContext->Buffer + used, pInput + i, uLength - i);
}

void MD5Final(MD5_CTX* pContext, unsigned char* pDigest)
{
    UINT8 length[8];
    // The length is read before padding because the padding's own MD5Update calls raise Count.
    ByteOrder::PutLE32(length, pContext->Count[0]);
    ByteOrder::PutLE32(length + 4, pContext->Count[1]);
    unsigned int used = (pContext->Count[0] >> 3) & 63;
    static const UINT8 kPad[64] = {0x80};
    // Pads with 0x80 and zeros up to byte 56 of a block, leaving 8 bytes for the length. With 50
    // bytes buffered, 6 pad bytes are added; with 60 buffered, 60 are added, reaching 120 = 56 +
    // 64.
    MD5Update(pContext, kPad, used < 56 ? 56 - used : 120 - used);
    MD5Update(pContext, length, 8);
    for (int i = 0; i < 4; ++i)
        ByteOrder::PutLE32(pDigest + 4 * i, pContext->State[i]);
    // The context is zeroed afterwards, so it must go through MD5Init again before reuse.
    memset(pContext, 0, sizeof(*pContext));
}

void MD5(const unsigned char* pInput, int iLength, unsigned char* pDigest)
{
    MD5_CTX context;
    MD5Init(&context);
    // A zero or negative length hashes the empty input.
    if (iLength > 0)
        MD5Update(&context, pInput, unsigned(iLength));
    MD5Final(&context, pDigest);
}

void PasswordTransfer(const char* pPassword, int /*iSize*/, char* pOutput)
{
    unsigned char digest[16];
    MD5(reinterpret_cast<const unsigned char*>(pPassword), int(strlen(pPassword)), digest);
    UINT32 w[4];
    for (int i = 0; i < 4; ++i)
        w[i] = ByteOrder::LE32(digest + 4 * i);
    // Words are printed last first, each as the number its little-endian bytes form. So the 32
    // uppercase hex digits show the digest bytes from the sixteenth back to the first, and pOutput
    // needs room for 33 characters including the terminator.
    snprintf(pOutput, 33, "%08X%08X%08X%08X", w[3], w[2], w[1], w[0]);
}
