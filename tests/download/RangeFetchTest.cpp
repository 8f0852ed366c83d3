#include "download/RangeFetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/Log.h"
#include "download/DownloadState.h"
#include "download/HttpDownloader.h"
#include "fakes/ScopedEnvironment.h"
#include "fakes/TempDir.h"
#include "fakes/WebServer.h"
#include "io/CancelToken.h"
#include "log/LogFile.h"

namespace twk {
namespace {

using test::FlakyProxy;
using test::ReadFileBytes;
using test::ScopedEnvironment;
using test::TempDir;
using test::WebServer;
using test::WriteFileBytes;

namespace fs = std::filesystem;

std::string Bytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// An entry of an archive fetched by Range, stopped by an outage and taken up by a later run.
TEST(RangeFetchTest, WhatARunLeftOfARangeIsResumedUnlessItCannotBeTrusted) {
  TempDir dir;
  ScopedEnvironment temp(test::kTemporaryFolderVariable, dir.Path());
  OpenLog(test::DiskFiles(), test::SystemClock(), "range-fetch-test.log");
  const std::string served = dir.File("www/build/patch_1.dat");
  WebServer server(dir.File("www"), 1000 * 1000);
  const std::string entry = dir.File("out/patch_1.dat.100000.entry");
  fs::create_directories(dir.File("out"));
  constexpr int64_t kOffset = 100000;
  constexpr int64_t kLength = 2500000;
  struct Case {
    const char* name;
    std::function<void()> between;  // what happens between the two runs
    bool onlyTheRest;               // the second run fetches what the first did not
  };
  const Case cases[] = {
      {"nothing", [] {}, true},
      {"the server's copy changed",
       [&] {
         const auto before = fs::last_write_time(served);
         WriteFileBytes(served, Bytes(3000000, 2));
         fs::last_write_time(served, before - std::chrono::hours(1));
       },
       false},
      {"the kept bytes were altered",
       [&] {
         std::string bytes = ReadFileBytes(entry);
         bytes[10] ^= 1;
         WriteFileBytes(entry, bytes);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(served, Bytes(3000000, 1));
    fs::remove(entry);
    fs::remove(StatePathOf(entry));
    // Served at 1 MB/s and counted on the way; the first run is stopped once it holds a megabyte.
    FlakyProxy proxy(server.HttpPort(), 0);
    const std::string address = AddressJoin(proxy.Url(), "slow/build/patch_1.dat");
    CancelToken stop;
    std::thread stopper([&] {
      std::error_code error;
      while (!(fs::exists(entry, error) && fs::file_size(entry, error) >= 1000 * 1000)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      stop.Cancel();
    });
    std::string why;
    const bool whole = FetchRange(test::DiskFiles(), test::SystemHttp(), address, kOffset, kLength, entry, &stop, &why);
    stopper.join();
    ASSERT_FALSE(whole);
    const int64_t kept = static_cast<int64_t>(fs::file_size(entry));
    EXPECT_GT(kept, 1000 * 1000);
    const std::optional<DownloadState> state = ReadDownloadState(test::DiskFiles(), StatePathOf(entry));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->bytes, kept);

    c.between();
    const int64_t before = proxy.BytesRelayed();
    ASSERT_TRUE(FetchRange(test::DiskFiles(), test::SystemHttp(), address, kOffset, kLength, entry, nullptr, &why)) << why;
    EXPECT_TRUE(ReadFileBytes(entry) == ReadFileBytes(served).substr(kOffset, kLength));
    EXPECT_FALSE(fs::exists(StatePathOf(entry)));
    const int64_t fetched = proxy.BytesRelayed() - before;
    if (c.onlyTheRest) {
      // The rest, and what was still on its way to the stopped run (a transport may let go of a
      // stopped request a moment later: WinHTTP does).
      EXPECT_LT(fetched, kLength - kept + 400 * 1000);
    } else {
      EXPECT_GE(fetched, kLength);
    }
  }
  CloseLog();
  const std::string log = ReadFileBytes(test::PrivateTemporaryFolder(dir.Path()) + "/range-fetch-test.log");
  EXPECT_NE(log.find("#bytes=100000-2599999 at byte "), std::string::npos) << log;
  EXPECT_NE(log.find("/slow/build/patch_1.dat changed; fetching"), std::string::npos) << log;
}

}  // namespace
}  // namespace twk
