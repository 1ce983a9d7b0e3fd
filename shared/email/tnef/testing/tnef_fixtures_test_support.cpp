// The TNEF test streams (see tnef_fixtures.h).
#include "shared/email/tnef/testing/tnef_fixtures.h"

namespace {

// Serves the test streams from a table compiled in from the .inc file, found by a linear search on
// the name. The size stands beside the bytes because a stream may contain zeros. The listing
// parser works apart from the table, on text that the tnef program printed.
struct Fixture {
  const char* name;
  int size;
  const char* bytes;
};

const Fixture kFixtures[] = {
#include "shared/email/tnef/testdata/tnef_fixtures.inc"
};

}  // namespace

std::string TnefFixture(const std::string& name) {
  for (const Fixture& fixture : kFixtures) {
    if (name == fixture.name) return std::string(fixture.bytes, static_cast<size_t>(fixture.size));
  }
  return std::string();
}

std::vector<std::string> TnefFixtureNames() {
  std::vector<std::string> names;
  for (const Fixture& fixture : kFixtures) names.emplace_back(fixture.name);
  return names;
}

std::vector<std::string> TnefListedNames(const std::string& output) {
  std::vector<std::string> names;
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    size_t bar = line.find("\t|");
    // The name ends at the first tab followed by a bar; lines without that pair are skipped.
    if (bar != std::string::npos) names.push_back(line.substr(0, bar));
    start = end + 1;
  }
  return names;
}
