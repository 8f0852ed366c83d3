/*
 * Loads a whole document under the caps of its kind. ReadDocument opens the file, tests its
 * reported size, reads it into a growing buffer and then hands the bytes to DocumentRefusal, which
 * also serves callers that already hold the text. Failures come back as a status with a sentence
 * for the user, and DocumentFailure turns such a result into an exception.
 */
#include "io/Document.h"

#include <algorithm>
#include <memory>

#include "platform/FileSystem.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

// Estimates the parser's work by a plain scan, without parsing. For Lines, "a\nb" counts 2 and an
// empty text 1. For Xml, <a b="c"/> counts 2; closing tags and "=" inside text count too, so the
// figure can exceed the real number of nodes.
int64_t CountNodes(std::string_view text, DocumentMarkup markup) {
  switch (markup) {
    case DocumentMarkup::None: return 0;
    case DocumentMarkup::Lines: return static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    case DocumentMarkup::Xml:
      return static_cast<int64_t>(std::count_if(text.begin(), text.end(), [](char c) { return c == '<' || c == '='; }));
  }
  return 0;
}

std::string TooManyBytes(const std::string& name, const DocumentLimit& limit) {
  return name + " holds more than " + std::to_string(limit.maxBytes) + " bytes, the most " + limit.what +
         " may hold; it is not read.";
}

}  // namespace

std::string DocumentRefusal(std::string_view text, DocumentKind kind, const std::string& name) {
  const DocumentLimit& limit = LimitOf(kind);
  // Size is tested before counting, so a text over the byte cap is never scanned.
  if (static_cast<int64_t>(text.size()) > limit.maxBytes) return TooManyBytes(name, limit);
  if (limit.markup != DocumentMarkup::None && CountNodes(text, limit.markup) > limit.maxNodes) {
    return name + " holds more than " + std::to_string(limit.maxNodes) +
           (limit.markup == DocumentMarkup::Lines ? " lines" : " elements, attributes and texts") + ", the most " +
           limit.what + " may hold; it is not read.";
  }
  return std::string();
}

DocumentRead ReadDocument(FileSystem& files, const std::string& path, DocumentKind kind, std::string* contents,
                          std::optional<uint64_t> owner) {
  FileOpenMode mode{FileAccess::Read, FileSharing::Read, FileCreation::OpenExisting};
  mode.followLinks = false;
  mode.regularFileOnly = true;
  mode.owner = owner;
  std::unique_ptr<File> file = files.OpenFile(path, mode);
  const std::string shown = ShownPath(path);
  if (!file) {
    // Saved before the two lookups below, which may replace the system's last error.
    const SystemError why = LastSystemError();
    // The file is reported missing when neither lookup finds anything at the path; otherwise
    // something is there that the open mode did not accept.
    if (!files.PathExists(path) && !files.FileSize(path)) {
      return {DocumentRead::Status::Missing, shown + " is missing.", why};
    }
    return {DocumentRead::Status::Unreadable,
            shown + " cannot be read: it is a link, not a regular file" + (owner ? ", not the user's own" : "") +
                ", or not readable.",
            why};
  }
  const DocumentLimit& limit = LimitOf(kind);
  const int64_t size = file->Size();
  if (size > limit.maxBytes) return {DocumentRead::Status::TooLarge, TooManyBytes(shown, limit)};
  // The file may grow while it is read: one byte past the cap tells.
  std::string data(static_cast<size_t>(std::max<int64_t>(size, 0) + 1), '\0');
  int64_t filled = 0;
  for (;;) {
    // A full buffer means the file is longer than Size() said. With a reported size of 10 the
    // buffer holds 11 bytes; once those are filled it grows to 11 * 2 + 4096 = 4118. Growth stops
    // at one byte past the cap, and filling that byte is the proof of an oversized file. Below
    // that point each resize adds room, so Read is not asked for zero bytes, whose result of 0
    // would look like the end.
    if (filled == static_cast<int64_t>(data.size())) {
      if (filled > limit.maxBytes) return {DocumentRead::Status::TooLarge, TooManyBytes(shown, limit)};
      data.resize(std::min<size_t>(data.size() * 2 + 4096, static_cast<size_t>(limit.maxBytes + 1)));
    }
    const int64_t n = file->Read(data.data() + filled, static_cast<int64_t>(data.size()) - filled);
    if (n < 0) return {DocumentRead::Status::Unreadable, shown + " cannot be read.", LastSystemError()};
    if (n == 0) break;
    filled += n;
  }
  data.resize(static_cast<size_t>(filled));
  // The loop has already held the bytes to the cap, so what can still refuse here is the node
  // count.
  if (std::string refusal = DocumentRefusal(data, kind, shown); !refusal.empty()) {
    return {DocumentRead::Status::TooLarge, std::move(refusal)};
  }
  *contents = std::move(data);
  return {};
}

Exception DocumentFailure(const std::string& what, const DocumentRead& read) {
  return Exception(what + " " + read.refusal, ErrorKind::General, read.cause);
}

}  // namespace twk
