#include "tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

namespace qvcs::relay {

namespace {

// The reason of the last error OpenSSL queued, and the queue emptied.
std::string LastError() {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = ERR_reason_error_string(code);
  ERR_clear_error();
  return reason != nullptr ? reason : "unknown error";
}

// Adds every certificate of the PEM file `path` to the chain sent after
// the relay's own.
int32_t AddChain(SSL_CTX* context, const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
  if (!file) return -1;
  int32_t added = 0;
  for (;;) {
    X509* certificate = PEM_read_X509(file.get(), nullptr, nullptr, nullptr);
    if (certificate == nullptr) break;
    // add0 takes the certificate over on success.
    if (SSL_CTX_add0_chain_cert(context, certificate) != 1) {
      X509_free(certificate);
      return -1;
    }
    ++added;
  }
  // The loop ends on the end of the file, which is queued as an error too.
  ERR_clear_error();
  return added > 0 ? 0 : -1;
}

}  // namespace

int32_t TlsContext::Load(const TlsFiles& files, std::string* error) {
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, Free> context(SSL_CTX_new(TLS_server_method()));
  if (!context) {
    *error = "cannot create a TLS context: " + LastError();
    return -1;
  }
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  // Answers are written from where the last write stopped, in pieces; a
  // peer that ends the connection without a goodbye simply ends it.
  SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE |
                                      SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                      SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_use_certificate_chain_file(context.get(), files.certificate.c_str()) != 1) {
    *error = "cannot load the certificate " + files.certificate + ": " + LastError();
    return -1;
  }
  if (!files.chain.empty() && AddChain(context.get(), files.chain) != 0) {
    *error = "cannot load the certificate chain " + files.chain + ": " + LastError();
    return -1;
  }
  // Taking a key checks it against the certificate already taken.
  const bool taken =
      SSL_CTX_use_PrivateKey_file(context.get(), files.key.c_str(), SSL_FILETYPE_PEM) == 1;
  const bool mismatch = ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH;
  if (!taken && !mismatch) {
    *error = "cannot load the private key " + files.key + ": " + LastError();
    return -1;
  }
  if (!taken || SSL_CTX_check_private_key(context.get()) != 1) {
    *error =
        "the private key " + files.key + " does not match the certificate " + files.certificate;
    ERR_clear_error();
    return -1;
  }
  context_ = std::move(context);
  return 0;
}

}  // namespace qvcs::relay
