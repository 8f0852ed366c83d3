#pragma once

#include <string>
#include <vector>

#include "ui/MainWindowFrame.h"

namespace twk::test {

// What the main window's status line shows in a run, in the current language, with the longest
// values a run gives it: every status of the lexicon, a long file name, downloads with and without
// size and speed, and a retry with a long reason.
std::vector<std::u16string> StatusTextsOfARun();

// One text of a composed frame and the width it may take.
struct FittedText {
  std::u16string text;
  int maxWidth = 0;
};

// The frame's cancel label, caption and status line, composed with the current language's texts
// and status, each fitted by measure as the window fits them, with the width each may take.
std::vector<FittedText> ComposeMainWindowTexts(const std::u16string& status, const TextWidthMeasure& measure);

}  // namespace twk::test
