/*
 * Finds an embedded resource by exact name and type, scanning a table that ends at a null name;
 * the result points into the table.
 */
#include "platform/EmbeddedResources.h"

#include "platform/posix/EmbeddedResourceTable.h"

namespace twk {

std::optional<std::string_view> EmbeddedResources::Find(const std::string& name, const std::string& type) const {
  for (const EmbeddedResource* r = kEmbeddedResources; r->name != nullptr; ++r) {
    if (name == r->name && type == r->type) {
      return std::string_view(reinterpret_cast<const char*>(r->data), r->size);
    }
  }
  return std::nullopt;
}

}  // namespace twk
