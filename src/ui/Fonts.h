#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/FontCatalog.h"
#include "ui/Localization.h"

namespace twk {

class Resources;

// The program's fonts. While Japanese, Chinese or Russian is the current language the dialogs and
// the main window use an installed face that can show its script, picked from two candidate
// lists; for every other language the dialogs keep the screen's ordinary face and the main window
// draws with the bold face carried in the program (resource "#110", 11 points). Installed fonts
// are found through the catalog UseFontSources names; without one no replacement face is ever
// found.
//
// Threads: every function may be called on any thread; the cached fonts are created once, under
// one process-wide lock. Log records carry the unit ".\Localization".

// The language tag ("ja", "zh-tw", "ru") of a language whose texts need an installed face, by
// its display name; empty for the languages the embedded face serves.
std::string ReplacementLanguageOf(const std::string& displayName);

// Enumerates the families that can show the language, takes the first candidate (the lists are
// GetDialogFontCandidates and GetMainWindowFontCandidates of Localization) whose lower-case
// name is part of a lower-case family name, and creates it with the candidate's lower-case name,
// height and weight. When no candidate is installed, or creating one fails, the catalog chooses a
// face at the default height and weight. Nothing when no installed family can show the language.
std::optional<InstalledFont> CreateFontFromCandidates(int32_t defaultHeight, int32_t defaultWeight,
                                                      const std::vector<FontCandidate>& candidates,
                                                      const std::string& language);

// The face the font really resolves to; empty for none.
std::string DescribeFont(const std::optional<InstalledFont>& font);

// The replacement dialog font while Japanese, Chinese or Russian is current, else nothing.
// Cached once created; a failed creation is tried again at the next call.
std::optional<InstalledFont> GetDialogFont();
// The main window's replacement font while Japanese, Chinese or Russian is current, else
// nothing. When no face can show the language it is the screen's ordinary face.
std::optional<InstalledFont> GetMainWindowFont();

// The font the main window draws its texts with: the replacement, else the embedded face
// at 11 points bold. Empty when neither can be had; the window then draws no texts.
FontFace ChooseMainWindowFont();
// The font of the program's own dialogs: the replacement, else the screen's ordinary
// face at the height of a standard dialog, else the embedded face. Empty when none can be had.
FontFace ChooseDialogFont();

// The installed fonts (null: none) and the program's resources, which carry the embedded face
// (null: none), for every later choice; neither is owned. The composition root sets them before
// any window or dialog asks for a font, and sets them back to null before they go. The cached
// fonts stay (ResetFontsForTesting forgets them).
void UseFontSources(FontCatalog* catalog, const Resources* resources);

// Forgets the cached fonts, so that a test starts from nothing.
void ResetFontsForTesting();

}  // namespace twk
