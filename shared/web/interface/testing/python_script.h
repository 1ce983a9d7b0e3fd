// Test helper: runs a Python script of a test (Debian's python3 and the modules of its
// standard library and of the packages the tests install: html5lib, selenium), as the
// oracle of a table of cases or to drive a browser.
//
// Interface: RunPythonScript(script, arguments, &output) -> true when the script ended
// with status 0; output holds what it wrote to standard output and standard error. The
// script is written to a temporary folder and run with the arguments behind it, for at
// most 600 s (a browser run that takes a minute alone takes several on a loaded machine).
#ifndef SHARED_WEB_INTERFACE_TESTING_PYTHON_SCRIPT_H
#define SHARED_WEB_INTERFACE_TESTING_PYTHON_SCRIPT_H

#include <cstdint>
#include <string>
#include <vector>

#include "shared/net/socket/testing/python_script_peer.h"
#include "shared/platform/child_process.h"
#include "shared/platform/testing/scoped_test_folder.h"

inline constexpr int32_t kPythonScriptTimeoutMs = 600000;

inline bool RunPythonScript(const std::string& script, const std::vector<std::string>& arguments,
                            std::string* output) {
  ScopedTestFolder folder;
  const std::string path = folder.Join("oracle.py");
  output->clear();
  if (!WriteTestFile(path, script)) return false;
  std::vector<const char*> argv = {kPython3Program, path.c_str()};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  ChildExit exit;
  int error = 0;
  RunChildCapturing(
      argv.data(), ChildSpawnOptions(), kPythonScriptTimeoutMs,
      [output](ChildStream, const char* bytes, size_t count) { output->append(bytes, count); },
      &exit, &error);
  return exit.exited && exit.code == 0;
}

#endif  // SHARED_WEB_INTERFACE_TESTING_PYTHON_SCRIPT_H
