/*
 * Drives ConsoleDialogs through string streams, so a whole conversation is scripted as input text
 * and judged by the returned answer and the printed text. Ask builds a request with Box, runs one
 * message box and hands back both halves; the language dialog tests set up their own streams,
 * since that call answers through a bool and an out parameter. The terminal flag belongs to each
 * script, because it decides whether a number answers a message box and how wrong answers are
 * treated. One test sets the process-wide termination request and must clear it before another
 * dialog is shown.
 */
#include "platform/console/ConsoleDialogs.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/Termination.h"

namespace twk {
namespace {

// The yes and no labels differ from the fixed answer words, so a test can tell "oui", matched by
// label, from "yes", matched by word. Abort and Ignore have no label here, so the "ignore" case is
// answered by its fixed word.
MessageBoxRequest Box(DialogButtons buttons) {
  MessageBoxRequest request;
  request.caption = u"Tarnwick\u2122 - Updater";
  request.text = u"Do you want to start the game now?";
  request.icon = DialogIcon::Question;
  request.buttons = buttons;
  request.labels = {{DialogResult::Yes, u"Oui"}, {DialogResult::No, u"Non"}, {DialogResult::Ok, u"Ok"},
                    {DialogResult::Cancel, u"Annuler"}, {DialogResult::Retry, u"R\u00e9essayer"}};
  return request;
}

struct Answered {
  DialogResult result;
  std::string output;
};

Answered Ask(DialogButtons buttons, const std::string& input, bool terminal) {
  std::istringstream in(input);
  std::ostringstream out;
  ConsoleDialogs dialogs(in, out, terminal);
  DialogResult result = dialogs.ShowMessageBox(Box(buttons));
  return {result, out.str()};
}

TEST(ConsoleDialogsTest, AnswersFromInputLines) {
  struct Case {
    DialogButtons buttons;
    const char* input;
    bool terminal;
    DialogResult expected;
  };
  // An answer must belong to the box shown: for "maybe\nok\nyes\n", "ok" is passed over like
  // "maybe" because a yes/no box does not offer it, and the third line decides. Case, surrounding
  // blanks and a carriage return do not count. The "essayer" literal is split because "\xA9e"
  // would be read as one longer hex escape.
  const Case cases[] = {
      {DialogButtons::YesNo, "yes\n", false, DialogResult::Yes},
      {DialogButtons::YesNo, "  NO \r\n", false, DialogResult::No},
      {DialogButtons::YesNo, "oui\n", false, DialogResult::Yes},  // the label shown
      {DialogButtons::YesNo, "maybe\nok\nyes\n", false, DialogResult::Yes},
      {DialogButtons::YesNo, "1\nno\n", false, DialogResult::No},  // numbers only at a terminal
      {DialogButtons::YesNo, "2\n", true, DialogResult::No},
      {DialogButtons::RetryCancel, "retry\n", false, DialogResult::Retry},
      {DialogButtons::RetryCancel, "r\xC3\xA9" "essayer\n", false, DialogResult::Retry},
      {DialogButtons::AbortRetryIgnore, "ignore\n", false, DialogResult::Ignore},
      {DialogButtons::OkCancel, "cancel\n", false, DialogResult::Cancel},
      {DialogButtons::Ok, "OK\n", false, DialogResult::Ok},
      // At the end of the input every box is closed.
      {DialogButtons::YesNo, "", false, DialogResult::No},
      {DialogButtons::YesNo, "perhaps", false, DialogResult::No},
      {DialogButtons::RetryCancel, "", false, DialogResult::Cancel},
      {DialogButtons::OkCancel, "", true, DialogResult::Cancel},
      {DialogButtons::AbortRetryIgnore, "", false, DialogResult::Abort},
      {DialogButtons::Ok, "", false, DialogResult::Ok},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(c.buttons, c.input, c.terminal).result, c.expected) << c.input;
}

TEST(ConsoleDialogsTest, PrintsTheBoxAndReportsAnswersThatDoNotFit) {
  Answered a = Ask(DialogButtons::YesNo, "maybe\nyes\n", false);
  // The UTF-16 caption comes out as UTF-8 (U+2122 becomes E2 84 A2), with the icon's name added
  // after it.
  EXPECT_NE(a.output.find("Tarnwick\xE2\x84\xA2 - Updater - Question\n"), std::string::npos) << a.output;
  EXPECT_NE(a.output.find("Do you want to start the game now?\n"), std::string::npos);
  EXPECT_NE(a.output.find("Choices: Oui (yes)  Non (no)\n"), std::string::npos);
  EXPECT_NE(a.output.find("'maybe' is not one of the choices"), std::string::npos);
  EXPECT_NE(a.output.find("Answer: yes"), std::string::npos);

  Answered closed = Ask(DialogButtons::Ok, "", false);
  EXPECT_NE(closed.output.find("Choices: Ok (ok)\n"), std::string::npos);
  EXPECT_NE(closed.output.find("No answer; taken as ok."), std::string::npos);

  Answered terminal = Ask(DialogButtons::YesNo, "1\n", true);
  // At a terminal the choices carry numbers instead of words, and a prompt follows.
  EXPECT_NE(terminal.output.find("Choices: [1] Oui  [2] Non\n> "), std::string::npos) << terminal.output;
}

// "yes | twk-updater": a notice that only takes ok gives up after a few lines that fit no choice
// instead of reading for ever; a person at a terminal is asked again.
TEST(ConsoleDialogsTest, APipeOfWrongAnswersGivesUp) {
  std::string flood;
  for (int i = 0; i < 10000; ++i) flood += "y\n";
  Answered notice = Ask(DialogButtons::Ok, flood, false);
  // Ok is also this box's closing answer, so the result cannot show that the dialog gave up; the
  // printed line can.
  EXPECT_EQ(notice.result, DialogResult::Ok);
  EXPECT_NE(notice.output.find("No answer among the choices; taken as ok."), std::string::npos) << notice.output;
  size_t reported = 0;
  for (size_t at = notice.output.find("is not one of"); at != std::string::npos; at = notice.output.find("is not one of", at + 1)) {
    ++reported;
  }
  // The wrong answer that reaches the limit is reported too, so the reports equal the limit, far
  // below the 10000 lines on offer.
  EXPECT_EQ(reported, static_cast<size_t>(ConsoleDialogs::kMaxWrongAnswers));
  // A yes/no box takes "y" as yes. Were it not accepted, "maybe" and then the end of the input
  // would give No.
  EXPECT_EQ(Ask(DialogButtons::YesNo, "y\nmaybe\n", false).result, DialogResult::Yes);
  EXPECT_EQ(Ask(DialogButtons::Ok, "y\ny\ny\ny\ny\nok\n", true).result, DialogResult::Ok);

  std::istringstream in(flood);
  std::ostringstream out;
  ConsoleDialogs dialogs(in, out, false);
  LanguageDialogRequest languages;
  languages.names = {"English", "Deutsch"};
  int chosen = -1;
  EXPECT_FALSE(dialogs.ShowLanguageDialog(languages, &chosen));
  EXPECT_NE(out.str().find("No answer among the choices; taken as cancel."), std::string::npos) << out.str();
}

// Once the process is asked to end, a question waits no more: it takes its closing answer.
TEST(ConsoleDialogsTest, AQuestionEndsWhenTheProcessIsAskedToEnd) {
  // The request comes before the question, so No shows that the waiting "yes" was not taken.
  RequestTermination();
  Answered asked = Ask(DialogButtons::YesNo, "yes\n", false);
  // Cleared before the checks, so a failed check cannot leave the request standing for later
  // tests.
  ResetTerminationForTesting();
  EXPECT_EQ(asked.result, DialogResult::No);
  EXPECT_NE(asked.output.find("No answer; taken as no."), std::string::npos) << asked.output;
}

TEST(ConsoleDialogsTest, LanguageDialog) {
  LanguageDialogRequest request;
  request.caption = u"Tarnwick\u2122 - Updater";
  request.label = u"Select preferred language:";
  request.names = {"Chinese", "English", "French", "German"};
  request.selected = 1;
  request.okText = u"Ok";
  request.cancelText = u"Annuler";
  struct Case {
    const char* input;
    bool confirmed;
    int chosen;
  };
  // An empty line or "ok" keeps the preselected entry, index 1. Typed numbers count from 1, so "1"
  // gives index 0, and they work here without a terminal, unlike in a message box. End of input
  // cancels, even after a wrong name.
  const Case cases[] = {
      {"\n", true, 1},        {"ok\n", true, 1},       {"german\n", true, 3}, {"FRENCH\n", true, 2},
      {"1\n", true, 0},       {"cancel\n", false, -7}, {"annuler\n", false, -7}, {"", false, -7},
      {"Klingon\nchinese\n", true, 0},                 {"Klingon\n", false, -7},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    ConsoleDialogs dialogs(in, out, false);
    // No index can be -7, so finding it afterwards shows that a cancelled dialog left the variable
    // alone.
    int chosen = -7;
    EXPECT_EQ(dialogs.ShowLanguageDialog(request, &chosen), c.confirmed) << c.input;
    EXPECT_EQ(chosen, c.chosen) << c.input;
    EXPECT_NE(out.str().find(" * 2) English\n"), std::string::npos) << out.str();
  }
  // Without a preselected entry, keeping the selection confirms with nothing chosen.
  request.selected = -1;
  std::istringstream in("\n");
  std::ostringstream out;
  // Starts at 5 so that -1 afterwards shows a confirmed dialog wrote the missing selection out,
  // where a cancelled one writes nothing.
  int chosen = 5;
  EXPECT_TRUE(ConsoleDialogs(in, out, false).ShowLanguageDialog(request, &chosen));
  EXPECT_EQ(chosen, -1);
}

}  // namespace
}  // namespace twk
