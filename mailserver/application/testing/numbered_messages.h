// Test helper: messages a test sends with numbered Message-IDs "<tag-N@client.example>",
// found again in the record files of a store's folder.
//
// Interface: NumberedMessageId(tag, number) -> the Message-ID of message N of the tag;
//   NumberedMessagesIn(folder, tag) -> the numbers of the tag's messages whose records
//   lie in the folder (a kill test's "held back" and "in delivery" sets).
#ifndef MAILSERVER_APPLICATION_TESTING_NUMBERED_MESSAGES_H
#define MAILSERVER_APPLICATION_TESTING_NUMBERED_MESSAGES_H

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

inline std::string NumberedMessageId(const std::string& tag, int number) {
  return "<" + tag + "-" + std::to_string(number) + "@client.example>";
}

inline std::set<int> NumberedMessagesIn(const std::string& folder, const std::string& tag) {
  std::set<int> numbers;
  const std::regex id("<" + tag + "-([0-9]+)@client\\.example>");
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    const std::string text = ReadTestFile(entry.path().string());
    std::smatch match;
    if (std::regex_search(text, match, id)) numbers.insert(std::stoi(match[1]));
  }
  return numbers;
}

#endif  // MAILSERVER_APPLICATION_TESTING_NUMBERED_MESSAGES_H
