#pragma once

#include <memory>

#include "platform/FontCatalog.h"

namespace twk {

// The installed fonts as fontconfig knows them. Japanese support is fontconfig's language
// coverage for "ja".
std::unique_ptr<FontCatalog> MakeFontconfigCatalog();

}  // namespace twk
