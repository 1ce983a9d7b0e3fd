// A round trip through real files with a schema of every setting kind: the schema is read
// from "<program>.cfgml", a new "<program>.cfg" is made, settings of every kind are
// written through the typed writes (some with their defaults), saved, read back by a new
// configuration object and compared; the file holds exactly the values that differ from
// their defaults, and writing every default back leaves only the generated header.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/app/config/config.h"
#include "shared/app/config/config_file_setup.h"
#include "shared/app/config/config_schema_file.h"
#include "shared/app/config/testing/every_type_schema.h"
#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/base/lists/sz_list.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

enum Kind { kText, kInt, kLong, kBool, kEnum, kFlags, kList, kProtected, kDuration };

struct SettingCase {
  const char* name;
  int32_t a;
  int32_t b;
  Kind kind;
  const char* written;   // the value given to the write (list entries separated by '|')
  const char* expected;  // what a read gives, as text (number, bits, entries)
};

// Values that differ from the defaults, one or more of every kind.
const SettingCase kChanged[] = {
    {"smtp:greeting", -1, -1, kText, "Hi \"there\"\\", "Hi \"there\"\\"},
    {"smtp:note", -1, -1, kText, " spaced ", " spaced "},
    {"smtp:port", -1, -1, kInt, "587", "587"},
    {"smtp:maxsize", -1, -1, kLong, "21474836480", "21474836480"},
    {"smtp:enabled", -1, -1, kBool, "0", "0"},
    {"smtp:loglevel", -1, -1, kEnum, "Debug", "5"},
    {"smtp:logtypes", -1, -1, kFlags, "Error+Service", "34"},
    {"smtp:days", -1, -1, kFlags, "Saturday,Holidays", "258"},
    {"smtp:domains", -1, -1, kList, "x.example|with,comma|\"quoted\"",
     "x.example|with,comma|\"quoted\""},
    {"smtp:route", 0, -1, kText, "first", "first"},
    {"smtp:route", 1, -1, kText, "second", "second"},
    {"smtp:cell", 1, 2, kText, "one-two", "one-two"},
    {"smtp:timeout", -1, -1, kDuration, "0h45m", "2700"},
    {"smtp:password", -1, -1, kProtected, "s3cret pass", "s3cret pass"},
};

// Values equal to the defaults: a write of each leaves no key behind.
const SettingCase kDefaults[] = {
    {"smtp:greeting", -1, -1, kText, "Hello there", "Hello there"},
    {"smtp:banner", -1, -1, kText, "Hello there", "Hello there"},
    {"smtp:port", -1, -1, kInt, "25", "25"},
    {"smtp:sslport", -1, -1, kInt, "25", "25"},
    {"smtp:maxsize", -1, -1, kLong, "10485760000", "10485760000"},
    {"smtp:enabled", -1, -1, kBool, "yes", "1"},
    {"smtp:loglevel", -1, -1, kEnum, "Full", "4"},
    {"smtp:logtypes", -1, -1, kFlags, "All", "16777215"},
    {"smtp:mode", -1, -1, kEnum, "Fast", "0"},
    {"smtp:days", -1, -1, kFlags, "Monday+Friday", "136"},
    {"smtp:domains", -1, -1, kList, "a.example|b.example", "a.example|b.example"},
    {"smtp:timeout", -1, -1, kDuration, "1h30m", "5400"},
    {"smtp:note", -1, -1, kText, "", ""},
};

std::vector<std::string> SplitBars(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t bar = text.find('|', start);
    parts.push_back(text.substr(start, bar - start));
    if (bar == std::string::npos) return parts;
    start = bar + 1;
  }
}

void Write(CConfig& config, CXMLNode* root, const SettingCase& c) {
  switch (c.kind) {
    case kInt:
      config.SetInt(root, c.name, std::stoi(c.written), nullptr, c.a, c.b);
      return;
    case kList: {
      CSZList list;
      for (const std::string& entry : SplitBars(c.written)) list.Add(entry.c_str());
      config.SetList(root, c.name, list, nullptr, c.a, c.b);
      return;
    }
    case kProtected:
      config.WriteEncrypted("SMTP", "password", c.written);
      return;
    default:
      config.SetString(root, c.name, c.written, nullptr, c.a, c.b);
  }
}

std::string Read(CConfig& config, CXMLNode* root, const SettingCase& c) {
  int32_t number = -99;
  switch (c.kind) {
    case kText: {
      CStr out;
      config.GetString(root, c.name, out, nullptr, c.a, c.b);
      return out.GetTextOrEmpty();
    }
    case kInt:
      config.GetInt(root, c.name, number, nullptr, c.a, c.b);
      return std::to_string(number);
    case kLong: {
      long wide = 0;
      config.GetLong(root, c.name, wide, nullptr, c.a, c.b);
      return std::to_string(wide);
    }
    case kBool:
      config.GetBool(root, c.name, number, nullptr, c.a, c.b);
      return std::to_string(number);
    case kEnum:
      config.GetEnum(root, c.name, number, nullptr, c.a, c.b);
      return std::to_string(number);
    case kFlags:
      config.GetFlags(root, c.name, number, nullptr, c.a, c.b);
      return std::to_string(number);
    case kDuration:
      config.GetDuration(root, c.name, number, nullptr, c.a, c.b);
      return std::to_string(number);
    case kList: {
      std::unique_ptr<CSZList> list;
      config.GetStringList(root, c.name, list, nullptr, c.a, c.b);
      std::string joined;
      for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
        joined += (i > 0 ? "|" : "") + std::string(list->GetAt(i));
      }
      return joined;
    }
    case kProtected: {
      CStr out;
      config.GetEncrypted(root, c.name, out, nullptr, c.a, c.b);
      return out.GetTextOrEmpty();
    }
  }
  return "";
}

TEST(ConfigRoundTrip, EverySettingKindThroughRealFiles) {
  ScopedCipherDataFolder keys;
  ScopedTestFolder folder;
  const std::string programFolder = folder.Path();
  ASSERT_TRUE(WriteTestFile(folder.Join("prog.cfgml"), EveryTypeSchemaText()));
  CXMLDocument schema;
  CStr error;
  ASSERT_EQ(ReadConfigSchema(schema, programFolder.c_str(), "prog", nullptr, &error), 1)
      << error.GetTextOrEmpty();
  CXMLNode* root = schema.root.get();
  const std::string path = folder.Join("prog.cfg");

  CConfig config;
  ASSERT_EQ(LoadOrCreateConfigFile(config, path.c_str(), nullptr, 1700000000),
            kConfigFileCreated);
  const std::string generated = ReadTestFile(path);
  for (const SettingCase& c : kDefaults) Write(config, root, c);
  for (const SettingCase& c : kChanged) Write(config, root, c);
  ASSERT_EQ(config.Save(nullptr), 0);

  CConfig reloaded;
  ASSERT_EQ(reloaded.Load(path.c_str()), 0);
  for (const SettingCase& c : kChanged) {
    EXPECT_EQ(Read(reloaded, root, c), c.expected) << c.name << " " << c.a << "," << c.b;
  }
  // The unchanged settings read their defaults; those with defaultfrom read the changed
  // value of the setting they name.
  for (const SettingCase& c : kDefaults) {
    bool changed = false;
    for (const SettingCase& other : kChanged) changed |= std::string(other.name) == c.name;
    if (changed) continue;
    const std::string name = c.name;
    const char* expected = name == "smtp:banner"    ? kChanged[0].expected
                           : name == "smtp:sslport" ? "587"
                                                    : c.expected;
    EXPECT_EQ(Read(reloaded, root, c), expected) << c.name;
  }

  // Only the changed values are in the file, in the order they were first written.
  const std::string file = ReadTestFile(path);
  ASSERT_EQ(file.rfind(generated.substr(0, generated.size() - 2), 0), 0u) << file;
  const std::string smtp = file.substr(file.find("[SMTP]\n"));
  const std::string expectedStart =
      "[SMTP]\n"
      "greeting=\"Hi \\\"there\\\"\\\\\"\n"
      "note=\" spaced \"\n"
      "port=587\n"
      "maxsize=21474836480\n"
      "enabled=0\n"
      "loglevel=Debug\n"
      "logtypes=Error+Service\n"
      "days=Saturday,Holidays\n"
      "domains=x.example,\"with,comma\",\"\\\"quoted\\\"\"\n"
      "route0=first\n"
      "route1=second\n"
      "cell1_2=one-two\n"
      "timeout=0h45m\n"
      "password=499602D2";  // one piece: a single line, so no quotes
  EXPECT_EQ(smtp.rfind(expectedStart, 0), 0u) << smtp;
  EXPECT_EQ(smtp.find("banner"), std::string::npos);
  EXPECT_EQ(smtp.find("s3cret"), std::string::npos);

  // Writing every default back empties the section again.
  for (const SettingCase& c : kDefaults) Write(reloaded, root, c);
  for (const char* name : {"smtp:route", "smtp:cell"}) {
    for (int32_t a = 0; a < 3; ++a) {
      for (int32_t b = -1; b < 3; ++b) reloaded.SetString(root, name, "", nullptr, a, b);
    }
  }
  reloaded.DeleteKey("SMTP", "password");
  ASSERT_EQ(reloaded.Save(nullptr), 0);
  EXPECT_EQ(ReadTestFile(path), generated.substr(0, generated.size() - 1) + "[SMTP]\n\n\n");
}

}  // namespace
