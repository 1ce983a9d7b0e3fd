// The TNEF test streams (see tnef_fixtures.h).
#include "shared/email/tnef/testing/tnef_fixtures.h"

namespace {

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
