#include "TlsContext.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

// Why a file the TLS library refused cannot be used: the system's word when it cannot be opened,
// else the library's first complaint about its content.
std::string FileProblem(const char* pWhat, const char* pPath)
{
    std::string reason = std::string(pWhat) + " \"" + pPath + "\": ";
    if (FILE* f = fopen(pPath, "r")) {
        fclose(f);
        unsigned long e = ERR_peek_error();
        const char* text = e ? ERR_reason_error_string(e) : nullptr;
        reason += text ? text : "not usable";
    } else {
        reason += strerror(errno);
    }
    return reason;
}

}  // namespace

SSL_CTX* CreateServerTlsContext(const char* pCertFile, const char* pKeyFile, std::string& sReason)
{
    sReason.clear();
    const char* cert = pCertFile ? pCertFile : "";
    const char* key = pKeyFile ? pKeyFile : "";
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) {
        sReason = "The TLS library could not make a context";
        return nullptr;
    }
    bool ready = false;
    // The file may hold the chain after the server's own certificate; clients get all of it.
    if (SSL_CTX_use_certificate_chain_file(context, cert) != 1)
        sReason = FileProblem("Load certificate file fail:", cert);
    else if (SSL_CTX_use_PrivateKey_file(context, key, SSL_FILETYPE_PEM) != 1)
        sReason = FileProblem("Load private key fail:", key);
    else if (SSL_CTX_check_private_key(context) != 1)
        sReason = std::string("The private key \"") + key + "\" does not belong to the certificate \"" + cert + "\"";
    else
        ready = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1;
    ERR_clear_error();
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
