// The main window's texts in every language, fitted by the window's own measure and then measured
// again here with a font made from the same face at the window's scale: each fits its area.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/Text.h"
#include "fakes/MainWindowTexts.h"
#include "platform/Platform.h"
#include "platform/win32/Win32Dpi.h"
#include "platform/win32/Win32FontCatalog.h"
#include "platform/win32/Win32UserInterface.h"
#include "platform/win32/Win32Window.h"
#include "ui/Fonts.h"
#include "ui/Localization.h"
#include "ui/MainWindowFrame.h"
#include "fakes/TempDir.h"

namespace twk {
namespace {

// The width text takes in font, drawn at scale, in the artwork's pixels.
int MeasuredWidth(HDC dc, HFONT font, int scale, const std::u16string& text) {
  HGDIOBJ previous = ::SelectObject(dc, font);
  SIZE size{};
  ::GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(text.data()), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, previous);
  return (static_cast<int>(size.cx) + scale - 1) / scale;
}

TEST(Win32WindowTextFitTest, EveryTextFitsItsAreaInEveryLanguage) {
  std::string failure;
  std::unique_ptr<GraphicalInterface> ui = OpenWin32UserInterface(GraphicalInterfaceFonts{}, &failure);
  if (!ui) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && *ci != '\0') FAIL() << "no display for the window tests: " << failure;
    GTEST_SKIP() << "no display (run under Xvfb as scripts/test.sh does): " << failure;
  }
  UseFontSources(ui->Fonts(), test::ProgramResources());
  struct Forget {
    ~Forget() { UseFontSources(nullptr, nullptr); }
  } forget;
  InitializeLocalization(test::ProgramResources());
  HDC dc = ::CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  int checked = 0;
  for (const std::string& language : GetLanguageNames()) {
    SCOPED_TRACE(language);
    SelectLanguage(language);
    ResetFontsForTesting();
    const FontFace face = ChooseMainWindowFont();
    ASSERT_FALSE(face.Empty());
    std::unique_ptr<WindowBackend> backend = MakeWin32WindowBackend([face] { return face; }, nullptr);
    MainWindowLayout layout;
    layout.title = GetWindowTitle();
    layout.images = {main_window::kBackground};
    layout.background = main_window::kBackground;
    std::unique_ptr<MainWindow> window = backend->CreateMainWindow(layout);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->HasFont());
    ASSERT_TRUE(window->ImageSize(main_window::kBackground));
    RECT frame{};
    ::GetWindowRect(Win32MainWindowHandle(), &frame);
    const int scale = std::max(1, static_cast<int>(frame.right - frame.left) / window->ImageSize(main_window::kBackground)->width);
    const Win32Font font(FaceAtDpi(face, 96 * static_cast<unsigned>(scale)));
    ASSERT_NE(font.Handle(), nullptr);
    const TextWidthMeasure measure = [&window](const std::u16string& text) { return window->TextWidth(text); };
    for (const std::u16string& status : test::StatusTextsOfARun()) {
      for (const test::FittedText& fitted : test::ComposeMainWindowTexts(status, measure)) {
        ++checked;
        EXPECT_LE(MeasuredWidth(dc, font.Handle(), scale, fitted.text), fitted.maxWidth) << Narrow(fitted.text);
      }
    }
  }
  ::DeleteDC(dc);
  EXPECT_GT(checked, 0);
  ResetLocalizationForTesting();
  ResetFontsForTesting();
}

}  // namespace
}  // namespace twk
