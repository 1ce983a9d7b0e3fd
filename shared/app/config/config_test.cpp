// Tests of CConfig's schema-driven reads and writes: defaults from the schema and from
// other settings, conversions of every kind, unknown settings, what a write keeps in the
// file, protected values, the by-key reads and writes, and the file operations.
#include "shared/app/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/app/config/testing/every_type_schema.h"
#include "shared/base/ciphers/encrypted_file.h"
#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/base/ciphers/xor_cipher.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Runs CConfig against the every-type schema and small settings texts, checking result codes as
// well as values, since callers tell outcomes apart by code: in the reads 0 means found, -1 means
// the default was used and -2 means refused. ConfigTest wraps the typed reads in short helpers
// that pass no section uid. ConfigProtectedValues adds a cipher data folder shared by its tests,
// and ConfigFiles works on real files in a scoped folder. Most tests load text with MakeConfig,
// act, and compare either the values read or the whole text that Format gives.
std::vector<std::string> Entries(const CSZList* list) {
  std::vector<std::string> entries;
  for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
    entries.push_back(list->GetAt(i));
  }
  return entries;
}

// Gives the settings as file text without touching the disk. Format ends each section with a blank
// line and the text with one more, which is why the expected strings end in several line breaks.
std::string Formatted(CConfig& config) {
  CStr out;
  config.Format(out);
  return out.GetTextOrEmpty();
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(schema.IsParsed()); }

  std::string Text(const char* name, int32_t* result = nullptr, int32_t a = -1, int32_t b = -1) {
    // The start text "untouched" tells a read that left its output alone from one that stored an
    // empty text.
    CStr out("untouched");
    const int32_t code = config.GetString(schema.Root(), name, out, nullptr, a, b);
    if (result != nullptr) *result = code;
    return out.GetTextOrEmpty();
  }
  // The preset matters: GetInt may use the value passed in as its default, so a test can see
  // whether it survived.
  int32_t Int(const char* name, int32_t preset = -7, int32_t* result = nullptr) {
    int32_t value = preset;
    const int32_t code = config.GetInt(schema.Root(), name, value, nullptr, -1, -1);
    if (result != nullptr) *result = code;
    return value;
  }
  int32_t Enum(const char* name) {
    // Starting at -1 keeps a call that stored nothing distinct from position 0, which is a valid
    // result.
    int32_t value = -1;
    config.GetEnum(schema.Root(), name, value, nullptr, -1, -1);
    return value;
  }
  int32_t Flags(const char* name) {
    int32_t value = -1;
    config.GetFlags(schema.Root(), name, value, nullptr, -1, -1);
    return value;
  }
  std::vector<std::string> List(const char* name) {
    // The list starts null and Entries turns null into an empty vector, so this helper can't tell
    // a null list from one without entries.
    std::unique_ptr<CSZList> list;
    config.GetStringList(schema.Root(), name, list, nullptr, -1, -1);
    return Entries(list.get());
  }
  int32_t Set(const char* name, const char* value) {
    // With both indices at -1, a numbered setting is written at index 0, as the route case below
    // shows.
    return config.SetString(schema.Root(), name, value, nullptr, -1, -1);
  }

  EveryTypeSchema schema;
  CConfig config;
};

TEST_F(ConfigTest, MissingValuesReadTheSchemaDefaults) {
  MakeConfig(config, "[Application]\n; generated\n");
  int32_t result = 0;
  EXPECT_EQ(Text("smtp:greeting", &result), "Hello there");
  // -1 reports that the file has no such key and the text came from the schema.
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Text("smtp:banner"), "Hello there");  // defaultfrom
  EXPECT_EQ(Text("smtp:motd"), "Welcome");       // only a types definition
  EXPECT_EQ(Int("smtp:port"), 25);
  // sslport has no stored value and takes its number from port through defaultfrom, hence the same
  // 25.
  EXPECT_EQ(Int("smtp:sslport"), 25);
  long size = 0;
  EXPECT_EQ(config.GetLong(schema.Root(), "smtp:maxsize", size, nullptr, -1, -1), -1);
  // The value is above 4294967296, so it would be cut if any step went through 32 bits.
  EXPECT_EQ(size, 10485760000L);
  int32_t flag = 0;
  config.GetBool(schema.Root(), "smtp:enabled", flag, nullptr, -1, -1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(Enum("smtp:loglevel"), 4);
  EXPECT_EQ(Flags("smtp:logtypes"), 0xFFFFFF);
  EXPECT_EQ(Enum("smtp:mode"), 0);
  // Words: Holidays, then Sunday..Saturday; Monday is word 2, Friday word 6.
  EXPECT_EQ(Flags("smtp:days"), (1 << 3) | (1 << 7));
  EXPECT_EQ(List("smtp:domains"), (std::vector<std::string>{"a.example", "b.example"}));
  // The list handed in is case sensitive, while the one that comes back is not: GetPatternList
  // replaces the caller's object instead of filling it. FindText then gives 1, the position of the
  // second entry, despite the capitals.
  std::unique_ptr<CPatternList> patterns = std::make_unique<CPatternList>(1, true);
  EXPECT_EQ(config.GetPatternList(schema.Root(), "smtp:domains", patterns, nullptr, -1, -1), -1);
  ASSERT_NE(patterns, nullptr);
  EXPECT_FALSE(patterns->IsCaseSensitive());
  EXPECT_EQ(patterns->FindText("B.EXAMPLE"), 1);
  int32_t seconds = 0;
  config.GetDuration(schema.Root(), "smtp:timeout", seconds, nullptr, -1, -1);
  // 5400 seconds is one hour and a half.
  EXPECT_EQ(seconds, 5400);
  // Without a default element an int keeps the caller's preset (or reads 0 in kovra).
  EXPECT_EQ(Int("smtp:count", 77), 77);
  config.keepPresetIntDefault = false;
  EXPECT_EQ(Int("smtp:count", 77), 0);
}

TEST_F(ConfigTest, FoundValuesAreConvertedByKind) {
  MakeConfig(config,
             "[SMTP]\n"
             "greeting=\"Hi\\tyou\"\n"
             "port=2,525\n"
             "enabled=off\n"
             "loglevel=debug\n"
             "mode=Slow\n"
             "logtypes=Warning\n"
             "days=Sunday|holidays\n"
             "domains=\"Four,4\",\"Five\",,\n"
             "route0=first\nroute1=second\n"
             "cell2_0=corner\n"
             "timeout=2:30\n");
  EXPECT_EQ(Text("smtp:greeting"), "Hi\tyou");
  EXPECT_EQ(Text("smtp:banner"), "Hi\tyou");  // the other setting's value, not its default
  // The comma in "2,525" is taken as a digit separator, so the read doesn't stop at 2.
  EXPECT_EQ(Int("smtp:port"), 2525);
  EXPECT_EQ(Int("smtp:sslport"), 2525);
  int32_t flag = 1;
  EXPECT_EQ(config.GetBool(schema.Root(), "smtp:enabled", flag, nullptr, -1, -1), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(Enum("smtp:loglevel"), 5);
  EXPECT_EQ(Enum("smtp:mode"), 0);  // the allowed word is " Slow", blank included
  // Word n sets bit n + 1, so Warning, word 1 of the list, gives 1 << 2 = 4.
  EXPECT_EQ(Flags("smtp:logtypes"), 4);
  // Holidays is word 0 and sets bit 1, Sunday is word 1 and sets bit 2. The stored order and the
  // small h make no difference.
  EXPECT_EQ(Flags("smtp:days"), (1 << 1) | (1 << 2));
  // The quotes protect the comma inside the first entry, and the empty pieces after the last
  // commas give no entries.
  EXPECT_EQ(List("smtp:domains"), (std::vector<std::string>{"Four,4", "Five"}));
  std::vector<std::string> routes;
  // Numbered settings are read by counting up until a text comes back empty. Here index 2 has
  // neither a key nor a default, so the loop ends after route0 and route1.
  for (int32_t a = 0;; ++a) {
    std::string route = Text("smtp:route", nullptr, a);
    if (route.empty()) break;
    routes.push_back(route);
  }
  EXPECT_EQ(routes, (std::vector<std::string>{"first", "second"}));
  // The key is cell2_0: with the first index given and the second left at -1, the second is
  // written as 0.
  EXPECT_EQ(Text("smtp:cell", nullptr, 2, -1), "corner");
  CXStr buffer;
  EXPECT_EQ(config.GetStringBuf(schema.Root(), "smtp:greeting", buffer, nullptr, -1, -1), 0);
  EXPECT_STREQ(buffer.GetTextOrEmpty(), "Hi\tyou");
  std::unique_ptr<CXSZList> xlist;
  config.GetXStringList(schema.Root(), "smtp:domains", xlist, nullptr, -1, -1);
  ASSERT_NE(xlist, nullptr);
  EXPECT_STREQ(xlist->GetAt(0), "Four,4");
  int32_t seconds = 0;
  config.GetDuration(schema.Root(), "smtp:timeout", seconds, nullptr, -1, -1);
  // "2:30" counts as hours and minutes: 2 * 3600 + 30 * 60 = 9000.
  EXPECT_EQ(seconds, 9000);
}

TEST_F(ConfigTest, UnknownSettingsLeaveTheCallerValueOrGiveTheDefault) {
  MakeConfig(config, "[Application]\nx=1\n");
  int32_t result = 0;
  // The schema has no name for this setting, so GetString returns before it writes to its output.
  EXPECT_EQ(Text("smtp:nothing", &result), "untouched");
  EXPECT_EQ(result, -2);
  // No [Default] and no "default" section: the default and -1.
  EXPECT_EQ(Int("nothing:here", 9, &result), 9);
  EXPECT_EQ(result, -1);
  std::unique_ptr<CSZList> list = std::make_unique<CSZList>();
  EXPECT_EQ(config.GetStringList(schema.Root(), "nothing:here", list, nullptr, -1, -1), -1);
  // The caller's earlier list is dropped as well: an empty result stores null instead of keeping
  // the old object.
  EXPECT_EQ(list, nullptr);
  // With a [Default] section the empty key is refused: -2, GetInt stores its default.
  MakeConfig(config, "[Default]\nx=1\n");
  EXPECT_EQ(Int("nothing:here", 9, &result), 9);
  EXPECT_EQ(result, -2);
  long wide = 5;
  EXPECT_EQ(config.GetLong(schema.Root(), "nothing:here", wide, nullptr, -1, -1), -2);
  // Unlike GetInt, GetLong leaves the caller's number alone on -2.
  EXPECT_EQ(wide, 5);
  int32_t value = 3;
  // A port has no list of allowed words, so the enum and flag reads stop before storing, and value
  // is still 3 afterwards.
  EXPECT_EQ(config.GetEnum(schema.Root(), "smtp:port", value, nullptr, -1, -1), -2);
  EXPECT_EQ(config.GetFlags(schema.Root(), "smtp:port", value, nullptr, -1, -1), -2);
  EXPECT_EQ(value, 3);
  // A numbered name read with the family's index in a file without its section.
  EXPECT_EQ(Text("smtp:route", &result, 4), "");
  EXPECT_EQ(result, -1);
}

TEST_F(ConfigTest, DefaultFromCyclesEndInsteadOfRecursingForever) {
  // a and b name each other and self names itself. Only the depth limit on defaultfrom ends these
  // chains.
  const char xml[] =
      "<configdescriptor><config><section uid=\"s\" name=\"S\">"
      "<parameter uid=\"a\" name=\"a\" defaultfrom=\"s:b\"><default>A</default></parameter>"
      "<parameter uid=\"b\" name=\"b\" defaultfrom=\"s:a\"><default>7</default></parameter>"
      "<parameter uid=\"self\" name=\"self\" defaultfrom=\"s:self\"/>"
      "</section></config></configdescriptor>";
  CXMLDocument cyclic;
  // The length leaves out the literal's closing null byte.
  ASSERT_EQ(cyclic.Parse(static_cast<int32_t>(sizeof xml - 1), xml), 0);
  MakeConfig(config, "[S]\n");
  CStr text;
  EXPECT_EQ(config.GetString(cyclic.root.get(), "s:a", text, nullptr, -1, -1), -1);
  int32_t number = 0;
  EXPECT_EQ(config.GetInt(cyclic.root.get(), "s:self", number, nullptr, -1, -1), -1);
  EXPECT_EQ(config.SetString(cyclic.root.get(), "s:b", "x", nullptr, -1, -1), 0);
  // The result is still -1 because a itself has no key. Its text is the "x" stored for b, which
  // takes precedence over both default elements.
  EXPECT_EQ(config.GetString(cyclic.root.get(), "s:a", text, nullptr, -1, -1), -1);
  EXPECT_STREQ(text.GetTextOrEmpty(), "x");
}

// Each case starts from the same settings text, so no case depends on the one before. SetString
// answers 0 when a line is kept and -2 when the key ends up absent, so here -2 does not by itself
// mean that the setting is unknown.
TEST_F(ConfigTest, WritesKeepOnlyValuesThatDifferFromWhatAReadWouldGive) {
  struct Case {
    const char* name;
    const char* value;
    int32_t result;
    const char* line;  // the line in [SMTP] afterwards, or null when the key is gone
  } cases[] = {
      {"smtp:greeting", "Hello there", -2, nullptr},  // its default: deleted
      {"smtp:greeting", "", 0, "greeting="},        // emptied text with a default: kept
      {"smtp:note", "", -2, nullptr},               // emptied text without default
      {"smtp:note", nullptr, -2, nullptr},
      {"smtp:port", "25", -2, nullptr},
      {"smtp:port", "", -2, nullptr},               // other types: empty deletes
      {"smtp:port", "587", 0, "port=587"},
      {"smtp:banner", "old", -2, nullptr},          // the value defaultfrom reads
      {"smtp:loglevel", "Full", -2, nullptr},       // default from the types definition
      {"smtp:greeting", "a\tb", 0, "greeting=\"a\\tb\""},
      {"smtp:greeting", " padded ", 0, "greeting=\" padded \""},
      {"smtp:route", "r", 0, "route0=r"},
  };
  for (const Case& c : cases) {
    MakeConfig(config, "[SMTP]\ngreeting=old\nport=1\nbanner=old\nnote=old\nloglevel=Off\n");
    // Most keys start out with another value, so a missing line afterwards proves that the write
    // deleted it.
    EXPECT_EQ(Set(c.name, c.value), c.result) << c.name << "=" << (c.value ? c.value : "null");
    const std::string file = Formatted(config);
    const bool numbered = std::strcmp(c.name, "smtp:route") == 0;
    // The key is the part of the name after the colon; the numbered route gets the index 0 that
    // the write used.
    const std::string key = std::string(std::strchr(c.name, ':') + 1) + (numbered ? "0" : "");
    // Searching from a line break to the equals sign matches whole keys only. The [SMTP] line
    // provides the break before the first key.
    const bool present = file.find("\n" + key + "=") != std::string::npos;
    EXPECT_EQ(present, c.line != nullptr) << c.name << "\n" << file;
    if (c.line != nullptr) {
      EXPECT_NE(file.find(std::string("\n") + c.line + "\n"), std::string::npos) << file;
      // What was written reads back as given.
      EXPECT_EQ(Text(c.name, nullptr, 0), c.value != nullptr ? c.value : "") << c.name;
    }
  }
}

TEST_F(ConfigTest, WritesCompareWithTheDefaultSectionAndRemoveDuplicates) {
  MakeConfig(config, "[Default]\nport=30\n[SMTP]\nport=26\nport=27\n");
  EXPECT_EQ(Set("smtp:port", "30"), -2);  // what [Default] gives: every duplicate goes
  EXPECT_EQ(Int("smtp:port"), 30);
  // Deleting the key because 25 equals the schema default would be wrong here: the next read would
  // find 30 in [Default]. The value must therefore be stored.
  EXPECT_EQ(Set("smtp:port", "25"), 0);   // the schema default differs from [Default]
  EXPECT_EQ(Int("smtp:port"), 25);
  // SetInt also deletes a value that equals what a read would give, but reports 0 where SetString
  // reported -2. The empty [SMTP] section below shows that the key is gone.
  EXPECT_EQ(config.SetInt(schema.Root(), "smtp:port", 30, nullptr, -1, -1), 0);
  EXPECT_EQ(Formatted(config), "[Default]\nport=30\n\n[SMTP]\n\n\n");
  EXPECT_EQ(config.SetInt(schema.Root(), "smtp:port", 2525, nullptr, -1, -1), 0);
  EXPECT_EQ(Int("smtp:port"), 2525);
  // Unknown or keyless settings are refused; the section is made in memory only.
  EXPECT_EQ(Set("nothing:here", "x"), -2);
  EXPECT_EQ(config.SetInt(schema.Root(), "nothing:here", 1, nullptr, -1, -1), -2);
}

TEST_F(ConfigTest, ListsRoundTripEntryForEntry) {
  MakeConfig(config, "[SMTP]\n");
  CSZList awkward;
  // The entries cover what list text could confuse: enclosing quotes, commas, both together, a
  // backslash at the end and a leading blank.
  for (const char* entry : {"One", "\"Two\"", "Three,3", "\"a\",\"b\"", "C:\\dir\\", " pad"}) {
    awkward.Add(entry);
  }
  EXPECT_EQ(config.SetList(schema.Root(), "smtp:domains", awkward, nullptr, -1, -1), 0);
  EXPECT_EQ(List("smtp:domains"), Entries(&awkward));
  // The default list deletes the key; an empty list is kept as an empty value.
  CSZList defaults;
  defaults.Add("a.example");
  defaults.Add("b.example");
  // SetList answers 0 for this deletion too, so the file text is what shows it.
  EXPECT_EQ(config.SetList(schema.Root(), "smtp:domains", defaults, nullptr, -1, -1), 0);
  EXPECT_EQ(Formatted(config), "[SMTP]\n\n\n");
  CSZList empty;
  // An empty list can't be stored by deleting the key, as the next read would bring back a.example
  // and b.example.
  EXPECT_EQ(config.SetList(schema.Root(), "smtp:domains", empty, nullptr, -1, -1), 0);
  EXPECT_EQ(Formatted(config), "[SMTP]\ndomains=\n\n\n");
  EXPECT_TRUE(List("smtp:domains").empty());
  std::unique_ptr<CPatternList> patterns = std::make_unique<CPatternList>(1, false);
  // The key is found, hence 0, yet there are no entries and the output is null. A caller must test
  // the pointer and not only the result.
  EXPECT_EQ(config.GetPatternList(schema.Root(), "smtp:domains", patterns, nullptr, -1, -1), 0);
  EXPECT_EQ(patterns, nullptr);

  // By key: written as they are, read back only when found.
  CSZList plain;
  plain.Add("x");
  plain.Add("y");
  EXPECT_EQ(config.WriteList("Lists", "k", plain), 0);
  std::unique_ptr<CSZList> read;
  EXPECT_EQ(config.ReadList("Lists", "k", read), 0);
  EXPECT_EQ(Entries(read.get()), Entries(&plain));
  // ReadList leaves the caller's list alone when the key is missing, whereas GetStringList
  // replaces it with null.
  EXPECT_EQ(config.ReadList("Lists", "missing", read), -1);
  EXPECT_NE(read, nullptr);  // unchanged
  EXPECT_EQ(config.ReadList(nullptr, "k", read), -2);
}

TEST_F(ConfigTest, ByKeyEnumAndFlagReads) {
  MakeConfig(config, "[S]\nlevel=verbose\nkinds=Error+Config\nbad=nope\n");
  const char* levels[] = {"Off", "Critical", "General", "Verbose"};
  const char* kinds[] = {"Error", "Warning", "Message", "Config"};
  int32_t value = 0;
  // "verbose" matches "Verbose", so case is ignored, and the value is the word's position, 3.
  EXPECT_EQ(config.ReadEnumValue("S", "level", value, 4, levels, 2), 0);
  EXPECT_EQ(value, 3);
  // A key that is present with an unknown word gives 0 for both result and value. The default
  // position 2 is used only when the key is missing, as in the next read.
  EXPECT_EQ(config.ReadEnumValue("S", "bad", value, 4, levels, 2), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(config.ReadEnumValue("S", "missing", value, 4, levels, 2), -1);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(config.ReadFlagsValue("S", "kinds", value, 4, kinds, 0), 0);
  // Error is word 0 and Config is word 3, which gives bits 1 and 4, or 2 + 16 = 18.
  EXPECT_EQ(value, (1 << 1) | (1 << 4));
  // Any non-zero flag is stored so that it reads back as 1.
  EXPECT_EQ(config.WriteBool("S", "b", 5), 0);
  EXPECT_EQ(config.ReadBool("S", "b", value, 0), 0);
  EXPECT_EQ(value, 1);
}

// The cipher data folder is made once before the first test of this suite and deleted after the
// last. The tests share it, so none of them may rely on fresh cipher data.
class ConfigProtectedValues : public ConfigTest {
 protected:
  static void SetUpTestSuite() { keys = new ScopedCipherDataFolder(); }
  static void TearDownTestSuite() {
    delete keys;
    keys = nullptr;
  }
  static ScopedCipherDataFolder* keys;
};
ScopedCipherDataFolder* ConfigProtectedValues::keys = nullptr;

TEST_F(ConfigProtectedValues, EncryptedValuesRoundTripAndPlainOnesReadAsStored) {
  MakeConfig(config, "[SMTP]\n");
  const std::string secret(150, 's');  // three pieces of the text form
  ASSERT_EQ(config.WriteEncrypted("SMTP", "password", secret.c_str()), 0);
  const std::string file = Formatted(config);
  // Searching backwards from position 0 matches only at the start, so this checks how the file
  // text begins.
  EXPECT_EQ(file.rfind("[SMTP]\npassword=\"499602D2", 0), 0u) << file;
  EXPECT_NE(file.find("\\n"), std::string::npos);  // line breaks kept as escapes
  // The clear text must not appear anywhere in the file text.
  EXPECT_EQ(file.find(secret), std::string::npos);
  CStr out;
  EXPECT_EQ(config.ReadEncrypted("SMTP", "password", out, ""), 0);
  EXPECT_EQ(out.GetTextOrEmpty(), secret);
  EXPECT_EQ(config.GetEncrypted(schema.Root(), "smtp:password", out, nullptr, -1, -1), 0);
  EXPECT_EQ(out.GetTextOrEmpty(), secret);

  // One value lacks the leading 499602D2, and two have it but continue with text that can't be
  // decoded. Each must come back as stored, with only quotes and escapes resolved, so that plain
  // values written by hand still work.
  for (const char* stored : {"plain", "499602D2ZZZZ", "\"499602D2\\n00\""}) {
    MakeConfig(config, (std::string("[SMTP]\npassword=") + stored + "\n").c_str());
    config.GetEncrypted(schema.Root(), "smtp:password", out, nullptr, -1, -1);
    CStr expected(stored);
    expected.UnquoteUnescape();
    EXPECT_STREQ(out.GetTextOrEmpty(), expected.GetTextOrEmpty()) << stored;
  }
  EXPECT_EQ(config.WriteEncrypted("SMTP", "password", nullptr), 0);
  // Null is stored as an empty value; the key stays in the file.
  EXPECT_EQ(Formatted(config), "[SMTP]\npassword=\n\n\n");
  out.AssignCString("x");
  // On an unknown setting GetEncrypted empties the output, where GetString would leave the "x" in
  // place.
  EXPECT_EQ(config.GetEncrypted(schema.Root(), "nothing:here", out, nullptr, -1, -1), -2);
  EXPECT_STREQ(out.GetTextOrEmpty(), "");
}

// The administrator password's life in the settings: plain text is rewritten protected
// once, a showing masks it, and the mask sent back keeps the stored value.
TEST_F(ConfigProtectedValues, PlainValuesAreProtectedAndShownMasked) {
  MakeConfig(config, "[SMTP]\npassword=Correct-Horse\n");
  // 1 means that the setting was changed and the settings need saving; a second call finds it
  // protected and gives 0.
  EXPECT_EQ(config.ProtectSetting(schema.Root(), "smtp:password"), 1);
  EXPECT_EQ(Formatted(config).find("Correct-Horse"), std::string::npos);
  CStr out;
  config.GetEncrypted(schema.Root(), "smtp:password", out, nullptr, -1, -1);
  EXPECT_STREQ(out.GetTextOrEmpty(), "Correct-Horse");
  EXPECT_EQ(config.ProtectSetting(schema.Root(), "smtp:password"), 0);  // once only
  const std::string stored = Formatted(config);

  // The mask is put into a separate copy, so config keeps the protected value that
  // KeepMaskedSetting needs later.
  CConfig shown;
  MakeConfig(shown, stored.c_str());
  EXPECT_EQ(shown.MaskSetting(schema.Root(), "smtp:password"), 1);
  EXPECT_EQ(Formatted(shown), "[SMTP]\npassword=********\n\n\n");
  EXPECT_EQ(shown.KeepMaskedSetting(schema.Root(), "smtp:password", config), 1);
  // The protected text is taken over as it stands. The comparison is with the exact earlier text,
  // so the value must not be encrypted anew.
  EXPECT_EQ(Formatted(shown), stored);

  // A new password sent in place of the mask is taken (and then protected); an empty
  // one is neither masked nor protected.
  CConfig changed;
  MakeConfig(changed, "[SMTP]\npassword=Other\n");
  // The stored value differs from the mask, so it counts as a new password and config's value is
  // not copied over it.
  EXPECT_EQ(changed.KeepMaskedSetting(schema.Root(), "smtp:password", config), 0);
  EXPECT_EQ(changed.ProtectSetting(schema.Root(), "smtp:password"), 1);
  MakeConfig(changed, "[SMTP]\npassword=\n");
  EXPECT_EQ(changed.MaskSetting(schema.Root(), "smtp:password"), 0);
  EXPECT_EQ(changed.ProtectSetting(schema.Root(), "smtp:password"), 0);
}

// A numbered family (the downloader's account passwords) is protected, masked and kept
// at every index, gaps included.
TEST_F(ConfigProtectedValues, NumberedFamiliesAreProtectedAtEveryIndex) {
  MakeConfig(config, "[SMTP]\nroute0=First-Secret\nroute7=Second-Secret\n");
  // Two values change but the result is 1, so it is a yes or no and not a count. Index 7 shows
  // that the search doesn't end at the first missing number.
  EXPECT_EQ(config.ProtectSetting(schema.Root(), "smtp:route"), 1);
  const std::string stored = Formatted(config);
  EXPECT_EQ(stored.find("Secret"), std::string::npos) << stored;
  CStr out;
  config.GetEncrypted(schema.Root(), "smtp:route", out, nullptr, 7, -1);
  EXPECT_STREQ(out.GetTextOrEmpty(), "Second-Secret");

  CConfig shown;
  MakeConfig(shown, stored.c_str());
  EXPECT_EQ(shown.MaskSetting(schema.Root(), "smtp:route"), 1);
  EXPECT_EQ(Formatted(shown), "[SMTP]\nroute0=********\nroute7=********\n\n\n");
  EXPECT_EQ(shown.KeepMaskedSetting(schema.Root(), "smtp:route", config), 1);
  EXPECT_EQ(Formatted(shown), stored);
}

class ConfigFiles : public ::testing::Test {
 protected:
  std::string PathOf(const char* name) const { return folder.Join(name); }
  ScopedTestFolder folder;
};

TEST_F(ConfigFiles, ProtectedAndMissingFilesAreNotRead) {
  CConfig config;
  // -3 stands for a file that can't be found, -5 below for one that is encrypted as a whole.
  EXPECT_EQ(config.Load(PathOf("missing.cfg").c_str()), -3);
  const std::string protectedPath = PathOf("protected.cfg");
  CEncryptedFile file(protectedPath.c_str(), std::make_unique<CXorCipher>());
  ASSERT_GT(file.Write(CStr("[A]\nx=1\n"), "wb"), 0);
  EXPECT_EQ(config.Load(protectedPath.c_str()), -5);
  // A refused file must leave no sections behind.
  EXPECT_EQ(config.GetCount(), 0);
}

TEST_F(ConfigFiles, BackupAndTouch) {
  const std::string path = PathOf("prog.cfg");
  ASSERT_TRUE(WriteTestFile(path, "[A]\nx=1\n"));
  CConfig config;
  ASSERT_EQ(config.Load(path.c_str()), 0);
  // Without a path the backup goes next to the loaded file, with ".backup" added to its name.
  EXPECT_EQ(config.SaveBackup(nullptr), 0);
  EXPECT_EQ(ReadTestFile(path + ".backup"), "[A]\nx=1\n\n\n");
  EXPECT_EQ(config.SaveBackup(PathOf("other.bak").c_str()), 0);
  EXPECT_EQ(ReadTestFile(PathOf("other.bak")), "[A]\nx=1\n\n\n");

  // Setting the time far back makes the change visible without waiting for the clock to move on.
  ASSERT_EQ(SetFileTimes(path.c_str(), 1000000000), 0);
  EXPECT_EQ(config.TouchFile(), 0);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_GT(status.st_mtime, 1000000000);
  // The text still lacks the extra line breaks that Format adds, so TouchFile changed the time
  // without rewriting the file.
  EXPECT_EQ(ReadTestFile(path), "[A]\nx=1\n");
  // Settings and backups hold protected values: the owner's alone, also where the file
  // replaced was readable by others.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(config.Save(nullptr), 0);
  for (const std::string& written : {path, path + ".backup", PathOf("other.bak")}) {
    struct stat mode;
    ASSERT_EQ(stat(written.c_str(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0600u) << written;
  }

  CConfig unnamed;
  // This object has never loaded a file, so it has no path from which a backup name or a file to
  // touch could be derived.
  EXPECT_EQ(unnamed.SaveBackup(""), -3);
  EXPECT_EQ(unnamed.TouchFile(), -3);
}

}  // namespace
