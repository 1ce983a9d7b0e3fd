// Test helper: which of a test's numbered messages ("<<tag>-<n>@client.example>" as their
// Message-ID) lie in a folder of a program under test, read from the files themselves.
//
// Interface: StoredMessageNumbers(folder, tag) -> the numbers n found (a file counts for
// the first such Message-ID in it).
#ifndef MAILSERVER_APPLICATION_TESTING_STORED_MESSAGE_NUMBERS_H
#define MAILSERVER_APPLICATION_TESTING_STORED_MESSAGE_NUMBERS_H

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

inline std::set<int> StoredMessageNumbers(const std::string& folder, const std::string& tag) {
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

#endif  // MAILSERVER_APPLICATION_TESTING_STORED_MESSAGE_NUMBERS_H
