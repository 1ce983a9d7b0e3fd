// Tests of the diagnostic options against real peers on loopback: "-mxlookup" lists the
// exchanges dig reads from the same dnsmasq, and "-testproxy" reaches a Python web server
// directly and through tinyproxy without the proxy password reaching the log.
#include "shared/application/diagnostic_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/dns/testing/dnsmasq_server.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/logs/log_folder.h"
#include "shared/web/client/testing/python_http_peer.h"
#include "shared/web/client/testing/tinyproxy_server.h"
#include "shared/web/images/testing/image_peers.h"

namespace {

// Checks the diagnostic options from the outside, comparing their files, log lines and results
// with what independent programs report or with values worked out by hand. Arguments builds an
// argument list the way the program gets it, and ReadText reads a whole file back, giving an empty
// text when it cannot be opened, so a missing file shows up as a failed comparison. Files go into
// a ScopedTestFolder. The resolver and the log folder are shared by the whole process, so the
// tests that set them also put them back.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Fills the caller's list and returns its address for use within the call. The list must be empty
// on entry: Add appends, and the program path has to stand at index 0 for the option to be
// argument 1.
CSZList* Arguments(CSZList& list, std::initializer_list<std::string> options) {
  list.Add("testprog");
  for (const std::string& option : options) list.Add(option.c_str());
  return &list;
}

TEST(DiagnosticOptions, MXLookupListsWhatDigLists) {
  ASSERT_TRUE(IsDnsmasqInstalled()) << "dnsmasq is needed (scripts/install-deps.sh)";
  DnsmasqServer server;
  // The exchange with preference 20 is configured first, so an output with mxa in front cannot
  // come from the order of configuration. Only mxa has an address, which covers a line with the "
  // - " part and one without.
  ASSERT_TRUE(server.Start({"--mx-host=example.test,mxb.example.test,20",
                            "--mx-host=example.test,mxa.example.test,10",
                            "--host-record=mxa.example.test,192.0.2.7"}))
      << server.Failure();
  ScopedTestFolder folder;
  ScopedCurrentFolder current(folder.Path());
  auto servers = std::make_unique<CXSZList>();
  servers->AddCopy("127.0.0.1");
  // The resolver must exist before the first lookup; the next line points it at the port of this
  // test's own server.
  DNSCreateResolver(nullptr, &servers);
  DNSGetResolver()->SetServerPort(server.Port());

  const std::string output = folder.Join("mx.txt");
  EXPECT_EQ(RunMXLookup("example.test", output.c_str()), 0);
  // dig's "+short" lines, "10 mxa.example.test." and "20 mxb...", in preference order.
  std::istringstream dig(server.Dig("example.test", "MX"));
  std::string preference;
  std::string name;
  // The key is a number because as text "100" would sort before "20"; a multimap also keeps
  // exchanges of equal preference.
  std::multimap<int, std::string> byPreference;
  while (dig >> preference >> name) byPreference.emplace(std::stoi(preference), name);
  std::string expected = "example.test\n";
  for (const auto& [weight, exchange] : byPreference) {
    // dig ends a name with the dot of the root, which the option's output does not have, so the
    // last character is cut.
    expected += "\t" + exchange.substr(0, exchange.size() - 1);
    if (exchange == "mxa.example.test.") expected += " - 192.0.2.7";
    expected += "\n";
  }
  expected += "\n";
  // Checked before the comparison: with no answer from dig the expected text would hold no
  // exchange at all.
  ASSERT_EQ(byPreference.size(), 2u);
  EXPECT_EQ(ReadText(output), expected);

  // Writes to the same file as the run before, so this also shows that old content is replaced and
  // not added to.
  EXPECT_EQ(RunMXLookup("nothing.example.test", output.c_str()), 1);
  EXPECT_EQ(ReadText(output), "nothing.example.test\nNo results\n");
  EXPECT_EQ(RunMXLookup(nullptr, nullptr), 1);
  DNSDeleteResolver();
}

TEST(DiagnosticOptions, ProxyTestSucceedsDirectAndThroughTinyproxyAndHidesThePassword) {
  TinyproxyServer proxy;
  ASSERT_TRUE(proxy.Start()) << proxy.Failure();
  PythonHttpPeer peer;
  ASSERT_TRUE(peer.Start("127.0.0.1", false)) << peer.Failure();
  // These variables can exempt hosts from the proxy; if they named the loopback host, the CERN
  // runs could pass without using tinyproxy.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  ScopedTestFolder folder;
  SetLogFolder(folder.Path().c_str());
  std::string logText;
  {
    CLogFile log("proxytest", false, false, true);
    // "cern" is in lower case while the log is searched for 'CERN': the option is matched without
    // regard to case, and the printed name comes from the other table.
    for (const char* type : {"DIRECT", "cern"}) {
      CSZList arguments;
      EXPECT_EQ(RunProxyTest(*Arguments(arguments, {"-testproxy", "-url", peer.Url("/big?n=64"),
                                                    "-user", "tester", "-pass", "Pr0xySecret",
                                                    "-host", "127.0.0.1", "-port",
                                                    std::to_string(proxy.Port()), "-type", type}),
                             &log),
                0)
          << type;
    }
    // CERN really goes through the proxy: with a proxy that has gone it fails.
    int proxyPort = 0;
    {
      // This proxy stops at the end of the block, which leaves a port number for the failing runs
      // below.
      TinyproxyServer gone;
      ASSERT_TRUE(gone.Start()) << gone.Failure();
      proxyPort = gone.Port();
    }
    for (const char* type : {"CERN", "socks"}) {
      CSZList stopped;
      EXPECT_EQ(RunProxyTest(*Arguments(stopped, {"-testproxy", "-url", peer.Url("/big?n=64"),
                                                  "-host", "127.0.0.1", "-port",
                                                  std::to_string(proxyPort), "-type", type}),
                             &log),
                1)
          << type;
    }
    // Without the flush the last lines might not be in the file when it is read.
    log.Flush(true);
    logText = ReadText(folder.Join("proxytest.log"));
  }
  SetLogFolder(nullptr);
  // The doubled blanks come from the joined pieces: "Testing type 'Direct' ", then " (raw) ", then
  // " - Success.".
  EXPECT_NE(logText.find("Testing type 'Direct'  (raw)  - Success."), std::string::npos) << logText;
  EXPECT_NE(logText.find("Testing type 'Direct' (IE compatible) - Success."), std::string::npos);
  EXPECT_NE(logText.find("Testing type 'CERN'  (raw)  - Success."), std::string::npos);
  EXPECT_NE(logText.find("Testing type 'CERN'  (raw)  - Failed."), std::string::npos);
  EXPECT_NE(logText.find("Testing type 'SOCKS'  (raw)  - Failed."), std::string::npos);
  EXPECT_EQ(logText.find("Testing type 'NTLM'"), std::string::npos) << "one type was named";
  EXPECT_NE(logText.find("for user 'tester' with a password"), std::string::npos);
  EXPECT_EQ(logText.find("Pr0xySecret"), std::string::npos) << logText;
}

TEST(DiagnosticOptions, PlatformAnswersAndOptionsThatPassOn) {
  // The boxes go to standard error here.
  CSZList a;
  testing::internal::CaptureStderr();
  // 1 is the result of the whole PowerShell family, so the text of the box is what tells the
  // answers apart.
  EXPECT_EQ(RunDiagnosticOption(*Arguments(a, {"-powershellpresent"}), nullptr), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Powershell not present:\n32bit\n"),
            std::string::npos);
  CSZList b;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunDiagnosticOption(*Arguments(b, {"-powershell", "anonymous"}), nullptr), 1);
  const std::string box = testing::internal::GetCapturedStderr();
  EXPECT_NE(box.find("Powershell not present\n"), std::string::npos) << box;
  EXPECT_EQ(box.find("Test :"), std::string::npos) << box;  // no relay was tried
  // The family's prefix is compared with regard to case.
  CSZList c;
  EXPECT_EQ(RunDiagnosticOption(*Arguments(c, {"-POWERSHELLPRESENT"}), nullptr), -1);
  CSZList e;
  EXPECT_EQ(RunDiagnosticOption(*Arguments(e, {"-version"}), nullptr), -1);
}

// "-resizeimages": every file matching the pattern is shrunk into the target folder
// (created), a GIF's name turning ".png"; files that need no shrinking are left out.
TEST(DiagnosticOptions, ImageResizingWritesThumbnailsOfTheMatchingFiles) {
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const std::string source = folder.Join("pictures/");
  std::filesystem::create_directories(source);
  // At size 16 the longer side becomes 16 and the other keeps the ratio: 64x32 gives 16x8 and
  // 40x80 gives 8x16. The 12x12 image already fits and gets no thumbnail.
  ASSERT_TRUE(MakeImageWithConvert({"-size", "64x32", "xc:red", source + "wide.gif"}));
  ASSERT_TRUE(MakeImageWithConvert({"-size", "40x80", "xc:blue", source + "tall.jpg"}));
  ASSERT_TRUE(MakeImageWithConvert({"-size", "12x12", "xc:green", source + "tiny.png"}));
  ASSERT_TRUE(MakeImageWithConvert({"-size", "50x50", "xc:green", source + "square.png"}));
  ASSERT_TRUE(WriteTestFile(source + "notes.txt", "not an image"));
  const std::string target = folder.Join("thumbs/small");
  CSZList all;
  // The size "0" stands for the default of 16. The files without a thumbnail do not change the
  // result, which is still 0.
  EXPECT_EQ(0, RunDiagnosticOption(
                   *Arguments(all, {"-resizeimages", source + "*.*", target, "0"}), nullptr));
  struct Expected {
    const char* name;
    const char* format;
    int width;
    int height;
  } expected[] = {{"wide.png", "PNG", 16, 8}, {"tall.jpg", "JPEG", 8, 16},
                  {"square.png", "PNG", 16, 16}};
  for (const Expected& e : expected) {
    const IdentifiedImage thumbnail = IdentifyImage(target + "/" + e.name);
    EXPECT_EQ(e.format, thumbnail.format) << e.name;
    EXPECT_EQ(e.width, thumbnail.width) << e.name;
    EXPECT_EQ(e.height, thumbnail.height) << e.name;
  }
  EXPECT_EQ(3, CountTestFolderEntries(target)) << "no thumbnail of tiny.png or notes.txt";

  CSZList pattern;
  EXPECT_EQ(0, RunDiagnosticOption(
                   *Arguments(pattern, {"-resizeimages", source + "*.png", target, "10"}),
                   nullptr));
  // 12x12 is larger than a square of 10, so this time tiny.png does get its thumbnail.
  EXPECT_EQ(10, IdentifyImage(target + "/tiny.png").width);
  CSZList none;
  // The target folder exists by now, so the 1 can only come from the pattern that matches nothing.
  EXPECT_EQ(1, RunDiagnosticOption(*Arguments(none, {"-resizeimages", source + "*.tif", target}),
                                   nullptr));
  CSZList usage;
  // The target folder is missing from the arguments, which ends in the usage line and 1.
  EXPECT_EQ(1,
            RunDiagnosticOption(*Arguments(usage, {"-resizeimages", source + "*.png"}), nullptr));
}

}  // namespace
