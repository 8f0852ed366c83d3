/*
 * Checks read-only mappings of real files: size and contents match what was written, and a file
 * that cannot be mapped yields null.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fakes/TempDir.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace twk {
namespace {

TEST(FileMappingTest, MapsTheWholeFileAndOutlivesItsFile) {
  test::TempDir dir;
  std::string bytes(300000, '\0');
  // Adding i / 4096 shifts the pattern by one every 4096 bytes, so a misplaced block shows: byte 0
  // is 0, byte 4096 is 1.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  test::WriteFileBytes(dir.File("data"), bytes);
  // Declared outside the block so that it outlives the File, which is destroyed before the bytes
  // are compared.
  std::unique_ptr<FileMapping> mapping;
  {
    std::unique_ptr<File> file = test::DiskFiles().OpenFile(dir.File("data"), FileOpenMode{});
    ASSERT_TRUE(file);
    mapping = file->MapReadOnly();
  }
  ASSERT_TRUE(mapping);
  ASSERT_EQ(mapping->Size(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(std::memcmp(mapping->Bytes(), bytes.data(), bytes.size()), 0);
}

TEST(FileMappingTest, FilesThatCannotBeMappedAreRefused) {
  test::TempDir dir;
  test::WriteFileBytes(dir.File("empty"), "");
  test::WriteFileBytes(dir.File("data"), "abc");
  std::unique_ptr<File> empty = test::DiskFiles().OpenFile(dir.File("empty"), FileOpenMode{});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->MapReadOnly());
  // This file holds three bytes, so the refusal comes from the access mode, not from emptiness.
  FileOpenMode writeOnly{FileAccess::Write, FileSharing::None, FileCreation::OpenExisting};
  std::unique_ptr<File> written = test::DiskFiles().OpenFile(dir.File("data"), writeOnly);
  ASSERT_TRUE(written);
  EXPECT_FALSE(written->MapReadOnly());
}

}  // namespace
}  // namespace twk
