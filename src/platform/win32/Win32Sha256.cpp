// The Sha256 class over the system's cryptography library (CNG), which uses the processor's SHA
// instructions where there are any.
#include <windows.h>
#include <bcrypt.h>

#include <new>

#include "base/Exception.h"
#include "base/Sha256.h"

namespace twk {

struct Sha256::Context {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

BCRYPT_ALG_HANDLE Algorithm() {
  // Opened once: the provider is thread-safe, a hash object is one thread's.
  static BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) opened = nullptr;
    return opened;
  }();
  return algorithm;
}

BCRYPT_HASH_HANDLE NewHash() {
  BCRYPT_ALG_HANDLE algorithm = Algorithm();
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (algorithm == nullptr || ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
    throw Exception("SHA-256: initialization failed");
  }
  return hash;
}

}  // namespace

Sha256::Sha256() : context_(new Context) {
  try {
    context_->hash = NewHash();
  } catch (...) {
    delete context_;
    throw;
  }
}

Sha256::~Sha256() {
  ::BCryptDestroyHash(context_->hash);
  delete context_;
}

void Sha256::Update(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    if (::BCryptHashData(context_->hash, const_cast<PUCHAR>(bytes), piece, 0) != 0) {
      throw Exception("SHA-256: update failed");
    }
    bytes += piece;
    size -= piece;
  }
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  if (::BCryptFinishHash(context_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0) != 0) {
    throw Exception("SHA-256: finish failed");
  }
  // A finished hash object cannot take more data: the next digest starts on a new one.
  ::BCryptDestroyHash(context_->hash);
  context_->hash = nullptr;
  context_->hash = NewHash();
  return digest;
}

Sha256Digest Sha256::DigestSoFar() const {
  BCRYPT_HASH_HANDLE copy = nullptr;
  if (::BCryptDuplicateHash(context_->hash, &copy, nullptr, 0, 0) != 0) throw Exception("SHA-256: copy failed");
  Sha256Digest digest{};
  const NTSTATUS status = ::BCryptFinishHash(copy, digest.data(), static_cast<ULONG>(digest.size()), 0);
  ::BCryptDestroyHash(copy);
  if (status != 0) throw Exception("SHA-256: finish failed");
  return digest;
}

}  // namespace twk
