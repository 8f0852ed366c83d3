/*
 * Drives ProgressBar with a clock the test moves by hand and compares the complete output, once as
 * log lines and once as a terminal line redrawn after a carriage return.
 */
#include "twk-mkpatch/ProgressBar.h"

#include <gtest/gtest.h>

#include <sstream>

namespace twk::mkpatch {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

TEST(ProgressBarTest, ALogGetsALinePerTenthWithFilesBytesRateAndTimeLeft) {
  std::ostringstream out;
  steady_clock::time_point now{};
  ProgressBar progress(out, false, [&] { return now; });
  progress.Start("Compressing", 100 << 20, 4);
  now += seconds(10);
  // 25 MiB in 10 s is 2.5 MiB/s, which leaves 30 s for the other 75 MiB. The line says 20 %
  // because a log rounds down to the tenth.
  progress.Add(25 << 20);
  now += seconds(10);
  progress.Add(2 << 20);  // still the same tenth as before: no line
  progress.Add(23 << 20);
  // Finish reports the phase as complete even though Add saw only 3 files and 50 MiB.
  progress.Finish();
  EXPECT_EQ(out.str(),
            "Compressing: 0 % (0/4 files, 0 B of 100.0 MiB)\n"
            "Compressing: 20 % (1/4 files, 25.0 MiB of 100.0 MiB, 2.5 MiB/s, 0:30 left)\n"
            "Compressing: 50 % (3/4 files, 50.0 MiB of 100.0 MiB, 2.5 MiB/s, 0:20 left)\n"
            "Compressing: 100 % (4/4 files, 100.0 MiB of 100.0 MiB, 5.0 MiB/s, 0:20)\n");
}

TEST(ProgressBarTest, ATerminalLineIsRedrawnInPlace) {
  std::ostringstream out;
  steady_clock::time_point now{};
  ProgressBar progress(out, true, [&] { return now; });
  progress.Start("Hashing", 2048, 2);
  now += seconds(2);
  progress.Add(1024);
  // The last line is two characters shorter than the one before it, hence the two blanks that wipe
  // out its end.
  progress.Finish();
  progress.SetSubject("build_2");
  progress.Start("Verifying", 0, 0);
  progress.Finish();
  EXPECT_EQ(out.str(),
            "\rHashing [........................] 0.0%  0/2 files, 0 B of 2.0 KiB"
            "\rHashing [############............] 50.0%  1/2 files, 1.0 KiB of 2.0 KiB, 512 B/s, 0:02 left"
            "\rHashing [########################] 100.0%  2/2 files, 2.0 KiB of 2.0 KiB, 1.0 KiB/s, 0:02  \n"
            "\rbuild_2: Verifying [########################] 100.0%  0 files, 0 B of 0 B\n");
}

}  // namespace
}  // namespace twk::mkpatch
