/*
 * Turns an unencrypted minisign key file into a key in memory and writes detached signatures made
 * with it. LoadSecretKey decodes the file, checks that the parts of the key agree and initializes
 * libsodium, so it runs before anything is signed. SignFile reads a file and hands its bytes to
 * SignRelease, which builds the signature text without touching the disk; SignFile then stores
 * that text beside the file.
 */
#include "twk-mkpatch/ReleaseSigning.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>

#include "base/Exception.h"
#include "download/ReleaseSignature.h"
#include "io/Path.h"
#include "io/WholeFile.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"

namespace twk::mkpatch {
namespace {

// "Ed", the key-derivation algorithm, "B2", salt (32), opslimit (8), memlimit (8), key id (8),
// secret key (64), BLAKE2b-256 checksum (32).
constexpr size_t kSecretKeyBytes = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
// Each offset is the sum of the fields before it: 2+2+2+32+8+8 = 54, then 8 bytes of key id give
// 62, and 64 of secret give 126. The 32 checksum bytes end at 158, which is kSecretKeyBytes.
constexpr size_t kKeyIdOffset = 54;
constexpr size_t kSecretOffset = 62;
constexpr size_t kChecksumOffset = 126;

}  // namespace

// A plain memset on an object about to die may be optimized away; sodium_memzero is not.
SigningSecretKey::~SigningSecretKey() { sodium_memzero(secret.data(), secret.size()); }

// Moving a std::array copies its bytes, so the source has to be wiped explicitly or the secret
// would exist twice.
SigningSecretKey::SigningSecretKey(SigningSecretKey&& other) noexcept : keyId(other.keyId), secret(other.secret) {
  sodium_memzero(other.secret.data(), other.secret.size());
}

SigningSecretKey& SigningSecretKey::operator=(SigningSecretKey&& other) noexcept {
  keyId = other.keyId;
  secret = other.secret;
  sodium_memzero(other.secret.data(), other.secret.size());
  return *this;
}

SigningSecretKey LoadSecretKey(const std::string& path) {
  // sodium_init returns 1 when the library is already initialized, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw Exception("The signature library could not be initialized.");
  std::string text;
  if (GetPlatform().files->IsDirectory(path)) throw Exception("Cannot read the secret key " + ShownPath(path) +
                                                              ": it is a folder.");
  // The POSIX file system leaves errno as its failing call set it.
  errno = 0;
  if (!ReadWholeFile(*GetPlatform().files, path, &text)) {
    // Copied at once, because building the message runs code that may change errno. Zero means no
    // cause was reported and selects the generic wording.
    const int error = errno;
    throw Exception("Cannot read the secret key " + ShownPath(path) + ": " +
                    (error != 0 ? std::string(std::strerror(error)) : std::string("it cannot be opened")) + ".");
  }
  if (text.size() > 4096) {
    sodium_memzero(text.data(), text.size());
    throw Exception(ShownPath(path) + " is not a minisign secret key: it holds " + std::to_string(text.size()) +
                    " bytes, far more than a key file.");
  }
  // The second line holds the key; the first is a comment.
  const size_t first = text.find('\n');
  // A file without a line break gives an empty line, which the size check below turns into the
  // "not a minisign secret key" error.
  std::string line = first == std::string::npos ? "" : text.substr(first + 1);
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  std::optional<std::string> bytes = DecodeBase64(line, 256);
  // The exact size is tested before any field is read, so all the fixed offsets used from here on
  // stay inside the buffer.
  if (!bytes || bytes->size() != kSecretKeyBytes || bytes->compare(0, 2, "Ed") != 0 || bytes->compare(4, 2, "B2") != 0) {
    if (bytes) sodium_memzero(bytes->data(), bytes->size());
    throw Exception(ShownPath(path) + " is not a minisign secret key.");
  }
  if ((*bytes)[2] != '\0' || (*bytes)[3] != '\0') {
    sodium_memzero(bytes->data(), bytes->size());
    throw Exception(ShownPath(path) + " is protected by a password; make a key without one with minisign -G -W.");
  }
  SigningSecretKey key;
  std::memcpy(key.keyId.data(), bytes->data() + kKeyIdOffset, key.keyId.size());
  std::memcpy(key.secret.data(), bytes->data() + kSecretOffset, key.secret.size());
  // A key written without a password may carry no checksum; when it does, it must match.
  bool checksumPresent = false;
  for (size_t i = kChecksumOffset; i < kSecretKeyBytes; ++i) checksumPresent |= (*bytes)[i] != '\0';
  bool consistent = true;
  if (checksumPresent) {
    // The checksum is an unkeyed 32-byte BLAKE2b over the algorithm, key id and secret in this
    // order, 2+8+64 = 74 bytes. The salt and the limits are not covered.
    unsigned char checksum[32];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof checksum);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(bytes->data()), 2);
    crypto_generichash_update(&state, key.keyId.data(), key.keyId.size());
    crypto_generichash_update(&state, key.secret.data(), key.secret.size());
    crypto_generichash_final(&state, checksum, sizeof checksum);
    consistent = sodium_memcmp(checksum, bytes->data() + kChecksumOffset, sizeof checksum) == 0;
  }
  // The seed must give the public half that the key carries.
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char derived[crypto_sign_SECRETKEYBYTES];
  // Only the first 32 bytes of the secret are read, as the seed. The derived key is again seed
  // then public key, so comparing all 64 bytes tests the stored public half.
  crypto_sign_seed_keypair(publicKey, derived, key.secret.data());
  consistent = consistent && sodium_memcmp(derived, key.secret.data(), sizeof derived) == 0;
  sodium_memzero(derived, sizeof derived);
  // Wiped before the verdict is acted on, so that the failing path is covered too; there the
  // destructor of key wipes the other copy.
  sodium_memzero(bytes->data(), bytes->size());
  if (!consistent) throw Exception(ShownPath(path) + " is damaged: its parts do not belong together.");
  return key;
}

// Makes two signatures: one over the 64-byte BLAKE2b-512 digest of data, one over that signature
// followed by the trusted comment. The second ties the timestamp and file name to the first, so
// the comment must be final before it is made. For timestamp 5 and version.txt the comment has 35
// characters, and 64+35 = 99 bytes are signed.
std::string SignRelease(const SigningSecretKey& key, std::string_view data, const std::string& fileName, int64_t timestamp) {
  ReleaseSignature signature;
  signature.prehashed = true;
  signature.keyId = key.keyId;
  const std::array<uint8_t, 64> digest = Blake2b512(data);
  crypto_sign_detached(signature.signature.data(), nullptr, digest.data(), digest.size(), key.secret.data());
  signature.trustedComment = "timestamp:" + std::to_string(timestamp) + "\tfile:" + fileName + "\thashed";
  // Built with an explicit length, since the raw signature may hold zero bytes.
  std::string signedComment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signedComment += signature.trustedComment;
  crypto_sign_detached(signature.globalSignature.data(), nullptr, reinterpret_cast<const unsigned char*>(signedComment.data()),
                       signedComment.size(), key.secret.data());
  return FormatSignature(signature, "signature from twk-mkpatch secret key");
}

// The signature covers the bytes as they are read here, so the file must have its final content
// first.
void SignFile(const SigningSecretKey& key, const std::string& path, int64_t timestamp) {
  std::string data;
  if (!ReadWholeFile(*GetPlatform().files, path, &data)) throw Exception("Cannot read " + ShownPath(path) + " to sign it");
  const std::string signature = SignRelease(key, data, FileNameOf(path), timestamp);
  if (!WriteFileAtomically(*GetPlatform().files, path + kSignatureSuffix, signature)) {
    throw Exception("Cannot write " + ShownPath(path) + kSignatureSuffix);
  }
}

}  // namespace twk::mkpatch
