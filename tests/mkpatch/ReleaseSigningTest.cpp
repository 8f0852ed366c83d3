/*
 * Signs files with a key made by the minisign peer and has both the peer and our own verifier
 * check the result, then gives LoadSecretKey files that it must refuse. The password and damage
 * cases start from a real key whose decoded bytes are changed and encoded again, so that the rest
 * of the file stays as the peer wrote it.
 */
#include "twk-mkpatch/ReleaseSigning.h"

#include <gtest/gtest.h>

#include "download/ReleaseSignature.h"
#include "fakes/ErrorOf.h"
#include "fakes/MinisignPeer.h"
#include "fakes/TempDir.h"
#include "platform/ShownPath.h"

namespace twk::mkpatch {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

TEST(ReleaseSigningTest, OurSignaturesVerifyWithThePeerAndWithUs) {
  TempDir dir;
  const test::MinisignKeys keys = test::MakeMinisignKeys(dir.Path());
  const SigningSecretKey secret = LoadSecretKey(test::DiskFiles(), keys.secretKeyFile);
  // An ordinary short file, an empty one and one of 300,000 bytes.
  for (const std::string& data : {std::string("600100\n"), std::string(), std::string(300000, '\x7f')}) {
    WriteFileBytes(dir.File("patchinfo.xml"), data);
    // The signature lands beside the file under the added ending .minisig, where the checks below
    // look for it. The time is passed in, so the trusted comment can be compared word for word.
    SignFile(test::DiskFiles(), secret, dir.File("patchinfo.xml"), 1797855734);
    std::string output;
    EXPECT_TRUE(test::MinisignVerifies(keys, dir.File("patchinfo.xml"), &output)) << output;
    EXPECT_NE(output.find("Trusted comment: timestamp:1797855734\tfile:patchinfo.xml\thashed"), std::string::npos) << output;
    const std::string comment = VerifyReleaseSignature(*ParsePublicKey(keys.publicKeyLine), data,
                                                       ReadFileBytes(dir.File("patchinfo.xml.minisig")), "patchinfo.xml");
    EXPECT_EQ(SignatureTimestamp(comment), 1797855734);
    // The peer refuses our signature once a byte changes.
    WriteFileBytes(dir.File("patchinfo.xml"), data + " ");
    EXPECT_FALSE(test::MinisignVerifies(keys, dir.File("patchinfo.xml")));
  }
}

TEST(ReleaseSigningTest, SecretKeysThatCannotSignAreRefused) {
  TempDir dir;
  const test::MinisignKeys keys = test::MakeMinisignKeys(dir.Path());
  const std::string text = ReadFileBytes(keys.secretKeyFile);
  // A key file is a comment line followed by a line of Base64; the newline after that second line
  // must stay out of the decoded text.
  const size_t lineStart = text.find('\n') + 1;
  const std::string comment = text.substr(0, lineStart);
  const std::string bytes = *DecodeBase64(text.substr(lineStart, text.find('\n', lineStart) - lineStart), 256);
  auto keyFile = [&](std::string changed) {
    return comment + EncodeBase64(reinterpret_cast<const uint8_t*>(changed.data()), changed.size()) + "\n";
  };
  std::string encrypted = bytes;
  // Bytes 2 and 3 name the key derivation, and "Sc" is what minisign writes for a key with a
  // password.
  encrypted.replace(2, 2, "Sc");
  std::string damaged = bytes;
  // The 64 bytes of the key pair start at 62 and their second half is the public key, so byte 102
  // lies within it. A single flipped bit leaves the length and the markers intact, and only
  // comparing the parts can reveal it.
  damaged[62 + 40] ^= 1;  // a byte of the public half
  struct Case {
    const char* name;
    std::string contents;
    std::string message;
  };
  const std::string path = dir.File("bad.key");
  const std::string shown = ShownPath(path);
  const Case cases[] = {
      {"public key", ReadFileBytes(keys.publicKeyFile), shown + " is not a minisign secret key."},
      {"empty", "", shown + " is not a minisign secret key."},
      {"password", keyFile(encrypted), shown + " is protected by a password; make a key without one with minisign -G -W."},
      {"damaged", keyFile(damaged), shown + " is damaged: its parts do not belong together."},
  };
  for (const Case& c : cases) {
    WriteFileBytes(path, c.contents);
    EXPECT_EQ(test::ErrorOf([&] { LoadSecretKey(test::DiskFiles(), path); }), c.message) << c.name;
  }
  // The system's reason follows (its words differ between systems).
  const std::string missing = test::ErrorOf([&] { LoadSecretKey(test::DiskFiles(), dir.File("missing.key")); });
  // Finding the text at position 0 means that the message starts with it.
  EXPECT_EQ(missing.rfind("Cannot read the secret key " + ShownPath(dir.File("missing.key")) + ": ", 0), 0u) << missing;
  // Longer than the prefix and a full stop, so some reason stands between them.
  EXPECT_GT(missing.size(), ("Cannot read the secret key " + ShownPath(dir.File("missing.key")) + ": .").size()) << missing;
  EXPECT_EQ(test::ErrorOf([&] { LoadSecretKey(test::DiskFiles(), dir.Path()); }),
            "Cannot read the secret key " + ShownPath(dir.Path()) + ": it is a folder.");
}

}  // namespace
}  // namespace twk::mkpatch
