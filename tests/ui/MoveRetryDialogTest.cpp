/*
 * Checks the question asked when a file could not be moved: its wording, its buttons and how the
 * answer becomes a yes or no to another try.
 */
#include "ui/MoveRetryDialog.h"

#include <gtest/gtest.h>

#include "base/Text.h"
#include "fakes/RecordingDialogs.h"
#include "fakes/TempDir.h"
#include "platform/ShownPath.h"
#include "ui/Localization.h"

namespace twk {
namespace {

// The question names both files as the system writes paths, not in the updater's own form.
TEST(MoveRetryDialogTest, TheQuestionNamesBothFilesAsTheSystemShowsThem) {
  ResetLocalizationForTesting();
  InitializeLocalization(test::ProgramResources());
  test::RecordingDialogs dialogs;
  const std::string source = "\\home\\ann\\Games\\Tarnwick\\MP\\tempPatch\\patched\\data\\world.pak";
  const std::string target = "\\home\\ann\\Games\\Tarnwick\\MP\\data\\world.pak";
  // One answer is scripted just before the call that uses it, so Retry must give true and Cancel
  // false.
  for (const DialogResult answer : {DialogResult::Retry, DialogResult::Cancel}) {
    dialogs.AnswerBoxes({answer});
    EXPECT_EQ(MoveRetryDialog(&dialogs).AskRetryMove(source, target), answer == DialogResult::Retry);
  }
  const std::vector<MessageBoxRequest> boxes = dialogs.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  // The expected text goes through the same GetText and ShownPath, so it fixes the order of the
  // parts and the blank lines between them, whatever form the system gives the paths.
  EXPECT_EQ(boxes[0].text, GetText("INSTALLER_FAILED_TO_MOVE_THE_FILE") + u"\n\n" + Widen(ShownPath(source)) +
                               u"\n\n" + GetText("INSTALLER_TO") + u"\n\n" + Widen(ShownPath(target)) + u"\n\n" +
                               GetText("INSTALLER_CLOSE_FILES_AND_RETRY"));
  EXPECT_EQ(boxes[0].buttons, DialogButtons::RetryCancel);
  ResetLocalizationForTesting();
}

}  // namespace
}  // namespace twk
