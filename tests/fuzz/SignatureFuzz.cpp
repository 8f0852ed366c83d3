// The signature and public-key readers on any text. One key signs one content, once prehashed
// and once over the content itself; whatever the input is taken as (a signature file, the data a
// signature is checked over, a public key), nothing verifies but that content under that key.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Exception.h"
#include "download/ReleaseSignature.h"

namespace {

const std::string kContent = "600100\n";

struct Signer {
  twk::SigningPublicKey key;
  std::string prehashed;  // signature files
  std::string legacy;

  Signer() {
    if (sodium_init() < 0) std::abort();
    uint8_t seed[crypto_sign_SEEDBYTES] = {42};
    uint8_t secret[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(key.key.data(), secret, seed);
    key.keyId = {1, 2, 3, 4, 5, 6, 7, 8};
    prehashed = Sign(secret, true);
    legacy = Sign(secret, false);
  }

  std::string Sign(const uint8_t* secret, bool hashed) {
    twk::ReleaseSignature signature;
    signature.prehashed = hashed;
    signature.keyId = key.keyId;
    signature.trustedComment = "timestamp:1\tfile:version.txt";
    const std::array<uint8_t, 64> digest = twk::Blake2b512(kContent);
    const std::string message = hashed ? std::string(reinterpret_cast<const char*>(digest.data()), digest.size()) : kContent;
    crypto_sign_detached(signature.signature.data(), nullptr, reinterpret_cast<const uint8_t*>(message.data()),
                         message.size(), secret);
    std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global += signature.trustedComment;
    crypto_sign_detached(signature.globalSignature.data(), nullptr, reinterpret_cast<const uint8_t*>(global.data()),
                         global.size(), secret);
    return twk::FormatSignature(signature, "signature from the fuzzing key");
  }
};

bool Verifies(const twk::SigningPublicKey& key, const std::string& data, const std::string& signature) {
  try {
    twk::VerifyReleaseSignature(key, data, signature, "the input");
    return true;
  } catch (const twk::Exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Signer signer;
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The signers' own signatures hold, or the checks below would prove nothing.
  if (!Verifies(signer.key, kContent, signer.prehashed) || !Verifies(signer.key, kContent, signer.legacy)) std::abort();

  // As a signature file: it may verify over the content (a copy of a real one), never over
  // anything else.
  try {
    twk::ParseSignature(input);
  } catch (const twk::Exception&) {
  }
  std::string other = kContent;
  other[0] ^= 1;
  if (Verifies(signer.key, other, input) || Verifies(signer.key, other + "\n", input)) std::abort();

  // As the data: only the content itself carries the real signatures.
  if (input != kContent && (Verifies(signer.key, input, signer.prehashed) || Verifies(signer.key, input, signer.legacy))) {
    std::abort();
  }

  // As a public key: only the signer's own key verifies its signatures.
  if (const std::optional<twk::SigningPublicKey> key = twk::ParsePublicKey(input)) {
    const bool same = key->key == signer.key.key && key->keyId == signer.key.keyId;
    if (!same && (Verifies(*key, kContent, signer.prehashed) || Verifies(*key, kContent, signer.legacy))) std::abort();
  }
  return 0;
}
