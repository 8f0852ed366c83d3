// The Sha256 class over OpenSSL's libcrypto (Windows builds use the system's own, in
// platform/win32/Win32Sha256.cpp). It calls the digest's own functions, not the EVP layer, which
// OpenSSL 3 marks as outdated: they run the same code, with the processor's SHA instructions, and a
// program linked with libcrypto's archive (twk-tool) then carries only them, not the providers,
// encoders and object tables that EVP reaches. Those are what made libcrypto expensive to load.
#define OPENSSL_API_COMPAT 10101
#include <openssl/sha.h>

#include "base/Exception.h"
#include "base/Sha256.h"

namespace twk {

struct Sha256::Context {
  SHA256_CTX sha;
};

namespace {

void Start(SHA256_CTX& sha) {
  if (SHA256_Init(&sha) != 1) throw Exception("SHA-256: initialization failed");
}

}  // namespace

Sha256::Sha256() : context_(new Context) {
  try {
    Start(context_->sha);
  } catch (...) {
    delete context_;
    throw;
  }
}

Sha256::~Sha256() { delete context_; }

void Sha256::Update(const void* data, size_t size) {
  if (size == 0) return;
  if (SHA256_Update(&context_->sha, data, size) != 1) throw Exception("SHA-256: update failed");
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  if (SHA256_Final(digest.data(), &context_->sha) != 1) throw Exception("SHA-256: finish failed");
  Start(context_->sha);
  return digest;
}

Sha256Digest Sha256::DigestSoFar() const {
  SHA256_CTX copy = context_->sha;
  Sha256Digest digest{};
  if (SHA256_Final(digest.data(), &copy) != 1) throw Exception("SHA-256: finish failed");
  return digest;
}

}  // namespace twk
