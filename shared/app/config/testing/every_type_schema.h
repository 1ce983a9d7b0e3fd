// Test helper: the configuration schema with a setting of every kind
// (testdata/every_type_schema.inc), parsed, and a configuration read from a text.
//
// Interface: EveryTypeSchemaText(); class EveryTypeSchema (Root(), the parsed document);
// MakeConfig(config, text) gives config the text as its file content.
#ifndef SHARED_APP_CONFIG_TESTING_EVERY_TYPE_SCHEMA_H
#define SHARED_APP_CONFIG_TESTING_EVERY_TYPE_SCHEMA_H

#include <cstring>

#include "shared/app/config/config.h"
#include "shared/storage/xml/xml_document.h"

inline const char* EveryTypeSchemaText() {
  return
#include "shared/app/config/testdata/every_type_schema.inc"
      ;
}

class EveryTypeSchema {
 public:
  EveryTypeSchema() {
    const char* text = EveryTypeSchemaText();
    parsed = document.Parse(static_cast<int32_t>(std::strlen(text)), text) == 0;
  }
  bool IsParsed() const { return parsed; }
  CXMLNode* Root() const { return document.root.get(); }

 private:
  CXMLDocument document;
  bool parsed = false;
};

inline void MakeConfig(CConfig& config, const char* text) {
  config.DeleteAll();
  config.SetText(text);
}

#endif  // SHARED_APP_CONFIG_TESTING_EVERY_TYPE_SCHEMA_H
