#include "data/RegFile.h"

#include "io/Text.h"

namespace twk {
namespace {

constexpr const char* kVersion5Header = "Windows Registry Editor Version 5.00";
constexpr const char* kVersion4Header = "REGEDIT4";

std::string TrimBlanks(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Reads a quoted string starting at text[*at] == '"'; leaves *at after the closing quote.
bool ReadQuoted(const std::string& text, size_t* at, std::string* out) {
  if (*at >= text.size() || text[*at] != '"') return false;
  std::string value;
  for (size_t i = *at + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
      value.push_back(text[++i]);
    } else if (c == '"') {
      *at = i + 1;
      *out = std::move(value);
      return true;
    } else {
      value.push_back(c);
    }
  }
  return false;
}

// hex(1): (a string) and hex(2): (an expandable string) hold UTF-16LE bytes, which is how a
// string with line breaks is written.
bool DecodeHexString(const std::string& data, std::string* out) {
  size_t colon = data.find(':');
  if (colon == std::string::npos) return false;
  const std::string type = ToLowerAscii(data.substr(0, colon));
  if (type != "hex(1)" && type != "hex(2)") return false;
  std::vector<unsigned char> bytes;
  int digits = 0;
  unsigned value = 0;
  for (size_t i = colon + 1; i < data.size(); ++i) {
    char c = data[i];
    if (c == ',' || c == '\\' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (c == ',' && digits == 0) return false;
      if (digits > 0) bytes.push_back(static_cast<unsigned char>(value));
      digits = 0;
      value = 0;
      continue;
    }
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    if (++digits > 2) return false;
    value = value * 16 + digit;
  }
  if (digits > 0) bytes.push_back(static_cast<unsigned char>(value));
  std::u16string wide;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) wide.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  if (!wide.empty() && wide.back() == u'\0') wide.pop_back();
  *out = Narrow(wide);
  return true;
}

std::string EncodeHexString(const std::string& value) {
  static const char kDigits[] = "0123456789abcdef";
  std::u16string wide = Widen(value);
  wide.push_back(u'\0');
  std::string out = "hex(1):";
  for (size_t i = 0; i < wide.size(); ++i) {
    for (unsigned byte : {static_cast<unsigned>(wide[i] & 0xFF), static_cast<unsigned>(wide[i] >> 8)}) {
      if (out.back() != ':') out.push_back(',');
      out.push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 0xF]);
    }
  }
  return out;
}

}  // namespace

RegFile::RegFile() : header_(kVersion5Header) { sections_.push_back(Section()); }

bool RegFile::Parse(const std::string& input) {
  std::string text = input;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      if (lines.empty()) lineEnd_ = "\r\n";
    }
    lines.push_back(std::move(line));
    start = end + 1;
  }

  size_t i = 0;
  while (i < lines.size() && TrimBlanks(lines[i]).empty()) ++i;
  if (i == lines.size()) return false;
  std::string header = TrimBlanks(lines[i]);
  if (header != kVersion5Header && header != kVersion4Header) return false;
  header_ = header;
  sections_.assign(1, Section());

  for (++i; i < lines.size(); ++i) {
    std::string trimmed = TrimBlanks(lines[i]);
    if (trimmed.empty()) continue;
    if (trimmed.front() == '[' && trimmed.back() == ']') {
      sections_.push_back(Section{trimmed.substr(1, trimmed.size() - 2), {}});
      continue;
    }
    Line line;
    line.text = lines[i];
    size_t at = 0;
    bool named = false;
    if (trimmed[0] == '@') {
      at = 1;
      named = true;
    } else {
      named = ReadQuoted(trimmed, &at, &line.name);
    }
    while (named && at < trimmed.size() && (trimmed[at] == ' ' || trimmed[at] == '\t')) ++at;
    if (named && at < trimmed.size() && trimmed[at] == '=') {
      line.isValue = true;
      line.text = TrimBlanks(trimmed.substr(at + 1));
      // Binary data continues on the following lines while a line ends with a backslash.
      while (!line.text.empty() && line.text.front() != '"' && line.text.back() == '\\' && i + 1 < lines.size()) {
        line.text += lineEnd_ + lines[++i];
      }
    }
    sections_.back().lines.push_back(std::move(line));
  }
  return true;
}

std::string RegFile::Serialize() const {
  std::string out = header_ + lineEnd_;
  for (const Section& section : sections_) {
    if (!section.key.empty()) out += lineEnd_ + "[" + section.key + "]" + lineEnd_;
    for (const Line& line : section.lines) {
      if (!line.isValue) out += line.text + lineEnd_;
      else out += (line.name.empty() ? std::string("@") : "\"" + Escape(line.name) + "\"") + "=" + line.text + lineEnd_;
    }
  }
  return out;
}

namespace {

// A key may appear in more than one section; as when such a file is imported, the last wins.
template <class Sections>
auto* FindValueIn(Sections& sections, const std::string& key, const std::string& name) {
  decltype(&sections.front().lines.front()) found = nullptr;
  for (auto& section : sections) {
    if (section.key.empty() || !EqualsIgnoreAsciiCase(section.key, key)) continue;
    for (auto& line : section.lines) {
      if (line.isValue && EqualsIgnoreAsciiCase(line.name, name)) found = &line;
    }
  }
  return found;
}

}  // namespace

const RegFile::Line* RegFile::FindValue(const std::string& key, const std::string& name) const {
  return FindValueIn(sections_, key, name);
}

bool RegFile::ReadString(const std::string& key, const std::string& name, std::string* value) const {
  const Line* line = FindValue(key, name);
  if (line == nullptr) return false;
  size_t at = 0;
  std::string text;
  if (ReadQuoted(line->text, &at, &text)) {
    if (at != line->text.size()) return false;
  } else if (!DecodeHexString(line->text, &text)) {
    return false;
  }
  *value = std::move(text);
  return true;
}

bool RegFile::ReadDword(const std::string& key, const std::string& name, uint32_t* value) const {
  const Line* line = FindValue(key, name);
  if (line == nullptr) return false;
  const std::string prefix = "dword:";
  if (line->text.size() <= prefix.size() || line->text.size() > prefix.size() + 8 ||
      !EqualsIgnoreAsciiCase(line->text.substr(0, prefix.size()), prefix)) {
    return false;
  }
  uint32_t result = 0;
  for (size_t i = prefix.size(); i < line->text.size(); ++i) {
    char c = line->text[i];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return false;
    result = result * 16 + digit;
  }
  *value = result;
  return true;
}

void RegFile::WriteString(const std::string& key, const std::string& name, const std::string& value) {
  // A quoted string cannot span lines, so text with line breaks is stored as UTF-16LE bytes.
  const bool multiline = value.find_first_of("\r\n") != std::string::npos;
  const std::string data = multiline ? EncodeHexString(value) : "\"" + Escape(value) + "\"";
  if (Line* existing = FindValueIn(sections_, key, name)) {
    existing->text = data;
    return;
  }
  Section* target = nullptr;
  for (Section& section : sections_) {
    if (!section.key.empty() && EqualsIgnoreAsciiCase(section.key, key)) target = &section;
  }
  if (target == nullptr) {
    sections_.push_back(Section{key, {}});
    target = &sections_.back();
  }
  target->lines.push_back(Line{true, name, data});
}

}  // namespace twk
