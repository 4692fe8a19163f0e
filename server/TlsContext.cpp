#include "TlsContext.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "ServerLog.h"
#include "StartFile.h"

namespace {

// TLS 1.2 suites: ephemeral key exchange, so that a key stolen later opens no recorded session, and
// AEAD ciphers only. TLS 1.3 has nothing else and keeps the library's list.
constexpr const char kTls12Suites[] = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                      "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                      "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The library's first complaint, for a file it could not take.
std::string LibraryReason()
{
    unsigned long e = ERR_peek_error();
    const char* text = e ? ERR_reason_error_string(e) : nullptr;
    return text ? text : "not usable";
}

std::string FileProblem(const char* pWhat, const std::string& sPath, const std::string& sWhy)
{
    return std::string(pWhat) + " \"" + sPath + "\": " + sWhy;
}

// The file's bytes as a memory source for the PEM reader; null with the reason when the file
// cannot be read (never waiting on it).
BioPtr ReadPem(const char* pWhat, const std::string& sPath, std::string& sBytes, std::string& sReason)
{
    std::string why;
    if (ReadStartFile(sPath.c_str(), sBytes, why)) {
        sReason = FileProblem(pWhat, sPath, why);
        return BioPtr(nullptr, BIO_free);
    }
    BioPtr bio(BIO_new_mem_buf(sBytes.data(), int(sBytes.size())), BIO_free);
    if (!bio)
        sReason = FileProblem(pWhat, sPath, "the TLS library could not take it");
    return bio;
}

std::string Subject(X509* pCertificate)
{
    char text[256] = "";
    X509_NAME_oneline(X509_get_subject_name(pCertificate), text, sizeof(text));
    return text;
}

std::string TimeText(const ASN1_TIME* pTime)
{
    tm when{};
    char text[32] = "?";
    if (pTime && ASN1_TIME_to_tm(pTime, &when) == 1)
        strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &when);
    return text;
}

// The server's own certificate first, then its chain, which clients get with it.
bool LoadCertificates(SSL_CTX* pContext, const std::string& sPath, X509*& pLeaf, std::string& sReason)
{
    const char* what = "Load certificate file fail:";
    std::string bytes;
    BioPtr bio = ReadPem(what, sPath, bytes, sReason);
    if (!bio)
        return false;
    X509Ptr leaf(PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!leaf || SSL_CTX_use_certificate(pContext, leaf.get()) != 1) {
        sReason = FileProblem(what, sPath, LibraryReason());
        return false;
    }
    for (;;) {
        X509Ptr next(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
        if (!next)
            break;
        if (SSL_CTX_add0_chain_cert(pContext, next.get()) != 1) {
            sReason = FileProblem(what, sPath, LibraryReason());
            return false;
        }
        next.release();  // the context holds it now
    }
    // The end of the file reads as "no start line"; anything else is a broken certificate.
    unsigned long last = ERR_peek_last_error();
    if (ERR_GET_LIB(last) != ERR_LIB_PEM || ERR_GET_REASON(last) != PEM_R_NO_START_LINE) {
        sReason = FileProblem(what, sPath, LibraryReason());
        return false;
    }
    ERR_clear_error();
    pLeaf = leaf.release();
    return true;
}

// The pass phrase asked for by an encrypted key: none. Without this the library would ask on the
// terminal and wait for ever; the call only notes that the key is encrypted.
int NoPassPhrase(char*, int, int, void* pAsked)
{
    *static_cast<bool*>(pAsked) = true;
    return 0;
}

bool LoadKey(SSL_CTX* pContext, X509* pLeaf, const std::string& sKeyPath, const std::string& sCertPath,
             std::string& sReason)
{
    const char* what = "Load private key fail:";
    std::string bytes;
    BioPtr bio = ReadPem(what, sKeyPath, bytes, sReason);
    if (!bio)
        return false;
    bool asked = false;
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassPhrase, &asked), EVP_PKEY_free);
    if (!key && asked) {
        sReason = "The private key file \"" + sKeyPath +
                  "\" is encrypted: the server cannot ask for a pass phrase; give it the key without one";
        return false;
    }
    if (!key) {
        sReason = FileProblem(what, sKeyPath, LibraryReason());
        return false;
    }
    // A chain in the wrong order puts an authority's certificate first: the key cannot match it.
    if (X509_check_private_key(pLeaf, key.get()) != 1) {
        sReason = "The private key \"" + sKeyPath + "\" does not match the first certificate in \"" + sCertPath +
                  "\" (" + Subject(pLeaf) + "): that one must be the server's own certificate, followed by its chain";
        return false;
    }
    if (SSL_CTX_use_PrivateKey(pContext, key.get()) != 1) {
        sReason = FileProblem(what, sKeyPath, LibraryReason());
        return false;
    }
    return true;
}

// Clients refuse a certificate outside its dates; the server still starts (a clock may be
// wrong), but says so.
void WarnOutsideDates(X509* pLeaf, const std::string& sPath)
{
    const ASN1_TIME* from = X509_get0_notBefore(pLeaf);
    const ASN1_TIME* to = X509_get0_notAfter(pLeaf);
    const char* state = nullptr;
    if (X509_cmp_current_time(to) < 0)
        state = "has expired";
    else if (X509_cmp_current_time(from) > 0)
        state = "is not valid yet";
    if (!state)
        return;
    std::string line = "Warning: the certificate in \"" + sPath + "\" (" + Subject(pLeaf) + ") " + state +
                       ": it is valid from " + TimeText(from) + " to " + TimeText(to) + "; clients will refuse it";
    printf("%s\n", line.c_str());
    fflush(stdout);
    ServerLogError("%s.\r\n", line.c_str());
}

}  // namespace

SSL_CTX* CreateServerTlsContext(const char* pCertFile, const char* pKeyFile, std::string& sReason)
{
    sReason.clear();
    const std::string cert = pCertFile ? pCertFile : "";
    const std::string key = pKeyFile ? pKeyFile : "";
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) {
        sReason = "The TLS library could not make a context";
        return nullptr;
    }
    X509* leaf = nullptr;
    // LoadKey checked the key against the certificate before the context took it.
    bool ready = LoadCertificates(context, cert, leaf, sReason) && LoadKey(context, leaf, key, cert, sReason) &&
                 SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
                 SSL_CTX_set_cipher_list(context, kTls12Suites) == 1;
    ERR_clear_error();
    if (ready)
        WarnOutsideDates(leaf, cert);
    X509_free(leaf);
    if (!ready) {
        if (sReason.empty())
            sReason = "The TLS library refused the settings";
        SSL_CTX_free(context);
        return nullptr;
    }
    // Tickets carry the session to the client, so the server keeps no session store that many
    // clients could fill.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    return context;
}
