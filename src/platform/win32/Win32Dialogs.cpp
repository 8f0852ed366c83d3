#include "platform/win32/Win32Dialogs.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/Log.h"
#include "platform/Termination.h"
#include "platform/console/ConsoleDialogs.h"
#include "platform/win32/Win32Dpi.h"
#include "platform/win32/Win32FontCatalog.h"
#include "platform/win32/Win32Text.h"
#include "platform/win32/Win32Window.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\Win32Dialogs";

// How often an open box looks for a termination request of the process.
constexpr UINT kTerminationPollMilliseconds = 200;
// Room beside a button's label, and the least margin between the buttons and the box's edges.
constexpr int kLabelPadding = 16;
constexpr int kEdgeMargin = 10;

// wchar_t has 16 bits on Windows, so the text is reread in place. The pointer lasts only as long
// as the string stays alive and unchanged.
const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

std::wstring ClassNameOf(HWND window) {
  wchar_t name[64] = {};
  const int length = ::GetClassNameW(window, name, 64);
  return length > 0 ? std::wstring(name, static_cast<size_t>(length)) : std::wstring();
}

UINT StyleOf(const MessageBoxRequest& request) {
  UINT style = MB_TOPMOST | MB_SETFOREGROUND;
  switch (request.buttons) {
    case DialogButtons::Ok: style |= MB_OK; break;
    case DialogButtons::OkCancel: style |= MB_OKCANCEL; break;
    case DialogButtons::YesNo: style |= MB_YESNO; break;
    case DialogButtons::RetryCancel: style |= MB_RETRYCANCEL; break;
    case DialogButtons::AbortRetryIgnore: style |= MB_ABORTRETRYIGNORE; break;
  }
  switch (request.icon) {
    case DialogIcon::None: break;
    case DialogIcon::Information: style |= MB_ICONINFORMATION; break;
    case DialogIcon::Warning: style |= MB_ICONWARNING; break;
    case DialogIcon::Error: style |= MB_ICONERROR; break;
    case DialogIcon::Question: style |= MB_ICONQUESTION; break;
  }
  return style;
}

// The window and every descendant get the font; only the window redraws at once.
void ApplyFontToWindowTree(HWND window, HFONT font) {
  // Without a font the window keeps its own: WM_SETFONT with null would switch it to the default
  // system font. The windows only borrow the handle, so the font must outlive them.
  if (font == nullptr) return;
  ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM handle) -> BOOL {
        ::SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(handle), FALSE);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(font));
}

// Measures with the font the button has now, so the face and the label must be set before. Without
// a device context it returns 0, and FitButtons then keeps at least the current width.
int LabelWidth(HWND button) {
  const int length = ::GetWindowTextLengthW(button);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(button, text.data(), length + 1)));
  HDC dc = ::GetDC(button);
  if (dc == nullptr) return 0;
  HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(button, WM_GETFONT, 0, 0)));
  SIZE size{};
  // An accelerator's ampersand takes no room.
  std::wstring shown;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skips to the character after the ampersand: "&Yes" is measured as "Yes" and "A && B" as "A &
    // B". A lone ampersand at the end is kept.
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    shown.push_back(text[i]);
  }
  ::GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
  ::SelectObject(dc, previous);
  ::ReleaseDC(button, dc);
  return size.cx;
}

// The message box's text control, by the system's id for it.
constexpr int kBoxTextId = 0xFFFF;

RECT RectIn(HWND box, HWND control) {
  RECT rect{};
  ::GetWindowRect(control, &rect);
  ::MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// The box laid itself out for its text in the system's face; in the face it was given since, the
// text may need more lines (or a wider line, for a word that cannot break). The text control grows
// to what DrawTextW measures in the face it now has, the box grows by as much, and every control
// below the text (the buttons) moves down with the box's bottom.
void FitText(HWND box) {
  HWND text = ::GetDlgItem(box, kBoxTextId);
  if (text == nullptr) return;
  const int length = ::GetWindowTextLengthW(text);
  if (length <= 0) return;
  std::wstring content(static_cast<size_t>(length) + 1, L'\0');
  content.resize(static_cast<size_t>(::GetWindowTextW(text, content.data(), length + 1)));
  const RECT current = RectIn(box, text);
  HDC dc = ::GetDC(text);
  if (dc == nullptr) return;
  HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(text, WM_GETFONT, 0, 0)));
  RECT needed{0, 0, current.right - current.left, 0};
  ::DrawTextW(dc, content.c_str(), static_cast<int>(content.size()), &needed,
              DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  ::SelectObject(dc, previous);
  ::ReleaseDC(text, dc);
  const int growWidth = std::max(0, static_cast<int>(needed.right - (current.right - current.left)));
  const int growHeight = std::max(0, static_cast<int>(needed.bottom - (current.bottom - current.top)));
  if (growWidth == 0 && growHeight == 0) return;

  std::vector<HWND> below;
  ::EnumChildWindows(
      box,
      [](HWND child, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&below));
  for (HWND control : below) {
    if (control == text || ::GetParent(control) != box) continue;
    const RECT rect = RectIn(box, control);
    if (rect.top < current.bottom) continue;
    ::SetWindowPos(control, nullptr, rect.left, rect.top + growHeight, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ::SetWindowPos(text, nullptr, 0, 0, current.right - current.left + growWidth, current.bottom - current.top + growHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT frame{};
  ::GetWindowRect(box, &frame);
  ::SetWindowPos(box, nullptr, frame.left - growWidth / 2, frame.top - growHeight / 2, frame.right - frame.left + growWidth,
                 frame.bottom - frame.top + growHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Gives the row of standard buttons one width at which every label fits, and widens the box when
// the row no longer fits in it. The row keeps its distance from the right edge (or is centred when
// that leaves too little room on the left), and its height and place from the top.
void FitButtons(HWND box) {
  struct Button {
    HWND window;
    RECT rect;
  };
  std::vector<Button> buttons;
  for (int id = IDOK; id <= IDNO; ++id) {
    HWND button = ::GetDlgItem(box, id);
    // The box itself is not shown yet: a button counts by its own style.
    if (button == nullptr || (::GetWindowLongW(button, GWL_STYLE) & WS_VISIBLE) == 0 || ClassNameOf(button) != L"Button") {
      continue;
    }
    buttons.push_back({button, RectIn(box, button)});
  }
  if (buttons.empty()) return;
  std::sort(buttons.begin(), buttons.end(), [](const Button& a, const Button& b) { return a.rect.left < b.rect.left; });
  int width = 0;
  bool tooNarrow = false;
  for (const Button& button : buttons) {
    const int current = static_cast<int>(button.rect.right - button.rect.left);
    const int needed = LabelWidth(button.window) + kLabelPadding;
    tooNarrow = tooNarrow || needed > current;
    width = std::max(width, std::max(current, needed));
  }
  if (!tooNarrow) return;

  const int count = static_cast<int>(buttons.size());
  int gap = count > 1 ? static_cast<int>(buttons[1].rect.left - buttons[0].rect.right) : 0;
  if (gap <= 0) gap = 6;
  const int row = count * width + (count - 1) * gap;
  RECT client{};
  ::GetClientRect(box, &client);
  const int rightMargin = static_cast<int>(client.right - buttons.back().rect.right);
  const int grow = std::max(0, row + 2 * kEdgeMargin - static_cast<int>(client.right));
  if (grow > 0) {
    RECT frame{};
    ::GetWindowRect(box, &frame);
    ::SetWindowPos(box, nullptr, frame.left - grow / 2, frame.top, frame.right - frame.left + grow,
                   frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
    ::GetClientRect(box, &client);
  }
  int left = static_cast<int>(client.right) - std::max(rightMargin, kEdgeMargin) - row;
  if (left < kEdgeMargin) left = (static_cast<int>(client.right) - row) / 2;
  for (const Button& button : buttons) {
    ::SetWindowPos(button.window, nullptr, left, button.rect.top, width, button.rect.bottom - button.rect.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    left += width + gap;
  }
}

// The message box of the calling thread that its hook prepares.
struct BoxSetup {
  const MessageBoxRequest* request = nullptr;
  HFONT font = nullptr;
  DialogResult closing = DialogResult::Cancel;
  HHOOK hook = nullptr;
  // Null until the hook has caught the box; from then on the hook leaves further windows alone.
  HWND box = nullptr;
  WNDPROC original = nullptr;
};
// Neither the hook nor the timer callback is given a pointer of ours, so both find the setup here.
// With nested boxes it is the innermost one.
thread_local BoxSetup* t_box = nullptr;
// Ties a box to its own setup, so that an outer box still finds the right one while t_box points
// to a nested box.
constexpr wchar_t kBoxProperty[] = L"twk.box";

// The box's own initialisation lays its buttons out for the system's texts: the labels, the face
// and the widths follow once it is done (whether the system activates the box before or after it).
LRESULT CALLBACK BoxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* setup = static_cast<BoxSetup*>(::GetPropW(box, kBoxProperty));
  if (setup == nullptr) return ::DefDlgProcW(box, message, wParam, lParam);
  const WNDPROC original = setup->original;
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    ::RemovePropW(box, kBoxProperty);
    return ::CallWindowProcW(original, box, message, wParam, lParam);
  }
  const LRESULT result = ::CallWindowProcW(original, box, message, wParam, lParam);
  if (message == WM_INITDIALOG) {
    ApplyFontToWindowTree(box, setup->font);
    for (const ButtonLabel& label : setup->request->labels) {
      if (HWND button = ::GetDlgItem(box, static_cast<int>(label.button))) ::SetWindowTextW(button, Wide(label.text));
    }
    FitText(box);
    FitButtons(box);
  }
  return result;
}

LRESULT CALLBACK BoxHook(int code, WPARAM wParam, LPARAM lParam) {
  BoxSetup* setup = t_box;
  if (code == HCBT_CREATEWND && setup != nullptr && setup->box == nullptr) {
    HWND window = reinterpret_cast<HWND>(wParam);
    // The class of the system's dialogs. The hook runs before the box gets WM_INITDIALOG, so
    // BoxProcedure is in place in time to see it.
    if (ClassNameOf(window) == L"#32770") {
      setup->box = window;
      setup->original = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(window, GWLP_WNDPROC));
      ::SetPropW(window, kBoxProperty, setup);
      ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BoxProcedure));
    }
  }
  // The next hook's answer is returned because a non-zero value at HCBT_CREATEWND would prevent
  // the window from being created.
  return ::CallNextHookEx(setup != nullptr ? setup->hook : nullptr, code, wParam, lParam);
}

// The timer belongs to no window; the box's own message loop dispatches it on the thread that set
// it. EndDialog makes MessageBoxW return the closing answer. With nested boxes the inner one ends
// first, and the outer follows once t_box points to it again.
void CALLBACK WatchTermination(HWND, UINT, UINT_PTR, DWORD) {
  BoxSetup* setup = t_box;
  if (setup != nullptr && setup->box != nullptr && TerminationRequested()) {
    ::EndDialog(setup->box, static_cast<INT_PTR>(setup->closing));
  }
}

// The dialog face only where the language needs another one than the system's own, at the DPI
// of the monitor the box comes up on (the system scales the boxes, not the faces given to them).
FontFace ReplacementFace(const FontFace& face, HWND owner) {
  if (face.family.empty() || face.family == SystemMessageFamily()) return FontFace{};
  return FaceAtDpi(face, DpiOf(owner));
}

struct LanguageState {
  const LanguageDialogRequest* request = nullptr;
  HFONT font = nullptr;
  // An index into the request's names, or -1 while no entry has been confirmed.
  int chosen = -1;
};

void SetIcons(HWND dialog) {
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  for (const auto& [which, metric] : {std::pair{ICON_BIG, SM_CXICON}, std::pair{ICON_SMALL, SM_CXSMICON}}) {
    const int size = ::GetSystemMetrics(metric);
    // LR_SHARED leaves the icon with the system, so nothing here destroys it.
    HANDLE icon = ::LoadImageW(module, MAKEINTRESOURCEW(kWindowIconId), IMAGE_ICON, size, size, LR_SHARED);
    if (icon != nullptr) ::SendMessageW(dialog, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
  }
}

INT_PTR CALLBACK LanguageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored it. Messages can arrive before that, hence the test under
  // WM_COMMAND.
  auto* state = reinterpret_cast<LanguageState*>(::GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      state = reinterpret_cast<LanguageState*>(lParam);
      ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      const LanguageDialogRequest& request = *state->request;
      ::SetWindowTextW(dialog, Wide(request.caption));
      SetIcons(dialog);
      ApplyFontToWindowTree(dialog, state->font);
      ::SetDlgItemTextW(dialog, IDOK, Wide(request.okText));
      ::SetDlgItemTextW(dialog, IDCANCEL, Wide(request.cancelText));
      FitButtons(dialog);
      ::SetTimer(dialog, 1, kTerminationPollMilliseconds, nullptr);
      HWND list = ::GetDlgItem(dialog, kLanguageListId);
      if (list == nullptr) return TRUE;
      // The list sorts its entries: each keeps its index in the request as its data.
      for (size_t i = 0; i < request.names.size(); ++i) {
        const LRESULT at = ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideText(request.names[i]).c_str()));
        if (at >= 0) ::SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i));
      }
      const LRESULT count = ::SendMessageW(list, CB_GETCOUNT, 0, 0);
      // selected is an index into the request, not a row. With the names "Polski" and "English"
      // and selected 0, sorting puts Polski in row 1, where its data 0 is found. A negative value
      // selects nothing.
      for (LRESULT at = 0; request.selected >= 0 && at < count; ++at) {
        if (::SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(at), 0) == request.selected) {
          ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
        }
      }
      return TRUE;
    }
    case WM_TIMER:
      if (TerminationRequested()) ::EndDialog(dialog, IDCANCEL);
      return TRUE;
    case WM_COMMAND:
      if (state == nullptr) return FALSE;
      if (LOWORD(wParam) == IDOK) {
        // Only an entry selected in the list counts; what the edit field holds is never read.
        HWND list = ::GetDlgItem(dialog, kLanguageListId);
        const LRESULT at = list != nullptr ? ::SendMessageW(list, CB_GETCURSEL, 0, 0) : CB_ERR;
        const LRESULT index = at >= 0 ? ::SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(at), 0) : -1;
        // Only this branch writes chosen, so Cancel and a termination request leave it at -1. OK
        // without a selection also gives -1.
        state->chosen = index >= 0 && index < static_cast<LRESULT>(state->request->names.size()) ? static_cast<int>(index) : -1;
        ::EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

class Win32DialogBackend final : public DialogBackend {
 public:
  explicit Win32DialogBackend(std::function<FontFace()> dialogFont)
      : dialogFont_(std::move(dialogFont)), console_(MakeConsoleDialogs()) {}

  DialogResult ShowMessageBox(const MessageBoxRequest& request) override {
    bool shown = false;
    const DialogResult answer = ShowWin32MessageBox(Win32MainWindowHandle(), request, Face(), &shown);
    if (shown) return answer;
    // Never answered unseen: the question goes to the console instead.
    TWK_LOG(Warning, kUnit) << "Message box not shown (" << SystemErrorText(::GetLastError()) << "); asking on the console.";
    return console_->ShowMessageBox(request);
  }

  bool ShowLanguageDialog(const LanguageDialogRequest& request, int* chosen) override {
    *chosen = -1;
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(kLanguageDialogId), reinterpret_cast<LPCWSTR>(RT_DIALOG));
    HGLOBAL loaded = found != nullptr ? ::LoadResource(module, found) : nullptr;
    const auto* dialog = loaded != nullptr ? static_cast<const DLGTEMPLATE*>(::LockResource(loaded)) : nullptr;
    if (dialog != nullptr) {
      Win32Font font(ReplacementFace(Face(), nullptr));
      LanguageState state;
      state.request = &request;
      state.font = font.Handle();
      TerminationListener listening;
      const INT_PTR result = ::DialogBoxIndirectParamW(module, dialog, nullptr, &LanguageProc, reinterpret_cast<LPARAM>(&state));
      if (result == IDOK || result == IDCANCEL) {
        *chosen = state.chosen;
        return result == IDOK;
      }
    }
    TWK_LOG(Warning, kUnit) << "Language dialog not shown (" << SystemErrorText(::GetLastError()) << "); asking on the console.";
    return console_->ShowLanguageDialog(request, chosen);
  }

 private:
  // Asked again for every box, so a face that has changed in the meantime takes effect with the
  // next one.
  FontFace Face() const { return dialogFont_ ? dialogFont_() : FontFace{}; }

  std::function<FontFace()> dialogFont_;
  std::unique_ptr<DialogBackend> console_;
};

}  // namespace

DialogResult ShowWin32MessageBox(HWND owner, const MessageBoxRequest& request, const FontFace& face, bool* shown) {
  Win32Font font(ReplacementFace(face, owner));
  BoxSetup setup;
  setup.request = &request;
  setup.font = font.Handle();
  setup.closing = ClosingAnswer(request.buttons);
  BoxSetup* outer = t_box;
  t_box = &setup;
  setup.hook = ::SetWindowsHookExW(WH_CBT, &BoxHook, nullptr, ::GetCurrentThreadId());
  const UINT_PTR timer = ::SetTimer(nullptr, 0, kTerminationPollMilliseconds, &WatchTermination);
  int result = 0;
  {
    TerminationListener listening;
    result = ::MessageBoxW(owner, Wide(request.text), Wide(request.caption), StyleOf(request));
  }
  if (timer != 0) ::KillTimer(nullptr, timer);
  if (setup.hook != nullptr) ::UnhookWindowsHookEx(setup.hook);
  t_box = outer;
  *shown = result != 0;
  for (DialogResult button : ButtonsOf(request.buttons)) {
    if (static_cast<int>(button) == result) return button;
  }
  return setup.closing;
}

std::unique_ptr<DialogBackend> MakeWin32DialogBackend(std::function<FontFace()> dialogFont) {
  return std::make_unique<Win32DialogBackend>(std::move(dialogFont));
}

}  // namespace twk
