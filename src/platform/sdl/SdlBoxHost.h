#pragma once

#include <SDL.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/DialogBackend.h"
#include "platform/FontCatalog.h"
#include "platform/sdl/SdlMessageBox.h"

namespace twk::sdl {

// What became of a question handed to the main window's thread.
struct HostedAnswer {
  bool shown = false;  // false: the box could not be made, failure says why
  DialogResult answer = DialogResult::Cancel;
  std::string failure;
};

// Hands a question of the run to the thread that serves the main window and waits for its answer;
// the main window keeps being served and painted meanwhile. Nothing when no main window serves
// questions, or when called on that window's own thread.
std::optional<HostedAnswer> AskThroughMainWindow(const MessageBoxRequest& request);

// The boxes of the main window, shown by the thread that serves it: the run's questions (from
// other threads, one at a time, in the order asked) and the window's own confirmation. A question
// that arrives while the confirmation is open closes the confirmation (answered No) and takes its
// place. While a box is open the main window takes no input.
//
// Made, served and destroyed on the main window's thread; one at a time in the process.
class BoxHost {
 public:
  // The boxes' icons are PNGs of resources (none without it), which must outlive the host.
  BoxHost(SDL_Window* owner, FontFace face, const Resources* resources);
  // Every question still waiting or open is answered with its closing answer (the window is
  // going), and the log says so.
  ~BoxHost();
  BoxHost(const BoxHost&) = delete;
  BoxHost& operator=(const BoxHost&) = delete;

  // Opens the next waiting question, if no question is open.
  void Serve();
  // Gives an event to the open box.
  void Handle(const SDL_Event& event);
  bool AnyOpen() const { return question_ != nullptr || confirmation_ != nullptr; }

  // Opens the window's own confirmation; false when its box could not be made.
  bool OpenConfirmation(const MessageBoxRequest& request);
  // The confirmation's answer (Yes or No), once, after it closed.
  std::optional<DialogResult> TakeConfirmationAnswer();

 private:
  struct Waiting;
  friend std::optional<HostedAnswer> AskThroughMainWindow(const MessageBoxRequest& request);
  void Finish(const HostedAnswer& answer);

  SDL_Window* owner_;
  FontFace face_;
  const Resources* resources_;
  std::thread::id thread_;
  // Guarded by the process-wide host lock.
  std::deque<Waiting*> waiting_;
  Waiting* current_ = nullptr;
  // Host thread only.
  std::unique_ptr<MessageBoxView> question_;
  std::unique_ptr<MessageBoxView> confirmation_;
  std::optional<DialogResult> confirmationAnswer_;
};

}  // namespace twk::sdl
