/*
 * Checks signature verification against files signed by the minisign program, so the parser and
 * the verifier are held to the real format. The fixture makes a key pair in a temporary folder and
 * signs text on request. The tests pass that signature, intact or with one thing changed, to
 * VerifyReleaseSignature and compare the trusted comment it returns or the exact error text.
 * Public key and timestamp parsing is tested apart from this, on fixed strings.
 */
#include "download/ReleaseSignature.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/Exception.h"
#include "fakes/ErrorOf.h"
#include "fakes/MinisignPeer.h"
#include "fakes/TempDir.h"

namespace twk {
namespace {

using test::MakeMinisignKeys;
using test::MinisignKeys;
using test::MinisignSign;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

class ReleaseSignatureTest : public ::testing::Test {
 protected:
  ReleaseSignatureTest() : keys_(MakeMinisignKeys(dir_.Path())), key_(*ParsePublicKey(keys_.publicKeyLine)) {}

  // data signed by the minisign program; the signature file's text.
  std::string SignedByPeer(const std::string& data, bool legacy = false) {
    // Each call overwrites version.txt and its signature, so a test keeps the returned text. The
    // file's name matters too: minisign puts it in the trusted comment as "file:version.txt".
    WriteFileBytes(dir_.File("version.txt"), data);
    MinisignSign(keys_, dir_.File("version.txt"), legacy);
    return ReadFileBytes(dir_.File("version.txt.minisig"));
  }

  // The order of these members matters: keys_ is made inside dir_, and key_ is parsed from
  // keys_.publicKeyLine. Reordering them would read a member before it is constructed.
  TempDir dir_;
  MinisignKeys keys_;
  SigningPublicKey key_;
};

TEST_F(ReleaseSignatureTest, SignaturesOfThePeerVerifyInBothFormats) {
  for (bool legacy : {false, true}) {
    const std::string signature = SignedByPeer("600100\n", legacy);
    const std::string comment = VerifyReleaseSignature(key_, "600100\n", signature, "version.txt");
    EXPECT_EQ(comment.rfind("timestamp:", 0), 0u) << comment;
    EXPECT_NE(comment.find("\tfile:version.txt"), std::string::npos) << comment;
    EXPECT_TRUE(SignatureTimestamp(comment)) << comment;
    // minisign signs a hash of the data by default and the data itself in legacy mode, so the flag
    // is the opposite of legacy.
    EXPECT_EQ(ParseSignature(signature).prehashed, !legacy);
  }
}

TEST_F(ReleaseSignatureTest, EveryChangeIsRefused) {
  const std::string signature = SignedByPeer("600100\n");
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    size_t start = 0;
    // Only text that ends in a newline becomes an element, so the size check below also shows that
    // the fourth line is terminated.
    for (size_t end; (end = signature.find('\n', start)) != std::string::npos; start = end + 1) out.push_back(signature.substr(start, end - start));
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u);
  auto join = [](std::vector<std::string> l) { return l[0] + "\n" + l[1] + "\n" + l[2] + "\n" + l[3] + "\n"; };
  // Swaps one character for another of the base64 alphabet, so the line still decodes to its old
  // length and the damage reaches the cryptographic check, not the parser.
  auto flipped = [](std::string base64, size_t at) {
    base64[at] = base64[at] == 'A' ? 'B' : 'A';
    return base64;
  };
  TempDir otherDir;
  const MinisignKeys otherKeys = MakeMinisignKeys(otherDir.Path());
  struct Case {
    std::string name;
    std::string data;
    std::string signature;
    std::string message;
    SigningPublicKey key;
  };
  const SigningPublicKey other = *ParsePublicKey(otherKeys.publicKeyLine);
  // An empty message marks a change that must still verify: neither signature covers the untrusted
  // comment. Position 40 of the signature line starts at decoded byte 30, past the 2 algorithm
  // bytes and the 8 of the key id, so the error is a mismatch and not "made with another key".
  const std::vector<Case> cases = {
      {"other contents", "590000\n", signature, "The signature of version.txt does not match its contents.", key_},
      {"signature byte", "600100\n", join({lines[0], flipped(lines[1], 40), lines[2], lines[3]}),
       "The signature of version.txt does not match its contents.", key_},
      {"trusted comment", "600100\n", join({lines[0], lines[1], lines[2] + "x", lines[3]}),
       "The trusted comment of the signature of version.txt does not match.", key_},
      {"global signature", "600100\n", join({lines[0], lines[1], lines[2], flipped(lines[3], 20)}),
       "The trusted comment of the signature of version.txt does not match.", key_},
      {"other key", "600100\n", signature, "The signature of version.txt was made with another key.", other},
      {"untrusted comment changed", "600100\n", join({"untrusted comment: anything", lines[1], lines[2], lines[3]}), "", key_},
      {"three lines", "600100\n", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n",
       "The signature of version.txt is not valid. Malformed signature: a signature file has four lines", key_},
      {"not base64", "600100\n", join({lines[0], "!!!" + lines[1], lines[2], lines[3]}),
       "The signature of version.txt is not valid. Malformed signature: the signature line is not valid", key_},
      {"empty", "600100\n", "", "The signature of version.txt is not valid. Malformed signature: a signature file has four lines", key_},
  };
  for (const Case& c : cases) {
    auto verify = [&] { VerifyReleaseSignature(c.key, c.data, c.signature, "version.txt"); };
    if (c.message.empty()) {
      EXPECT_NO_THROW(verify()) << c.name;
    } else {
      EXPECT_EQ(test::ErrorOf(verify), c.message) << c.name;
    }
  }
}

TEST(ReleaseSignatureParsingTest, PublicKeysAndTimestamps) {
  const std::string line = "RWS3ZmSibpR8AbklDAw1hVWWik/QKbdt/2IoR1V3AjMNhpQkf3ykzGQK";
  ASSERT_TRUE(ParsePublicKey(line));
  EXPECT_EQ(ParsePublicKey(line)->keyId[0], 0xb7);
  EXPECT_TRUE(ParsePublicKey("untrusted comment: minisign public key 17C946EA26466B7\n" + line + "\n"));
  // Nothing, a line short of its first character, other leading characters, two keys at once and
  // plain text: each must give no key, not a partly filled one.
  for (const std::string& bad : {std::string(""), line.substr(1), "RU" + line.substr(2), line + "\n" + line, std::string("not a key")}) {
    EXPECT_FALSE(ParsePublicKey(bad)) << bad;
  }
  struct Case {
    const char* comment;
    std::optional<int64_t> seconds;
  };
  // The digits must run up to a tab or the end of the comment. No digits, a trailing letter,
  // another field in front or a number beyond int64_t gives no value.
  const Case cases[] = {
      {"timestamp:1797855734\tfile:f.txt\thashed", 1797855734},
      {"timestamp:17", 17},
      {"timestamp:", std::nullopt},
      {"timestamp:12x", std::nullopt},
      {"file:f.txt", std::nullopt},
      {"timestamp:99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SignatureTimestamp(c.comment), c.seconds) << c.comment;
}

}  // namespace
}  // namespace twk
