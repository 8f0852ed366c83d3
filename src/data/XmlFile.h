#pragma once

#include <tinyxml2.h>

#include <string>

namespace twk {

// The records, descriptions and journals are small XML files, read and written whole through the
// file system their owners are given (tinyxml2's own file calls would bypass it).

// A document for reading one of them. Text is read with the white-space rule these files have
// always been read with: leading and trailing blanks of a text are dropped and every inner run of
// blanks, tabs and line breaks becomes one blank, so "<CurrentVersion>\n  600100\n</CurrentVersion>"
// reads as "600100". Attribute values are kept as written.
class XmlReadDocument : public tinyxml2::XMLDocument {
 public:
  XmlReadDocument() : tinyxml2::XMLDocument(true, tinyxml2::COLLAPSE_WHITESPACE) {}
  // Parses text; false when it is not well-formed.
  bool ParseText(const std::string& text) { return Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS; }
};

// Why the last parse failed, e.g. "XML_ERROR_MISMATCHED_ELEMENT at line 3".
std::string DescribeXmlError(const tinyxml2::XMLDocument& document);

// The document as tinyxml2 lays it out: the declaration, then one element a line, children indented
// by four blanks.
std::string PrintXml(const tinyxml2::XMLDocument& doc);

// Appends <name>text</name> to parent.
void AppendTextElement(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* parent, const char* name,
                       const std::string& text);

}  // namespace twk
