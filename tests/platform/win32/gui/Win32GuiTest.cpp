// The system's window, message boxes, language dialog and fonts, on the desktop the tests run on
// (under Wine, an X server: scripts/test.sh runs this suite under Xvfb). Boxes are found by their
// caption and answered through the messages their buttons send, from the test's thread while the
// box's own thread waits in it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/Text.h"
#include "fakes/BoxTexts.h"
#include "platform/EmbeddedResources.h"
#include "platform/Platform.h"
#include "platform/Termination.h"
#include "platform/win32/Win32Dialogs.h"
#include "platform/win32/Win32Dpi.h"
#include "platform/win32/Win32FontCatalog.h"
#include "platform/win32/Win32Text.h"
#include "platform/win32/Win32UserInterface.h"
#include "platform/win32/Win32Window.h"
#include "ui/Fonts.h"
#include "ui/Localization.h"
#include "fakes/TempDir.h"

namespace twk {
namespace {

// Both character types have 16 bits on Windows, so the text is reinterpreted and not converted.
// The pointer is valid only while the string lives and stays unchanged.
const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// Within one process this asks the control by message, so the thread that owns the box has to be
// handling messages. Texts longer than 1023 characters are cut.
std::wstring TextOf(HWND window) {
  wchar_t text[1024] = {};
  return std::wstring(text, static_cast<size_t>(::GetWindowTextW(window, text, 1024)));
}

// Waits (bounded, so that a box that never comes fails the test instead of hanging it) for the
// dialog-class window of the caption.
HWND FindBox(const std::u16string& caption) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    // The caption is the only thing that tells one box from another, so each test needs its own. A
    // box still hidden is passed over and looked for again 20 ms later, so the caller finds it
    // already laid out and shown.
    HWND box = ::FindWindowW(L"#32770", Wide(caption));
    if (box != nullptr && ::IsWindowVisible(box)) return box;
    if (std::chrono::steady_clock::now() > limit) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Sends the box what a pressed button would send. Posting returns at once, so the test's thread is
// not tied to a box that closes while it handles the message.
void Click(HWND box, int id) {
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(box, id)));
}

// Converts screen coordinates into those of the box's client area. The rectangle is passed as two
// points, its corners, which is what the count of 2 says.
RECT RectIn(HWND box, HWND control) {
  RECT rect{};
  ::GetWindowRect(control, &rect);
  ::MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// The size the control's text takes in the control's font, broken into lines at the control's width.
SIZE WrappedTextSize(HWND control) {
  const std::wstring text = TextOf(control);
  const RECT rect = RectIn(::GetParent(control), control);
  HDC dc = ::GetDC(control);
  // A fresh device context has the system's default font, so the control's own font is selected
  // first, or the measure would be of the wrong face. The previous one is put back before the
  // context is released.
  HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  // The width goes in and the height comes out. A single word wider than the control cannot be
  // broken and pushes the right edge out instead, so callers should compare the width as well as
  // the height.
  RECT needed{0, 0, rect.right - rect.left, 0};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  ::SelectObject(dc, previous);
  ::ReleaseDC(control, dc);
  return SIZE{needed.right, needed.bottom};
}

// The width of the text on a single line, as a button draws it, without wrapping.
int TextWidth(HWND control) {
  const std::wstring text = TextOf(control);
  HDC dc = ::GetDC(control);
  HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, previous);
  ::ReleaseDC(control, dc);
  return size.cx;
}

// The face name the font was created with, which need not be the face the system draws with when
// that name is not installed.
std::wstring FaceOf(HFONT font) {
  LOGFONTW description{};
  ::GetObjectW(font, sizeof description, &description);
  return description.lfFaceName;
}

// Every test needs windows: without a display they cannot run, which CI never allows.
class Win32GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string failure;
    // The interface is opened anew for each test. On failure, a CI variable that is set and not
    // empty makes the test fail; otherwise it is skipped, and in both cases the test's body does
    // not run.
    ui_ = OpenWin32UserInterface(GraphicalInterfaceFonts{}, test::ProgramResources(), &failure);
    if (ui_) return;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && *ci != '\0') FAIL() << "no display for the window tests: " << failure;
    GTEST_SKIP() << "no display (run under Xvfb as scripts/test.sh does): " << failure;
  }

  std::unique_ptr<GraphicalInterface> ui_;
};

// One box to show and what to expect of it. The labels are what the request asks for; shown lists
// only the controls to compare, so buttons that keep the system's text can be left out.
struct BoxCase {
  const char* what;
  DialogButtons buttons;
  std::vector<ButtonLabel> labels;
  std::vector<std::pair<int, std::wstring>> shown;  // control id and the text it shows
  int answer;                                        // the button the test presses
};

TEST_F(Win32GuiTest, MessageBoxesCarryTheLabelsAndFitThem) {
  const BoxCase cases[] = {
      {"yes and no in French", DialogButtons::YesNo, {{DialogResult::Yes, u"Oui"}, {DialogResult::No, u"Non"}},
       {{IDYES, L"Oui"}, {IDNO, L"Non"}}, IDNO},
      // Abort and Ignore keep the system's texts; only the labelled Retry changes.
      {"retry alone relabelled", DialogButtons::AbortRetryIgnore, {{DialogResult::Retry, u"Réessayer"}},
       {{IDRETRY, L"Réessayer"}}, IDRETRY},
      {"the lexicon's OK", DialogButtons::Ok, {{DialogResult::Ok, u"Ok"}}, {{IDOK, L"Ok"}}, IDOK},
      {"labels longer than the buttons", DialogButtons::YesNo,
       {{DialogResult::Yes, u"Oui, mettre à jour tout de suite"}, {DialogResult::No, u"Non, peut-être une autre fois"}},
       {{IDYES, L"Oui, mettre à jour tout de suite"}, {IDNO, L"Non, peut-être une autre fois"}}, IDYES},
  };
  int serial = 0;
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.what);
    MessageBoxRequest request;
    // "Box test A", "Box test B" and so on, so FindBox cannot pick up a box from an earlier case.
    request.caption = u"Box test " + std::u16string(1, static_cast<char16_t>(u'A' + serial++));
    request.text = u"Do you want to update to the latest version?";
    request.icon = DialogIcon::Question;
    request.buttons = c.buttons;
    request.labels = c.labels;
    // The box blocks the thread that shows it until it is answered, so it runs on another one. The
    // request is captured by reference and has to outlive that thread, which the wait on the
    // future ensures.
    std::future<DialogResult> answer = std::async(std::launch::async, [&request] {
      bool shown = false;
      const DialogResult result = ShowWin32MessageBox(nullptr, request, FontFace{}, &shown);
      // A box that was not shown yields 0, which is no button's id, so it cannot pass for the
      // expected answer.
      return shown ? result : static_cast<DialogResult>(0);
    });
    HWND box = FindBox(request.caption);
    ASSERT_NE(box, nullptr);
    for (const auto& [id, text] : c.shown) EXPECT_EQ(TextOf(::GetDlgItem(box, id)), text) << id;
    if (c.buttons == DialogButtons::AbortRetryIgnore) {
      EXPECT_NE(TextOf(::GetDlgItem(box, IDABORT)), L"");
      EXPECT_NE(TextOf(::GetDlgItem(box, IDIGNORE)), L"");
    }
    // Every label fits its button, the buttons do not overlap, and all lie inside the box.
    RECT client{};
    ::GetClientRect(box, &client);
    // -1 means that no button has been seen yet, so the first one has nothing to be compared with.
    LONG previousRight = -1;
    // The ids from IDOK to IDNO, 1 to 7, include every button of the sets used here. A set has
    // only some of them, so missing ones are passed over.
    for (int id = IDOK; id <= IDNO; ++id) {
      HWND button = ::GetDlgItem(box, id);
      if (button == nullptr || !::IsWindowVisible(button)) continue;
      const RECT rect = RectIn(box, button);
      // The 8 pixels are the least room for the button's edges, both sides together.
      EXPECT_GE(rect.right - rect.left, TextWidth(button) + 8) << id;
      EXPECT_GE(rect.left, 0) << id;
      EXPECT_LE(rect.right, client.right) << id;
      if (previousRight >= 0) {
        // Ids need not run from left to right, so the button may lie wholly on either side of the
        // edge remembered from the previous one.
        EXPECT_TRUE(rect.left >= previousRight || rect.right <= previousRight) << id;
      }
      previousRight = rect.right;
    }
    Click(box, c.answer);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The results share their numbers with the system's button ids, so the id that was pressed is
    // also the result expected.
    EXPECT_EQ(static_cast<int>(answer.get()), c.answer);
  }
}

// Every text a box may show (each text of the lexicon and the longest questions of a run), in the
// face the run gives its boxes in the language (a replacement face for the scripts the system's
// face lacks): the whole text shows above the buttons, inside the box, and the box inside the
// screen's work area. One language a test, so that the languages' boxes are shown side by side.
class Win32BoxFitTest : public Win32GuiTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Win32BoxFitTest, EveryBoxTextFitsItsBoxInTheFaceItIsShownIn) {
  const std::string language = GetParam();
  // The font sources are global and point into this test's interface. Forget clears them when the
  // body is left, also when an ASSERT returns early, so they never outlive ui_, which goes with
  // the fixture.
  UseFontSources(ui_->Fonts(), test::ProgramResources());
  struct Forget {
    ~Forget() { UseFontSources(nullptr, nullptr); }
  } forget;
  InitializeLocalization(test::ProgramResources());
  SelectLanguage(language);
  // Makes sure that the language was really selected; otherwise the test could measure the boxes
  // of another language and pass.
  ASSERT_EQ(GetCurrentLanguage().displayName, language);
  // Drops what was chosen for an earlier language before ChooseDialogFont picks the face for this
  // one.
  ResetFontsForTesting();
  const FontFace face = ChooseDialogFont();
  const std::vector<std::u16string> texts = test::BoxTextsOfARun(*test::ProgramResources());
  // Guards the loop: with an empty or shortened list it would pass without having tried the texts.
  ASSERT_GT(texts.size(), 90u);
  int serial = 0;
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(Narrow(text));
    MessageBoxRequest request;
    // Unique on the desktop, which the other languages' tests share.
    request.caption = u"Fit test " + Widen(language) + u" " + Widen(std::to_string(serial++));
    request.text = text;
    request.icon = DialogIcon::Question;
    request.buttons = DialogButtons::YesNo;
    request.labels = {{DialogResult::Yes, GetText("INSTALLER_DIALOG_YES")}, {DialogResult::No, GetText("INSTALLER_DIALOG_NO")}};
    // The face is captured by reference along with the request; both stay in place until the wait
    // on done at the end of the iteration.
    std::future<void> done = std::async(std::launch::async, [&] {
      bool shown = false;
      ShowWin32MessageBox(nullptr, request, face, &shown);
    });
    HWND box = FindBox(request.caption);
    ASSERT_NE(box, nullptr);
    // The control with id 0xFFFF holds the box's text.
    HWND textControl = ::GetDlgItem(box, 0xFFFF);
    ASSERT_NE(textControl, nullptr);
    const RECT textRect = RectIn(box, textControl);
    // Measured afresh from the control's own text, font and width, so the check does not rely on
    // the sizes the box worked out for itself.
    const SIZE needed = WrappedTextSize(textControl);
    EXPECT_GE(textRect.bottom - textRect.top, needed.cy);
    EXPECT_GE(textRect.right - textRect.left, needed.cx);
    RECT client{};
    ::GetClientRect(box, &client);
    EXPECT_LE(textRect.right, client.right);
    for (int id : {IDYES, IDNO}) {
      const RECT button = RectIn(box, ::GetDlgItem(box, id));
      // The buttons start at or below the lower edge of the text, so a long text may make the box
      // taller but must not run behind them.
      EXPECT_GE(button.top, textRect.bottom) << id;
      EXPECT_LE(button.bottom, client.bottom) << id;
      EXPECT_LE(button.right, client.right) << id;
    }
    RECT frame{};
    ::GetWindowRect(box, &frame);
    MONITORINFO monitor{};
    // The call fails unless the structure's size is filled in first.
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(box, MONITOR_DEFAULTTONEAREST), &monitor));
    // The work area leaves out the taskbar, so the box must not slip behind it either.
    EXPECT_GE(frame.left, monitor.rcWork.left);
    EXPECT_GE(frame.top, monitor.rcWork.top);
    EXPECT_LE(frame.right, monitor.rcWork.right);
    EXPECT_LE(frame.bottom, monitor.rcWork.bottom);
    Click(box, IDNO);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
  // The language and the fonts are process-wide, so they are reset for the tests that follow.
  ResetLocalizationForTesting();
  ResetFontsForTesting();
}

// The parameter is both the display name the test selects and the suffix of the test's name, so it
// has to match the lexicon's name and consist of letters and digits only.
INSTANTIATE_TEST_SUITE_P(EveryLanguage, Win32BoxFitTest,
                         ::testing::Values("Chinese", "English", "French", "German", "Italian", "Japanese", "Polish",
                                           "Russian", "Spanish"),
                         [](const ::testing::TestParamInfo<const char*>& language) { return std::string(language.param); });

TEST_F(Win32GuiTest, AReplacementFaceReachesEveryControlOfTheBox) {
  FontCatalog* fonts = ui_->Fonts();
  const std::vector<std::string> families = fonts->FamiliesFor("ja");
  // The rest needs a real Japanese face. Without one the test fails here and says which package to
  // install.
  ASSERT_FALSE(families.empty()) << "no Japanese face installed (fonts-vlgothic)";
  FontFace face;
  face.family = families.front();
  face.pixelHeight = 15;
  MessageBoxRequest request;
  request.caption = u"Box with a face";
  request.text = u"\u6700\u65B0\u30D0\u30FC\u30B8\u30E7\u30F3";
  request.buttons = DialogButtons::YesNo;
  std::future<void> done = std::async(std::launch::async, [&] {
    bool shown = false;
    ShowWin32MessageBox(nullptr, request, face, &shown);
  });
  HWND box = FindBox(request.caption);
  ASSERT_NE(box, nullptr);
  for (int id : {IDYES, IDNO}) {
    // Each button is asked for its own font. Setting the face on the box alone would not pass, as
    // its controls keep fonts of their own.
    EXPECT_EQ(Utf8Text(FaceOf(reinterpret_cast<HFONT>(::SendMessageW(::GetDlgItem(box, id), WM_GETFONT, 0, 0))).c_str()),
              face.family);
  }
  Click(box, IDNO);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST_F(Win32GuiTest, ATerminationRequestClosesAnOpenBoxWithItsClosingAnswer) {
  // A request left over from an earlier test would close the box before it is found.
  ResetTerminationForTesting();
  MessageBoxRequest request;
  request.caption = u"Box at the end";
  request.text = u"Start the game now?";
  request.buttons = DialogButtons::YesNo;
  std::future<DialogResult> answer = std::async(std::launch::async, [&request] {
    bool shown = false;
    return ShowWin32MessageBox(nullptr, request, FontFace{}, &shown);
  });
  // The request may be made only once the box is up; before that nobody would be listening for it.
  ASSERT_NE(FindBox(request.caption), nullptr);
  EXPECT_TRUE(RequestTermination());  // the box listens
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // A yes and no box has no cancel button, so closing it has to count as one of the two: No, which
  // here leaves the game unstarted.
  EXPECT_EQ(answer.get(), DialogResult::No);
  ResetTerminationForTesting();
}

LanguageDialogRequest Languages() {
  LanguageDialogRequest request;
  request.caption = u"Language test";
  request.label = u"Select preferred language:";
  request.names = {"Chinese", "English", "French", "German", "Italian", "Japanese", "Polish", "Russian", "Spanish"};
  // Counted from 0, so the dialog opens on "English".
  request.selected = 1;
  request.okText = u"Ok";
  request.cancelText = u"Annuler";
  return request;
}

TEST_F(Win32GuiTest, TheLanguageDialogListsTheNamesAndReturnsTheSelectedOne) {
  const LanguageDialogRequest request = Languages();
  // One way of leaving the dialog: act is carried out from the test's thread, and confirmed and
  // chosen are what ShowLanguageDialog should then report.
  struct Case {
    const char* what;
    std::function<void(HWND dialog, HWND list)> act;
    bool confirmed;
    int chosen;
  };
  const Case cases[] = {
      {"OK without a change", [](HWND dialog, HWND) { Click(dialog, IDOK); }, true, 1},
      {"another entry", [](HWND dialog, HWND list) { ::SendMessageW(list, CB_SETCURSEL, 2, 0); Click(dialog, IDOK); }, true, 2},
      // Only a selected entry counts; nothing selected confirms no language.
      {"nothing selected", [](HWND dialog, HWND list) {
         ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
         ::SetWindowTextW(list, L"Klingon");
         // Setting the selection to -1 clears it, and the typed text matches no entry. OK still
         // confirms, with -1 as the chosen index.
         Click(dialog, IDOK);
       }, true, -1},
      {"cancel", [](HWND dialog, HWND) { Click(dialog, IDCANCEL); }, false, -1},
      {"closed", [](HWND dialog, HWND) { ::PostMessageW(dialog, WM_CLOSE, 0, 0); }, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::future<std::pair<bool, int>> result = std::async(std::launch::async, [this, &request] {
      // A value that none of the cases expects, so an expected -1 shows that the dialog wrote it
      // and not that it was left as it was.
      int chosen = -5;
      const bool confirmed = ui_->Dialogs()->ShowLanguageDialog(request, &chosen);
      return std::pair{confirmed, chosen};
    });
    HWND dialog = FindBox(request.caption);
    ASSERT_NE(dialog, nullptr);
    HWND list = ::GetDlgItem(dialog, kLanguageListId);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(::SendMessageW(list, CB_GETCOUNT, 0, 0), 9);
    // The entry at index 1 shows before anything is touched, which is what the case without a
    // change relies on.
    EXPECT_EQ(TextOf(list), L"English");
    EXPECT_EQ(TextOf(::GetDlgItem(dialog, kLanguageLabelId)), L"Select preferred language:");
    EXPECT_EQ(TextOf(::GetDlgItem(dialog, IDOK)), L"Ok");
    EXPECT_EQ(TextOf(::GetDlgItem(dialog, IDCANCEL)), L"Annuler");
    EXPECT_NE(::SendMessageW(dialog, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(::GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    c.act(dialog, list);
    // All cases use the same caption, so the dialog has to be gone before the next FindBox. The
    // result is ready only after it has closed.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto [confirmed, chosen] = result.get();
    EXPECT_EQ(confirmed, c.confirmed);
    EXPECT_EQ(chosen, c.chosen);
  }
}

MainWindowLayout ArtworkLayout() {
  MainWindowLayout layout;
  layout.title = u"Tarnwick\u2122 - Updater";
  // The last name exists in no resource, to show that one missing image does not keep the window
  // from being made.
  layout.images = {"IDR_BACKGROUND", "IDR_PROGRESSUNIT", "IDR_BEGINPROGRESSUNIT", "IDR_ENDPROGRESSUNIT", "MISSING"};
  layout.background = "IDR_BACKGROUND";
  return layout;
}

// Handed to the backend as a function, which supplies the face when it is called. The font's bytes
// travel in the face itself, so nothing has to be installed. The resource has to be there, as the
// result is dereferenced unchecked.
FontFace EmbeddedFace() {
  FontFace face;
  face.data = *DefaultPlatform().resources->Find("#110", "RCDATA");
  face.points = 11;
  face.bold = true;
  return face;
}

TEST_F(Win32GuiTest, TheMainWindowIsAKeyedLayeredPopupCutToItsRegion) {
  std::unique_ptr<WindowBackend> backend =
      MakeWin32WindowBackend(&EmbeddedFace, nullptr, test::ProgramResources());
  std::unique_ptr<MainWindow> window = backend->CreateMainWindow(ArtworkLayout());
  ASSERT_NE(window, nullptr);
  HWND handle = Win32MainWindowHandle();
  ASSERT_NE(handle, nullptr);
  wchar_t className[64] = {};
  ::GetClassNameW(handle, className, 64);
  EXPECT_STREQ(className, L"TARNWICK.MAIN");
  EXPECT_EQ(TextOf(handle), L"Tarnwick\u2122 - Updater");
  // The window is created hidden; the next test shows it with Show.
  EXPECT_FALSE(::IsWindowVisible(handle));
  RECT frame{};
  ::GetWindowRect(handle, &frame);
  EXPECT_EQ(frame.left, 0);
  EXPECT_EQ(frame.top, 0);
  // The size is that of the background image, 532 by 481 pixels.
  EXPECT_EQ(frame.right - frame.left, 532);
  EXPECT_EQ(frame.bottom - frame.top, 481);
  // Both styles are masked and only the popup bit may remain, so a caption or border would fail
  // the check.
  EXPECT_EQ(::GetWindowLongW(handle, GWL_STYLE) & (WS_POPUP | WS_CAPTION), WS_POPUP);
  EXPECT_NE(::GetWindowLongW(handle, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
  COLORREF key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(::GetLayeredWindowAttributes(handle, &key, &alpha, &flags));
  // Pixels of exactly this colour are left out when the window is drawn. With alpha at 255 all the
  // others are fully opaque.
  EXPECT_EQ(key, RGB(236, 0, 140));
  EXPECT_EQ(alpha, 255);
  EXPECT_EQ(flags, static_cast<DWORD>(LWA_COLORKEY | LWA_ALPHA));
  // GetWindowRgn copies into a region that must already exist, so an empty one is made first. The
  // copy belongs to the test, which deletes it.
  HRGN region = ::CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(::GetWindowRgn(handle, region), ERROR);
  RECT box{};
  ::GetRgnBox(region, &box);
  ::DeleteObject(region);
  // The region takes one pixel off every side: from 1 to 531 of 532 across and from 1 to 480 of
  // 481 down, the right and lower edges not included.
  EXPECT_EQ(box.left, 1);
  EXPECT_EQ(box.top, 1);
  EXPECT_EQ(box.right, 531);
  EXPECT_EQ(box.bottom, 480);
  // The images as decoded, a missing one left out; the embedded face as the window's font.
  ASSERT_TRUE(window->ImageSize("IDR_BACKGROUND"));
  EXPECT_EQ(window->ImageSize("IDR_BACKGROUND")->width, 532);
  EXPECT_EQ(window->ImageSize("IDR_ENDPROGRESSUNIT")->width, 5);
  EXPECT_EQ(window->ImageSize("IDR_PROGRESSUNIT")->height, 23);
  EXPECT_FALSE(window->ImageSize("MISSING"));
  EXPECT_TRUE(window->HasFont());
  window.reset();
  // The handle is global and has to be cleared with the window, or later callers would be given a
  // window that no longer exists.
  EXPECT_EQ(Win32MainWindowHandle(), nullptr);
}

TEST_F(Win32GuiTest, TheMainWindowReportsThePointerAndCapturesItWhilePressed) {
  std::unique_ptr<WindowBackend> backend = MakeWin32WindowBackend(nullptr, nullptr, test::ProgramResources());
  MainWindowLayout layout = ArtworkLayout();
  layout.background = "MISSING";  // the fallback size
  std::unique_ptr<MainWindow> window = backend->CreateMainWindow(layout);
  ASSERT_NE(window, nullptr);
  HWND handle = Win32MainWindowHandle();
  RECT frame{};
  ::GetWindowRect(handle, &frame);
  // Without a background image to take the size from, the window is 500 by 500.
  EXPECT_EQ(frame.right - frame.left, 500);
  EXPECT_EQ(frame.bottom - frame.top, 500);
  EXPECT_FALSE(window->HasFont());
  window->Show();
  EXPECT_TRUE(::IsWindowVisible(handle));

  WindowEvent event;
  ::PostMessageW(handle, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20));
  // The message waits in this thread's queue until NextEvent fetches it, for at most 5 seconds.
  // The window belongs to the test's thread, and GetCapture below sees the capture of its own
  // thread only.
  ASSERT_TRUE(window->NextEvent(5000, &event));
  EXPECT_EQ(event.type, WindowEventType::PointerDown);
  EXPECT_EQ(event.x, 10);
  EXPECT_EQ(event.y, 20);
  EXPECT_EQ(::GetCapture(), handle);
  // While captured the pointer may be left of or below the window: the coordinates are signed.
  ::PostMessageW(handle, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-5, 600));
  ASSERT_TRUE(window->NextEvent(5000, &event));
  EXPECT_EQ(event.type, WindowEventType::PointerMove);
  // The -5 travels in the low word as 0xFFFB; taken as unsigned it would come out as 65531.
  EXPECT_EQ(event.x, -5);
  EXPECT_EQ(event.y, 600);
  ::PostMessageW(handle, WM_LBUTTONUP, 0, MAKELPARAM(-5, 600));
  ASSERT_TRUE(window->NextEvent(5000, &event));
  EXPECT_EQ(event.type, WindowEventType::PointerUp);
  EXPECT_EQ(::GetCapture(), nullptr);
  // A box that takes the pointer while the button is down ends the drag: the release never comes.
  ::PostMessageW(handle, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 40));
  ASSERT_TRUE(window->NextEvent(5000, &event));
  EXPECT_EQ(event.type, WindowEventType::PointerDown);
  HWND other = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  ::SetCapture(other);
  // Windows tells a window when it loses the capture. That stands in for the release and is
  // reported at -1, -1, a point outside the window, so that it does not count as a click where the
  // drag began.
  ASSERT_TRUE(window->NextEvent(5000, &event));
  EXPECT_EQ(event.type, WindowEventType::PointerUp);
  EXPECT_EQ(event.x, -1);
  EXPECT_EQ(event.y, -1);
  ::ReleaseCapture();
  ::DestroyWindow(other);
  ::PostMessageW(handle, WM_CLOSE, 0, 0);
  ASSERT_TRUE(window->NextEvent(5000, &event));
  EXPECT_EQ(event.type, WindowEventType::CloseRequest);
  EXPECT_TRUE(::IsWindow(handle));  // closing is the run's question, not the window's own end

  window->MoveTo(40, 30);
  int left = 0;
  int top = 0;
  window->Position(&left, &top);
  EXPECT_EQ(left, 40);
  EXPECT_EQ(top, 30);
}

// The artwork at whole factors only (a half rounds down), and faces at the monitor's DPI.
TEST(Win32DpiTest, TheArtworkTakesAWholeScaleAndFacesTheDpi) {
  // The DPI is divided by 96: 144 gives 1.5 and stays at 1, 168 gives 1.75 and becomes 2, 240
  // gives 2.5 and stays at 2. Below 96 the scale does not drop under 1.
  const std::pair<unsigned, int> scales[] = {{72, 1}, {96, 1}, {120, 1}, {144, 1}, {168, 2}, {192, 2}, {240, 2}, {288, 3}};
  for (const auto& [dpi, scale] : scales) EXPECT_EQ(ArtworkScaleFor(dpi), scale) << dpi;
  FontFace face;
  face.points = 11;
  EXPECT_EQ(FaceAtDpi(face, 96).points, 11);
  EXPECT_EQ(FaceAtDpi(face, 192).points, 22);
  face.points = 0;
  face.pixelHeight = 15;
  // 15 pixels at one and a half times the size make 22.5, rounded up to 23, unlike the artwork,
  // where a half rounds down.
  EXPECT_EQ(FaceAtDpi(face, 144).pixelHeight, 23);
  EXPECT_EQ(FaceAtDpi(FontFace{}, 144).points, 12);  // the 8 points a face without a size is drawn at
}

TEST_F(Win32GuiTest, TheCatalogFindsFacesByCharacterSet) {
  FontCatalog* fonts = ui_->Fonts();
  const std::vector<std::string> japanese = fonts->FamiliesFor("ja");
  ASSERT_FALSE(japanese.empty());
  EXPECT_TRUE(fonts->FamiliesFor("").empty());
  EXPECT_TRUE(fonts->FamiliesFor("fr").empty());  // no language of its own character set
  // The list holds full names ("VL Gothic Regular"); asked by its family in lower case, as the
  // candidates are, the face resolves to that family.
  std::string family = japanese.front();
  for (const char* style : {" Regular", " Bold", " Normal"}) {
    // "VL Gothic Regular" loses the 8 characters of " Regular" and leaves "VL Gothic". The name
    // has to be longer than the style, so it never ends up empty.
    if (family.size() > std::strlen(style) && family.compare(family.size() - std::strlen(style), std::string::npos, style) == 0) {
      family.resize(family.size() - std::strlen(style));
    }
  }
  std::string lower = family;
  // The cast to unsigned char is needed because tolower is undefined for the negative values that
  // bytes of a UTF-8 name can have.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Asks for height 15 at the normal weight of 400. The match must return the family in its proper
  // case, keep the height and not be a bold face.
  std::optional<InstalledFont> match = fonts->MatchFont(FontRequest{lower, 15, 400}, "ja");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->family, family);
  EXPECT_EQ(match->request.height, 15);
  EXPECT_FALSE(match->faceIsBold);
  // Without a name the mapper picks a face that has the character set.
  std::optional<InstalledFont> any = fonts->MatchFont(FontRequest{"", 14, 400}, "ja");
  ASSERT_TRUE(any);
  EXPECT_FALSE(any->family.empty());
  // The screen font is asked for by size and weight alone, so its family has to be the one the
  // system uses for its messages.
  std::optional<InstalledFont> screen = fonts->ScreenFont(13, 400);
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->family, SystemMessageFamily());
}

}  // namespace
}  // namespace twk
