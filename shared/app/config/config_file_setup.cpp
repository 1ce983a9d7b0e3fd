// Loading the settings file, or making a new one (see config_file_setup.h).
#include "shared/app/config/config_file_setup.h"

#include <cstring>
#include <memory>

#include "shared/app/config/config.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str.h"

namespace {

// Loading is tried first, and a failure other than protection leads to a generated text: the dated
// header, then the bytes of the defaults file. That text replaces the sections in memory. It is
// saved only when nothing exists at the path, and then loaded again, so the configuration ends
// with what was read from disk.
constexpr char kGeneratedHeader[] =
    "[Application]\r\n"
    "// This configuration file was automatically generated on %s\r\n"
    "// Application built-in default settings will be used unless other settings are "
    "present below to override them\r\n";
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";
constexpr int32_t kUtf8ByteOrderMarkLength = 3;

}  // namespace

void BuildGeneratedConfigText(TimeValue now, const char* defaultsPath, CStr& out) {
  CStr date;
  date.SetDateTime(now, true, false);
  // The header is itself the format pattern, so a percent sign added to its wording would have to
  // be doubled.
  out.Format(kGeneratedHeader, date.GetTextOrEmpty());
  if (defaultsPath == nullptr || *defaultsPath == 0 || !IsRegularFile(defaultsPath)) return;
  std::unique_ptr<CStr> defaults = ReadFileToStr(defaultsPath, nullptr, nullptr, "rb");
  if (defaults == nullptr || defaults->GetLength() == 0) return;
  const char* content = defaults->GetData();
  int32_t length = defaults->GetLength();
  if (length >= kUtf8ByteOrderMarkLength &&
      std::memcmp(content, kUtf8ByteOrderMark, kUtf8ByteOrderMarkLength) == 0) {
    content += kUtf8ByteOrderMarkLength;
    length -= kUtf8ByteOrderMarkLength;
  }
  // Appended by length and not through Format, so percent signs in the defaults stay as they are.
  out.AppendBytes(length, content);
}

int32_t LoadOrCreateConfigFile(CConfig& config, const char* path, const char* defaultsPath,
                               TimeValue now) {
  const int32_t loaded = config.Load(path);
  if (loaded == 0) return kConfigFileLoaded;
  // Leaves before DeleteAll and Save, so no generated text replaces anything.
  if (loaded == -5) return kConfigFileProtected;

  const bool fileExists = FileExists(path);
  CStr text;
  BuildGeneratedConfigText(now, defaultsPath, text);
  config.DeleteAll();
  // Zero bytes of a defaults file are read as blanks, as those of any settings file.
  config.SetTextBytes(text.GetLength(), text.GetData());
  // With an existing file the first operand decides and Save is not called.
  if (fileExists || config.Save(path) != 0) return kConfigFileDefaultsOnly;
  return config.Load(path) == 0 ? kConfigFileCreated : kConfigFileDefaultsOnly;
}
