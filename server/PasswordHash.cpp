/*
 * Makes and checks password hashes stored as "pbkdf2-sha256$<count>$<base64 salt>$<base64 hash>",
 * using PBKDF2-HMAC-SHA256 with a random 16-byte salt. VerifyPassword narrows the stored UTF-16
 * text to ASCII, parses it within fixed bounds, recomputes the hash with the stored salt and
 * count, and compares in constant time. Text that does not parse in that form is compared instead
 * as a 32-character MD5 digest text. That comparison runs after a hash at the default cost, so
 * both paths take a similar time. Buffers that held hashes or digests are cleansed before
 * returning.
 */
#include "PasswordHash.h"

#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "MD5.h"

namespace {

constexpr char kMethod[] = "pbkdf2-sha256$";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// A stored text is read only within these bounds: a larger count would let config.ini stall
// every login, and no salt of ours is longer.
constexpr unsigned long kMostIterations = 100UL * kPasswordIterations;
constexpr size_t kMostSaltBytes = 64;
constexpr size_t kMostStoredLength = 200;

bool Pbkdf2(const char* pPassword, const unsigned char* pSalt, size_t uSaltBytes, unsigned long uIterations,
            unsigned char (&hash)[kHashBytes])
{
    return PKCS5_PBKDF2_HMAC(pPassword, int(strlen(pPassword)), pSalt, int(uSaltBytes), int(uIterations),
                             EVP_sha256(), int(kHashBytes), hash) == 1;
}

std::string Base64(const unsigned char* pBytes, size_t uCount)
{
    // Four characters per started group of 3 bytes, plus the terminator EVP_EncodeBlock writes.
    // For example, 16 bytes give 4*6+1 = 25 and 32 bytes give 4*11+1 = 45. The resize then drops
    // the terminator.
    std::string text(4 * ((uCount + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), pBytes, int(uCount));
    text.resize(n > 0 ? size_t(n) : 0);
    return text;
}

// Standard base64 with its padding; false for anything else or more than uRoom bytes.
bool FromBase64(const std::string& text, unsigned char* pOut, size_t uRoom, size_t& uCount)
{
    unsigned char decoded[kMostSaltBytes + 3];
    // decoded holds 67 bytes, so at most 88 characters (66 decoded bytes) pass this check. That is
    // exactly the length of a 64-byte salt.
    if (text.empty() || text.size() % 4 != 0 || text.size() / 4 * 3 > sizeof(decoded))
        return false;
    size_t padding = 0;
    // Only the last two characters may be '='; an '=' anywhere earlier fails the alphabet check
    // below.
    while (padding < 2 && text[text.size() - 1 - padding] == '=')
        ++padding;
    for (size_t i = 0; i + padding < text.size(); ++i) {
        char c = text[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
            return false;
    }
    int n = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    // EVP_DecodeBlock counts every group as whole, so its count includes one byte per '='.
    // Subtracting the padding gives the real length: 24 characters ending in "==" decode to 18 and
    // mean 16.
    bool fits = n >= 0 && size_t(n) >= padding && size_t(n) - padding <= uRoom;
    if (fits) {
        uCount = size_t(n) - padding;
        memcpy(pOut, decoded, uCount);
    }
    OPENSSL_cleanse(decoded, sizeof(decoded));
    return fits;
}

// The stored text as ASCII; false when it holds anything else or is too long to be ours.
bool Narrow(const CHAR16* pStored, std::string& text)
{
    for (size_t i = 0; pStored[i]; ++i) {
        // A text of up to 200 characters passes and a longer one fails. Spaces, control characters
        // and non-ASCII units fail wherever they appear.
        if (pStored[i] < 0x21 || pStored[i] > 0x7E || i >= kMostStoredLength) {
            text.clear();
            return false;
        }
        text += char(pStored[i]);
    }
    return true;
}

struct _SALTED {
    unsigned long Iterations = 0;
    unsigned char Salt[kMostSaltBytes];
    size_t SaltBytes = 0;
    unsigned char Hash[kHashBytes];
};

bool ParseSalted(const std::string& text, _SALTED& out)
{
    if (text.compare(0, sizeof(kMethod) - 1, kMethod) != 0)
        return false;
    size_t at = sizeof(kMethod) - 1;
    size_t end = text.find('$', at);
    // The count lies between the first two '$' and has 1 to 10 characters; the loop below rejects
    // anything but digits.
    if (end == std::string::npos || end == at || end - at > 10)
        return false;
    unsigned long count = 0;
    for (size_t i = at; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        count = count * 10 + unsigned(text[i] - '0');
    }
    if (count < 1 || count > kMostIterations)
        return false;
    out.Iterations = count;
    at = end + 1;
    end = text.find('$', at);
    if (end == std::string::npos)
        return false;
    size_t hashBytes = 0;
    // The salt may decode to 1 to 64 bytes and the hash must decode to exactly 32. The hash part
    // runs to the end of the text, so a third '$' fails its alphabet check.
    return FromBase64(text.substr(at, end - at), out.Salt, sizeof(out.Salt), out.SaltBytes) && out.SaltBytes > 0 &&
           FromBase64(text.substr(end + 1), out.Hash, sizeof(out.Hash), hashBytes) && hashBytes == kHashBytes;
}

// The hash a password check makes when there is no salted text to check against: it costs what a
// check of a new hash costs.
void StandInHash(const char* pPassword)
{
    static const unsigned char kSalt[kSaltBytes] = {};
    unsigned char hash[kHashBytes];
    Pbkdf2(pPassword, kSalt, sizeof(kSalt), kPasswordIterations, hash);
    OPENSSL_cleanse(hash, sizeof(hash));
}

}  // namespace

std::string HashPassword(const char* pPassword)
{
    unsigned char salt[kSaltBytes], hash[kHashBytes];
    // A null password, a failed random draw or a failed derivation all give the empty text.
    if (!pPassword || RAND_bytes(salt, int(sizeof(salt))) != 1 ||
        !Pbkdf2(pPassword, salt, sizeof(salt), kPasswordIterations, hash))
        return "";
    std::string stored = kMethod + std::to_string(kPasswordIterations) + "$" + Base64(salt, sizeof(salt)) + "$" +
                         Base64(hash, sizeof(hash));
    OPENSSL_cleanse(hash, sizeof(hash));
    return stored;
}

bool VerifyPassword(const char* pPassword, const CHAR16* pStored)
{
    if (!pPassword)
        pPassword = "";
    std::string text;
    _SALTED salted;
    if (!pStored || !Narrow(pStored, text) || !ParseSalted(text, salted)) {
        StandInHash(pPassword);
        // The old form: the MD5 digest text, compared whole.
        char digest[33];
        PasswordTransfer(pPassword, sizeof(digest), digest);
        // text is empty when the stored text was null or not printable ASCII, so such input never
        // matches. A 32-character ASCII text that is not the new form is compared with the first
        // 32 characters PasswordTransfer writes into digest.
        bool same = text.size() == 32 && CRYPTO_memcmp(text.data(), digest, 32) == 0;
        OPENSSL_cleanse(digest, sizeof(digest));
        return same;
    }
    unsigned char hash[kHashBytes];
    // Uses the stored count and salt, so texts made with another count still verify; a failed
    // derivation counts as a mismatch.
    bool same = Pbkdf2(pPassword, salted.Salt, salted.SaltBytes, salted.Iterations, hash) &&
                CRYPTO_memcmp(hash, salted.Hash, kHashBytes) == 0;
    OPENSSL_cleanse(hash, sizeof(hash));
    return same;
}
