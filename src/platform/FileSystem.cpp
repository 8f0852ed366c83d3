/*
 * Supplies the buffered default for copying between open files, and words a path refusal as one
 * line of text.
 */
#include "platform/FileSystem.h"

#include <algorithm>
#include <memory>
#include <string>

namespace twk {

int64_t File::CopyFrom(File* source, int64_t count) {
  constexpr int64_t kBufferSize = 1 << 18;
  // One call moves at most 256 KiB, so copying 1 MiB takes four calls or more.
  int64_t size = std::min(count, kBufferSize);
  if (size <= 0) return 0;
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size));
  int64_t n = source->Read(buffer.get(), size);
  if (n <= 0) return n;
  // A short write becomes -1 although source has already advanced by n, so repeating the call
  // would skip those bytes.
  return Write(buffer.get(), n) == n ? n : -1;
}

std::string DescribeRefusal(const PathRefusal& refusal) {
  switch (refusal.reason) {
    case PathRefusal::Reason::Outside:
      return refusal.path + " lies outside " + refusal.root;
    case PathRefusal::Reason::Link:
      return refusal.path + " is a symbolic link; links are not followed below " + refusal.root;
    case PathRefusal::Reason::Ambiguous: {
      std::string names;
      for (const std::string& name : refusal.names) names += (names.empty() ? "" : ", ") + name;
      return refusal.path + " holds names that differ only in letter case (" + names + ")";
    }
  }
  return refusal.path;
}

}  // namespace twk
