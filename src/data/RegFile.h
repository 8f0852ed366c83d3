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
// and value names compare ignoring ASCII case, as the registry does. Lines this class does not
// understand (comments, other value types, hex continuations) are kept and written back as they
// were, so rewriting a file loses nothing.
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
  // Stores a string value, adding the key and the value when missing.
  void WriteString(const std::string& key, const std::string& name, const std::string& value);

 private:
  struct Line {
    bool isValue = false;
    std::string name;  // unescaped; "" for the default value "@"
    std::string text;  // a value's data after "=", or the whole line kept as it was
  };
  struct Section {
    std::string key;  // empty for the lines before the first section
    std::vector<Line> lines;
  };

  const Line* FindValue(const std::string& key, const std::string& name) const;

  std::string header_;
  std::string lineEnd_ = "\n";
  std::vector<Section> sections_;
};

}  // namespace twk
