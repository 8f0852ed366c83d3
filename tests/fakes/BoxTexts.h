#pragma once

#include <string>
#include <vector>

#include "platform/Resources.h"

namespace twk::test {

// The keys of the program's lexicon (resource "IDS_STRINGS", "CSV"), in the order of its rows.
std::vector<std::string> LexiconKeys(const Resources& resources);

// What message boxes may show in the current language: every text of the lexicon on its own, and
// the longest compositions of a run: the update question, a failed download's question with a long
// reason whose path cannot break at a blank, and an incomplete repair's notice with its files.
std::vector<std::u16string> BoxTextsOfARun(const Resources& resources);

}  // namespace twk::test
