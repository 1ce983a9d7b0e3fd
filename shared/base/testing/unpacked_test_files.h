// Test helper: where scripts/install-deps.sh unpacks the test files of other projects
// (with dpkg -x, never installed), for tests that check our readers against real files.
//
// Interface: kEvolutionTestFiles, the installed-tests folder of evolution-data-server-tests
// (its "components/" holds iCalendar files, its "vcards/" vCard files); ListTestFiles(folder,
// extension) -> the sorted paths of the folder's files with that extension (empty when the
// folder is missing, which the caller turns into a failure).
#ifndef SHARED_BASE_TESTING_UNPACKED_TEST_FILES_H
#define SHARED_BASE_TESTING_UNPACKED_TEST_FILES_H

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

inline constexpr char kEvolutionTestFiles[] =
    "/usr/local/share/qzv-unpacked/evolution-data-server-tests/usr/libexec/"
    "evolution-data-server/installed-tests/";

inline std::vector<std::string> ListTestFiles(const std::string& folder,
                                              const std::string& extension) {
  std::vector<std::string> paths;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file() && entry.path().extension() == extension) {
      paths.push_back(entry.path().string());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

#endif  // SHARED_BASE_TESTING_UNPACKED_TEST_FILES_H
