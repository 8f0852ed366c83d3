#pragma once

#include <functional>
#include <string>

#include "base/Exception.h"

namespace twk::test {

// The message of the Exception that action throws, or empty when it throws none.
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

}  // namespace twk::test
