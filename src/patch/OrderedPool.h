#pragma once

#include <cstddef>
#include <functional>

namespace twk {

class CancelToken;

// Does the items 0..count-1 of a list on several threads and hands out what they did in list
// order, so that the caller sees what doing them one after the other would give:
//
//   - On the calling thread, in list order: begin(i), once every earlier item is released; then
//     the log records that item i's work wrote (kept while it ran, see LogCapture); then, when its
//     work threw, that exception. So a progress report made in begin(i) follows every record of
//     item i-1, as it would one by one.
//   - The first item in list order whose begin or work throws ends the run with that exception,
//     rethrown on the calling thread once every worker has ended. Work on later items is asked to
//     stop (their stop token is cancelled) and what they did is dropped; earlier items are always
//     finished first, so the error is the one the serial order meets first, not the one a thread
//     met first.
//   - Once cancel (may be null) is cancelled, every item's stop token is cancelled at once; items
//     that start later start with it cancelled.
//
// work(i, worker, stop): worker (0..workers-1) numbers the thread, so that each thread can use
// objects of its own; stop is cancelled when the item's result is no longer wanted, and the work
// should then end soon, by throwing. Items start in list order. With one worker or one item
// everything runs on the calling thread in the serial order: begin(i), then work(i, 0, cancel)
// with its records written as they are made (stop is cancel there, and may be null); so it does
// when no thread can be started. begin and work must not depend on each other's effects for the
// same item.
//
// An item whose outcome depends on what later items did alongside it (a bound they share that ran
// out while later items held part of it) throws Redo from its work. When that item's turn comes,
// the workers are stopped and joined, its records are dropped, redo(i) runs on the calling thread
// (to give back what the items from i on took), and the item and every one after it are done
// again one after the other on the calling thread, as with one worker: what one after the other
// gives, however the threads met.
class OrderedPool {
 public:
  struct Redo {};
  using Begin = std::function<void(size_t index)>;
  using Work = std::function<void(size_t index, size_t worker, const CancelToken* stop)>;
  using Restart = std::function<void(size_t index)>;

  static void Run(size_t count, size_t workers, const CancelToken* cancel, const Begin& begin, const Work& work,
                  const Restart& redo = {});
};

}  // namespace twk
