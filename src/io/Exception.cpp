/*
 * Converts the text once, at construction; message_ must stay declared before wideMessage_, which
 * is built from it.
 */
#include "io/Exception.h"

#include "io/Text.h"

namespace twk {

Exception::Exception(std::string message, ErrorKind kind)
    : message_(std::move(message)), wideMessage_(Widen(message_)), kind_(kind) {}

}  // namespace twk
