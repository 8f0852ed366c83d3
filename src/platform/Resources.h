#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace twk {

// Data carried inside the program, found by (name, type), e.g. ("IDS_STRINGS", "CSV").
// The bytes live as long as the process. Thread-safe.
class Resources {
 public:
  virtual ~Resources() = default;
  virtual std::optional<std::string_view> Find(const std::string& name, const std::string& type) const = 0;
};

}  // namespace twk
