// Test helper: XPath(file, path) -> the text of the first element (or the attribute value,
// for "name/@attribute") anywhere in an XML file, as xmllint reads it; empty when absent.
#ifndef MAILSERVER_APPLICATION_TESTING_XML_XPATH_H
#define MAILSERVER_APPLICATION_TESTING_XML_XPATH_H

#include <string>

#include "shared/platform/testing/run_program.h"

inline std::string XPath(const std::string& file, const std::string& path) {
  ProgramRun run = RunProgram({"/usr/bin/xmllint", "--xpath", "string(//" + path + ")", file});
  while (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
  return run.output;
}

#endif  // MAILSERVER_APPLICATION_TESTING_XML_XPATH_H
