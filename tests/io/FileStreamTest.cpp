/*
 * Runs the file stream against real files in a temporary folder, through writing, reading, seeking
 * and failing. Reaching the end of a file is an ordinary result (0 or -1), whereas a failed
 * operation throws a message made of the operation and the shown path. The stream remembers the
 * last path it was given, even for an open that failed, and the failure tests rely on this by
 * reusing one stream. Streams opened for writing must be closed before the file is opened for
 * writing again or checked.
 */
#include "io/FileStream.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/Exception.h"
#include "fakes/TempDir.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Returns the message so that one comparison covers both the throw and its text. When nothing is
// thrown, the returned words match no expected message and the comparison fails readably.
std::string FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Kind(), ErrorKind::General);
    return e.Message();
  }
  return "no exception";
}

TEST(FileStreamTest, CreateEmptiesAndOpenWriteKeepsTheRest) {
  TempDir dir;
  const std::string path = dir.File("a.bin");
  WriteFileBytes(path, "0123456789");
  {
    // The inner scope ends the stream's life, and with it its hold on the file, before the bytes
    // are read back.
    FileStream stream(test::DiskFiles());
    stream.OpenWrite(path);
    EXPECT_EQ(stream.GetPosition(), 0);
    EXPECT_EQ(stream.Write("ab", 2), 2);
    EXPECT_EQ(stream.GetPosition(), 2);
  }
  // Writing started at position 0 and covered two of the ten bytes; the other eight stay.
  EXPECT_EQ(ReadFileBytes(path), "ab23456789");
  {
    FileStream stream(test::DiskFiles());
    stream.Create(path);
    EXPECT_EQ(stream.GetLength(), 0);
    EXPECT_EQ(stream.Write("xyz", 3), 3);
    stream.WriteByte('!');   // no effect on a file
    stream.SetBuffer(nullptr, 0);
    EXPECT_EQ(stream.GetName(), path);
  }
  EXPECT_EQ(ReadFileBytes(path), "xyz");
  FileStream missing(test::DiskFiles());
  missing.OpenWrite(dir.File("new.bin"));  // created when missing
  EXPECT_EQ(missing.GetLength(), 0);
}

TEST(FileStreamTest, ReadsSeeksAndEndsWithoutThrowing) {
  TempDir dir;
  const std::string path = dir.File("r.bin");
  // The explicit length is needed because the first byte is a zero, which would end a plain
  // literal. 0xFF is there to show that ReadByte returns 255 for it and keeps -1 for the end.
  WriteFileBytes(path, std::string("\x00\x01\xFF\x7F", 4));
  FileStream stream(test::DiskFiles());
  stream.OpenRead(path);
  EXPECT_EQ(stream.GetLength(), 4);
  EXPECT_EQ(stream.ReadByte(), 0);
  EXPECT_EQ(stream.ReadByte(), 1);
  EXPECT_EQ(stream.ReadByte(), 0xFF);
  EXPECT_EQ(stream.GetPosition(), 3);
  char out[8];
  // Three of the four bytes are gone, so a request for eight returns 1, and the next returns 0
  // without an exception.
  EXPECT_EQ(stream.Read(out, 8), 1);
  EXPECT_EQ(stream.Read(out, 8), 0);
  EXPECT_EQ(stream.ReadByte(), -1);
  // The three origins in turn: 1 from the start, 1 + 1 = 2 from the current position, and 4 - 1 =
  // 3 from the end, where 0x7F is read.
  EXPECT_EQ(stream.Seek(1, SeekOrigin::Begin), 1);
  EXPECT_EQ(stream.Seek(1, SeekOrigin::Current), 2);
  EXPECT_EQ(stream.Seek(-1, SeekOrigin::End), 3);
  EXPECT_EQ(stream.GetPosition(), 3);
  EXPECT_EQ(stream.ReadByte(), 0x7F);
  // A second reader may open the file while this one has it.
  FileStream other(test::DiskFiles());
  other.OpenRead(path);
  EXPECT_EQ(other.ReadByte(), 0);
}

TEST(FileStreamTest, FailuresNameTheOperation) {
  TempDir dir;
  // The folder "none" does not exist, so even the modes that create a missing file fail.
  const std::string missing = dir.File("none/x.bin");
  FileStream stream(test::DiskFiles());
  EXPECT_EQ(FailureOf([&] { stream.OpenRead(missing); }), "Failed to open file: " + ShownPath(missing));
  EXPECT_EQ(stream.GetName(), missing);  // kept although the open failed
  EXPECT_EQ(FailureOf([&] { stream.OpenWrite(missing); }), "Failed to open file: " + ShownPath(missing));
  EXPECT_EQ(FailureOf([&] { stream.Create(missing); }), "Failed to create file: " + ShownPath(missing));

  // A closed stream fails every operation that needs the file.
  char byte;
  EXPECT_EQ(FailureOf([&] { stream.Seek(0, SeekOrigin::Begin); }), "Failed to seek file. " + ShownPath(missing));
  EXPECT_EQ(FailureOf([&] { stream.GetLength(); }), "Failed to get of length file. " + ShownPath(missing));
  EXPECT_EQ(FailureOf([&] { stream.ReadByte(); }), "Failed to read byte from file. " + ShownPath(missing));
  EXPECT_EQ(FailureOf([&] { stream.Read(&byte, 1); }), "Failed to read data from file. " + ShownPath(missing));
  EXPECT_EQ(FailureOf([&] { stream.Write(&byte, 1); }), "Failed to write data to file. " + ShownPath(missing));

  // Writing is refused on a stream opened for reading, and so is a seek before the start.
  WriteFileBytes(dir.File("r.bin"), "abc");
  // The same stream now opens a file that exists, and later messages name this path instead of the
  // missing one.
  stream.OpenRead(dir.File("r.bin"));
  EXPECT_EQ(FailureOf([&] { stream.Write("x", 1); }), "Failed to write data to file. " + ShownPath(dir.File("r.bin")));
  EXPECT_EQ(FailureOf([&] { stream.Seek(-1, SeekOrigin::Begin); }), "Failed to seek file. " + ShownPath(dir.File("r.bin")));

  // Writers do not share: a second writer, or a reader, cannot open a file being written.
  FileStream writer(test::DiskFiles());
  // This writer stays open during both attempts below; once it is closed, the stream that was
  // refused twice opens the same file.
  writer.OpenWrite(dir.File("w.bin"));
  FileStream second(test::DiskFiles());
  EXPECT_EQ(FailureOf([&] { second.OpenWrite(dir.File("w.bin")); }), "Failed to open file: " + ShownPath(dir.File("w.bin")));
  EXPECT_EQ(FailureOf([&] { second.Create(dir.File("w.bin")); }), "Failed to create file: " + ShownPath(dir.File("w.bin")));
  writer.Close();
  writer.Close();  // closing twice is harmless
  second.OpenWrite(dir.File("w.bin"));
}

}  // namespace
}  // namespace twk
