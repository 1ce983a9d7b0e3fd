// CXMLTestBuffer: an XML buffer that fills itself with test documents made from a format
// template, for the archive index service's test-data generators.
//
// Interface: FillXMLTestTemplate(templateName, randomText) -> 1 when the template was
// loaded and its documents appended, 0 when it could not be loaded (nothing appended).
// The template is read on first use and read again when another name is given. Its
// literal parts are copied; each tag is replaced by generated text:
//   QZV_XML_TEST_TEXT[n]            about n random words (default 50) from randomText
//   QZV_XML_TEST_NUMBER[n]          a random number below n (default 999999)
//   QZV_XML_TEST_RANDWHITESPACE     now and then a few CR, LF, TAB or blanks
//   QZV_XML_TEST_STRING[n]          n random lower-case letters (default 32)
// n is a decimal number written straight after the tag's name; other tags give nothing.
// Numbers come from the C library's rand(), so srand() repeats a run.
//
// Security: the template is the operator's file; the generated text is plain words,
// digits and white space, so the documents stay as well-formed as the template.
#ifndef ARCHIVEINDEX_TOOLS_XML_TEST_BUFFER_H
#define ARCHIVEINDEX_TOOLS_XML_TEST_BUFFER_H

#include <cstdint>
#include <memory>
#include <string>

#include "shared/storage/xml_writing/xml_buffer.h"

class CRandomText;
class CTemplate;

inline constexpr char kXmlTestTextTag[] = "QZV_XML_TEST_TEXT";
inline constexpr char kXmlTestNumberTag[] = "QZV_XML_TEST_NUMBER";
inline constexpr char kXmlTestWhitespaceTag[] = "QZV_XML_TEST_RANDWHITESPACE";
inline constexpr char kXmlTestStringTag[] = "QZV_XML_TEST_STRING";

class CXMLTestBuffer : public CXMLBuffer {
 public:
  CXMLTestBuffer();
  ~CXMLTestBuffer() override;

  int32_t FillXMLTestTemplate(const char* templateName, CRandomText& randomText);

 private:
  void AppendTag(const char* tag, CRandomText& randomText);

  std::unique_ptr<CTemplate> testTemplate;  // null until the first fill
  std::string loadedName;
};

#endif  // ARCHIVEINDEX_TOOLS_XML_TEST_BUFFER_H
