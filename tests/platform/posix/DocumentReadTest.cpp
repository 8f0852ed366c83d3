#include "io/Document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "fakes/TempDir.h"

namespace twk {
namespace {

using test::TempDir;
using test::WriteFileBytes;
using Status = DocumentRead::Status;

// What a document of each kind may be is refused before it is parsed, and the refusal names the
// file: a link (even to a good file), a FIFO (without waiting for a writer), a device, a folder,
// too many bytes, too many nodes for the parser, another user's file.
// (POSIX: links, FIFOs, devices and owners are what this system has.)
TEST(DocumentReadTest, OnlyARegularFileWithinItsKindsCapsIsRead) {
  TempDir dir;
  const std::string good = dir.File("good.xml");
  WriteFileBytes(good, "<R><a/></R>");
  std::filesystem::create_symlink(good, dir.File("link.xml"));
  std::filesystem::create_symlink("/dev/zero", dir.File("zero.xml"));
  ASSERT_EQ(::mkfifo(dir.File("fifo.xml").c_str(), 0600), 0);
  const int64_t journalCap = LimitOf(DocumentKind::Journal).maxBytes;
  WriteFileBytes(dir.File("big.xml"), std::string(static_cast<size_t>(journalCap) + 1, ' '));
  WriteFileBytes(dir.File("at-cap.xml"), std::string(static_cast<size_t>(journalCap), ' '));
  std::string nodes;
  for (int64_t i = 0; i <= LimitOf(DocumentKind::Journal).maxNodes; ++i) nodes += "<a/>";
  WriteFileBytes(dir.File("nodes.xml"), nodes);
  std::string lines(static_cast<size_t>(LimitOf(DocumentKind::RegistryHive).maxNodes), '\n');
  WriteFileBytes(dir.File("lines.reg"), lines);

  struct Case {
    std::string path;
    DocumentKind kind;
    Status status;
    std::optional<uint64_t> owner = std::nullopt;
  };
  const Case cases[] = {
      {good, DocumentKind::Journal, Status::Read},
      {dir.File("at-cap.xml"), DocumentKind::Journal, Status::Read},
      {good, DocumentKind::Journal, Status::Read, ::geteuid()},
      {good, DocumentKind::Journal, Status::Unreadable, ::geteuid() + 1},
      {dir.File("missing.xml"), DocumentKind::Journal, Status::Missing},
      {dir.File("link.xml"), DocumentKind::Journal, Status::Unreadable},
      {dir.File("zero.xml"), DocumentKind::Journal, Status::Unreadable},
      {"/dev/zero", DocumentKind::Journal, Status::Unreadable},
      {dir.File("fifo.xml"), DocumentKind::Journal, Status::Unreadable},
      {dir.Path(), DocumentKind::Journal, Status::Unreadable},
      {dir.File("big.xml"), DocumentKind::Journal, Status::TooLarge},
      {dir.File("nodes.xml"), DocumentKind::Journal, Status::TooLarge},
      {dir.File("nodes.xml"), DocumentKind::Description, Status::Read},
      {dir.File("lines.reg"), DocumentKind::RegistryHive, Status::TooLarge},
  };
  for (const Case& c : cases) {
    std::string contents = "before";
    const auto start = std::chrono::steady_clock::now();
    const DocumentRead read = ReadDocument(test::DiskFiles(), c.path, c.kind, &contents, c.owner);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.path;
    EXPECT_EQ(read.status, c.status) << c.path;
    if (read.Ok()) {
      EXPECT_TRUE(read.refusal.empty());
      EXPECT_NE(contents, "before");
    } else {
      EXPECT_EQ(contents, "before") << c.path;
      EXPECT_NE(read.refusal.find(c.path), std::string::npos) << read.refusal;
    }
  }
  std::string contents;
  EXPECT_EQ(ReadDocument(test::DiskFiles(), dir.File("big.xml"), DocumentKind::Journal, &contents).refusal,
            dir.File("big.xml") + " holds more than 1048576 bytes, the most the patch journal may hold; it is not read.");
}

}  // namespace
}  // namespace twk
