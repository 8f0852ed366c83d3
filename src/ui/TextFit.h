#pragma once

#include <functional>
#include <string>

namespace twk {

// The width in pixels a text takes in the font it is drawn with; negative when it cannot be told.
using TextWidthMeasure = std::function<int(const std::u16string&)>;

// The text as it fits into maxWidth pixels on one line: itself when it fits (or when the width
// cannot be measured), else its beginning and its end joined by an ellipsis ("Downloading
// patch_1.dat: 1.7 of 3…, 0:47 left"), as much of each as fits, so that what is being done and
// how long it takes both stay. Never cuts a character in two (surrogate pairs stay whole).
std::u16string ElideToWidth(const std::u16string& text, int maxWidth, const TextWidthMeasure& width);

}  // namespace twk
