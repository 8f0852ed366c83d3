// Opens the run's user interface the way the updater does and holds it in a known state, for the
// tests that look at the real window on a display.
//
//   twk_window_probe window TOTAL [LANGUAGE]   the main window, its bar at TOTAL per mille (or
//                                              moving through 0..1000 with TOTAL "moving"), until
//                                              "quit" on standard input (exit 0) or the user's
//                                              confirmed cancel (exit 1)
//   twk_window_probe ask LANGUAGE              a Yes/No question owned by the main window; prints
//                                              "yes" or "no"
//   twk_window_probe ask-on-cue LANGUAGE       the same question, the update question as the run
//                                              words it, once a line arrives on standard input
//   twk_window_probe confirm-then-ask          waits until the window's own confirmation is open,
//                                              prints "confirmation open", and once a line arrives
//                                              on standard input asks the run's closing question;
//                                              prints "yes" or "no" and "cancelled 0|1"
//   twk_window_probe error                     an error notice without a main window; prints "ok"
//   twk_window_probe language [LANGUAGE]       the language dialog; prints "ok NAME" or "cancel"
//
// It prints "ui sdl" (or "ui console") first and "ready" once the window is up. LANGUAGE is a
// display name ("French").
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "app/UserInterfaceSetup.h"
#include "base/Log.h"
#include "base/Text.h"
#include "io/ICancelable.h"
#include "log/LogFile.h"
#include "platform/GraphicalInterface.h"
#include "platform/Platform.h"
#include "ui/GuiManager.h"
#include "ui/Localization.h"
#include "ui/MessageBoxes.h"

namespace {

struct CancelFlag final : twk::ICancelable {
  std::atomic<bool> cancelled{false};
  void Cancel() override { cancelled.store(true); }
};

int Usage() {
  std::cerr << "usage: twk_window_probe window TOTAL [LANGUAGE] | ask LANGUAGE | language [LANGUAGE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  const twk::Platform& platform = twk::DefaultPlatform();
  twk::InitializeLocalization(platform.resources);
  // The backends' warnings land in the per-user temporary folder, where a failing test can look.
  twk::OpenLog(*platform.files, *platform.clock, "twk_window_probe.log");
  const int languageArgument = mode == "window" ? 3 : 2;
  if (argc > languageArgument) twk::SelectLanguage(argv[languageArgument]);

  // The program's own toolkit: the window of the system the program was built for.
  const twk::GraphicalToolkit* toolkit = twk::RegisteredGraphicalInterface();
  twk::UserInterfaceSetup ui(platform, {"-ui", toolkit != nullptr ? toolkit->name : "console"});
  const twk::Platform& run = ui.WithInterface();
  std::cout << "ui " << ui.Name() << std::endl;

  if (mode == "language") {
    twk::GuiManager gui(run.windows, run.dialogs);
    std::string name;
    const bool ok = gui.ShowLanguageDialog(&name);
    std::cout << (ok ? "ok " + name : std::string("cancel")) << std::endl;
    return 0;
  }
  if (mode == "error") {
    twk::ShowErrorBox(*run.dialogs, twk::GetText("INSTALLER_ERROR_OCCURRED") + u"\nGetTempPath failed");
    std::cout << "ok" << std::endl;
    return 0;
  }

  CancelFlag cancel;
  twk::GuiManager gui(run.windows, run.dialogs);
  gui.Start(&cancel);
  gui.Show();
  if (mode == "ask" || mode == "ask-on-cue") {
    gui.SetStatusText(twk::GetText("INSTALLER_CHECKING_INSTALLATION"));
    std::cout << "ready" << std::endl;
    std::u16string question = twk::GetText("INSTALLER_PATCH_CONFIRM_UPADATE");
    if (mode == "ask-on-cue") {
      std::string cue;
      std::getline(std::cin, cue);
      question = twk::GetText("INSTALLER_PATCH_CURRENT_VERSION") + u" 590000\n" +
                 twk::GetText("INSTALLER_PATCH_LATEST_VERSION") + u" 600100\n\n" +
                 twk::GetText("INSTALLER_PATCH_NEED_LATEST_VERSION") + u"\n" +
                 twk::GetText("INSTALLER_PATCH_CONFIRM_UPADATE") + u"\n";
    }
    const bool yes = gui.AskYesNo(question);
    std::cout << (yes ? "yes" : "no") << std::endl;
    gui.Stop();
    return 0;
  }
  if (mode == "confirm-then-ask") {
    gui.SetStatusText(twk::GetText("INSTALLER_CHECKING_INSTALLATION"));
    std::cout << "ready" << std::endl;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!gui.IsConfirmationOpen() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::cout << "confirmation open" << std::endl;
    std::string cue;
    std::getline(std::cin, cue);
    const bool yes = gui.AskYesNo(twk::GetText("INSTALLER_SUCCESS_PATCH") + u"\n\n" + twk::GetText("INSTALLER_START_GAME"));
    std::cout << (yes ? "yes" : "no") << std::endl;
    gui.WaitWhileConfirmationOpen();
    std::cout << "cancelled " << (gui.WasCancelledByUser() ? 1 : 0) << std::endl;
    gui.Stop();
    return 0;
  }
  if (mode != "window" || argc < 3) return Usage();

  gui.SetStatusText(twk::GetText("INSTALLER_WINDOW_FILE") + u" data\\world.pak");
  const bool moving = std::string(argv[2]) == "moving";
  gui.SetProgressTotal(moving ? 0 : std::stoi(argv[2]));
  std::cout << "ready" << std::endl;
  // Standard input is read on a thread of its own so that a cancel in the window ends the wait.
  std::atomic<bool> quit{false};
  std::thread reader([&quit] {
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
    quit.store(true);
  });
  reader.detach();
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(60);
  while (!quit.load() && !gui.WasCancelledByUser() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (moving) {
      // Once across the bar in four seconds, and again.
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      gui.SetProgressTotal(static_cast<int32_t>((elapsed.count() / 4) % 1001));
    }
  }
  gui.WaitWhileConfirmationOpen();
  const bool cancelled = gui.WasCancelledByUser() && cancel.cancelled.load();
  gui.Stop();
  std::cout << (cancelled ? "cancelled" : "closed") << std::endl;
  return cancelled ? 1 : 0;
}
