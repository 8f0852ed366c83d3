/*
 * Checks the requests built for message boxes and the language dialog, and how the answers given
 * to them come back as results. The build functions are called directly, while the asking and
 * showing functions run against a RecordingDialogs, which is scripted first and whose recorded
 * boxes are then read in order. The selected language is state shared by the whole process, so the
 * fixture sets it up and clears it around each test.
 */
#include "ui/MessageBoxes.h"

#include <gtest/gtest.h>

#include "fakes/RecordingDialogs.h"
#include "platform/Platform.h"
#include "ui/Localization.h"
#include "fakes/TempDir.h"

namespace twk {
namespace {

using test::RecordingDialogs;

class MessageBoxesTest : public ::testing::Test {
 protected:
  MessageBoxesTest() {
    ResetLocalizationForTesting();
    InitializeLocalization(test::ProgramResources());
  }
  ~MessageBoxesTest() override { ResetLocalizationForTesting(); }

  RecordingDialogs dialogs_;
};

TEST_F(MessageBoxesTest, StandardButtonsCarryTheLexiconsTexts) {
  struct Case {
    DialogButtons buttons;
    std::vector<std::pair<DialogResult, std::u16string>> labels;
  };
  const Case cases[] = {
      {DialogButtons::Ok, {{DialogResult::Ok, u"Ok"}}},
      {DialogButtons::YesNo, {{DialogResult::Yes, u"Yes"}, {DialogResult::No, u"No"}}},
      {DialogButtons::OkCancel, {{DialogResult::Ok, u"Ok"}, {DialogResult::Cancel, u"Cancel"}}},
      {DialogButtons::RetryCancel, {{DialogResult::Retry, u"Retry"}, {DialogResult::Cancel, u"Cancel"}}},
      // Abort and Ignore keep the toolkit's own texts.
      {DialogButtons::AbortRetryIgnore, {{DialogResult::Retry, u"Retry"}}},
  };
  for (const Case& c : cases) {
    MessageBoxRequest request = BuildMessageBox(u"text", DialogIcon::Information, c.buttons);
    EXPECT_EQ(request.caption, u"Tarnwick\u2122 - Updater");
    EXPECT_EQ(request.text, u"text");
    EXPECT_EQ(request.icon, DialogIcon::Information);
    EXPECT_EQ(request.buttons, c.buttons);
    // The count is asserted before the loop uses it as an index. It also shows that a button
    // without a label of its own gets no entry, so three buttons can give a single label.
    ASSERT_EQ(request.labels.size(), c.labels.size());
    for (size_t i = 0; i < c.labels.size(); ++i) {
      EXPECT_EQ(request.labels[i].button, c.labels[i].first);
      EXPECT_EQ(request.labels[i].text, c.labels[i].second);
    }
  }
}

TEST_F(MessageBoxesTest, BoxesFollowTheCurrentLanguage) {
  SelectLanguage("French");
  // Each box uses up one answer in order, so the third question and the two boxes after it find
  // the script empty.
  dialogs_.AnswerBoxes({DialogResult::Yes, DialogResult::No});
  EXPECT_TRUE(AskYesNoBox(dialogs_, u"?"));
  EXPECT_FALSE(AskYesNoBox(dialogs_, u"?"));
  EXPECT_FALSE(AskYesNoBox(dialogs_, u"?"));  // unanswered: closed, which is No
  ShowErrorBox(dialogs_, u"e");
  ShowWarningBox(dialogs_, u"w");
  const std::vector<MessageBoxRequest> boxes = dialogs_.Boxes();
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[0].icon, DialogIcon::Question);
  EXPECT_EQ(boxes[0].caption, GetWindowTitle());
  EXPECT_EQ(boxes[0].labels[0].text, GetText("INSTALLER_DIALOG_YES"));
  // Comparing with GetText alone would also pass if both sides fell back to English.
  EXPECT_NE(boxes[0].labels[0].text, u"Yes");
  EXPECT_EQ(boxes[3].icon, DialogIcon::Error);
  EXPECT_EQ(boxes[3].buttons, DialogButtons::Ok);
  EXPECT_EQ(boxes[4].icon, DialogIcon::Warning);
}

TEST_F(MessageBoxesTest, LanguageDialog) {
  LanguageDialogRequest request = BuildLanguageDialog();
  EXPECT_EQ(request.caption, u"Tarnwick\u2122 - Updater");
  EXPECT_EQ(request.names, GetLanguageNames());
  // The selection is an index into GetLanguageNames(), not a position in the order of use.
  EXPECT_EQ(request.selected, 1);  // English
  EXPECT_EQ(request.okText, u"Ok");
  EXPECT_EQ(request.cancelText, u"Cancel");

  SelectLanguage("German");
  EXPECT_EQ(BuildLanguageDialog().label, u"Select preferred language:");  // stays English
  EXPECT_EQ(BuildLanguageDialog().selected, 3);

  struct Case {
    RecordingDialogs::LanguageAnswer answer;
    bool confirmed;
    const char* name;
  };
  // A confirmed index outside the list, here -1 or 9, still counts as confirmed but gives an empty
  // name. A cancelled dialog leaves the caller's string untouched, so "unset" survives even though
  // index 2 was chosen.
  const Case cases[] = {
      {{true, 3}, true, "German"},  {{true, 0}, true, "Chinese"}, {{true, 8}, true, "Spanish"},
      {{true, -1}, true, ""},       {{true, 9}, true, ""},        {{false, 2}, false, "unset"},
  };
  for (const Case& c : cases) {
    dialogs_.AnswerLanguageDialog(c.answer);
    std::string name = "unset";
    EXPECT_EQ(ShowLanguageDialog(dialogs_, &name), c.confirmed) << c.answer.chosen;
    EXPECT_EQ(name, c.name);
  }
  std::string name = "unset";
  EXPECT_FALSE(ShowLanguageDialog(dialogs_, &name));  // nothing scripted: closed
}

}  // namespace
}  // namespace twk
