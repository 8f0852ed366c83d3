#include "patch/vcdiff/SectionReader.h"

#include <string>

#include "base/Exception.h"

namespace twk {
namespace {

// The checked reads name the stream and its size; a section is a stream without a name.
[[noreturn]] void Fail(const char* what, int64_t length) {
  throw Exception(std::string(what) + " Size: " + std::to_string(length));
}

}  // namespace

void SectionReader::FailByte() const { Fail("CheckedReadByte: Expected to be able to read a byte. File: ", length_); }

void SectionReader::FailVarintEnd() const {
  Fail("ReadBigEndian7BitEncodedInt: End of stream reached with bytes left to read. File: ", length_);
}

void SectionReader::FailVarintInvalid() const {
  Fail("ReadBigEndian7BitEncodedInt: Invalid 7-bit encoded integer in stream. File: ", length_);
}

}  // namespace twk
