// Training folders for the pattern matcher's tests: WriteTrainingMails(folder, count,
// words) makes the folder and writes count small mails of the given body text, each from
// a sender of its own ("a<i>@example.org"), named m<i>.eml.
#pragma once

#include <filesystem>
#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

namespace spam_testing {

inline void WriteTrainingMails(const std::string& folder, int count, const std::string& words) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; i++) {
    WriteTestFile(folder + "/m" + std::to_string(i) + ".eml",
                  "From: a" + std::to_string(i) + "@example.org\r\nSubject: n\r\n\r\n" + words + "\r\n");
  }
}

}  // namespace spam_testing
