/*
 * Parses, writes and checks detached Ed25519 signatures in minisign's text format, with libsodium
 * doing the cryptography and the base64. A check starts in VerifyReleaseSignature, which has
 * ParseSignature split the text into lines and decode them, compares key ids, verifies the
 * signature over the data, then verifies the second signature that covers the trusted comment.
 * Only after both hold is the comment returned, and SignatureTimestamp can read the time from it.
 * Bad signatures end in an Exception, while the key, base64 and timestamp readers return nothing
 * on bad input.
 */
#include "download/ReleaseSignature.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "base/Exception.h"

namespace twk {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init returns 0 the first time, 1 when it already ran and -1 on failure, hence the >= 0.
// The static runs it once, even with several threads, and a failure is remembered, so later calls
// throw as well.
void EnsureSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw Exception("The signature library could not be initialized.");
}

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// Splits at '\n' and drops empty lines at the end, so "a\r\n\n" gives just "a". Empty lines
// further up stay and count towards the line totals the parsers require. The views point into
// text, which must outlive them.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(TrimLineEnd(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

[[noreturn]] void Malformed(const std::string& why) { throw Exception("Malformed signature: " + why); }

}  // namespace

std::string EncodeBase64(const uint8_t* bytes, size_t size) {
  EnsureSodium();
  // The encoded length includes a terminating zero: 10 bytes need 17 characters, of which the
  // resize below keeps 16.
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::optional<std::string> DecodeBase64(std::string_view text, size_t maxBytes) {
  EnsureSodium();
  std::string bytes(maxBytes, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium_base642bin succeeds even when it stops at a foreign character, so
  // end must also be the end of text, or trailing junk would pass. More than maxBytes decoded
  // bytes make it fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::array<uint8_t, 64> Blake2b512(std::string_view data) {
  EnsureSodium();
  std::array<uint8_t, 64> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     nullptr, 0);
  return digest;
}

std::optional<SigningPublicKey> ParsePublicKey(std::string_view text) {
  std::vector<std::string_view> lines = Lines(text);
  if (lines.size() == 2 && lines[0].substr(0, kUntrustedPrefix.size()) == kUntrustedPrefix) lines.erase(lines.begin());
  if (lines.size() != 1) return std::nullopt;
  std::string_view line = lines[0];
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  const std::optional<std::string> bytes = DecodeBase64(line, 64);
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42. The size is tested first, so the
  // copies below stay within bytes.
  if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0) return std::nullopt;
  SigningPublicKey key;
  std::memcpy(key.keyId.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

ReleaseSignature ParseSignature(std::string_view text) {
  const std::vector<std::string_view> lines = Lines(text);
  if (lines.size() != 4) Malformed("a signature file has four lines");
  if (lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix) Malformed("the first line is not a comment");
  if (lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) Malformed("the third line is not the trusted comment");
  ReleaseSignature signature;
  const std::optional<std::string> first = DecodeBase64(lines[1], 128);
  // 2 + 8 + 64 bytes: algorithm, key id, signature.
  if (!first || first->size() != 74) Malformed("the signature line is not valid");
  if (first->compare(0, 2, "ED") == 0) {
    signature.prehashed = true;
  } else if (first->compare(0, 2, "Ed") == 0) {
    signature.prehashed = false;
  } else {
    Malformed("unknown signature algorithm");
  }
  std::memcpy(signature.keyId.data(), first->data() + 2, 8);
  std::memcpy(signature.signature.data(), first->data() + 10, 64);
  signature.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
  const std::optional<std::string> global = DecodeBase64(lines[3], 128);
  if (!global || global->size() != 64) Malformed("the global signature line is not valid");
  std::memcpy(signature.globalSignature.data(), global->data(), 64);
  return signature;
}

// Only lays out signatures already made; it signs nothing. A line break in trustedComment would
// add a line, and ParseSignature would refuse the result.
std::string FormatSignature(const ReleaseSignature& signature, const std::string& untrustedComment) {
  std::vector<uint8_t> first;
  first.push_back('E');
  first.push_back(signature.prehashed ? 'D' : 'd');
  first.insert(first.end(), signature.keyId.begin(), signature.keyId.end());
  first.insert(first.end(), signature.signature.begin(), signature.signature.end());
  return std::string(kUntrustedPrefix) + untrustedComment + "\n" + EncodeBase64(first.data(), first.size()) + "\n" +
         std::string(kTrustedPrefix) + signature.trustedComment + "\n" +
         EncodeBase64(signature.globalSignature.data(), signature.globalSignature.size()) + "\n";
}

std::string VerifyReleaseSignature(const SigningPublicKey& key, std::string_view data, std::string_view signatureText,
                                   const std::string& what) {
  // Called outside the try, so that a library that fails to start is not reported as an invalid
  // signature.
  EnsureSodium();
  ReleaseSignature signature;
  try {
    signature = ParseSignature(signatureText);
  } catch (const Exception& error) {
    throw Exception("The signature of " + what + " is not valid. " + error.Message());
  }
  // The key id is not covered by either signature; comparing it only gives a clearer message than
  // a failed verification would.
  if (signature.keyId != key.keyId) throw Exception("The signature of " + what + " was made with another key.");
  bool good = false;
  if (signature.prehashed) {
    const std::array<uint8_t, 64> digest = Blake2b512(data);
    good = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) == 0;
  } else {
    good = crypto_sign_verify_detached(signature.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                       data.size(), key.key.data()) == 0;
  }
  if (!good) throw Exception("The signature of " + what + " does not match its contents.");
  // The second signature covers the 64 raw signature bytes followed by the comment, which ties the
  // comment to this signature: one taken from another release's file does not verify here.
  std::string signedComment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signedComment += signature.trustedComment;
  if (crypto_sign_verify_detached(signature.globalSignature.data(), reinterpret_cast<const unsigned char*>(signedComment.data()),
                                  signedComment.size(), key.key.data()) != 0) {
    throw Exception("The trusted comment of the signature of " + what + " does not match.");
  }
  return signature.trustedComment;
}

// "timestamp:1700000000\tfile:a" gives 1700000000. The digits must run to a tab or the end, so
// "timestamp:12x" gives nothing.
std::optional<int64_t> SignatureTimestamp(std::string_view trustedComment) {
  constexpr std::string_view kKey = "timestamp:";
  if (trustedComment.substr(0, kKey.size()) != kKey) return std::nullopt;
  int64_t seconds = 0;
  size_t i = kKey.size();
  if (i == trustedComment.size()) return std::nullopt;
  for (; i < trustedComment.size() && trustedComment[i] >= '0' && trustedComment[i] <= '9'; ++i) {
    // Checked before multiplying: at or below this limit, ten times seconds plus a digit of up to
    // 9 still fits in int64_t.
    if (seconds > (INT64_MAX - 9) / 10) return std::nullopt;
    seconds = seconds * 10 + (trustedComment[i] - '0');
  }
  if (i < trustedComment.size() && trustedComment[i] != '\t') return std::nullopt;
  // Catches a tab directly after the colon, which the check above lets through with no digit read.
  if (i == kKey.size()) return std::nullopt;
  return seconds;
}

}  // namespace twk
