#pragma once

#include <memory>

#include "platform/FontCatalog.h"

namespace twk {

// The installed fonts as fontconfig knows them; a face can show a language when fontconfig's
// language coverage of the face holds its tag.
std::unique_ptr<FontCatalog> MakeFontconfigCatalog();

}  // namespace twk
