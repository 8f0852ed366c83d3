#include "platform/posix/PosixMemoryHints.h"

#include <sys/mman.h>
#include <unistd.h>

namespace twk {
namespace {

// Linux 5.14 and later; older kernels refuse the advice, which leaves the pages to be faulted in
// one by one as before.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

class PosixMemoryHints final : public MemoryHints {
 public:
  void Prefault(void* bytes, int64_t length) override {
    if (length <= 0) return;
    // Only whole pages inside the range: the partial pages at its ends belong to other memory too.
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(bytes) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes) + static_cast<uintptr_t>(length)) & ~(page - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
  }
};

}  // namespace

std::unique_ptr<MemoryHints> MakePosixMemoryHints() { return std::make_unique<PosixMemoryHints>(); }

}  // namespace twk
