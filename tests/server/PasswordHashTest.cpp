// The stored password: new ones salted and slow, in the named form; the old MD5 digest text
// still keeps its password; anything else keeps none.
#include <gtest/gtest.h>

#include <string>

#include "MD5.h"
#include "PasswordHash.h"
#include "String16.h"

namespace {

bool Verify(const char* password, const std::string& stored)
{
    CString16 wide(stored.c_str());
    return VerifyPassword(password, wide.m_pData);
}

std::string OldDigest(const char* password)
{
    char digest[33];
    PasswordTransfer(password, sizeof(digest), digest);
    return digest;
}

}  // namespace

TEST(PasswordHash, NewHashesAreSaltedAndKeepThePassword)
{
    std::string first = HashPassword("p\xc3\xa4ss"), second = HashPassword("p\xc3\xa4ss");
    EXPECT_EQ(first.rfind("pbkdf2-sha256$600000$", 0), 0u) << first;
    EXPECT_NE(first, second);
    EXPECT_TRUE(Verify("p\xc3\xa4ss", first));
    EXPECT_TRUE(Verify("p\xc3\xa4ss", second));
    EXPECT_FALSE(Verify("pass", first));
    EXPECT_FALSE(Verify("", first));
}

TEST(PasswordHash, StoredTextsOfEachForm)
{
    // PBKDF2-HMAC-SHA256 of "pw", salt 00 11 .. 77, 1000 iterations, as openssl's own PBKDF2 gives it
    // (the form scripts/prepare-work writes).
    const std::string known = "pbkdf2-sha256$1000$ABEiM0RVZnc=$V/hrVsEm4cE/tU4Wt76Pc4t/ureOL8mD0sCVBkv2VFE=";
    struct {
        const char* what;
        std::string stored;
        bool keeps;
    } cases[] = {
        {"salted", known, true},
        {"old digest", OldDigest("pw"), true},
        {"old digest of another password", OldDigest("px"), false},
        {"old digest with more after it", OldDigest("pw") + "0", false},
        {"other iteration count", "pbkdf2-sha256$1001$ABEiM0RVZnc=$V/hrVsEm4cE/tU4Wt76Pc4t/ureOL8mD0sCVBkv2VFE=", false},
        {"no iterations", "pbkdf2-sha256$0$ABEiM0RVZnc=$V/hrVsEm4cE/tU4Wt76Pc4t/ureOL8mD0sCVBkv2VFE=", false},
        {"iterations past the bound", "pbkdf2-sha256$99999999999$ABEiM0RVZnc=$V/hrVsEm4cE/tU4Wt76Pc4t/ureOL8mD0sCVBkv2VFE=",
         false},
        {"salt not base64", "pbkdf2-sha256$1000$ABEiM0RV*nc=$V/hrVsEm4cE/tU4Wt76Pc4t/ureOL8mD0sCVBkv2VFE=", false},
        {"no salt", "pbkdf2-sha256$1000$$V/hrVsEm4cE/tU4Wt76Pc4t/ureOL8mD0sCVBkv2VFE=", false},
        {"short hash", "pbkdf2-sha256$1000$ABEiM0RVZnc=$V/hrVsEm4cE/tU4Wt76Pc4t/ureOL8mD0sCV", false},
        {"other method", "pbkdf2-sha1$1000$ABEiM0RVZnc=$V/hrVsEm4cE/tU4Wt76Pc4t/ureOL8mD0sCVBkv2VFE=", false},
        {"empty", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Verify("pw", c.stored), c.keeps) << c.what;
    // An unknown user: no stored text keeps any password.
    EXPECT_FALSE(VerifyPassword("pw", nullptr));
    EXPECT_FALSE(VerifyPassword("", nullptr));
}
