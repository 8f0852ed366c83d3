// Outputs of several MiB, so that the decoder writes behind itself on its writer thread: the
// result, a failed write, a failure while blocks are still queued, and a window that reads the
// target back while the writer is behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <random>
#include <thread>
#include <string>

#include "base/Exception.h"
#include "base/Sha256.h"
#include "fakes/ChildProcess.h"
#include "fakes/TempDir.h"
#include "io/MemoryStream.h"
#include "patch/vcdiff/DeltaBuilder.h"
#include "patch/vcdiff/VcdiffDecoder.h"

namespace twk {
namespace {

constexpr int64_t kWindow = 65536;

struct Versions {
  std::string oldFile;
  std::string newFile;
  std::string delta;  // xdelta3's, with 64 KiB windows and checksums
};

// About 3 MiB of line-structured text and a copy with scattered edits.
const Versions& TestVersions() {
  static const Versions versions = [] {
    std::mt19937 random(4113);
    Versions v;
    while (v.oldFile.size() < (3u << 20)) {
      v.oldFile += "line " + std::to_string(random() % 5000) + " = value(" + std::to_string(random() % 97) + ");\n";
    }
    v.newFile = v.oldFile;
    for (int edit = 0; edit < 300; ++edit) {
      size_t at = random() % v.newFile.size();
      if (edit % 2 == 0) {
        v.newFile.insert(at, "inserted " + std::to_string(random()) + "\n");
      } else {
        v.newFile.erase(at, std::min<size_t>(1 + random() % 400, v.newFile.size() - at));
      }
    }
    test::TempDir dir;
    test::WriteFileBytes(dir.File("old"), v.oldFile);
    test::WriteFileBytes(dir.File("new"), v.newFile);
    const test::RunResult made =
        test::RunPeer("xdelta3", {"-e", "-f", "-S", "none", "-A=", "-W", std::to_string(kWindow), "-s",
                                                         dir.File("old"), dir.File("new"), dir.File("delta")});
    EXPECT_EQ(made.exitCode, 0) << made.error;
    v.delta = test::ReadFileBytes(dir.File("delta"));
    return v;
  }();
  return versions;
}

struct CallbackStop {};

// Decodes into a memory target of capacity bytes; the callback may throw CallbackStop.
struct Outcome {
  std::string output;
  std::string error;
  int windows = 0;
  bool stoppedByCallback = false;
};

Outcome Decode(const std::string& delta, const std::string& source, size_t capacity, int stopAfterWindows = -1) {
  Outcome result;
  std::string out(capacity, '\0');
  MemoryStream deltaStream(const_cast<char*>(delta.data()), static_cast<int32_t>(delta.size()));
  MemoryStream sourceStream(const_cast<char*>(source.data()), static_cast<int32_t>(source.size()));
  MemoryStream target(out.data(), static_cast<int32_t>(out.size()));
  VcdiffDecoder decoder;
  decoder.SetWindowDone([&](int64_t, int64_t) {
    if (++result.windows == stopAfterWindows) throw CallbackStop{};
  });
  try {
    decoder.Decode(&target, &deltaStream, &sourceStream);
  } catch (const Exception& e) {
    result.error = e.Message();
  } catch (const CallbackStop&) {
    result.stoppedByCallback = true;
  }
  out.resize(static_cast<size_t>(target.GetPosition()));
  result.output = std::move(out);
  return result;
}

TEST(VcdiffDecoderThreadTest, MultiWindowPeerDeltaDecodesByteForByte) {
  const Versions& v = TestVersions();
  ASSERT_FALSE(v.delta.empty());
  test::TempDir dir;
  test::WriteFileBytes(dir.File("old"), v.oldFile);
  test::WriteFileBytes(dir.File("delta"), v.delta);
  // Twice with one decoder's file path and once in memory: the writer is started again each time.
  for (int turn = 0; turn < 2; ++turn) {
    DecodeVcdiffFile(test::DiskFiles(), dir.File("old"), dir.File("delta"), dir.File("decoded"));
    EXPECT_TRUE(test::ReadFileBytes(dir.File("decoded")) == v.newFile) << "turn " << turn;
  }
  Outcome r = Decode(v.delta, v.oldFile, v.newFile.size());
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(r.output == v.newFile);
  EXPECT_EQ(r.windows, static_cast<int>((v.newFile.size() + kWindow - 1) / kWindow));
}

TEST(VcdiffDecoderThreadTest, FailuresStopTheWriterAndKeepWhatWasDecoded) {
  const Versions& v = TestVersions();
  std::string damaged = v.delta;
  damaged[damaged.size() - 10] = static_cast<char>(damaged[damaged.size() - 10] ^ 0x10);

  struct Case {
    const char* name;
    std::string delta;
    size_t capacity;
    int stopAfterWindows;
    std::string error;
  };
  std::string full = "Failed to write data to stream.";
  // What a memory stream says when it is full, on whichever thread it is written.
  const Case cases[] = {
      {"target full on the writer thread", v.delta, size_t{2} << 20, -1, full},
      {"target full just past the first MiB", v.delta, (size_t{1} << 20) + 100, -1, full},
      // Only the end of the decode can report this one: nothing is written after it.
      {"target full in the last byte", v.delta, v.newFile.size() - 1, -1, full},
      {"callback throws with blocks queued", v.delta, v.newFile.size(), 30, ""},
      {"damaged last window", damaged, v.newFile.size(), -1, "*"},
  };
  for (const Case& c : cases) {
    Outcome r = Decode(c.delta, v.oldFile, c.capacity, c.stopAfterWindows);
    if (c.stopAfterWindows > 0) {
      EXPECT_TRUE(r.stoppedByCallback) << c.name << ": " << r.error;
      // Every window decoded before the callback threw reached the target.
      EXPECT_EQ(r.output.size(), static_cast<size_t>(c.stopAfterWindows * kWindow)) << c.name;
    } else if (c.error == "*") {
      EXPECT_NE(r.error, "") << c.name;
      // The damaged window's own bytes may be wrong; every window before it is whole.
      size_t lastStart = (v.newFile.size() - 1) / kWindow * kWindow;
      ASSERT_GE(r.output.size(), lastStart) << c.name;
      r.output.resize(lastStart);
    } else {
      EXPECT_EQ(r.error, c.error) << c.name;
    }
    EXPECT_EQ(v.newFile.compare(0, r.output.size(), r.output), 0) << c.name;
  }
}

// The writer writes each window from the decoder's own buffer; a target far slower than the
// decoder keeps it many windows behind, and the decoder must not decode into a buffer whose bytes
// are still on their way.
TEST(VcdiffDecoderThreadTest, ASlowTargetGetsEveryWindowAsItWasDecoded) {
  class SlowTarget final : public MemoryStream {
   public:
    using MemoryStream::MemoryStream;
    int32_t Write(const void* source, int32_t count) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return MemoryStream::Write(source, count);
    }
  };
  const Versions& v = TestVersions();
  std::string out(v.newFile.size(), '\0');
  MemoryStream delta(const_cast<char*>(v.delta.data()), static_cast<int32_t>(v.delta.size()));
  MemoryStream source(const_cast<char*>(v.oldFile.data()), static_cast<int32_t>(v.oldFile.size()));
  SlowTarget target(out.data(), static_cast<int32_t>(out.size()));
  VcdiffDecoder decoder;
  decoder.Decode(&target, &delta, &source);
  EXPECT_EQ(target.GetPosition(), static_cast<int64_t>(v.newFile.size()));
  EXPECT_TRUE(out == v.newFile);
}

// Where the output is written: an output that fits the first MiB stays on the decoding thread;
// one whose first window fills that MiB with more windows after it goes to the writer thread from
// its first byte, so that the first window is written while the second is decoded.
TEST(VcdiffDecoderThreadTest, ALongOutputIsWrittenBehindFromItsFirstWindow) {
  class ThreadRecordingTarget final : public MemoryStream {
   public:
    using MemoryStream::MemoryStream;
    int32_t Write(const void* source, int32_t count) override {
      if (GetPosition() == 0) firstWriter = std::this_thread::get_id();
      return MemoryStream::Write(source, count);
    }
    std::thread::id firstWriter;
  };
  const Versions& v = TestVersions();
  struct Case {
    const char* name;
    std::string newFile;
    bool behind;
  };
  const Case cases[] = {
      {"900 KB in one window", v.newFile.substr(0, 900000), false},
      {"3 MiB in windows of 1 MiB", v.newFile, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::WriteFileBytes(dir.File("old"), v.oldFile);
    test::WriteFileBytes(dir.File("new"), c.newFile);
    const test::RunResult made = test::RunPeer(
        "xdelta3", {"-e", "-f", "-S", "none", "-A=", "-W", "1048576", "-s", dir.File("old"), dir.File("new"), dir.File("delta")});
    ASSERT_EQ(made.exitCode, 0) << made.error;
    const std::string delta = test::ReadFileBytes(dir.File("delta"));
    std::string out(c.newFile.size(), '\0');
    MemoryStream deltaStream(const_cast<char*>(delta.data()), static_cast<int32_t>(delta.size()));
    MemoryStream source(const_cast<char*>(v.oldFile.data()), static_cast<int32_t>(v.oldFile.size()));
    ThreadRecordingTarget target(out.data(), static_cast<int32_t>(out.size()));
    VcdiffDecoder decoder;
    // The digest of what is written comes out the same, whichever thread writes.
    Sha256 digest;
    decoder.Decode(&target, &deltaStream, &source, &digest);
    EXPECT_TRUE(out == c.newFile);
    EXPECT_EQ(target.firstWriter != std::this_thread::get_id(), c.behind);
    EXPECT_EQ(digest.Finish(), Sha256Of(c.newFile));
  }
}

// A window that copies from the target reads bytes that may still sit in the writer's queue.
TEST(VcdiffDecoderThreadTest, TargetWindowSeesEverythingWrittenBefore) {
  const Versions& v = TestVersions();
  const uint64_t from = v.newFile.size() - 300000;
  const uint64_t length = 200000;
  test::WindowFields copy;
  copy.indicator = 0x02;
  copy.segmentLength = length;
  copy.segmentPosition = from;
  copy.targetLength = length;
  copy.instructions = std::string(1, 19) + test::Varint(length);  // COPY, size follows, mode SELF
  copy.addresses = test::Varint(0);
  Outcome r = Decode(v.delta + copy.Encode(), v.oldFile, v.newFile.size() + length);
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(r.output == v.newFile + v.newFile.substr(from, length));
}

}  // namespace
}  // namespace twk
