#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace twk {

// A SHA-256 digest, 32 bytes.
using Sha256Digest = std::array<uint8_t, 32>;

// Streaming SHA-256, implemented by the platform backend (OpenSSL's libcrypto on POSIX systems,
// which uses the processor's SHA instructions where there are any; CNG on Windows). Feed bytes
// with Update, take the digest with Finish; after Finish the object starts afresh. One thread at a
// time.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t size);
  Sha256Digest Finish();
  // The digest of the bytes so far, leaving the object to take more.
  Sha256Digest DigestSoFar() const;

 private:
  struct Context;
  Context* context_;
};

// The digest of one block of bytes.
Sha256Digest Sha256Of(const void* data, size_t size);
inline Sha256Digest Sha256Of(std::string_view bytes) { return Sha256Of(bytes.data(), bytes.size()); }

// Lower-case hexadecimal, 64 characters (the form sha256sum prints and descriptions carry).
std::string Sha256Hex(const Sha256Digest& digest);
// The digest written as 64 hexadecimal digits of either case, or nothing for any other text.
std::optional<Sha256Digest> ParseSha256Hex(std::string_view text);

}  // namespace twk
