/*
 * Reads the system's wall clock and breaks it down into local calendar fields.
 */
#include "platform/posix/PosixClock.h"

#include <sys/time.h>
#include <time.h>

namespace twk {
namespace {

class PosixClock final : public Clock {
 public:
  LocalTime Now() override {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    // Both parts come from one reading, so the milliseconds belong to this second. tm counts years
    // from 1900 and months from 0.
    struct tm parts;
    ::localtime_r(&tv.tv_sec, &parts);
    LocalTime t;
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    t.second = parts.tm_sec;
    t.millisecond = static_cast<int>(tv.tv_usec / 1000);
    return t;
  }
};

}  // namespace

std::unique_ptr<Clock> MakePosixClock() { return std::make_unique<PosixClock>(); }

}  // namespace twk
