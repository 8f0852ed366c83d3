/*
 * Checks the SHA-256 code in layers: one-call digests against published values, the incremental
 * hasher against the same values, the hex form both ways, and finally whole files. The file digest
 * also returns the size and reports progress, and gives no value for a path it cannot or will not
 * read. Later tests lean on earlier ones, since they use the one-call digest and the hex form as
 * given.
 */
#include "io/FileDigest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fakes/ChildProcess.h"
#include "fakes/TempDir.h"

namespace twk {
namespace {

TEST(Sha256Test, KnownDigests) {
  struct Case {
    std::string input;
    const char* hex;
  };
  // The 56-byte input matters for padding: with the marker byte and the 8-byte length it comes to
  // 65 bytes, one more than a 64-byte block, so a second block is needed.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sha256Hex(Sha256Of(c.input)), c.hex) << c.input.size();
    // The same bytes fed in uneven pieces give the same digest, and Finish starts afresh.
    Sha256 hash;
    // Leaves other data behind in the hasher; if Finish did not reset it, the digests below would
    // differ.
    hash.Update("junk", 4);
    (void)hash.Finish();
    // Pieces grow as 1, 4, 13, 40 and so on, with the last cut to what remains: 56 bytes go in as
    // 1, 4, 13 and 38. The position advances by the old step before the step grows. Empty input
    // makes no Update call.
    for (size_t at = 0, step = 1; at < c.input.size(); at += step, step = step * 3 + 1) {
      hash.Update(c.input.data() + at, std::min(step, c.input.size() - at));
    }
    EXPECT_EQ(Sha256Hex(hash.Finish()), c.hex) << c.input.size();
  }
}

TEST(Sha256Test, HexRoundTripAndRefusals) {
  const Sha256Digest digest = Sha256Of("abc");
  const std::string hex = Sha256Hex(digest);
  EXPECT_EQ(ParseSha256Hex(hex), digest);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ParseSha256Hex(upper), digest);
  // The first three have the wrong length (0, 63 and 65). The others have the right 64 characters,
  // so only a check of each character refuses the space, the "g" and the minus sign.
  for (const std::string& bad : {std::string(), hex.substr(1), hex + "0", " " + hex.substr(1),
                                 hex.substr(0, 63) + "g", hex.substr(0, 62) + "-1"}) {
    EXPECT_FALSE(ParseSha256Hex(bad).has_value()) << bad;
  }
}

// The digest of a file agrees with sha256sum's, across block boundaries and for an empty file;
// progress reports every byte.
TEST(Sha256Test, WholeFilesAgreeWithSha256sum) {
  test::TempDir dir;
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (size_t size : {size_t{0}, size_t{1}, size_t{(1 << 20) - 1}, size_t{(1 << 20) + 1}, size_t{3 << 20}}) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string path = dir.File("file" + std::to_string(size));
    test::WriteFileBytes(path, bytes);

    int64_t reported = 0;
    // The callback receives the bytes since its last call, not a running total, hence the sum.
    const std::optional<FileDigest> found = Sha256OfFile(test::DiskFiles(), path, [&](int64_t n) { reported += n; });
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->size, static_cast<int64_t>(size));
    EXPECT_EQ(reported, static_cast<int64_t>(size));

#ifdef _WIN32
    // No sha256sum is built for Windows: the one-block digest, checked above against known
    // digests, stands for it.
    EXPECT_EQ(found->digest, Sha256Of(bytes)) << size;
#else
    const test::RunResult peer = test::RunPeer("sha256sum", {path});
    ASSERT_EQ(peer.exitCode, 0) << peer.error;
    // The tool prints the digest first and the file name after it; 32 bytes make 64 hex digits.
    EXPECT_EQ(Sha256Hex(found->digest), peer.output.substr(0, 64)) << size;
#endif
  }
}

TEST(Sha256Test, UnreadableFilesGiveNothing) {
  test::TempDir dir;
  test::WriteFileBytes(dir.File("target"), "bytes");
  EXPECT_FALSE(Sha256OfFile(test::DiskFiles(), dir.File("missing")).has_value());
  EXPECT_FALSE(Sha256OfFile(test::DiskFiles(), dir.Path()).has_value());
#ifndef _WIN32  // Wine makes no symbolic links
  // The link leads to a readable file and is still refused. The last check reads that file
  // directly, which shows that the link was the reason.
  std::filesystem::create_symlink(dir.File("target"), dir.File("link"));
  EXPECT_FALSE(Sha256OfFile(test::DiskFiles(), dir.File("link")).has_value());
#endif
  EXPECT_TRUE(Sha256OfFile(test::DiskFiles(), dir.File("target")).has_value());
}

}  // namespace
}  // namespace twk
