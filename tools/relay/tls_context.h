// The relay's TLS settings for its clients: a server context with the
// certificate chain and key it presents, and TLS 1.2 as the oldest
// protocol it speaks.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>

namespace qvcs::relay {

struct TlsFiles {
  std::string certificate;  // PEM: the relay's certificate, optionally followed by its chain
  std::string key;          // PEM: its private key
  std::string chain;        // PEM, optional: intermediate certificates sent after it
};

class TlsContext {
 public:
  // 0 with the context ready, or -1 with one line in `error` naming the file
  // that could not be read or the key that does not match the certificate.
  int32_t Load(const TlsFiles& files, std::string* error);

  // Null until loaded.
  SSL_CTX* get() const { return context_.get(); }

 private:
  struct Free {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  };
  std::unique_ptr<SSL_CTX, Free> context_;
};

}  // namespace qvcs::relay
