// The embedded engine against signatures made here and ClamAV's own scanner on the same
// files; the command-line scanner classes against small recording scripts.
#include "mailserver/app/antivirus/antivirus_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mailserver/app/antivirus/external_scanner.h"
#include "shared/base/ciphers/md5_hex.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/os/processes.h"

namespace {

namespace fs = std::filesystem;
constexpr char kTestFiles[] = "/usr/share/clamav-testfiles/";
constexpr char kClamScan[] = "/usr/local/share/qzv-unpacked/clamav/usr/bin/clamscan";
constexpr char kEicar[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Md5Of(const std::string& data) {
  char* digest = nullptr;
  Md5Hex(static_cast<int32_t>(data.size()), data.data(), &digest);
  std::string hex = digest != nullptr ? digest : "";
  free(digest);
  return hex;
}

// One hash signature per line: md5:size:name.
std::string HashLine(const std::string& data, const std::string& name) {
  return Md5Of(data) + ":" + std::to_string(data.size()) + ":" + name + "\n";
}

class AntivirusEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/antivirus-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = std::string(pattern) + "/";
    engine.SetFolder(root.c_str());
    // The update thread never runs in these tests.
    engine.SetUpdateThreadTiming(3600000, 3600000);
  }
  void TearDown() override { fs::remove_all(root); }

  std::string InstallSignatures(const std::string& lines) {
    const std::string folder = root + kAntivirusInstalledFolder;
    fs::create_directories(folder);
    WriteAll(folder + "test.hdb", lines);
    return folder;
  }

  std::string root;
  CAntivirusEngine engine;
};

TEST_F(AntivirusEngineTest, WithoutInstalledSignaturesTheEngineDoesNotStart) {
  EXPECT_EQ(engine.Initialise(nullptr), -5);
  CStr object, threat;
  int32_t code = 7;
  EXPECT_EQ(engine.Scan("/etc/hostname", object, code, threat), -3);
  EXPECT_EQ(code, 0);
  CStr info;
  engine.GetInfoXml("", info);
  EXPECT_STREQ(info.GetTextOrEmpty(),
               "<antivirusinfo><vpsinfo engine=\"ClamAV\" version=\"Unknown\" date=\"Unknown\" "
               "status=\"Initialization Error\" />\r\n<viruslist count=\"0\"/>\r\n</antivirusinfo>");
}

TEST_F(AntivirusEngineTest, SignaturesThatDoNotLoadAreAnEngineFailure) {
  InstallSignatures("this is not a signature\n");
  EXPECT_EQ(engine.Initialise(nullptr), -6);
  EXPECT_FALSE(engine.IsInitialised());
}

TEST_F(AntivirusEngineTest, InstallExtractsThePackageAndRemovesIt) {
  EXPECT_EQ(engine.Install(nullptr), -1);
  fs::create_directories(root + "antivirus/clamav");
  const std::string staging = root + "staging/";
  fs::create_directories(staging);
  WriteAll(staging + "eicar.hdb", HashLine(kEicar, "Test.Eicar"));
  ASSERT_EQ(std::system(("cd " + staging + " && zip -q " + root + kAntivirusPackage + " eicar.hdb").c_str()), 0);
  EXPECT_EQ(engine.Install(nullptr), 0);
  EXPECT_FALSE(fs::exists(root + kAntivirusPackage));
  ASSERT_EQ(engine.Initialise(nullptr), 0);
  WriteAll(root + "eicar.txt", kEicar);
  CStr object, threat;
  int32_t code = 0;
  EXPECT_EQ(engine.Scan((root + "eicar.txt").c_str(), object, code, threat), 0);
  EXPECT_EQ(code, 1);
  EXPECT_STREQ(threat.GetTextOrEmpty(), "Test.Eicar.UNOFFICIAL");
  CStr info;
  engine.GetInfoXml("", info);
  EXPECT_NE(std::string(info.GetTextOrEmpty()).find("count=\"Awaiting initial update...\""), std::string::npos);
  EXPECT_NE(std::string(info.GetTextOrEmpty()).find("status=\"Running\""), std::string::npos);
  EXPECT_EQ(engine.Uninstall(), 0);
  EXPECT_FALSE(fs::exists(root + kAntivirusInstalledFolder));
}

// The same files through the engine and through clamscan with the same signatures: every
// verdict and name agrees, also inside archives and nested archives.
TEST_F(AntivirusEngineTest, VerdictsAgreeWithClamscan) {
  ASSERT_TRUE(fs::exists(kClamScan)) << "clamscan is unpacked by scripts/install-deps.sh";
  const std::string clam = ReadAll(std::string(kTestFiles) + "clam.exe");
  ASSERT_FALSE(clam.empty()) << "clamav-testfiles is installed by scripts/install-deps.sh";
  const std::string folder = InstallSignatures(HashLine(clam, "Test.ClamExe") + HashLine(kEicar, "Test.Eicar"));
  ASSERT_EQ(engine.Initialise(nullptr), 0);
  WriteAll(root + "clean.txt", "nothing to see here\n");
  WriteAll(root + "eicar.com", kEicar);
  const std::string files[] = {root + "clean.txt", root + "eicar.com"};
  std::vector<std::string> paths(std::begin(files), std::end(files));
  for (const char* name : {"clam.exe", "clam.zip", "clam.7z", "clam.tar.gz", "clam.exe.bz2", "clam.cab",
                           "clam.arj", "clam.bz2.zip", "clam.impl.zip", "clam.d64.zip", "clam.exe.mbox.base64",
                           "clam.newc.cpio", "clam.ole.doc", "clam.pdf"}) {
    paths.push_back(std::string(kTestFiles) + name);
  }
  int32_t found = 0;
  for (const std::string& path : paths) {
    CStr object, threat;
    int32_t code = 0;
    ASSERT_EQ(engine.Scan(path.c_str(), object, code, threat), 0) << path;
    CSZList arguments;
    for (const std::string& argument : {std::string("--no-summary"), std::string("-d"), folder, path}) {
      arguments.Add(argument.c_str());
    }
    CStr output;
    int32_t exitCode = -1;
    ASSERT_EQ(RunProcessCaptureOutput(kClamScan, &arguments, &exitCode, false, &output, 60000), 0);
    const std::string peer = output.GetTextOrEmpty();
    found += code;
    if (exitCode == 1) {
      EXPECT_EQ(code, 1) << path;
      EXPECT_NE(peer.find(std::string(": ") + threat.GetTextOrEmpty() + " FOUND"), std::string::npos)
          << path << " " << peer;
    } else {
      EXPECT_EQ(exitCode, 0) << peer;
      EXPECT_EQ(code, 0) << path << " " << threat.GetTextOrEmpty();
    }
  }
  // Everything but the clean file is infected: the agreement is not one of misses.
  EXPECT_EQ(found, static_cast<int32_t>(paths.size()) - 1);
}

// Small scanners: each records its argument vector, then acts as its line says.
class ExternalScannerTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/scanner-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = std::string(pattern) + "/";
    target = root + "saved attachment.exe";
    WriteAll(target, "payload");
  }
  void TearDown() override { fs::remove_all(root); }

  std::string MakeScanner(const std::string& folder, const std::string& name, const std::string& action) {
    fs::create_directories(folder);
    const std::string path = folder + name;
    WriteAll(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + root + "argv'\n" + action + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }

  std::string root;
  std::string target;
};

TEST_F(ExternalScannerTest, OtherRunsItsCommandLineWithoutAShell) {
  MakeScanner(root + "my tools/", "scan", "rm -f \"$2\"");
  COtherScanner scanner;
  ASSERT_EQ(scanner.Locate((root + "my tools/scan --file=x <filename> -q").c_str()), 0);
  int32_t infected = 0;
  const std::string hostile = target + "; touch " + root + "owned";
  WriteAll(hostile, "payload");
  EXPECT_EQ(scanner.Scan(hostile.c_str(), infected), 0);
  EXPECT_EQ(infected, 1);
  EXPECT_EQ(ReadAll(root + "argv"), "--file=x\n" + hostile + "\n-q\n");
  EXPECT_FALSE(fs::exists(root + "owned"));
}

TEST_F(ExternalScannerTest, AFailedScannerNeverReportsClean) {
  struct Case {
    const char* action;
    int32_t result;
    int32_t infected;
  } cases[] = {
      {"exit 0", 0, 0},
      {"exit 2", kScannerFailed, 0},
      {"kill -SEGV $$", kScannerFailed, 0},
      {"sleep 5", kScannerFailed, 0},
      {"rm -f \"$1\"", 0, 1},
  };
  for (const Case& one : cases) {
    MakeScanner(root + "bin/", "scan", one.action);
    COtherScanner scanner;
    ASSERT_EQ(scanner.Locate((root + "bin/scan").c_str()), 0);
    scanner.SetTimeLimit(500);
    WriteAll(target, "payload");
    int32_t infected = -1;
    EXPECT_EQ(scanner.Scan(target.c_str(), infected), one.result) << one.action;
    EXPECT_EQ(infected, one.infected) << one.action;
  }
  COtherScanner missing;
  EXPECT_EQ(missing.Locate((root + "nowhere/scan").c_str()), kScannerMissing);
}

TEST_F(ExternalScannerTest, ClamDRunsClamdscanOfItsFolderWithItsConfiguration) {
  const std::string folder = root + "clamd/";
  CClamDScanner scanner;
  fs::create_directories(folder);
  EXPECT_EQ(scanner.Locate(folder.c_str()), kScannerMissing);  // no clamd.conf
  WriteAll(folder + "clamd.conf", "LocalSocket /nowhere\n");
  MakeScanner(folder, "clamdscan", "exit 1");
  ASSERT_EQ(scanner.Locate(folder.c_str()), 0);
  int32_t infected = 0;
  EXPECT_EQ(scanner.Scan(target.c_str(), infected), 0);
  EXPECT_EQ(infected, 1);  // clamdscan's "virus found"
  EXPECT_EQ(ReadAll(root + "argv"), "--remove\n--stream\n" + target + "\n--config-file=" + folder + "clamd.conf\n");
}

TEST_F(ExternalScannerTest, ProductsNotInTheRegistryAreNotDetected) {
  CAVGScanner avg;
  CAvastScanner avast;
  CKasperskyScanner kaspersky;
  CBitDefenderScanner bitDefender;
  for (CExternalScanner* scanner : std::initializer_list<CExternalScanner*>{&avg, &avast, &kaspersky, &bitDefender}) {
    EXPECT_EQ(scanner->Locate(nullptr), kScannerMissing) << scanner->GetName();
  }
}

}  // namespace
