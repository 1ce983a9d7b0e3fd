// Test helper: the byte-exact text that an INI file (or a configuration, which is one)
// writes, as a std::string for comparisons.
//
// Interface: IniFileText(ini).
#ifndef SHARED_APP_CONFIG_TESTING_INI_FILE_TEXT_H
#define SHARED_APP_CONFIG_TESTING_INI_FILE_TEXT_H

#include <cstddef>
#include <string>

#include "shared/app/config/ini_file.h"
#include "shared/base/strings/str.h"

inline std::string IniFileText(CIniFile& ini) {
  CStr out;
  ini.Format(out);
  return std::string(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength()));
}

#endif  // SHARED_APP_CONFIG_TESTING_INI_FILE_TEXT_H
