/*
 * Holds a registry export as sections of lines in file order, so that Serialize can write it back
 * with changed values in their old places. A value line keeps its name unescaped but its data as
 * raw text, which ReadString and ReadDword decode on request; other non-blank lines are kept
 * whole. Reads and writes find a value through the same search and so agree on which duplicate
 * counts.
 */
#include "platform/RegFile.h"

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

// Puts a backslash before each backslash and quote, so C:\a becomes C:\\a; ReadQuoted undoes it.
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
    // Only an escaped backslash or quote loses its leading backslash; before another character, as
    // in \n, the backslash stays as text.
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

}  // namespace

// The first section has no key. It takes lines that come before any key, and guarantees that
// sections_.back() exists while parsing.
RegFile::RegFile() : header_(kVersion5Header) { sections_.push_back(Section()); }

bool RegFile::Parse(const std::string& input) {
  std::string text = input;
  // A UTF-8 byte order mark would make the header comparison fail. It is not written back.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      // The first line alone decides the line end that Serialize uses throughout.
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
  // Old sections are dropped only after the header is accepted, so a refused input leaves them in
  // place.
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
    // "@" stands for the key's default value, stored with an empty name.
    if (trimmed[0] == '@') {
      at = 1;
      named = true;
    } else {
      named = ReadQuoted(trimmed, &at, &line.name);
    }
    while (named && at < trimmed.size() && (trimmed[at] == ' ' || trimmed[at] == '\t')) ++at;
    // A line without a name and "=", such as a comment, stays a plain line with its original
    // spacing.
    if (named && at < trimmed.size() && trimmed[at] == '=') {
      line.isValue = true;
      line.text = TrimBlanks(trimmed.substr(at + 1));
      // Binary data continues on the following lines while a line ends with a backslash.
      while (!line.text.empty() && line.text.front() != '"' && line.text.back() == '\\' && i + 1 < lines.size()) {
        // Advancing i here keeps the outer loop from reading the continuation as a line of its
        // own. The line break stays in the data, so it is written out as it was read.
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
    // Each key gets a blank line before it, in place of the blank lines that Parse skips.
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
  // Gives a const or a mutable line pointer to match the sections passed in. decltype does not
  // evaluate its operand, so empty lists do no harm.
  decltype(&sections.front().lines.front()) found = nullptr;
  for (auto& section : sections) {
    if (section.key.empty() || !EqualsIgnoreAsciiCase(section.key, key)) continue;
    for (auto& line : section.lines) {
      // The search goes on after a match, so the last duplicate also wins within one section.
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
  // The closing quote must end the data. Other types, such as dword, fail at the missing opening
  // quote.
  if (!ReadQuoted(line->text, &at, &text) || at != line->text.size()) return false;
  *value = std::move(text);
  return true;
}

bool RegFile::ReadDword(const std::string& key, const std::string& name, uint32_t* value) const {
  const Line* line = FindValue(key, name);
  if (line == nullptr) return false;
  const std::string prefix = "dword:";
  // Allows one to eight digits after the prefix, which always fit in 32 bits: "dword:1f" gives 1 *
  // 16 + 15 = 31.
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
  const std::string data = "\"" + Escape(value) + "\"";
  // Replaces data of whatever type was there, and keeps the name's existing spelling.
  if (Line* existing = FindValueIn(sections_, key, name)) {
    existing->text = data;
    return;
  }
  Section* target = nullptr;
  for (Section& section : sections_) {
    // Takes the last section of that key, in line with the search order of FindValueIn.
    if (!section.key.empty() && EqualsIgnoreAsciiCase(section.key, key)) target = &section;
  }
  if (target == nullptr) {
    sections_.push_back(Section{key, {}});
    // Taken after push_back, which may move the sections and invalidate earlier pointers.
    target = &sections_.back();
  }
  target->lines.push_back(Line{true, name, data});
}

}  // namespace twk
