// Loading the program's settings file "<program>.cfg" at start, and making a new one when
// it is missing: a header section with a generation comment, followed by the content of
// "<program>.cfgdefault" (the installation's initial settings) when that file exists.
//
// Interface:
//   LoadOrCreateConfigFile(config, path, defaultsPath, now) -> kConfigFile* or -5;
//   BuildGeneratedConfigText(now, defaultsPath, out)         the text of a new file.
//
// A file that exists but cannot be used (unreadable, or no section in it) is never
// overwritten: the program then runs on the generated text in memory and the file stays
// as it is for the administrator to repair. A protected (encrypted) settings file is
// neither read nor replaced (-5).
#ifndef SHARED_APP_CONFIG_CONFIG_FILE_SETUP_H
#define SHARED_APP_CONFIG_CONFIG_FILE_SETUP_H

#include <cstdint>

#include "shared/base/time/time_value.h"

class CConfig;
class CStr;

// The settings file was read.
inline constexpr int32_t kConfigFileLoaded = 0;
// It was missing: a new one was written from the generated text and read.
inline constexpr int32_t kConfigFileCreated = 1;
// It could not be used or not be written: the generated text is in memory only, the
// file on disk was not touched.
inline constexpr int32_t kConfigFileDefaultsOnly = 2;
// It is a protected file (CConfig::ReadFile's -5): nothing was read or written.
inline constexpr int32_t kConfigFileProtected = -5;

// The text of a new settings file: "[Application]", the comment lines with the date and
// time of now (local), then the content of defaultsPath when it exists and is not empty
// (a leading UTF-8 byte-order mark removed, so that its first section is read).
void BuildGeneratedConfigText(TimeValue now, const char* defaultsPath, CStr& out);

// Loads path into config; when that fails for any reason but protection, config gets the
// generated text (its previous sections deleted) and, when no file exists at path, the
// text is saved there and read back.
int32_t LoadOrCreateConfigFile(CConfig& config, const char* path, const char* defaultsPath,
                               TimeValue now);

#endif  // SHARED_APP_CONFIG_CONFIG_FILE_SETUP_H
