// Lays out every text of the main window in every language with the font the window draws with,
// and reports each that runs past its area.
//
//   twk_text_fit_probe     prints "overflow LANGUAGE: TEXT (W of M px)" for each text that does not
//                          fit, then "checked N texts in L languages"; exits 1 when any overflowed
#include <SDL_ttf.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/Text.h"
#include "platform/FontCatalog.h"
#include "platform/Platform.h"
#include "platform/sdl/FontconfigCatalog.h"
#include "platform/sdl/SdlSupport.h"
#include "ui/Fonts.h"
#include "ui/Localization.h"
#include "ui/MainWindowFrame.h"
#include "updater/DownloadStatus.h"

int main() {
  using namespace twk;
  if (TTF_Init() != 0) {
    std::cerr << "TTF_Init failed: " << TTF_GetError() << "\n";
    return 2;
  }
  std::unique_ptr<FontCatalog> catalog = MakeFontconfigCatalog();
  const Resources* resources = DefaultPlatform().resources;
  UseFontSources(catalog.get(), resources);
  InitializeLocalization(resources);

  constexpr int64_t kMegabyte = 1000 * 1000;
  int checked = 0;
  int overflowed = 0;
  const std::vector<std::string> languages = GetLanguageNames();
  for (const std::string& language : languages) {
    SelectLanguage(language);
    ResetFontsForTesting();
    sdl::Font font = sdl::OpenFont(ChooseMainWindowFont());
    if (!font) {
      std::cerr << "no font for " << language << ": " << TTF_GetError() << "\n";
      return 2;
    }
    const auto measure = [&font](const std::u16string& text) {
      int width = 0;
      int height = 0;
      return TTF_SizeUTF8(font.get(), Narrow(text).c_str(), &width, &height) == 0 ? width : -1;
    };
    // What the status line shows in a run, with the longest values a run gives them.
    std::vector<std::u16string> statuses;
    for (const char* key : {"INSTALLER_CHECKING_INSTALLATION", "INSTALLER_PATCHING_AND_DOWNLOADING_STATUS",
                            "INSTALLER_REINSTALLING_STATUS", "INSTALLER_REPAIRING_STATUS",
                            "INSTALLER_RETRIEVING_VERSION_STATUS"}) {
      statuses.push_back(GetText(key));
    }
    statuses.push_back(GetText("INSTALLER_WINDOW_FILE") + u" Tarnwick_Multiplayer_Localized_Voices.pak");
    statuses.push_back(DownloadStatusText("patch_1.dat", 1700 * 1000, 30400 * kMegabyte / 1000, 0.6 * kMegabyte));
    statuses.push_back(DownloadStatusText("patch_1.dat", 1700 * 1000, 30400 * kMegabyte / 1000, 0));
    statuses.push_back(DownloadStatusText("patch_1.dat", 1700 * 1000, 0, 0.6 * kMegabyte));
    statuses.push_back(DownloadStatusText("patch_12.dat", 1234567 * kMegabyte, 2345678 * kMegabyte, 0.01 * kMegabyte));
    for (const std::u16string& status : statuses) {
      FrameInputs in;
      in.hasFont = true;
      in.title = GetWindowTitle();
      in.cancelLabel = GetText("INSTALLER_DIALOG_CANCEL");
      in.status = status;
      in.textWidth = measure;
      const Frame frame = ComposeFrame(in);
      const int limits[] = {main_window::kCancelLabelMaxWidth, main_window::kCaptionMaxWidth,
                            main_window::kStatusMaxWidth};
      for (size_t i = 0; i < frame.texts.size() && i < 3; ++i) {
        ++checked;
        const int width = measure(frame.texts[i].text);
        if (width > limits[i]) {
          ++overflowed;
          std::cout << "overflow " << language << ": " << Narrow(frame.texts[i].text) << " (" << width << " of "
                    << limits[i] << " px)\n";
        }
      }
    }
  }
  std::cout << "checked " << checked << " texts in " << languages.size() << " languages\n";
  TTF_Quit();
  return overflowed == 0 ? 0 : 1;
}
