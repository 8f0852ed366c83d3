#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Exception.h"
#include "base/SystemError.h"

namespace twk {

class FileSystem;

// The documents the program reads whole: its own records beside the installation, the registry
// hives and what a release publishes. Each is read only through ReadDocument, so that a file that
// was planted, grown or crafted is refused before it can cost more than a small multiple of its
// kind's cap: the bytes once as read, once more in the parser's copy, and a bounded number of
// parsed nodes.
enum class DocumentKind {
  RegistryHive,        // a .reg file of the registry store
  InstallationRecord,  // InstallationData.xml
  Journal,             // PPF.xml, _PPF.xml
  UninstallRecord,     // Uninstall.xml
  Description,         // patchinfo.xml of a patch or a build
  LatestVersion,       // version.txt
  Signature,           // a .minisig beside a release file
  InstallationIndex,   // InstalledFiles.idx, what the last check verified
};

// How the parsed nodes of a kind are counted. An XML parser makes a node for each element, text,
// comment and declaration, and each begins at a "<"; each attribute has its "=". The .reg parser
// keeps a record a line.
enum class DocumentMarkup { None, Xml, Lines };

// What a document of one kind may hold.
struct DocumentLimit {
  const char* what;  // for a person: "the installation record"
  int64_t maxBytes;
  DocumentMarkup markup;
  int64_t maxNodes;  // markup units, when markup is not None
};

// The caps of every kind, in the order of DocumentKind. Each XML node costs the parser about 120
// bytes and each attribute about 80, whatever its text, so a document of nothing but "<a/>" would
// cost 30 times its size: with the node caps, the densest description or uninstall record within
// its caps is read, parsed and kept in about 170 MB (tests/limits measures it). The real documents
// stay far below them (a description with the manifest of 6,700 files is 1.1 MB and 27,000 nodes;
// one of 100,000 files would be about 17 MB and 400,000).
inline constexpr DocumentLimit kDocumentLimits[] = {
    {"a registry hive", int64_t{4} << 20, DocumentMarkup::Lines, 64 * 1024},
    {"the installation record", int64_t{1} << 20, DocumentMarkup::Xml, 64 * 1024},
    {"the patch journal", int64_t{1} << 20, DocumentMarkup::Xml, 1024},
    {"the uninstall record", int64_t{32} << 20, DocumentMarkup::Xml, 512 * 1024},
    {"a patch description", int64_t{32} << 20, DocumentMarkup::Xml, 512 * 1024},
    {"the latest-version file", int64_t{64} << 10, DocumentMarkup::None, 0},
    {"a signature", int64_t{16} << 10, DocumentMarkup::None, 0},
    // About 120 bytes a line and 200 a kept entry: a million files within about 300 MB.
    {"the index of verified files", int64_t{128} << 20, DocumentMarkup::Lines, 1024 * 1024},
};

constexpr const DocumentLimit& LimitOf(DocumentKind kind) { return kDocumentLimits[static_cast<size_t>(kind)]; }

struct DocumentRead {
  enum class Status {
    Read,
    Missing,     // nothing at the path
    Unreadable,  // a link, not a regular file, another user's file, or a read that failed
    TooLarge,    // over its kind's cap of bytes or of nodes
  };
  Status status = Status::Read;
  // For a person, naming the file; empty when it was read.
  std::string refusal;
  // What the system said when the file could not be opened or read.
  SystemError cause{};
  bool Ok() const { return status == Status::Read; }
};

// The Exception of a document that could not be read: what failed ("Failed to load patch info
// file."), then the refusal, which names the file, with the system's reason as the cause.
Exception DocumentFailure(const std::string& what, const DocumentRead& read);

// Reads the regular file at path whole into contents (left alone unless it was read), through
// files: a symbolic link is not followed, a FIFO or a device is refused at once
// without blocking, and with owner set only a file that belongs to that user (the system's numeric
// user id) is read. Never reads more than one byte beyond the kind's cap.
DocumentRead ReadDocument(FileSystem& files, const std::string& path, DocumentKind kind, std::string* contents,
                          std::optional<uint64_t> owner = std::nullopt);

// Why text may not be parsed as a document of kind (over its cap of bytes or of nodes), naming
// name; empty when it may. ReadDocument asks it; parsers of bytes that came another way ask too.
std::string DocumentRefusal(std::string_view text, DocumentKind kind, const std::string& name);

}  // namespace twk
