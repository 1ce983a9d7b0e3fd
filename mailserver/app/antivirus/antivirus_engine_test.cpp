// The embedded engine against signatures made here and ClamAV's own scanners (clamscan and
// a clamd of the test's own) on the same files; its update from a loopback HTTPS server;
// the command-line scanner classes against small recording scripts and the real
// clamdscan and clamscan.
#include "mailserver/app/antivirus/antivirus_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mailserver/app/antivirus/external_scanner.h"
#include "mailserver/app/antivirus/testing/clamav_peers.h"
#include "shared/app/config/testing/capturing_log.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/os/processes.h"
#include "shared/base/os/registry_key.h"
#include "shared/platform/testing/registry_store_fixture.h"
#include "shared/web/client/testing/nginx_server.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/net/tls/tls_provider.h"

namespace {

namespace fs = std::filesystem;
constexpr char kTestFiles[] = "/usr/share/clamav-testfiles/";
constexpr const char* kEicar = kEicarTestText;

// A file that cannot be opened reads as an empty string, the same as an empty file, so a caller
// that depends on the content has to check for empty itself.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next line can already scan or run it. An existing file is overwritten; a failed write is not
// reported, and the folder must exist beforehand.
void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Gives each test a temporary folder of its own as the engine's base and a new engine that is not
// yet initialised, because googletest builds a new fixture per test. A test first puts signatures
// in place, through InstallSignatures or the package, and then calls Initialise; samples to scan
// are written straight under root.
class AntivirusEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/antivirus-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The slash at the end is needed: the tests build their paths by plain concatenation, and
    // SetFolder expects it too.
    root = std::string(pattern) + "/";
    engine.SetFolder(root.c_str());
    // The update thread never runs in these tests.
    engine.SetUpdateThreadTiming(3600000, 3600000);
  }
  void TearDown() override { fs::remove_all(root); }

  // Writes the signatures straight into the installed folder, so a test can go to Initialise
  // without a package or Install. ClamAV chooses the signature format by file extension, and .hdb
  // stands for hashes of whole files, so lines must be in that form. The returned folder ends in
  // '/', ready to have a file name appended or to be given to clamscan and clamd.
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
  // Scan does not set code to 7 for any outcome, so reading 0 afterwards proves that a refused
  // scan also overwrites what the caller had there.
  int32_t code = 7;
  EXPECT_EQ(engine.Scan("/etc/hostname", object, code, threat), -3);
  EXPECT_EQ(code, 0);
  CStr info;
  engine.GetInfoXml("", info);
  EXPECT_STREQ(info.GetTextOrEmpty(),
               "<antivirusinfo><vpsinfo engine=\"ClamAV\" version=\"Unknown\" date=\"Unknown\" "
               "status=\"Initialization Error\" />\r\n<viruslist count=\"0\"/>\r\n</antivirusinfo>");
}

// The installed folder exists here, which takes Initialise past its -5 check; the failure comes
// from loading the file in it, and the engine must stay uninitialised after that.
TEST_F(AntivirusEngineTest, SignaturesThatDoNotLoadAreAnEngineFailure) {
  InstallSignatures("this is not a signature\n");
  EXPECT_EQ(engine.Initialise(nullptr), -6);
  EXPECT_FALSE(engine.IsInitialised());
}

TEST_F(AntivirusEngineTest, InstallExtractsThePackageAndRemovesIt) {
  // With no package in place Install has to fail, so the success further down can only come from
  // the zip built in between.
  EXPECT_EQ(engine.Install(nullptr), -1);
  fs::create_directories(root + "antivirus/clamav");
  const std::string staging = root + "staging/";
  fs::create_directories(staging);
  WriteAll(staging + "eicar.hdb", HashSignatureLine(kEicar, "Test.Eicar"));
  // The cd makes the archive entry plain "eicar.hdb" without a folder part, so it is extracted
  // directly into the installed folder, where Initialise looks for it.
  ASSERT_EQ(std::system(("cd " + staging + " && zip -q " + root + kAntivirusPackage + " eicar.hdb").c_str()), 0);
  EXPECT_EQ(engine.Install(nullptr), 0);
  EXPECT_FALSE(fs::exists(root + kAntivirusPackage));
  ASSERT_EQ(engine.Initialise(nullptr), 0);
  WriteAll(root + "eicar.txt", kEicar);
  CStr object, threat;
  int32_t code = 0;
  EXPECT_EQ(engine.Scan((root + "eicar.txt").c_str(), object, code, threat), 0);
  EXPECT_EQ(code, 1);
  // ClamAV itself appends ".UNOFFICIAL" to the names of signatures that do not come from a signed
  // database, so names made in these tests come back with that ending.
  EXPECT_STREQ(threat.GetTextOrEmpty(), "Test.Eicar.UNOFFICIAL");
  CStr info;
  engine.GetInfoXml("", info);
  // Installing and loading signatures does not count as an update: until Update has succeeded, the
  // count attribute holds this text in place of a number.
  EXPECT_NE(std::string(info.GetTextOrEmpty()).find("count=\"Awaiting initial update...\""), std::string::npos);
  EXPECT_NE(std::string(info.GetTextOrEmpty()).find("status=\"Running\""), std::string::npos);
  // Uninstall is called while the engine is still initialised, so it has to work with the
  // signatures loaded.
  EXPECT_EQ(engine.Uninstall(), 0);
  EXPECT_FALSE(fs::exists(root + kAntivirusInstalledFolder));
}

// The verdict of one of ClamAV's scanners on path: its exit status and what it printed.
struct PeerVerdict {
  // Neither 0 (nothing found) nor 1 (virus found), the two exit codes the comparison accepts, so a
  // peer that reports no status cannot pass for a verdict.
  int32_t exitCode = -1;
  std::string output;
};

// The path goes after the options, as the last argument. The process call is checked with EXPECT
// because googletest's ASSERT macros need a function that returns void; a failure is still
// recorded and the verdict is handed back.
PeerVerdict RunPeer(const char* program, std::initializer_list<std::string> options, const std::string& path) {
  CSZList arguments;
  for (const std::string& option : options) arguments.Add(option.c_str());
  arguments.Add(path.c_str());
  PeerVerdict verdict;
  CStr output;
  EXPECT_EQ(RunProcessCaptureOutput(program, &arguments, &verdict.exitCode, false, &output, 60000), 0) << program;
  verdict.output = output.GetTextOrEmpty();
  return verdict;
}

// The same files through the engine, through clamscan and through clamd (read from the
// stream by clamdscan) with the same signatures: every verdict and name agrees, also
// inside archives and nested archives.
TEST_F(AntivirusEngineTest, VerdictsAgreeWithClamscanAndClamd) {
  ASSERT_TRUE(fs::exists(kClamscanProgram)) << "clamscan is unpacked by scripts/install-deps.sh";
  // The signature below is a hash of exactly these bytes. The containers in the list can match it
  // only once a scanner has unpacked them down to clam.exe, which is how the test shows that
  // archives are opened.
  const std::string clam = ReadAll(std::string(kTestFiles) + "clam.exe");
  ASSERT_FALSE(clam.empty()) << "clamav-testfiles is installed by scripts/install-deps.sh";
  // One folder feeds the engine, clamscan (through -d) and clamd, so a difference in verdict
  // cannot come from different signatures.
  const std::string folder = InstallSignatures(HashSignatureLine(clam, "Test.ClamExe") + HashSignatureLine(kEicar, "Test.Eicar"));
  ASSERT_EQ(engine.Initialise(nullptr), 0);
  ClamdServer clamd;
  ASSERT_TRUE(clamd.Start(folder)) << clamd.Failure();
  WriteAll(root + "clean.txt", "nothing to see here\n");
  WriteAll(root + "eicar.com", kEicar);
  const std::string files[] = {root + "clean.txt", root + "eicar.com"};
  std::vector<std::string> paths(std::begin(files), std::end(files));
  for (const char* name : {"clam.exe", "clam.zip", "clam.7z", "clam.tar.gz", "clam.exe.bz2", "clam.cab",
                           "clam.arj", "clam.bz2.zip", "clam.impl.zip", "clam.d64.zip", "clam.exe.mbox.base64",
                           "clam.newc.cpio", "clam.ole.doc", "clam.pdf"}) {
    paths.push_back(std::string(kTestFiles) + name);
  }
  // Adds up the codes, 1 for each infected file. There are 2 files written here and 14 from the
  // test files, 16 paths in all, so the final check expects 15.
  int32_t found = 0;
  for (const std::string& path : paths) {
    CStr object, threat;
    int32_t code = 0;
    ASSERT_EQ(engine.Scan(path.c_str(), object, code, threat), 0) << path;
    found += code;
    const PeerVerdict peers[] = {
        RunPeer(kClamscanProgram, {"--no-summary", "-d", folder}, path),
        RunPeer(kClamdscanProgram, {"--no-summary", "--stream", "--config-file=" + clamd.ConfigFile()}, path)};
    for (const PeerVerdict& peer : peers) {
      if (code == 1) {
        EXPECT_EQ(peer.exitCode, 1) << path << " " << peer.output;
        // The scanners print "path: name FOUND". Searching for the name between ": " and " FOUND"
        // compares the whole name, not just a part of it.
        EXPECT_NE(peer.output.find(std::string(": ") + threat.GetTextOrEmpty() + " FOUND"), std::string::npos)
            << path << " " << peer.output;
      } else {
        EXPECT_EQ(peer.exitCode, 0) << path << " " << peer.output;
      }
    }
  }
  // Everything but the clean file is infected: the agreement is not one of misses.
  EXPECT_EQ(found, static_cast<int32_t>(paths.size()) - 1);
}

// An HTTPS server of the test authority serves signature files; the engine runs with
// an EICAR signature installed.
class AntivirusUpdateTest : public AntivirusEngineTest {
 protected:
  // The order matters: the base makes the folder, the TLS layer runs before its provider is given
  // the test authority to trust, and the signatures are on disk before Initialise reads them.
  // Without the trust anchor the server's certificate would not verify and every fetch would fail.
  // The engine is given the log here, which is what makes Logged work.
  void SetUp() override {
    AntivirusEngineTest::SetUp();
    ASSERT_TRUE(GetTestPki().ok);
    ASSERT_EQ(StartTLSLayer(), 0);
    ASSERT_EQ(GetTLSProvider()->SetTrustAnchors(GetTestPki().caCertificate.c_str(), nullptr), 0);
    ASSERT_TRUE(server.Start()) << server.Failure();
    InstallSignatures(HashSignatureLine(kEicar, "Test.Eicar"));
    ASSERT_EQ(engine.Initialise(&log), 0);
    // The marker in this text matches no signature installed so far, so the sample is clean until
    // an update brings one.
    WriteAll(root + "report.doc", "Quarterly report QZV-UPDATE-MARKER of the sales team\n");
  }
  void TearDown() override {
    StopTLSLayer();
    AntivirusEngineTest::TearDown();
  }

  // The engine's verdict on the sample: -1 not scanned, else the code; name the threat.
  int32_t Verdict(const std::string& file, std::string* name = nullptr) {
    CStr object, threat;
    int32_t code = 0;
    if (engine.Scan((root + file).c_str(), object, code, threat) != 0) return -1;
    if (name != nullptr) *name = threat.GetTextOrEmpty();
    return code;
  }

  // Searches everything captured since the log was last cleared. Each step therefore clears the
  // lines first; otherwise a message from an earlier update would satisfy a later check.
  bool Logged(const std::string& text) const { return log.Joined().find(text) != std::string::npos; }

  NginxServer server;
  CCapturingFormatLog log;
};

TEST_F(AntivirusUpdateTest, NewSignaturesAreCheckedBeforeTheyReplaceTheOldOnes) {
  // Without a source nothing is fetched.
  EXPECT_EQ(engine.Update(nullptr), -1);
  EXPECT_TRUE(Logged("no update source configured")) << log.Joined();

  // A body signature (hex of "QZV-UPDATE-MARKER") arrives and finds the sample.
  const std::string marker = "515a562d5550444154452d4d41524b4552";
  // The fields of an .ndb line are name, target type, offset and hex pattern: 0 matches every file
  // type and * every offset, so the marker is found wherever it stands in the file.
  ASSERT_TRUE(server.WriteFile("sigs/daily.ndb", "Test.Marker:0:*:" + marker + "\n"));
  // One address that is served and one that gives a 404. The update still returns 0, since one new
  // file was installed, while the failed one is logged with its status.
  engine.SetUpdateUrls((server.TlsUrl("/sigs/daily.ndb") + ", " + server.TlsUrl("/sigs/missing.ndb")).c_str());
  EXPECT_EQ(Verdict("report.doc"), 0);
  TimeValue before = 0;
  engine.GetLastUpdateTime(&before);
  EXPECT_EQ(engine.Update(nullptr), 0);
  EXPECT_TRUE(Logged("Checking for antivirus updates...")) << log.Joined();
  EXPECT_TRUE(Logged("Antivirus updated.")) << log.Joined();
  EXPECT_TRUE(Logged("Antivirus update failed. (404)")) << log.Joined();
  std::string name;
  // Initialise is not called again, so the new verdict shows that Update itself put the newly
  // compiled engine in force.
  EXPECT_EQ(Verdict("report.doc", &name), 1);
  EXPECT_EQ(name, "Test.Marker.UNOFFICIAL");
  WriteAll(root + "eicar.com", kEicar);
  // The EICAR signature was not part of the download. That it still matches shows that the new
  // engine holds the signatures already installed as well as the fetched file.
  EXPECT_EQ(Verdict("eicar.com"), 1);
  TimeValue after = 0;
  EXPECT_EQ(engine.GetLastUpdateTime(&after), 0);
  // Equal times are accepted, because the whole update may finish within one step of the clock.
  EXPECT_GE(after, before);

  // The same file again: nothing changes.
  log.lines.clear();
  engine.SetUpdateUrls(server.TlsUrl("/sigs/daily.ndb").c_str());
  EXPECT_EQ(engine.Update(nullptr), 0);
  EXPECT_TRUE(Logged("Antivirus is up to date.")) << log.Joined();

  // A broken file is refused; the signatures in force stay, on disk and in the engine.
  const std::string installed = root + kAntivirusInstalledFolder + "daily.ndb";
  // Kept so that the refused downloads below can be shown to leave the installed file unchanged
  // byte for byte.
  const std::string good = ReadAll(installed);
  ASSERT_TRUE(server.WriteFile("sigs/daily.ndb", "Test.Broken:0:*:not-hex\n"));
  log.lines.clear();
  EXPECT_EQ(engine.Update(nullptr), -1);
  EXPECT_TRUE(Logged("daily.ndb does not load")) << log.Joined();
  EXPECT_EQ(ReadAll(installed), good);
  EXPECT_EQ(Verdict("report.doc"), 1);

  // A server whose certificate does not carry its name, and plain HTTP, are never
  // fetched from, and a run that fetched nothing is no "up to date".
  log.lines.clear();
  // The same file is offered twice, under an address the certificate does not name and over plain
  // HTTP. The file on the server is still the broken one, so the log and the unchanged installed
  // file together show that neither address was used.
  engine.SetUpdateUrls((server.TlsUrl("/sigs/daily.ndb", "127.0.0.2") + " " + server.PlainUrl("/sigs/daily.ndb")).c_str());
  EXPECT_EQ(engine.Update(nullptr), -1);
  EXPECT_TRUE(Logged("Antivirus update failed. (-2104) http://")) << log.Joined();
  EXPECT_FALSE(Logged("Antivirus is up to date.")) << log.Joined();
  EXPECT_EQ(ReadAll(installed), good);
  EXPECT_EQ(Verdict("report.doc"), 1);
}

// Small scanners: each records its argument vector, then acts as its line says.
// The registry store is the test's own.
class ExternalScannerTest : public RegistryStoreFixture {
 protected:
  // The registry fixture must be set up first, since root is taken from its folder. The blank in
  // the target's name would show up as an extra argument if a scanner class split the path.
  void SetUp() override {
    RegistryStoreFixture::SetUp();
    root = folder.Path();
    target = root + "saved attachment.exe";
    WriteAll(target, "payload");
  }

  // Writes a shell script that puts its arguments, one per line, into root's "argv" file and then
  // runs action. Each run overwrites that file, so it holds the last call only. The action comes
  // last, which makes its exit status the status of the script, and the 0755 mode is needed for it
  // to be started as a program.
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
  // The program's folder contains a blank, so Locate cannot simply cut the command line at the
  // first one. The file takes the place of <filename>, between the two options, which makes it the
  // script's second argument.
  ASSERT_EQ(scanner.Locate((root + "my tools/scan --file=x <filename> -q").c_str()), 0);
  int32_t infected = 0;
  const std::string hostile = target + "; touch " + root + "owned";
  WriteAll(hostile, "payload");
  EXPECT_EQ(scanner.Scan(hostile.c_str(), infected), 0);
  EXPECT_EQ(infected, 1);
  // The name with its blanks and semicolon arrives as one argument on one line; a shell would have
  // split it and run the touch.
  EXPECT_EQ(ReadAll(root + "argv"), "--file=x\n" + hostile + "\n-q\n");
  EXPECT_FALSE(fs::exists(root + "owned"));
}

// Covers each way a run can end. Exit 0 with the file still there is clean, and a file that is
// gone afterwards is infected. Exit status 2, death by a signal and running over the time limit
// are failures, which leave infected at 0 but must be told from clean by the result.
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
    // This command line has no <filename>, so the file is appended as the only argument; that is
    // why the removing case can use $1.
    ASSERT_EQ(scanner.Locate((root + "bin/scan").c_str()), 0);
    // Half a second, well below the 5 seconds the sleeping script takes, so that case ends by the
    // limit and not by the script's own exit 0.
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
  const std::string configFolder = root + "clamd/";
  CClamDScanner scanner;
  fs::create_directories(configFolder);
  EXPECT_EQ(scanner.Locate(configFolder.c_str()), kScannerMissing);  // no clamd.conf
  WriteAll(configFolder + "clamd.conf", "LocalSocket /nowhere\n");
  // The script leaves the file in place and only returns 1, so the verdict below comes from
  // clamdscan's exit status and not from a missing file.
  MakeScanner(configFolder, "clamdscan", "exit 1");
  ASSERT_EQ(scanner.Locate(configFolder.c_str()), 0);
  int32_t infected = 0;
  EXPECT_EQ(scanner.Scan(target.c_str(), infected), 0);
  EXPECT_EQ(infected, 1);  // clamdscan's "virus found"
  EXPECT_EQ(ReadAll(root + "argv"), "--remove\n--stream\n" + target + "\n--config-file=" + configFolder + "clamd.conf\n");
}

// Each product found where its installer registers it, run with its own arguments.
TEST_F(ExternalScannerTest, RegisteredProductsRunWithTheirArguments) {
  CAVGScanner avg;
  CAvastScanner avast;
  CKasperskyScanner kaspersky;
  CBitDefenderScanner bitDefender;
  struct Case {
    CExternalScanner* scanner;
    const char* key;
    const char* sub;
    const char* valueKey;  // the value's sub-key, or null
    const char* valueName;
    const char* executable;
    std::string arguments;  // one per line
  } cases[] = {
      {&avg, "AVG", "Avg8", nullptr, "AvgDir", "avgscanx.exe", "/SCAN=" + target + "\n/TRASH\n"},
      {&avast, "Alwil Software", "Avast", "5.0", "ProgramFolder", "ashcmd.exe", "/SCAN=" + target + "\n/TRASH\n"},
      {&kaspersky, "KasperskyLab", "SetupFolders", nullptr, "KAV9", "avp.com", "SCAN\n/i4\n/fa\n" + target + "\n"},
      {&bitDefender, "BitDefender", nullptr, "BitDefender Threat Scanner", "EnginesFolder", "bdc.exe",
       target + "\n/del\n"},
  };
  // Locate is called three times per product: with nothing registered, with the folder registered
  // but no executable in it, and with both. Only the last may succeed, so neither a registry value
  // nor a lookup that ignores the executable is enough.
  for (const Case& one : cases) {
    SCOPED_TRACE(one.scanner->GetName());
    const std::string product = root + one.scanner->GetName() + " product/";
    EXPECT_EQ(one.scanner->Locate(nullptr), kScannerMissing);
    CRegistryKey key;
    ASSERT_EQ(key.Open(one.key, one.sub, kRegistryOpenFullAccess, nullptr), 1);
    ASSERT_EQ(key.WriteValue(one.valueKey, one.valueName, product.c_str()), 1);
    // Registered, but the executable is not there.
    EXPECT_EQ(one.scanner->Locate(nullptr), kScannerMissing);
    // The script deletes the target by its full path because the products pass it differently:
    // inside /SCAN=, as the first argument or as the fourth. The single quotes keep the blank in
    // the path together.
    MakeScanner(product, one.executable, "rm -f '" + target + "'");
    ASSERT_EQ(one.scanner->Locate(nullptr), 0);
    EXPECT_EQ(one.scanner->GetExecutable(), product + one.executable);
    // The script of the product before this one deleted the file, so it is written again for every
    // scan.
    WriteAll(target, "payload");
    int32_t infected = 0;
    EXPECT_EQ(one.scanner->Scan(target.c_str(), infected), 0);
    EXPECT_EQ(infected, 1);
    EXPECT_EQ(ReadAll(root + "argv"), one.arguments);
  }
}

// ClamD and Other with ClamAV's real command-line scanners: what they find is removed and
// reported infected, a clean file stays and is clean.
TEST_F(ExternalScannerTest, ClamAVScannersFindAndRemove) {
  const std::string signatures = root + "signatures/";
  fs::create_directories(signatures);
  WriteAll(signatures + "test.hdb", HashSignatureLine(kEicar, "Test.Eicar"));
  ClamdServer clamd;
  ASSERT_TRUE(clamd.Start(signatures)) << clamd.Failure();
  CClamDScanner clamD;
  ASSERT_EQ(clamD.Locate(clamd.ConfigFolder().c_str()), 0);
  EXPECT_STREQ(clamD.GetExecutable(), kClamdscanProgram);
  COtherScanner other;
  // Here --remove belongs to the command line the test gives, whereas CClamDScanner adds it by
  // itself. Without it clamscan would report the file but leave it on disk.
  ASSERT_EQ(other.Locate((std::string(kClamscanProgram) + " --no-summary -d " + signatures + " --remove").c_str()), 0);
  // The element type is spelled out because the two addresses have different pointer types, from
  // which no common list type would be deduced.
  for (CExternalScanner* scanner : std::initializer_list<CExternalScanner*>{&clamD, &other}) {
    SCOPED_TRACE(scanner->GetName());
    const std::string clean = root + "clean file.txt";
    const std::string infected = root + "eicar file.com";
    WriteAll(clean, "nothing to see here\n");
    WriteAll(infected, kEicar);
    int32_t found = -1;
    EXPECT_EQ(scanner->Scan(clean.c_str(), found), 0);
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(fs::exists(clean));
    EXPECT_EQ(scanner->Scan(infected.c_str(), found), 0);
    EXPECT_EQ(found, 1);
    EXPECT_FALSE(fs::exists(infected));
  }
  // A configuration clamdscan cannot use is a failed scan, not a clean file.
  WriteAll(clamd.ConfigFile(), "TCPSocket 1\nTCPAddr 127.0.0.1\n");
  const std::string file = root + "unscanned.txt";
  WriteAll(file, kEicar);
  // Starts at -1, so the 0 expected below shows that a failed scan also writes the flag; only the
  // result tells the caller that the file was not checked.
  int32_t found = -1;
  EXPECT_EQ(clamD.Scan(file.c_str(), found), kScannerFailed);
  EXPECT_EQ(found, 0);
}

// The fixture's registry has no product entries at the start, so all four lookups must fail
// whatever is installed on the machine.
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
