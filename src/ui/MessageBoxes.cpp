/*
 * Builds dialog requests from the lexicon and passes them to the backend the caller supplies. The
 * message box helpers all go through ShowMessageBox, and so through BuildMessageBox, which sets
 * caption and labels in one place. Texts are looked up anew for each request, so a box follows the
 * language current at that moment.
 */
#include "ui/MessageBoxes.h"

#include "ui/Localization.h"

namespace twk {
namespace {

struct Relabelling {
  DialogResult button;
  const char* key;
};

// The standard buttons that carry the lexicon's text; Abort and Ignore keep their own.
constexpr Relabelling kRelabelling[] = {
    {DialogResult::Ok, "INSTALLER_DIALOG_OK"},   {DialogResult::Cancel, "INSTALLER_DIALOG_CANCEL"},
    {DialogResult::Retry, "INSTALLER_DIALOG_RETRY"}, {DialogResult::Yes, "INSTALLER_DIALOG_YES"},
    {DialogResult::No, "INSTALLER_DIALOG_NO"},
};

}  // namespace

MessageBoxRequest BuildMessageBox(const std::u16string& text, DialogIcon icon, DialogButtons buttons) {
  MessageBoxRequest request;
  request.caption = GetWindowTitle();
  request.text = text;
  request.icon = icon;
  request.buttons = buttons;
  // Labels follow the order of ButtonsOf; a button without a row in kRelabelling gets no entry.
  for (DialogResult button : ButtonsOf(buttons)) {
    for (const Relabelling& relabel : kRelabelling) {
      if (relabel.button == button) request.labels.push_back({button, GetText(relabel.key)});
    }
  }
  return request;
}

DialogResult ShowMessageBox(DialogBackend& dialogs, const std::u16string& text, DialogIcon icon, DialogButtons buttons) {
  return dialogs.ShowMessageBox(BuildMessageBox(text, icon, buttons));
}

DialogResult ShowErrorBox(DialogBackend& dialogs, const std::u16string& text) {
  return ShowMessageBox(dialogs, text, DialogIcon::Error, DialogButtons::Ok);
}

DialogResult ShowWarningBox(DialogBackend& dialogs, const std::u16string& text) {
  return ShowMessageBox(dialogs, text, DialogIcon::Warning, DialogButtons::Ok);
}

// Every result other than Yes counts as a refusal.
bool AskYesNoBox(DialogBackend& dialogs, const std::u16string& text) {
  return ShowMessageBox(dialogs, text, DialogIcon::Question, DialogButtons::YesNo) == DialogResult::Yes;
}

// A language must have been selected before, since GetCurrentLanguage throws otherwise.
LanguageDialogRequest BuildLanguageDialog() {
  LanguageDialogRequest request;
  request.caption = GetWindowTitle();
  // The label stays in English whatever the current language, as the dialog was designed.
  request.label = u"Select preferred language:";
  request.names = GetLanguageNames();
  const std::string current = GetCurrentLanguage().displayName;
  for (size_t i = 0; i < request.names.size(); ++i) {
    if (request.names[i] == current) request.selected = static_cast<int>(i);
  }
  request.okText = GetText("INSTALLER_DIALOG_OK");
  request.cancelText = GetText("INSTALLER_DIALOG_CANCEL");
  return request;
}

// The name is only reported; making it current is left to the caller. On cancel *name keeps its
// old value.
bool ShowLanguageDialog(DialogBackend& dialogs, std::string* name) {
  LanguageDialogRequest request = BuildLanguageDialog();
  int chosen = -1;
  if (!dialogs.ShowLanguageDialog(request, &chosen)) return false;
  name->clear();
  // The index refers to the list just shown, so 3 gives "German"; -1 or an index past the end
  // leaves the name empty.
  if (chosen >= 0 && chosen < static_cast<int>(request.names.size())) *name = request.names[static_cast<size_t>(chosen)];
  return true;
}

}  // namespace twk
