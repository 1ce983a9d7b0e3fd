// TestConfig (see config_self_test.h).
#include "shared/app/config/config_self_test.h"

#include <cstring>
#include <memory>

#include "shared/app/config/config.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// Writes a settings file with one CConfig, then checks it through other CConfig objects loaded
// from disk, so nothing is compared with values still in memory. TestConfig saves the by-key
// values first. ListReadsBack then loads that same file, adds a list through this small schema and
// saves again, so it needs the file from the first step. The first failed save, load or comparison
// ends the run with 0.
constexpr char kTestDescriptor[] =
    "<configdescriptor><config><section uid=\"test\" name=\"Test\">"
    "<parameter uid=\"testcsv\" name=\"testcsv\" listlines=\"6\"><type>text</type></parameter>"
    "</section></config></configdescriptor>";
// The entries hold commas and quotes, the characters that list text itself uses to separate and
// enclose entries. kListEntryCount must follow this array's length.
constexpr const char* kListEntries[] = {"One", "\"Two\"", "Three,3", "\"a\",\"b\""};
constexpr int32_t kListEntryCount = 4;

bool ReadsInt(CConfig& config, const char* section, const char* key, int32_t defaultValue,
              int32_t expected) {
  int32_t value = 0;
  config.ReadInt(section, key, value, defaultValue);
  return value == expected;
}

bool ReadsText(CConfig& config, const char* section, const char* key, const char* expected) {
  CStr value;
  config.ReadString(section, key, value, "");
  return std::strcmp(value.GetTextOrEmpty(), expected) == 0;
}

// Most reads pass a default that differs from the expected value, so a lost key fails. DefValue
// and TestSection9 are the reverse: those keys are never written and must give the caller's
// default. For TestSection9 that means 2020202, not the 101010 stored under the same key in
// "default".
bool ValuesReadBack(CConfig& config) {
  CStr secret;
  config.ReadEncrypted("TestSection2", "Encrypt1", secret, "");
  int32_t flag = 0;
  config.ReadBool("TestSection2", "Bool1", flag, 0);
  return ReadsInt(config, "default", "TestDefSectionValue", 0, 101010) &&
         ReadsInt(config, "TestSection1", "Value1", 0, 129322) &&
         ReadsInt(config, "TestSection1", "Value2", 0, 999929322) &&
         ReadsInt(config, "TestSection2", "Value4", 0, -923231) &&
         ReadsInt(config, "TestSection1", "DefValue", 134454, 134454) &&
         ReadsInt(config, "TestSection9", "TestDefSectionValue", 2020202, 2020202) &&
         ReadsText(config, "TestSection1", "String2", "second \"value\"") && flag == 1 &&
         std::strcmp(secret.GetTextOrEmpty(), "protected value") == 0;
}

bool ListReadsBack(const char* path) {
  CXMLDocument descriptor;
  if (descriptor.Parse(static_cast<int32_t>(std::strlen(kTestDescriptor)), kTestDescriptor) !=
      0) {
    return false;
  }
  CConfig config;
  if (config.Load(path) != 0) return false;
  CSZList entries(kListEntryCount, kListEntries);
  config.SetList(descriptor.root.get(), "test:testcsv", entries, nullptr, -1, -1);
  if (config.Save(nullptr) != 0) return false;
  CConfig reloaded;
  if (reloaded.Load(path) != 0) return false;
  std::unique_ptr<CSZList> list;
  reloaded.GetStringList(descriptor.root.get(), "test:testcsv", list, nullptr, -1, -1);
  // GetStringList gives null rather than an empty list, so null has to be ruled out before
  // counting.
  if (list == nullptr || list->GetCount() != kListEntryCount) return false;
  for (int32_t index = 0; index < kListEntryCount; ++index) {
    if (std::strcmp(list->GetAt(index), kListEntries[index]) != 0) return false;
  }
  return true;
}

}  // namespace

int32_t TestConfig(const char* folder) {
  CStr path(folder != nullptr ? folder : "");
  // No separator is added here, so a non-empty folder has to end with one.
  path.Append(kConfigTestFileName);

  CConfig config(path.GetTextOrEmpty());
  config.WriteInt("default", "TestDefSectionValue", 101010);
  config.WriteInt("TestSection1", "Value1", 129322);
  config.WriteInt("TestSection1", "Value2", 999929322);
  config.WriteInt("TestSection2", "Value4", 17);
  // The second write must replace the first; otherwise the reload would see 17.
  config.WriteInt("TestSection2", "Value4", -923231);
  config.WriteString("TestSection1", "String2", "first");
  config.WriteString("TestSection1", "String2", "second \"value\"");
  config.WriteBool("TestSection2", "Bool1", 1);
  config.WriteEncrypted("TestSection2", "Encrypt1", "protected value");
  if (config.Save(nullptr) != 0) return 0;

  CConfig reloaded;
  if (reloaded.Load(path.GetTextOrEmpty()) != 0 || !ValuesReadBack(reloaded)) return 0;
  return ListReadsBack(path.GetTextOrEmpty()) ? 1 : 0;
}
