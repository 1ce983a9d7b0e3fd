// The inputs on which the settings-file fuzzer (fuzz/ini_file_fuzz.cpp) once failed,
// replayed with the fuzzer's own checks: the file reads and writes without a fault, a
// saved file reads back the same, and values written through the typed writes read back
// as written before and after a save. New failing inputs are added to
// testdata/fuzz_inputs.inc with testdata/fuzz_input_to_inc.py.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/app/config/config.h"
#include "shared/app/config/testing/every_type_schema.h"
#include "shared/app/config/testing/ini_file_text.h"
#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/base/lists/sz_list.h"

namespace {

struct FuzzInput {
  const char* name;
  size_t size;
  const char* bytes;
};

const FuzzInput kFuzzInputs[] = {
#include "shared/app/config/testdata/fuzz_inputs.inc"
};

// The text a save gives, read again and written again: the same, without the sections
// whose lines were all deleted.
void ExpectStableSave(CConfig& config, CConfig& reread) {
  const std::string first = IniFileText(config);
  reread.SetTextBytes(static_cast<int32_t>(first.size()), first.data());
  CStr expected;
  for (const CIniSection* section = config.GetHead(); section != nullptr;
       section = section->next) {
    if (section->GetLines() != nullptr && section->GetLines()->GetHead() != nullptr) {
      section->Format(expected);
    }
  }
  expected.AppendChar('\n');
  EXPECT_EQ(IniFileText(reread), expected.GetTextOrEmpty());
}

std::string ReadText(CConfig& config, CXMLNode* root, const char* name) {
  CStr out;
  config.GetString(root, name, out, nullptr, -1, -1);
  return out.GetTextOrEmpty();
}

TEST(IniFileFuzzInputs, ReplayWithTheFuzzerChecks) {
  ScopedCipherDataFolder keys;
  EveryTypeSchema schema;
  ASSERT_TRUE(schema.IsParsed());
  for (const FuzzInput& input : kFuzzInputs) {
    SCOPED_TRACE(input.name);
    ASSERT_GE(input.size, 1u);
    ASSERT_EQ(input.bytes[0] & 1, 0) << "only settings-file inputs so far";
    const char* text = input.bytes + 1;
    const int32_t length = static_cast<int32_t>(input.size - 1);
    const int32_t a = ((input.bytes[0] >> 1) & 3) - 1;
    const int32_t b = ((input.bytes[0] >> 3) & 3) - 1;

    CConfig config;
    config.SetTextBytes(length, text);
    CConfig reread;
    ExpectStableSave(config, reread);
    for (const char* name : {"smtp:greeting", "smtp:port", "smtp:domains", "smtp:route"}) {
      CStr out;
      config.GetString(schema.Root(), name, out, nullptr, a, b);
    }

    const size_t limit = static_cast<size_t>(length) < 200 ? static_cast<size_t>(length) : 200;
    const std::string value(text, strnlen(text, limit));
    for (const char* name : {"smtp:note", "smtp:greeting"}) {
      config.SetString(schema.Root(), name, value.c_str(), nullptr, -1, -1);
      EXPECT_EQ(ReadText(config, schema.Root(), name), value) << name;
    }
    CConfig written;
    ExpectStableSave(config, written);
    EXPECT_EQ(ReadText(written, schema.Root(), "smtp:note"), value);
    EXPECT_EQ(ReadText(written, schema.Root(), "smtp:greeting"), value);
  }
}

}  // namespace
