// Tests of the transport-sink plug-in's file search and of its registration's report.
#include "mailserver/exchange/transport_sink_plugin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/application/application.h"
#include "shared/base/os/com_registration.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

TEST(TransportSinkPlugin, FileSearchPrefersVersionThenPlainThenAnyMatch) {
  struct Case {
    std::vector<std::string> files;
    const char* chosen;  // empty: none
  };
  const Case cases[] = {
      {{"sinkbridge7.1.dll", "sinkbridge.dll", "sinkbridge6.0.dll"}, "sinkbridge7.1.dll"},
      {{"sinkbridge.dll", "sinkbridge6.0.dll"}, "sinkbridge.dll"},
      {{"sinkbridge6.0.dll", "sinkbridge5.2.dll", "other.dll"}, "sinkbridge5.2.dll"},
      {{"other.dll", "sinkbridge.txt"}, ""},
      {{}, ""},
  };
  for (const Case& test : cases) {
    ScopedTestFolder folder;
    for (const std::string& file : test.files) WriteTestFile(folder.Join(file), "MZ");
    const std::string found = FindTransportSinkPlugin("7.1", folder.Path().c_str());
    EXPECT_EQ(found, *test.chosen != 0 ? folder.Join(test.chosen) : std::string())
        << test.files.size() << " files, expected " << test.chosen;
  }
}

// A suffix is a version text; one that would leave the folder forms no name.
TEST(TransportSinkPlugin, SuffixWithSeparatorIsNotUsedAsName) {
  ScopedTestFolder folder;
  std::filesystem::create_directories(folder.Join("sinkbridge"));
  WriteTestFile(folder.Join("sinkbridge/x.dll"), "MZ");
  EXPECT_EQ(FindTransportSinkPlugin("/x", folder.Path().c_str()), "");
}

class ReportingApplication : public CApplication {
 public:
  ReportingApplication() : CApplication("Test Company", "", "Test Product", "A test", "7.1", "1") {}
  int32_t Configure(CConfig&, CXMLNode*, const char*) override { return 1; }
  void ShowError(const char* text) override { errors.emplace_back(text); }
  std::vector<std::string> errors;
};

// There is no COM here: a plug-in found is reported with the registration's own text, and a
// missing one is passed over silently.
TEST(TransportSinkPlugin, RegistrationFailureIsReportedAndMissingDllIsSilent) {
  ReportingApplication application;
  ScopedTestFolder folder;
  ScopedCurrentFolder current(folder.Path());
  ASSERT_TRUE(current.IsChanged());
  RegisterTransportSinkPlugin(1, application.GetVersion());
  EXPECT_TRUE(application.errors.empty());
  WriteTestFile(folder.Join("sinkbridge7.1.dll"), "MZ");
  RegisterTransportSinkPlugin(1, application.GetVersion());
  RegisterTransportSinkPlugin(0, application.GetVersion());
  EXPECT_EQ(application.errors,
            (std::vector<std::string>{kComRegistrationNotAvailableText,
                                      kComRegistrationNotAvailableText}));
}

}  // namespace
