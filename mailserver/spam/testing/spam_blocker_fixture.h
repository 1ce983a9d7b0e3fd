// What the spam blocker's tests share: the smallest settings schema a blocker's
// processor reads (its local domains) and pattern lists built from literal texts.
#pragma once

#include <initializer_list>
#include <memory>

#include "shared/base/lists/pattern_list.h"

namespace spam_testing {

inline constexpr char kSchema[] = R"xml(<?xml version="1.0" encoding="ISO-8859-1"?>
<configdescriptor><config>
  <section uid="smtpserver" name="SMTPServer">
    <parameter uid="domains" name="domains"><type>text</type><default></default></parameter>
  </section>
</config></configdescriptor>
)xml";

inline std::unique_ptr<CPatternList> Patterns(std::initializer_list<const char*> texts) {
  auto list = std::make_unique<CPatternList>(4, false);
  for (const char* text : texts) list->Add(text);
  return list;
}

}  // namespace spam_testing
