/*
 * Builds errors whose narrow and wide texts agree, with the system's reason where there is one.
 */
#include "base/Exception.h"

#include "base/Text.h"

namespace twk {

// message_ is declared before wideMessage_, so Widen reads the filled member and not the
// moved-from parameter.
Exception::Exception(std::string message, ErrorKind kind)
    : message_(std::move(message)), wideMessage_(Widen(message_)), kind_(kind) {}

Exception::Exception(std::string message, ErrorKind kind, SystemError cause)
    : message_(std::move(message)), wideMessage_(Widen(message_)), kind_(kind), cause_(std::move(cause)) {}

std::string Exception::Describe() const {
  if (!cause_.Failed()) return message_;
  return message_ + " (" + DescribeSystemError(cause_) + ")";
}

Exception SystemFailure(std::string message, ErrorKind kind) {
  SystemError cause = LastSystemError();
  return Exception(std::move(message), kind, std::move(cause));
}

}  // namespace twk
