#include "data/XmlFile.h"


namespace twk {

std::string DescribeXmlError(const tinyxml2::XMLDocument& document) {
  return std::string(document.ErrorName()) + " at line " + std::to_string(document.ErrorLineNum());
}

std::string PrintXml(const tinyxml2::XMLDocument& doc) {
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  // CStrSize counts the terminating zero.
  return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}

void AppendTextElement(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* parent, const char* name,
                       const std::string& text) {
  tinyxml2::XMLElement* element = doc.NewElement(name);
  element->SetText(text.c_str());
  parent->InsertEndChild(element);
}

}  // namespace twk
