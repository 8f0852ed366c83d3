// The Sha256 class over OpenSSL's libcrypto (Windows builds use the system's own, in
// platform/win32/Win32Sha256.cpp).
#include <openssl/evp.h>

#include <new>

#include "io/Exception.h"
#include "io/Sha256.h"

namespace twk {

struct Sha256::Context {
  EVP_MD_CTX* md = nullptr;
};

namespace {

void Start(EVP_MD_CTX* md) {
  if (EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) throw Exception("SHA-256: initialization failed");
}

}  // namespace

Sha256::Sha256() : context_(new Context) {
  context_->md = EVP_MD_CTX_new();
  if (context_->md == nullptr) {
    delete context_;
    throw std::bad_alloc();
  }
  try {
    Start(context_->md);
  } catch (...) {
    EVP_MD_CTX_free(context_->md);
    delete context_;
    throw;
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(context_->md);
  delete context_;
}

void Sha256::Update(const void* data, size_t size) {
  if (size == 0) return;
  if (EVP_DigestUpdate(context_->md, data, size) != 1) throw Exception("SHA-256: update failed");
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->md, digest.data(), &length) != 1 || length != digest.size()) {
    throw Exception("SHA-256: finish failed");
  }
  Start(context_->md);
  return digest;
}

}  // namespace twk
