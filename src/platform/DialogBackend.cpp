/*
 * Holds the fixed choices behind a message box: the buttons a set shows, the one that closing the
 * box stands for, and each button's English text. For every named set, ClosingAnswer gives a
 * button that ButtonsOf also lists.
 */
#include "platform/DialogBackend.h"

namespace twk {

std::vector<DialogResult> ButtonsOf(DialogButtons buttons) {
  switch (buttons) {
    case DialogButtons::Ok: return {DialogResult::Ok};
    case DialogButtons::OkCancel: return {DialogResult::Ok, DialogResult::Cancel};
    case DialogButtons::YesNo: return {DialogResult::Yes, DialogResult::No};
    case DialogButtons::RetryCancel: return {DialogResult::Retry, DialogResult::Cancel};
    case DialogButtons::AbortRetryIgnore: return {DialogResult::Abort, DialogResult::Retry, DialogResult::Ignore};
  }
  // Reached only by a value outside the enum; the box still gets one button.
  return {DialogResult::Ok};
}

DialogResult ClosingAnswer(DialogButtons buttons) {
  switch (buttons) {
    case DialogButtons::Ok: return DialogResult::Ok;
    case DialogButtons::YesNo: return DialogResult::No;
    case DialogButtons::AbortRetryIgnore: return DialogResult::Abort;
    // OkCancel and RetryCancel land here; a new set without a Cancel button needs its own case.
    default: return DialogResult::Cancel;
  }
}

std::u16string StandardButtonText(DialogResult button) {
  switch (button) {
    case DialogResult::Ok: return u"OK";
    case DialogResult::Cancel: return u"Cancel";
    case DialogResult::Abort: return u"Abort";
    case DialogResult::Retry: return u"Retry";
    case DialogResult::Ignore: return u"Ignore";
    case DialogResult::Yes: return u"Yes";
    case DialogResult::No: return u"No";
  }
  return u"";
}

}  // namespace twk
