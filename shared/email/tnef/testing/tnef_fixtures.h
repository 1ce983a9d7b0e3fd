// Test helper: the TNEF streams that testdata/make_tnef_fixtures.py writes from the
// published format (testdata/tnef_fixtures.inc).
//
// Interface: TnefFixture(name) -> the stream's bytes (empty for an unknown name);
// TnefFixtureNames() -> every name, in the script's order; TnefListedNames(output) reads
// the listing of the tnef program. The benchmarks use them too.
#ifndef SHARED_EMAIL_TNEF_TESTING_TNEF_FIXTURES_H
#define SHARED_EMAIL_TNEF_TESTING_TNEF_FIXTURES_H

#include <string>
#include <vector>

std::string TnefFixture(const std::string& name);
std::vector<std::string> TnefFixtureNames();
// The attachment names `tnef --list` prints, in order.
std::vector<std::string> TnefListedNames(const std::string& output);

#endif  // SHARED_EMAIL_TNEF_TESTING_TNEF_FIXTURES_H
