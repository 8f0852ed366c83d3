#pragma once

#include <tinyxml2.h>

#include <string>

namespace twk {

// The records, descriptions and journals are small XML files, read and written whole through the
// platform's file system (tinyxml2's own file calls would bypass it).

// The document as tinyxml2 lays it out: the declaration, then one element a line, children indented
// by four blanks.
std::string PrintXml(const tinyxml2::XMLDocument& doc);

// Appends <name>text</name> to parent.
void AppendTextElement(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* parent, const char* name,
                       const std::string& text);

}  // namespace twk
