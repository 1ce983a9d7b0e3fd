// libFuzzer target: settings files (CIniFile) and the typed settings read from them
// through a schema (CConfig), with random text.
//
// Input: the first byte chooses the mode (bit 0) and the indexes a and b of numbered
// settings (bits 1-4); the rest is
//   mode 0: a settings file, read through the schema with a setting of every kind
//           (shared/app/config/testdata/every_type_schema.inc);
//   mode 1: a schema, whose every parameter is read from and written to a fixed file.
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - saving is stable: the text written for a file parses into the same text (sections
//     whose lines were all deleted aside);
//   - a text value and a list written through the typed writes read back as written,
//     before and after the file is written out and read again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/app/config/config.h"
#include "shared/base/ciphers/installation_key_pair.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/xstr.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"

namespace {

const char* SchemaText() {
  return
#include "shared/app/config/testdata/every_type_schema.inc"
      ;
}

constexpr char kFixedFile[] =
    "[Default]\nport=30\nnote=from default\n"
    "[SMTP]\ngreeting=\"quoted\\tvalue\"\nport=2,525\nloglevel=debug\nlogtypes=Error|Config\n"
    "domains=a,\"b,c\"\nroute0=r0\ncell1_2=c\npassword=499602D200\n"
    "[S]\np=1\nq=\n";

constexpr int32_t kMaxSchemaParameters = 64;

constexpr char kKeyFolder[] = "fuzz-keys/";

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

std::string Formatted(CIniFile& ini) {
  CStr out;
  ini.Format(out);
  return std::string(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength()));
}

// Every typed read of one setting; the results are only for the sanitizers to watch.
void ReadEveryWay(CConfig& config, CXMLNode* root, const char* name, int32_t a, int32_t b) {
  CStr text;
  config.GetString(root, name, text, nullptr, a, b);
  CXStr buffer;
  config.GetStringBuf(root, name, buffer, nullptr, a, b);
  config.GetEncrypted(root, name, text, nullptr, a, b);
  int32_t number = 5;
  config.GetInt(root, name, number, nullptr, a, b);
  long wide = 0;
  config.GetLong(root, name, wide, nullptr, a, b);
  config.GetBool(root, name, number, nullptr, a, b);
  config.GetEnum(root, name, number, nullptr, a, b);
  config.GetFlags(root, name, number, nullptr, a, b);
  config.GetDuration(root, name, number, nullptr, a, b);
  std::unique_ptr<CSZList> list;
  config.GetStringList(root, name, list, nullptr, a, b);
  std::unique_ptr<CXSZList> xlist;
  config.GetXStringList(root, name, xlist, nullptr, a, b);
}

std::string ReadText(CConfig& config, CXMLNode* root, const char* name) {
  CStr out;
  config.GetString(root, name, out, nullptr, -1, -1);
  return out.GetTextOrEmpty();
}

std::vector<std::string> ReadList(CConfig& config, CXMLNode* root, const char* name) {
  std::unique_ptr<CSZList> list;
  config.GetStringList(root, name, list, nullptr, -1, -1);
  std::vector<std::string> entries;
  for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
    entries.push_back(list->GetAt(i));
  }
  return entries;
}

// The file written out and read again into a fresh object gives the same text, except
// that a section whose lines were all deleted is written as an empty section once and
// then no more.
void CheckStableSave(CConfig& config, CConfig& reread) {
  const std::string first = Formatted(config);
  reread.SetTextBytes(static_cast<int32_t>(first.size()), first.data());
  CStr expected;
  for (const CIniSection* section = config.GetHead(); section != nullptr;
       section = section->next) {
    if (section->GetLines() != nullptr && section->GetLines()->GetHead() != nullptr) {
      section->Format(expected);
    }
  }
  expected.AppendChar('\n');
  Check(Formatted(reread) == expected.GetTextOrEmpty(), "a saved file reads back the same");
}

void FuzzSettingsFile(const char* text, int32_t length, int32_t a, int32_t b) {
  static CXMLDocument* schema = [] {
    auto* document = new CXMLDocument();
    document->Parse(static_cast<int32_t>(std::strlen(SchemaText())), SchemaText());
    return document;
  }();
  CXMLNode* root = schema->root.get();

  CConfig config;
  config.SetTextBytes(length, text);
  CConfig reread;
  CheckStableSave(config, reread);

  for (const char* name : {"smtp:greeting", "smtp:banner", "smtp:port", "smtp:sslport",
                           "smtp:maxsize", "smtp:enabled", "smtp:loglevel", "smtp:logtypes",
                           "smtp:mode", "smtp:days", "smtp:domains", "smtp:password",
                           "smtp:route", "smtp:cell", "smtp:timeout", "smtp:motd",
                           "nothing:here"}) {
    ReadEveryWay(config, root, name, a, b);
  }

  // A value and a list made of the input's own bytes are written and read back.
  const std::string value(text, strnlen(text, static_cast<size_t>(length) < 200 ? length : 200));
  CSZList entries;
  std::vector<std::string> expected;
  size_t start = 0;
  while (start <= value.size()) {
    size_t bar = value.find('|', start);
    if (bar == std::string::npos) bar = value.size();
    const std::string entry = value.substr(start, bar - start);
    entries.Add(entry.c_str());
    if (!entry.empty()) expected.push_back(entry);
    start = bar + 1;
  }
  for (const char* name : {"smtp:note", "smtp:greeting"}) {
    config.SetString(root, name, value.c_str(), nullptr, -1, -1);
    Check(ReadText(config, root, name) == value, "a written text reads back");
  }
  config.SetList(root, "smtp:domains", entries, nullptr, -1, -1);
  Check(ReadList(config, root, "smtp:domains") == expected, "a written list reads back");

  CConfig written;
  CheckStableSave(config, written);
  Check(ReadText(written, root, "smtp:note") == value, "a saved text reads back");
  Check(ReadList(written, root, "smtp:domains") == expected, "a saved list reads back");
}

void FuzzSchema(const char* text, int32_t length, int32_t a, int32_t b) {
  CXMLDocument schema;
  schema.Parse(length, text);  // includes stay off: this is no file of the program's
  CXMLNode* root = schema.root.get();
  if (root == nullptr) return;
  CConfig config;
  config.SetText(kFixedFile);

  std::vector<std::string> names = {"smtp:port", "s:p", "nothing"};
  for (const char* group : {"config", "types"}) {
    CXMLNode* parent = root->FindChild(group);
    for (CXMLNode* node = parent != nullptr ? parent->GetFirstChild() : nullptr;
         node != nullptr && names.size() < kMaxSchemaParameters; node = node->NextSibling()) {
      const char* sectionUid = node->GetAttribute("uid");
      if (node->IsNamed("parameter") && sectionUid != nullptr) names.push_back(sectionUid);
      for (CXMLNode* parameter = node->GetFirstChild();
           parameter != nullptr && names.size() < kMaxSchemaParameters;
           parameter = parameter->NextSibling()) {
        const char* uid = parameter->GetAttribute("uid");
        if (uid != nullptr && sectionUid != nullptr) {
          names.push_back(std::string(sectionUid) + ":" + uid);
        }
      }
    }
  }
  CSZList list;
  list.Add("x,y");
  list.Add("\"z\"");
  for (const std::string& name : names) {
    ReadEveryWay(config, root, name.c_str(), a, b);
    config.SetString(root, name.c_str(), "value", nullptr, a, b);
    config.SetInt(root, name.c_str(), 7, nullptr, a, b);
    config.SetList(root, name.c_str(), list, nullptr, a, b);
    ReadEveryWay(config, root, name.c_str(), a, b);
  }
  CConfig reread;
  CheckStableSave(config, reread);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  (void)argc;
  (void)argv;
  // Protected values are decrypted with a key pair of the fuzzer's own, made on first use
  // in the current folder (shared by -fork and -jobs workers), never with a real one.
  SetCipherDataFolder(kKeyFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const uint8_t options = data[0];
  const char* text = reinterpret_cast<const char*>(data + 1);
  const int32_t length = static_cast<int32_t>(size - 1);
  const int32_t a = ((options >> 1) & 3) - 1;
  const int32_t b = ((options >> 3) & 3) - 1;
  if ((options & 1) == 0) {
    FuzzSettingsFile(text, length, a, b);
  } else {
    FuzzSchema(text, length, a, b);
  }
  return 0;
}
