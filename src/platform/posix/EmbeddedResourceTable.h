#pragma once

#include <cstddef>

namespace twk {

// One entry of the table that the build generates from resources/resources.txt.
struct EmbeddedResource {
  const char* name;
  const char* type;
  const unsigned char* data;
  size_t size;
};

// Ends with an entry whose name is null.
extern const EmbeddedResource kEmbeddedResources[];

}  // namespace twk
