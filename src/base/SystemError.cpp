/*
 * Puts a system error into words, leaving out the code when it is 0.
 */
#include "base/SystemError.h"

namespace twk {

std::string DescribeSystemError(const SystemError& error) {
  if (!error.Failed()) return std::string();
  if (error.code == 0) return error.text;
  return error.text + " (" + std::to_string(error.code) + ")";
}

}  // namespace twk
