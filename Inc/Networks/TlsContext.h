// The server's TLS context: settings, certificate and key, made once for a listener and shared by
// every connection it accepts.
#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

// A context for TLS 1.2 and later (TLS 1.2 with forward-secret AEAD suites only: ECDHE with
// AES-GCM or ChaCha20-Poly1305) with the PEM certificate (followed in the file by the
// certificates of its chain, if any, which are sent with it) and private key, checked to belong
// together. Sessions resume through tickets sealed with a key made here, in memory only, so
// resumption needs no cache on the server; a new context has a new key. Null when the files
// cannot be used, with the reason in sReason. The caller frees it with SSL_CTX_free.
SSL_CTX* CreateServerTlsContext(const char* pCertFile, const char* pKeyFile, std::string& sReason);
