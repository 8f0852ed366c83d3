#pragma once

#include <memory>

#include "platform/FontCatalog.h"

namespace twk {

// The installed fonts through GDI: families enumerated by character set (Shift-JIS for "ja",
// Big5 for "zh-tw", Cyrillic for "ru"), faces created and resolved through the font mapper, and the
// system's message font as the screen font. Installed fonts carry their family and no file, since
// the system opens fonts by name.
std::unique_ptr<FontCatalog> MakeWin32FontCatalog();

}  // namespace twk

typedef struct HFONT__* HFONT;

namespace twk {

// A GDI font for a face: an installed face by its family, or a font file's bytes added to the
// process as a private font (not enumerated, gone with the object) and opened by the family the
// file names. Sizes are cells in pixels, or points at 96 dots per inch; text is anti-aliased.
// Handle() is null when the face gives no font.
class Win32Font {
 public:
  explicit Win32Font(const FontFace& face);
  ~Win32Font();
  Win32Font(const Win32Font&) = delete;
  Win32Font& operator=(const Win32Font&) = delete;

  HFONT Handle() const { return font_; }

 private:
  void* privateFonts_ = nullptr;
  HFONT font_ = nullptr;
};

// The family of the system's message font, the face message boxes are drawn in.
std::string SystemMessageFamily();

}  // namespace twk
