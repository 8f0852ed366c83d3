#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace twk {
class FileSystem;
}

namespace twk::mkpatch {

// A minisign secret key, unencrypted (as "minisign -G -W" makes it). The secret bytes are wiped
// when the object goes.
class SigningSecretKey {
 public:
  SigningSecretKey() = default;
  ~SigningSecretKey();
  SigningSecretKey(const SigningSecretKey&) = delete;
  SigningSecretKey& operator=(const SigningSecretKey&) = delete;
  SigningSecretKey(SigningSecretKey&& other) noexcept;
  SigningSecretKey& operator=(SigningSecretKey&& other) noexcept;

  std::array<uint8_t, 8> keyId{};
  std::array<uint8_t, 64> secret{};  // Ed25519: the seed, then the public key
};

// Reads a secret-key file through files. Throws Exception naming the file when it cannot be read, is not a
// minisign secret key, is encrypted with a password, or its parts do not belong together.
SigningSecretKey LoadSecretKey(FileSystem& files, const std::string& path);

// The text of the signature file of data, published under fileName, signed at timestamp (seconds
// since 1970): prehashed, with the trusted comment "timestamp:T\tfile:NAME\thashed".
std::string SignRelease(const SigningSecretKey& key, std::string_view data, const std::string& fileName, int64_t timestamp);

// Signs the file at path into path + ".minisig" (written atomically). Throws Exception on failure.
void SignFile(FileSystem& files, const SigningSecretKey& key, const std::string& path, int64_t timestamp);

}  // namespace twk::mkpatch
