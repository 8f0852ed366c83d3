// The Content-Range reader on any header value. An accepted range lies inside the total it states
// (first <= last < total, or total unknown), and answers the request it is the reply to: a value
// that begins "bytes R-", for the request from byte R, is accepted only as starting at R. What is
// accepted reads back the same when written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/HttpContentRange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  // The request's first byte comes from the input's first eight bytes; the rest is the value.
  uint64_t requested = 0;
  for (size_t i = 0; i < 8; ++i) requested = requested << 8 | data[i];
  requested >>= 1;
  const std::string rest(reinterpret_cast<const char*>(data + 8), size - 8);
  const std::string values[] = {rest, "bytes " + std::to_string(requested) + "-" + rest};
  for (const std::string& value : values) {
    int64_t first = 0, total = 0, last = 0;
    if (!twk::ParseContentRange(value, &first, &total, &last)) continue;
    if (first < 0 || last < first || total < -1 || (total >= 0 && last >= total)) std::abort();
    if (&value == &values[1] && first != static_cast<int64_t>(requested)) std::abort();
    const std::string again = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                              (total < 0 ? std::string("*") : std::to_string(total));
    int64_t first2 = 0, total2 = 0, last2 = 0;
    if (!twk::ParseContentRange(again, &first2, &total2, &last2) || first2 != first || last2 != last || total2 != total) {
      std::abort();
    }
  }
  return 0;
}
