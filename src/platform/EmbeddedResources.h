#pragma once

#include "platform/Resources.h"

namespace twk {

// The resources compiled into this program.
class EmbeddedResources final : public Resources {
 public:
  std::optional<std::string_view> Find(const std::string& name, const std::string& type) const override;
};

}  // namespace twk
