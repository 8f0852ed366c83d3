#include "download/DownloadState.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "fakes/TempDir.h"

namespace twk {
namespace {

using test::TempDir;
using test::WriteFileBytes;

DownloadState SomeState() {
  DownloadState state;
  state.address = "https://cdn.example.com/patch_581582_600100/patch_1.dat";
  state.entityTag = "\"5f3a-2800000\"";
  state.lastModified = "Sat, 02 Jan 2027 03:50:00 GMT";
  state.totalSize = 41943040;
  state.bytes = 20971520;
  state.sha256 = Sha256Of("the first bytes");
  return state;
}

TEST(DownloadStateTest, WhatIsWrittenReadsBack) {
  TempDir dir;
  const std::string path = dir.File("patch_1.dat.state");
  for (const bool complete : {false, true}) {
    DownloadState state = SomeState();
    state.complete = complete;
    if (complete) state.entityTag.clear();
    ASSERT_TRUE(WriteDownloadState(test::DiskFiles(), path, state));
    const std::optional<DownloadState> read = ReadDownloadState(test::DiskFiles(), path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->address, state.address);
    EXPECT_EQ(read->entityTag, state.entityTag);
    EXPECT_EQ(read->lastModified, state.lastModified);
    EXPECT_EQ(read->totalSize, state.totalSize);
    EXPECT_EQ(read->bytes, state.bytes);
    EXPECT_EQ(read->sha256, state.sha256);
    EXPECT_EQ(read->complete, complete);
  }
  // Its temporary file is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

// The working folder may be writable by others: what a state file says goes into requests only
// when it is a value a header can carry whole.
TEST(DownloadStateTest, WhatIsNotAStateIsRefused) {
  TempDir dir;
  const std::string path = dir.File("patch_1.dat.state");
  const std::string digest = "sha256 " + Sha256Hex(Sha256Of("x")) + "\n";
  const std::string head = "twk-download-state 1\naddress http://a/b\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"another header", "twk-download-state 2\naddress http://a/b\nbytes 1\n" + digest},
      {"no line end at the end", head + "bytes 1\n" + digest.substr(0, digest.size() - 1)},
      {"a header's line break in the entity tag", head + "entity-tag \"a\r\nX-Evil: 1\"\nbytes 1\n" + digest},
      {"a weak entity tag", head + "entity-tag W/\"a\"\nbytes 1\n" + digest},
      {"a quote inside the entity tag", head + "entity-tag \"a\"b\"\nbytes 1\n" + digest},
      {"a control character in the date", head + "last-modified Sat,\x01 02 Jan\nbytes 1\n" + digest},
      {"a control character in the address", "twk-download-state 1\naddress http://a/\tb\nbytes 1\n" + digest},
      {"more bytes than the whole", head + "total 5\nbytes 6\n" + digest},
      {"negative bytes", head + "bytes -1\n" + digest},
      {"a number with more after it", head + "bytes 12x\n" + digest},
      {"no digest", head + "bytes 1\n"},
      {"a short digest", head + "bytes 1\nsha256 abcd\n"},
      {"an unknown key", head + "bytes 1\n" + digest + "owner root\n"},
      {"no address", "twk-download-state 1\nbytes 1\n" + digest},
      {"larger than a state can be", head + "bytes 1\n" + digest + std::string(9000, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    WriteFileBytes(path, c.text);
    EXPECT_FALSE(ReadDownloadState(test::DiskFiles(), path)) << c.name;
  }
  WriteFileBytes(path, head + "bytes 1\n" + digest);
  EXPECT_TRUE(ReadDownloadState(test::DiskFiles(), path));

  // Nor is such a value ever written.
  DownloadState bad = SomeState();
  bad.entityTag = "\"a\"\r\nX: \"b\"";
  EXPECT_FALSE(WriteDownloadState(test::DiskFiles(), path, bad));
  bad = SomeState();
  bad.lastModified = "Sat\n";
  EXPECT_FALSE(WriteDownloadState(test::DiskFiles(), path, bad));
  bad = SomeState();
  bad.address = "http://a/\nb";
  EXPECT_FALSE(WriteDownloadState(test::DiskFiles(), path, bad));
}

}  // namespace
}  // namespace twk
