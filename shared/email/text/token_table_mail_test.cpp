// The token table on real mail: every message of Python's test_email data tokenized as
// the spam filter tokenizes message text (its delimiters, options 0x27D, the e-mail stop
// words and the person names as the two sets), then written, loaded into a new table
// and written again: the two texts are byte-identical and the tables hold the same
// counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shared/base/tokens/token_table.h"
#include "shared/email/testing/python_email_oracle.h"
#include "shared/email/text/word_set.h"

namespace {

constexpr int32_t kTableBuckets = 1000;
// White space and punctuation of message text, with the Windows-1252 quotes and dashes.
constexpr char kMessageDelimiters[] =
    " \t\r\n;:,&.?\"'`(){}[]<>^*+=@~#/|\\\x92\xAC\xA0\x85\x96";
constexpr uint32_t kMessageOptions = 0x27D;

std::vector<std::string> TestEmailMessages() {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kPythonEmailTestData, error)) {
    if (entry.path().filename().string().rfind("msg_", 0) == 0) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> messages;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    messages.push_back(content.str());
  }
  return messages;
}

std::map<std::string, uint32_t> Counts(const CTokenTable& table) {
  std::map<std::string, uint32_t> counts;
  for (int32_t i = 0; i < table.GetEntryCount(); ++i) {
    const CTokenEntry* entry = table.GetEntryByIndex(i);
    counts[table.GetWord(*entry)] += entry->GetCount();
  }
  return counts;
}

TEST(TokenTableMail, TextFormRoundTripsOnRealMessages) {
  const std::vector<std::string> messages = TestEmailMessages();
  ASSERT_GE(messages.size(), 40u) << "the test_email data of libpython3.11-testsuite is missing";
  const CEmailStopWordSet stops;
  const CPersonNameSet names;

  CTokenTable table(kTableBuckets);
  for (const std::string& message : messages) {
    table.Tokenize(message.data(), static_cast<int32_t>(message.size()), kMessageDelimiters,
                   &stops, &names, false, 1, kMessageOptions, CTokenTable::kNoFixedLength);
  }
  ASSERT_GT(table.GetEntryCount(), 1000);
  // Stop words and names never reach the table; capitals and pairs do.
  EXPECT_EQ(table.GetCountOrMinus("the"), -1);
  EXPECT_EQ(table.GetCountOrMinus("regards"), -1);
  EXPECT_GT(table.GetCountOrMinus("_cmime"), 0);

  CStr written;
  table.WriteText(written, -1, false);
  const std::string first = written.GetTextOrEmpty();
  CTokenTable loaded(kTableBuckets);
  loaded.LoadFromText(std::make_unique<CStr>(written), false, -1, -1);
  EXPECT_EQ(loaded.GetEntryCount(), table.GetEntryCount());
  EXPECT_EQ(Counts(loaded), Counts(table));
  CStr again;
  loaded.WriteText(again, -1, false);
  EXPECT_EQ(std::string(again.GetTextOrEmpty()), first);

  // Merging the loaded table into an empty one gives the same counts again.
  CTokenTable merged(97);
  merged.MergeFrom(loaded);
  EXPECT_EQ(Counts(merged), Counts(table));
}

}  // namespace
