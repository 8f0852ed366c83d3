/*
 * Drives a GuiManager against a recording window backend and checks what the recording and the
 * manager's own queries report. The manager serves its window on a thread of its own, so tests
 * queue events or call setters from the test thread and poll with Eventually until the effect
 * shows in a snapshot. Start opens the window and takes the object to cancel, and Stop ends the
 * run. Backends and cancel counters are passed by pointer and declared before the manager, so they
 * outlive it.
 */
#include "ui/GuiManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/Exception.h"
#include "fakes/RecordingWindow.h"
#include "io/ICancelable.h"
#include "platform/Platform.h"
#include "platform/Termination.h"

namespace twk {
namespace {

using test::RecordingWindowBackend;

class CountingCancel final : public ICancelable {
 public:
  void Cancel() override { ++calls; }
  // Atomic, because the test thread reads the count while another thread may be calling Cancel.
  std::atomic<int> calls{0};
};

// Polls until condition holds or a generous limit passes.
template <typename Condition>
bool Eventually(Condition condition) {
  // Up to 400 checks 5 ms apart give a slow machine at least 2 s before the wait fails.
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

class GuiManagerTest : public ::testing::Test {
 protected:

  int32_t LastFrameTotal() const {
    const auto record = backend_.Snapshot();
    return record.frames.empty() ? -1 : record.frames.back().progressTotal;
  }

  RecordingWindowBackend backend_;
  CountingCancel cancel_;
};

TEST_F(GuiManagerTest, ProgressSharesRepaintOnlyWhenTheTotalChanges) {
  GuiManager gui(&backend_, DefaultPlatform().dialogs);
  gui.Start(&cancel_);
  gui.Show();
  gui.SetOverallProgress(1000);
  // Overall progress fills 85% of the bar and file progress the other 15%: 1000 overall gives 850,
  // and the file share of 0 adds nothing.
  ASSERT_TRUE(Eventually([&] { return LastFrameTotal() == 850; }));
  const size_t frames = backend_.Snapshot().frames.size();
  gui.SetOverallProgress(1000);  // same share
  gui.SetFileProgress(1);        // file share 0
  gui.SetFileProgress(5);        // still 0
  // File shares round down: 5 * 150 / 1000 is 0.75 and counts as 0, while 1000 gives 150 and
  // brings the total to 850 + 150 = 1000.
  gui.SetFileProgress(1000);
  ASSERT_TRUE(Eventually([&] { return LastFrameTotal() == 1000; }));
  // Of the four calls only the last changed the total, so exactly one frame was added.
  EXPECT_EQ(backend_.Snapshot().frames.size(), frames + 1);
  const Frame last = backend_.Snapshot().frames.back();
  gui.Stop();
  EXPECT_EQ(backend_.Snapshot().shows, 1);
  EXPECT_FALSE(backend_.Snapshot().windowAlive);
  // The frame carries the full bar.
  bool sawFill = false;
  for (const FrameImage& image : last.images) {
    if (image.image == "IDR_PROGRESSUNIT") {
      sawFill = true;
      EXPECT_EQ(image.destination.Width(), 330);
    }
  }
  EXPECT_TRUE(sawFill);
}

TEST_F(GuiManagerTest, ProgressTotalIsCappedAndStatusTextIsDrawn) {
  GuiManager gui(&backend_, DefaultPlatform().dialogs);
  gui.Start(&cancel_);
  gui.SetProgressTotal(1500);
  EXPECT_EQ(gui.ProgressTotal(), 1000);
  gui.SetStatusText(u"Checking");
  ASSERT_TRUE(Eventually([&] {
    const auto record = backend_.Snapshot();
    return !record.frames.empty() && record.frames.back().statusText == u"Checking";
  }));
  // The next share that changes recomputes the total from the shares alone.
  gui.SetOverallProgress(500);
  // 500 * 85% is 425 and the file share is 0; the 1000 set directly plays no part in the sum.
  ASSERT_TRUE(Eventually([&] { return gui.ProgressTotal() == 425; }));
  gui.Stop();
  gui.SetStatusText(u"after");  // kept, never drawn
  EXPECT_EQ(gui.StatusText(), u"after");
  gui.SetOverallProgress(500);  // dropped silently
}

TEST_F(GuiManagerTest, ConfirmedCancelSetsEveryFlagAndEndsTheThread) {
  struct Case {
    WindowEvent up;
    DialogResult answer;
    bool cancelled;
  };
  const Case cases[] = {
      {{WindowEventType::PointerUp, 400, 440}, DialogResult::Yes, true},   // cancel button
      {{WindowEventType::PointerUp, 510, 10}, DialogResult::Yes, true},    // close mark
      {{WindowEventType::CloseRequest, 0, 0}, DialogResult::Yes, true},    // Ctrl+C, window manager
      {{WindowEventType::PointerUp, 510, 10}, DialogResult::No, false},
      {{WindowEventType::PointerUp, 100, 100}, DialogResult::Yes, false},  // not on a button
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.up.type) * 1000 + c.up.x);
    RecordingWindowBackend backend;
    CountingCancel cancel;
    GuiManager gui(&backend, DefaultPlatform().dialogs);
    gui.Start(&cancel);
    // Queued before the click, so the answer is ready when the question comes. A Yes also waits in
    // the case that misses the buttons, so a run that asked there would end as cancelled.
    backend.QueueAnswer(c.answer);
    backend.QueueEvent({WindowEventType::PointerDown, c.up.x, c.up.y});
    backend.QueueEvent(c.up);
    if (c.cancelled) {
      ASSERT_TRUE(Eventually([&] { return !gui.HasWindow(); }));
      EXPECT_TRUE(gui.WasCancelledByUser());
      EXPECT_EQ(cancel.calls.load(), 1);
      gui.Stop();  // returns at once
    } else {
      // An event that must not happen can't be polled for, so a wrong cancel gets 100 ms in which
      // to show.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_TRUE(gui.HasWindow());
      EXPECT_FALSE(gui.WasCancelledByUser());
      gui.Stop();
      // Checked after Stop, because stopping from the program must not count as a cancel.
      EXPECT_EQ(cancel.calls.load(), 0);
    }
  }
}

TEST_F(GuiManagerTest, DragMovesTheWindowWithThePointerAndStillAsksOnRelease) {
  GuiManager gui(&backend_, DefaultPlatform().dialogs);
  gui.Start(&cancel_);
  backend_.QueueEvent({WindowEventType::PointerDown, 400, 440});
  backend_.QueueEvent({WindowEventType::PointerMove, 420, 445});
  // The release lands back on the cancel button, and the drag in between does not swallow the
  // click.
  backend_.QueueEvent({WindowEventType::PointerUp, 400, 440});
  ASSERT_TRUE(Eventually([&] { return backend_.Snapshot().questions.size() == 1; }));
  const auto record = backend_.Snapshot();
  ASSERT_EQ(record.moves.size(), 1u);
  EXPECT_EQ(record.moves[0], std::make_pair(120, 55));  // 420 + 100 - 400, 445 + 50 - 440
  EXPECT_EQ(record.pointer, PointerShape::Hand);
  gui.Stop();
}

TEST_F(GuiManagerTest, WaitWhileConfirmationOpenReturnsOnceAnswered) {
  GuiManager gui(&backend_, DefaultPlatform().dialogs);
  gui.Start(&cancel_);
  // The hold must be set before the click is queued, or the question could be answered before the
  // test sees it open.
  backend_.HoldNextQuestion();
  backend_.QueueAnswer(DialogResult::No);
  backend_.QueueEvent({WindowEventType::PointerUp, 510, 10});
  ASSERT_TRUE(Eventually([&] { return gui.IsConfirmationOpen(); }));
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    gui.WaitWhileConfirmationOpen();
    returned = true;
  });
  // A waiter that returned too early would set the flag within these 50 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  backend_.ReleaseQuestion();
  waiter.join();
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(gui.IsConfirmationOpen());
  gui.Stop();
}

TEST_F(GuiManagerTest, StartTwiceThrowsAndARestartAfterStopWorks) {
  GuiManager gui(&backend_, DefaultPlatform().dialogs);
  gui.Start(&cancel_);
  try {
    gui.Start(&cancel_);
    FAIL() << "no exception";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "GuiManager is already running.");
  }
  gui.Stop();
  gui.Start(&cancel_);
  // No polling is needed here: the window exists when Start returns.
  EXPECT_TRUE(gui.HasWindow());
  gui.Stop();
  EXPECT_EQ(backend_.Snapshot().windowsCreated, 2);
}

TEST_F(GuiManagerTest, NoWindowFromTheBackendLeavesARunWithoutWindow) {
  // Must be set before Start, which asks for the window. The calls below must then all return, the
  // wait included, though there is no window to serve them.
  backend_.failCreation = true;
  GuiManager gui(&backend_, DefaultPlatform().dialogs);
  gui.Start(&cancel_);
  EXPECT_FALSE(gui.HasWindow());
  gui.Show();
  gui.SetOverallProgress(100);
  gui.WaitWhileConfirmationOpen();
  gui.Stop();
}

// A confirmation that does not block the GUI thread: the bar keeps moving behind it, the window
// opens no second one, and its answer arrives as an event.
TEST_F(GuiManagerTest, ConfirmationOpenWithoutBlockingKeepsPaintingUntilAnswered) {
  backend_.openConfirmations = true;
  GuiManager gui(&backend_, DefaultPlatform().dialogs);
  gui.Start(&cancel_);
  gui.Show();
  backend_.QueueEvent({WindowEventType::PointerDown, 435, 443});
  backend_.QueueEvent({WindowEventType::PointerUp, 435, 443});
  ASSERT_TRUE(Eventually([&] { return gui.IsConfirmationOpen(); }));
  for (int32_t total : {200, 400, 600}) {
    gui.SetProgressTotal(total);
    ASSERT_TRUE(Eventually([&] { return LastFrameTotal() == total; })) << total;
  }
  backend_.QueueEvent({WindowEventType::PointerDown, 515, 15});
  backend_.QueueEvent({WindowEventType::PointerUp, 515, 15});
  backend_.QueueEvent({WindowEventType::CloseRequest, 0, 0});
  // The answer is queued behind the click and the close request, so once the confirmation is
  // closed both have been handled and the question count is final.
  backend_.QueueEvent({WindowEventType::ConfirmationAnswered, 0, 0, DialogResult::No});
  ASSERT_TRUE(Eventually([&] { return !gui.IsConfirmationOpen(); }));
  EXPECT_EQ(backend_.Snapshot().questions.size(), 1u);
  EXPECT_FALSE(gui.WasCancelledByUser());
  EXPECT_TRUE(backend_.Snapshot().windowAlive);

  backend_.QueueEvent({WindowEventType::PointerDown, 435, 443});
  backend_.QueueEvent({WindowEventType::PointerUp, 435, 443});
  backend_.QueueEvent({WindowEventType::ConfirmationAnswered, 0, 0, DialogResult::Yes});
  ASSERT_TRUE(Eventually([&] { return !backend_.Snapshot().windowAlive; }));
  EXPECT_TRUE(gui.WasCancelledByUser());
  EXPECT_EQ(cancel_.calls.load(), 1);
  gui.Stop();
}

// A logout or shutdown ends the run as a confirmed quit, without asking.
TEST_F(GuiManagerTest, TerminationRequestEndsTheRunAsAConfirmedQuit) {
  GuiManager gui(&backend_, DefaultPlatform().dialogs);
  gui.Start(&cancel_);
  gui.Show();
  // The show request is served inside the loop, which listens for the request by then; a running
  // GUI thread takes it over from the signal's default action.
  ASSERT_TRUE(Eventually([&] { return backend_.Snapshot().shows == 1; }));
  EXPECT_TRUE(RequestTermination());
  // A failed EXPECT, unlike ASSERT, still goes on to the reset below, which clears state that
  // outlives this manager.
  EXPECT_TRUE(Eventually([&] { return !backend_.Snapshot().windowAlive; }));
  EXPECT_TRUE(gui.WasCancelledByUser());
  EXPECT_EQ(cancel_.calls.load(), 1);
  EXPECT_TRUE(backend_.Snapshot().questions.empty());
  gui.Stop();
  ResetTerminationForTesting();
  // With no GUI thread running, the request is not taken over and returns false; the last reset
  // clears what this call may have left.
  EXPECT_FALSE(RequestTermination());
  ResetTerminationForTesting();
}

}  // namespace
}  // namespace twk
