#include "data/RegFile.h"

#include "base/Text.h"

namespace twk {
namespace {

constexpr const char* kVersion5Header = "Windows Registry Editor Version 5.00";
constexpr const char* kVersion4Header = "REGEDIT4";

// A CR that is not part of a line's end counts as a blank where a line is read, and stays where
// it is written back.
std::string TrimBlanks(const std::string& text) {
  // Blank text has to return early, since the length below is worked out from first and needs a
  // real position.
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The inverse of the unescaping in ReadQuoted: C:\a is written as C:\\a.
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
  // On failure neither *at nor *out is touched, so ReadString can go on to try the hex form.
  if (*at >= text.size() || text[*at] != '"') return false;
  std::string value;
  for (size_t i = *at + 1; i < text.size(); ++i) {
    char c = text[i];
    // Only a doubled backslash and an escaped quote are escapes. A backslash before another
    // character is kept as it is, so \n reads as two characters.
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
      // A comma must directly follow a digit, so an empty item is refused. Blanks, backslashes and
      // line ends may repeat, which lets the continuation lines joined by Parse pass through.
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
    // At most two digits make an item, which keeps value within one byte; a single digit is
    // accepted, so "a" is 10.
    if (++digits > 2) return false;
    value = value * 16 + digit;
  }
  if (digits > 0) bytes.push_back(static_cast<unsigned char>(value));
  std::u16string wide;
  // The low byte comes first: 41,00 gives 0x0041, "A". An odd last byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) wide.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  // Removes just one terminator, the one EncodeHexString adds; a further one would stay in the
  // text.
  if (!wide.empty() && wide.back() == u'\0') wide.pop_back();
  *out = Narrow(wide);
  return true;
}

// Writes each UTF-16 unit low byte first and ends with a zero unit: "A" and a line feed become
// hex(1):41,00,0a,00,00,00.
std::string EncodeHexString(const std::string& value) {
  static const char kDigits[] = "0123456789abcdef";
  std::u16string wide = Widen(value);
  wide.push_back(u'\0');
  std::string out = "hex(1):";
  for (size_t i = 0; i < wide.size(); ++i) {
    for (unsigned byte : {static_cast<unsigned>(wide[i] & 0xFF), static_cast<unsigned>(wide[i] >> 8)}) {
      // The colon is last only before the first byte, so that one gets no comma in front.
      if (out.back() != ':') out.push_back(',');
      out.push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 0xF]);
    }
  }
  return out;
}

}  // namespace

RegFile::RegFile() { lines_.push_back(Line{Kind::Other, kVersion5Header, "\n", {}, {}, {}, 0}); }

// The members are assigned only once the header has been accepted, so a false return leaves the
// object as it was. Empty or wholly blank text returns false.
bool RegFile::Parse(const std::string& input) {
  std::string text = input;
  std::string mark;
  // The mark is set aside because the header would not compare equal with it in front; Serialize
  // puts it back.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    mark = text.substr(0, 3);
    text.erase(0, 3);
  }

  // Physical lines, each with its own end: a file may mix them, and a CR before the LF that is not
  // part of the end stays in the line.
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    Line line;
    if (end == std::string::npos) {
      line.raw = text.substr(start);
      start = text.size();
    } else {
      line.raw = text.substr(start, end - start);
      line.end = "\n";
      // Takes one CR at most, so Serialize can restore the bytes by adding end to raw.
      if (!line.raw.empty() && line.raw.back() == '\r') {
        line.raw.pop_back();
        line.end = "\r\n";
      }
      start = end + 1;
    }
    lines.push_back(std::move(line));
  }

  size_t i = 0;
  while (i < lines.size() && TrimBlanks(lines[i].raw).empty()) ++i;
  if (i == lines.size()) return false;
  const std::string header = TrimBlanks(lines[i].raw);
  if (header != kVersion5Header && header != kVersion4Header) return false;
  byteOrderMark_ = mark;
  lineEnd_ = lines[i].end.empty() ? "\n" : lines[i].end;

  // Everything up to and including the header is passed on unchanged as Kind::Other.
  std::vector<Line> parsed(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.begin() + i + 1));
  for (++i; i < lines.size(); ++i) {
    Line line = std::move(lines[i]);
    const std::string trimmed = TrimBlanks(line.raw);
    // Only the outer brackets are removed, so a bracket inside the key survives.
    if (!trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']') {
      line.kind = Kind::Section;
      line.key = trimmed.substr(1, trimmed.size() - 2);
      parsed.push_back(std::move(line));
      continue;
    }
    const size_t indent = line.raw.find_first_not_of(" \t\r");
    size_t at = indent == std::string::npos ? line.raw.size() : indent;
    bool named = false;
    if (at < line.raw.size() && line.raw[at] == '@') {
      ++at;
      named = true;
    } else {
      // A line that starts with neither @ nor a complete quoted string, such as a comment, stays
      // Kind::Other and is written back untouched.
      named = ReadQuoted(line.raw, &at, &line.name);
    }
    while (named && at < line.raw.size() && (line.raw[at] == ' ' || line.raw[at] == '\t')) ++at;
    if (named && at < line.raw.size() && line.raw[at] == '=') {
      ++at;
      while (at < line.raw.size() && (line.raw[at] == ' ' || line.raw[at] == '\t')) ++at;
      line.kind = Kind::Value;
      // Lets WriteString replace the data and keep the name and spacing before it.
      line.dataAt = at;
      line.data = TrimBlanks(line.raw.substr(at));
      // Binary data continues on the following lines while a line ends with a backslash.
      while (!line.data.empty() && line.data.front() != '"' && line.data.back() == '\\' && i + 1 < lines.size()) {
        // Folds the next physical line into this one and skips it in the outer loop. raw keeps the
        // inner line end for Serialize, and end becomes that of the last line folded in.
        Line& next = lines[++i];
        line.raw += line.end + next.raw;
        line.data += line.end + TrimBlanks(next.raw);
        line.end = next.end;
      }
    } else {
      // ReadQuoted may have filled the name before the "=" turned out to be missing.
      line.name.clear();
    }
    parsed.push_back(std::move(line));
  }
  lines_ = std::move(parsed);
  return true;
}

std::string RegFile::Serialize() const {
  std::string out = byteOrderMark_;
  for (const Line& line : lines_) out += line.raw + line.end;
  return out;
}

size_t RegFile::FindValue(const std::string& key, const std::string& name) const {
  // A key may appear in more than one section; as when such a file is imported, the last wins.
  size_t found = lines_.size();
  bool inKey = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    // Each section line decides afresh, so a section with another key ends the match.
    if (line.kind == Kind::Section) inKey = EqualsIgnoreAsciiCase(line.key, key);
    else if (inKey && line.kind == Kind::Value && EqualsIgnoreAsciiCase(line.name, name)) found = i;
  }
  return found;
}

bool RegFile::ReadString(const std::string& key, const std::string& name, std::string* value) const {
  const size_t index = FindValue(key, name);
  if (index == lines_.size()) return false;
  const std::string& data = lines_[index].data;
  size_t at = 0;
  std::string text;
  if (ReadQuoted(data, &at, &text)) {
    // The closing quote must be the last character; text after it makes the read fail.
    if (at != data.size()) return false;
  } else if (!DecodeHexString(data, &text)) {
    return false;
  }
  *value = std::move(text);
  return true;
}

bool RegFile::ReadDword(const std::string& key, const std::string& name, uint32_t* value) const {
  const size_t index = FindValue(key, name);
  if (index == lines_.size()) return false;
  const std::string& data = lines_[index].data;
  const std::string prefix = "dword:";
  // Requires one to eight digits after the prefix, so the result cannot overflow 32 bits:
  // dword:0000000a gives 10.
  if (data.size() <= prefix.size() || data.size() > prefix.size() + 8 ||
      !EqualsIgnoreAsciiCase(data.substr(0, prefix.size()), prefix)) {
    return false;
  }
  uint32_t result = 0;
  for (size_t i = prefix.size(); i < data.size(); ++i) {
    char c = data[i];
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

// A line break in the value is no reason to refuse, because WriteString stores such a value in hex
// form.
std::string RegFile::RefusalOf(const std::string& key, const std::string& name, const std::string& value) {
  if (key.find_first_of("\r\n") != std::string::npos) return "the key holds a line break";
  if (name.find_first_of("\r\n") != std::string::npos) return "the value name holds a line break";
  if (!IsValidUtf8(key)) return "the key is not UTF-8 text";
  if (!IsValidUtf8(name)) return "the value name is not UTF-8 text";
  if (!IsValidUtf8(value)) return "the value is not UTF-8 text";
  return std::string();
}

bool RegFile::WriteString(const std::string& key, const std::string& name, const std::string& value) {
  if (!RefusalOf(key, name, value).empty()) return false;
  // A quoted string cannot span lines, so text with line breaks is stored as UTF-16LE bytes.
  const bool multiline = value.find_first_of("\r\n") != std::string::npos;
  const std::string data = multiline ? EncodeHexString(value) : "\"" + Escape(value) + "\"";
  const size_t existing = FindValue(key, name);
  if (existing != lines_.size()) {
    // The name keeps its spelling and the line its end; only the data changes.
    Line& line = lines_[existing];
    // Everything from dataAt on is replaced, continuation lines included: "Dir" = "a" has dataAt
    // 8, so its first eight characters stay. The offset remains valid for the next write.
    line.raw = line.raw.substr(0, line.dataAt) + data;
    line.data = data;
    return true;
  }
  Line added{Kind::Value, (name.empty() ? std::string("@") : "\"" + Escape(name) + "\"") + "=" + data, lineEnd_,
             {}, name, data, 0};
  // data is the tail of raw: "a"="b" has 7 characters, 3 of them data, which gives 4.
  added.dataAt = added.raw.size() - data.size();
  // After the last non-blank line of the key's last section, else in a new section at the end.
  size_t at = lines_.size();
  bool sectionFound = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind != Kind::Section || !EqualsIgnoreAsciiCase(lines_[i].key, key)) continue;
    sectionFound = true;
    // Later matching sections overwrite at, which agrees with FindValue. A section without values
    // takes the new line right after its header, and blank lines that close a section stay below
    // the new value.
    at = i + 1;
    for (size_t j = i + 1; j < lines_.size() && lines_[j].kind != Kind::Section; ++j) {
      if (!TrimBlanks(lines_[j].raw).empty()) at = j + 1;
    }
  }
  std::vector<Line> inserted;
  if (!sectionFound) {
    inserted.push_back(Line{Kind::Other, "", lineEnd_, {}, {}, {}, 0});
    inserted.push_back(Line{Kind::Section, "[" + key + "]", lineEnd_, key, {}, {}, 0});
  }
  inserted.push_back(std::move(added));
  // A last line without an end would otherwise run together with the inserted text.
  if (at > 0 && lines_[at - 1].end.empty()) lines_[at - 1].end = lineEnd_;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(inserted.begin()),
                std::make_move_iterator(inserted.end()));
  return true;
}

}  // namespace twk
