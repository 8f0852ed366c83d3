#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "io/Document.h"

namespace twk {

// Signatures in minisign's format (Ed25519): a release file F is published with F.minisig beside
// it, made by the publisher's secret key; the updater holds the public key and accepts F only when
// the signature verifies.
//
//   public key:  "untrusted comment: ..." line, then base64("Ed" | key id (8) | key (32))
//   signature:   "untrusted comment: ..." line,
//                base64("ED" | key id (8) | Ed25519 over BLAKE2b-512 of F (64)) ("Ed": over F itself),
//                "trusted comment: TEXT" line,
//                base64(Ed25519 over the 64 signature bytes followed by TEXT)
//
// The trusted comment is signed too; the one this system writes is
// "timestamp:SECONDS\tfile:NAME\thashed", as the minisign program writes it.

inline constexpr const char* kSignatureSuffix = ".minisig";
// The largest signature file read; minisign's own stay far below it.
inline constexpr int64_t kMaxSignatureFileSize = LimitOf(DocumentKind::Signature).maxBytes;
// The largest file checked against a signature (latest-version files and descriptions).
inline constexpr int64_t kMaxSignedFileSize = LimitOf(DocumentKind::Description).maxBytes;

struct SigningPublicKey {
  std::array<uint8_t, 8> keyId{};
  std::array<uint8_t, 32> key{};
};

// A parsed signature file.
struct ReleaseSignature {
  bool prehashed = true;  // "ED": the signature is over the BLAKE2b-512 of the file
  std::array<uint8_t, 8> keyId{};
  std::array<uint8_t, 64> signature{};
  std::string trustedComment;
  std::array<uint8_t, 64> globalSignature{};
};

// Reads a public key from its base64 line, or from a whole public-key file (the comment line is
// skipped). Nothing when it is not a well-formed Ed25519 key.
std::optional<SigningPublicKey> ParsePublicKey(std::string_view text);

// The lines of a signature file. Throws Exception "Malformed signature: ..." when it is not one.
ReleaseSignature ParseSignature(std::string_view text);

// Writes the signature file's text; untrustedComment must hold no line break.
std::string FormatSignature(const ReleaseSignature& signature, const std::string& untrustedComment);

// Checks that signatureText (the contents of a signature file) signs data with key, trusted
// comment included, and returns the trusted comment. Throws Exception, naming what (for
// "version.txt"), when the signature is malformed, made with another key, or does not match.
std::string VerifyReleaseSignature(const SigningPublicKey& key, std::string_view data, std::string_view signatureText,
                                   const std::string& what);

// The seconds of "timestamp:SECONDS" in a trusted comment, when it has them.
std::optional<int64_t> SignatureTimestamp(std::string_view trustedComment);

// The base64 (standard alphabet, padded) of bytes, and its reverse (nothing when it is not valid
// base64 of at most maxBytes bytes).
std::string EncodeBase64(const uint8_t* bytes, size_t size);
std::optional<std::string> DecodeBase64(std::string_view text, size_t maxBytes);

// BLAKE2b-512 of data, the digest that "ED" signatures sign.
std::array<uint8_t, 64> Blake2b512(std::string_view data);

}  // namespace twk
