#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace twk {

// One registry hive kept as a text file in the format regedit exports:
//
//   Windows Registry Editor Version 5.00          (or REGEDIT4)
//
//   [HKEY_CURRENT_USER\SOFTWARE\Quillmark\Tarnwick]
//   "Install Dir"="/games/tarnwick"
//   "Count"=dword:0000000a
//
// Strings escape "\" and '"' with a backslash; the text is UTF-8 with LF or CRLF line ends. Keys
// and value names compare ignoring ASCII case, as the registry does. Every byte of the file is
// kept as it was read (the byte-order mark, blank lines, comments, other value types, hex
// continuations, spacing, each line's own end), so a rewrite changes only the value written.
class RegFile {
 public:
  // An empty hive with the version 5 header.
  RegFile();

  // Parses a file's text; false when it does not begin with a known header (the file is then not
  // a registry file and must not be rewritten).
  bool Parse(const std::string& text);
  std::string Serialize() const;

  // key is the full path with the hive, e.g. "HKEY_CURRENT_USER\SOFTWARE\Quillmark\Tarnwick".
  bool ReadString(const std::string& key, const std::string& name, std::string* value) const;
  bool ReadDword(const std::string& key, const std::string& name, uint32_t* value) const;

  // Why key, name and value cannot be written: a line break in the key or the name (it would start
  // another line of the file), or text that is not UTF-8 (the file is UTF-8). Empty when they can.
  static std::string RefusalOf(const std::string& key, const std::string& name, const std::string& value);
  // Stores a string value, adding the key and the value when missing; false (and nothing changed)
  // when RefusalOf refuses them.
  bool WriteString(const std::string& key, const std::string& name, const std::string& value);

 private:
  enum class Kind { Other, Section, Value };
  struct Line {
    Kind kind = Kind::Other;
    std::string raw;     // the bytes as read, continuation lines with their ends; without the end
    std::string end;     // "\n", "\r\n", or "" for a last line without one
    std::string key;     // Section: the key between the brackets
    std::string name;    // Value: unescaped; "" for the default value "@"
    std::string data;    // Value: what follows "=", blanks trimmed
    size_t dataAt = 0;   // Value: where data begins in raw
  };

  // The index of the line that holds the value, or lines_.size().
  size_t FindValue(const std::string& key, const std::string& name) const;

  std::string byteOrderMark_;
  std::string lineEnd_ = "\n";  // the header's, for the lines a write adds
  std::vector<Line> lines_;
};

}  // namespace twk
