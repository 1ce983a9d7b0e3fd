// Tests of the DKIM signer: selectors from the shipped settings schema (granularity,
// separate key files per hash, names that cannot be paths), which selector signs which
// sender and whether the result verifies with python3-dkim over DNS and with our own
// verifier, key files (modes, reuse, a missing public file, a kill -9 in the middle of
// generation), the DNS record texts, the self-test and the secure component's steps.
#include "mailserver/security/dkim_signer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "mailserver/security/dkimsign/dkim_engine.h"
#include "mailserver/security/dkimsign/dkim_sign_engine.h"
#include "mailserver/security/secure.h"
#include "mailserver/security/testing/dkim_verify_peers.h"
#include "shared/app/config/config.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/email.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

std::unique_ptr<CEmail> MakeEmail(const std::string& from, const std::string& sender = "") {
  const std::string text = (from.empty() ? "" : "From: <" + from + ">\r\n") +
                           "To: bob@elsewhere.test\r\nSubject: figures\r\n"
                           "Message-ID: <m1@example.test>\r\n\r\nThe figures.\r\n";
  auto stream = std::make_unique<CMemoryStream>();
  stream->Write(static_cast<int32_t>(text.size()), text.data());
  stream->Rewind();
  auto email = std::make_unique<CEmail>();
  EXPECT_TRUE(email->ImportRawMessage(0, static_cast<int64_t>(text.size()), std::move(stream)));
  if (!sender.empty()) email->SetSender(sender.c_str());
  return email;
}

std::string Output(CEmail& email) {
  std::string text;
  email.RewindOutput();
  for (auto chunk = email.GetNextOutputChunk(); chunk != nullptr; chunk = email.GetNextOutputChunk()) {
    text.append(chunk->GetTextOrEmpty(), static_cast<size_t>(chunk->GetLength()));
  }
  return text;
}

uint32_t Mode(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// The base64 of p= from a public key PEM.
std::string PublicKeyText(const CStr& pem) {
  std::string text(pem.GetTextOrEmpty());
  const size_t start = text.find('\n') + 1;
  const size_t end = text.find("-----END");
  std::string key;
  for (char c : text.substr(start, end - start)) {
    if (c != '\n' && c != '\r') key.push_back(c);
  }
  return key;
}

class DkimSignerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CStr error;
    ASSERT_EQ(schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &error), 0) << error.GetTextOrEmpty();
    signer.SetKeyFolder(keys.Path().c_str());
  }
  void Configure(const std::string& settings) {
    CConfig config;
    config.SetText(settings.c_str());
    ASSERT_EQ(signer.Configure(config, schema.root.get(), "secure"), 1);
  }
  std::string KeyPath(const std::string& domain, const std::string& stem) {
    return keys.Join(domain + "/" + stem);
  }

  CXMLDocument schema;
  ScopedTestFolder keys;
  CDkimSigner signer;
};

constexpr char kSelectors[] =
    "[Secure]\n"
    "dkimselectorenable0=yes\ndkimselector0=main\ndkimselectordomain0=example.test\n"
    "dkimselectorenable1=yes\ndkimselector1=sales\ndkimselectordomain1=example.test\n"
    "dkimselectorgran1=sales*\n"
    "dkimselectorenable2=yes\ndkimselector2=main\ndkimselectordomain2=other.test\n"
    "dkimselectorsigalg2=sha1\ndkimselectorcanalgheaders2=simple\ndkimselectorcanalgbody2=simple\n"
    "dkimselectorenable3=no\ndkimselector3=off\ndkimselectordomain3=example.test\n"
    "dkimselectorenable4=yes\ndkimselector4=../up\ndkimselectordomain4=example.test\n"
    "dkimselectorenable5=yes\ndkimselector5=x\ndkimselectordomain5=a..test\n"
    // Number 6 is missing: the list ends there.
    "dkimselectorenable7=yes\ndkimselector7=late\ndkimselectordomain7=example.test\n";

TEST_F(DkimSignerTest, SelectorsSignTheirSendersAndTheSignaturesVerify) {
  Configure(kSelectors);
  CDkimSelectorList& list = signer.GetSelectors();
  ASSERT_EQ(list.GetCount(), 3);
  // Sorted by domain, the longer granularity pattern first.
  EXPECT_STREQ(list.GetAt(0)->name.GetTextOrEmpty(), "sales");
  EXPECT_STREQ(list.GetAt(1)->name.GetTextOrEmpty(), "main");
  EXPECT_STREQ(list.GetAt(2)->domain.GetTextOrEmpty(), "other.test");
  EXPECT_EQ(list.GetAt(2)->hash, 1);
  EXPECT_EQ(list.GetAt(2)->canonicalization, 0x00010001);
  EXPECT_EQ(list.GetAt(1)->canonicalization, 0x00030003);
  // Key files per hash; none for names that are not DNS names.
  EXPECT_TRUE(std::filesystem::exists(KeyPath("example.test", "mainsha256.priv.pem")));
  EXPECT_TRUE(std::filesystem::exists(KeyPath("other.test", "mainsha1.priv.pem")));
  EXPECT_FALSE(std::filesystem::exists(keys.Join("up")));
  EXPECT_FALSE(std::filesystem::exists(keys.Join("a..test")));

  struct Case {
    std::string from;
    std::string sender;
    int result;
    const char* selector;  // s= and d=
    const char* identity;  // i=, or null for none
  } cases[] = {
      {"Sales.Team@Example.Test", "", 0, "s=sales;", "i=Sales.Team@Example.Test;"},
      {"bob@example.test", "", 0, "s=main;", nullptr},
      {"", "carol@other.test", 0, "s=main;", nullptr},  // no From: the envelope sender
      {"dave@third.test", "", kDkimNoSelector, nullptr, nullptr},
  };
  std::map<std::string, std::string>& zone = DkimTestZone();
  zone.clear();
  for (const char* domain : {"example.test", "other.test"}) {
    for (const char* name : {"main", "sales"}) {
      CStr privateKey, publicKey;
      const char* hash = std::string(domain) == "other.test" ? "sha1" : "sha256";
      if (std::string(domain) == "other.test" && std::string(name) == "sales") continue;
      ASSERT_EQ(signer.GetOrCreateKeyPair(domain, name, hash, privateKey, publicKey), 0);
      zone[std::string(name) + "._domainkey." + domain] = "v=DKIM1; k=rsa; p=" + PublicKeyText(publicKey);
    }
  }
  std::vector<std::string> signedMessages;
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.from + entry.sender);
    auto email = MakeEmail(entry.from, entry.sender);
    CStr header;
    ASSERT_EQ(signer.SignEmail(*email, header, nullptr), entry.result);
    if (entry.result != 0) {
      EXPECT_EQ(Output(*email).find("DKIM-Signature"), std::string::npos);
      continue;
    }
    const std::string text = Output(*email);
    EXPECT_NE(text.find(header.GetTextOrEmpty()), std::string::npos) << text;
    std::string unfolded(header.GetTextOrEmpty());
    for (size_t at; (at = unfolded.find("\r\n\t")) != std::string::npos;) unfolded.erase(at, 3);
    EXPECT_NE(unfolded.find(entry.selector), std::string::npos) << unfolded;
    EXPECT_EQ(unfolded.find("i=") != std::string::npos, entry.identity != nullptr) << unfolded;
    if (entry.identity != nullptr) {
      EXPECT_NE(unfolded.find(entry.identity), std::string::npos);
    }
    EXPECT_EQ(DkimEngineVerdict(text)[0], DKIM_RESULT_OK) << text;
    signedMessages.push_back(text);
  }
  DkimVerifyPeers verifiers;
  ASSERT_TRUE(verifiers.Start(zone)) << verifiers.Failure();
  const std::vector<std::string> python = verifiers.Python(signedMessages);
  EXPECT_EQ(python, std::vector<std::string>(signedMessages.size(), "1")) << verifiers.Failure();
}

TEST_F(DkimSignerTest, KeyFilesArePrivateKeptAndNeverReplaced) {
  CStr privateKey, publicKey;
  ASSERT_EQ(signer.GetOrCreateKeyPair("example.test", "sel", "sha256", privateKey, publicKey), 0);
  const std::string privatePath = KeyPath("example.test", "selsha256.priv.pem");
  const std::string publicPath = KeyPath("example.test", "selsha256.pub.pem");
  EXPECT_EQ(Mode(keys.Join("example.test")), 0700u);
  EXPECT_EQ(Mode(privatePath), 0600u);
  EXPECT_EQ(Mode(publicPath), 0600u);
  EXPECT_EQ(std::string(privateKey.GetTextOrEmpty()).rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(std::string(publicKey.GetTextOrEmpty()).rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
  const ProgramRun bits = RunProgram({"/usr/bin/openssl", "rsa", "-in", privatePath, "-noout", "-text"});
  EXPECT_NE(bits.output.find("Private-Key: (2048 bit"), std::string::npos) << bits.errors;

  // Used as they are: again, and a 1024-bit key put there by the administrator.
  CStr again, againPublic;
  ASSERT_EQ(signer.GetOrCreateKeyPair("example.test", "sel", "sha256", again, againPublic), 0);
  EXPECT_STREQ(again.GetTextOrEmpty(), privateKey.GetTextOrEmpty());
  std::filesystem::create_directories(keys.Join("example.test"));
  ASSERT_EQ(RunProgram({"/usr/bin/openssl", "genrsa", "-traditional", "-out",
                        KeyPath("example.test", "smallsha1.priv.pem"), "1024"})
                .exitCode,
            0);
  const std::string small = ReadTestFile(KeyPath("example.test", "smallsha1.priv.pem"));
  // Its public file is missing: made from the private key, which stays.
  CStr smallPrivate, smallPublic;
  ASSERT_EQ(signer.GetOrCreateKeyPair("example.test", "small", "sha1", smallPrivate, smallPublic), 0);
  EXPECT_EQ(std::string(smallPrivate.GetTextOrEmpty()), small);
  const ProgramRun derived = RunProgram({"/usr/bin/openssl", "rsa", "-in",
                                         KeyPath("example.test", "smallsha1.priv.pem"), "-pubout"});
  EXPECT_EQ(derived.output, smallPublic.GetTextOrEmpty());

  // Names that are no DNS names never reach the file system; the hash text neither.
  const std::string longSelector(64, 's');
  const std::string longLabel = std::string(64, 'a') + ".test";
  const std::vector<std::tuple<const char*, const char*, const char*>> refused = {
      {"../example.test", "sel", "sha1"}, {"example.test", "a/b", "sha1"},
      {"example.test", "sel", "/../x"},   {"", "sel", "sha1"},
      {"example..test", "sel", "sha1"},   {"example.test", "sel\n", "sha1"},
      {"example.test", longSelector.c_str(), "sha1"}};
  for (const auto& [domain, selector, hash] : refused) {
    CStr refusedPrivate, refusedPublic;
    EXPECT_EQ(signer.GetOrCreateKeyPair(domain, selector, hash, refusedPrivate, refusedPublic),
              kDkimKeyFileError)
        << domain << " " << selector << " " << hash;
  }
  const struct {
    const char* text;
    int32_t maximum;
    bool valid;
  } names[] = {{"mail.example.test", 253, true}, {"sel_2024-a", 63, true}, {"a.b", 3, true},
               {"a.b", 2, false},  {".example", 253, false}, {"example.", 253, false},
               {"ex ample", 253, false}, {"", 253, false}, {longLabel.c_str(), 253, false}};
  for (const auto& name : names) EXPECT_EQ(IsDkimDnsName(name.text, name.maximum), name.valid) << name.text;
}

TEST_F(DkimSignerTest, KillDuringGenerationLeavesNoKeyFileOrAWholeOne) {
  std::mt19937 random(95);
  for (int round = 0; round < 6; round++) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CDkimSigner generator;
      generator.SetKeyFolder(keys.Path().c_str());
      for (int index = 0;; index++) {
        CStr privateKey, publicKey;
        generator.GetOrCreateKeyPair("example.test", ("r" + std::to_string(round) + "k" +
                                                      std::to_string(index)).c_str(),
                                     "sha256", privateKey, publicKey);
      }
    }
    // Each round lets the child finish one key (generation is slow on a loaded machine),
    // then kills it at a random point of the next one.
    auto keyFiles = [&] {
      int count = 0;
      std::error_code error;
      for (const auto& entry :
           std::filesystem::directory_iterator(keys.Join("example.test"), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= 9 && name.compare(name.size() - 9, 9, ".priv.pem") == 0) count++;
      }
      return count;
    };
    const int before = keyFiles();
    for (int wait = 0; wait < 600 && keyFiles() == before; wait++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
  }
  int whole = 0;
  for (const auto& entry : std::filesystem::directory_iterator(keys.Join("example.test"))) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 9 || name.compare(name.size() - 9, 9, ".priv.pem") != 0) continue;
    const ProgramRun check = RunProgram({"/usr/bin/openssl", "rsa", "-in", entry.path().string(),
                                         "-check", "-noout"});
    EXPECT_EQ(check.exitCode, 0) << name << ": " << check.errors;
    whole++;
    // A second start uses it and makes its public file when that was still missing.
    const std::string stem = name.substr(0, name.size() - 9 - 6);  // without "sha256"
    CStr privateKey, publicKey;
    EXPECT_EQ(signer.GetOrCreateKeyPair("example.test", stem.c_str(), "sha256", privateKey, publicKey), 0);
    EXPECT_EQ(std::string(privateKey.GetTextOrEmpty()), ReadTestFile(entry.path().string()));
  }
  EXPECT_GT(whole, 0);
}

TEST(DkimDnsRecordsTest, RecordTextsFromTheirValues) {
  const struct {
    const char* hash;
    const char* notes;
    const char* policy;
    bool allServices;
    bool testing;
    bool subdomains;
    const char* granularity;
    const char* record;
  } cases[] = {
      {"sha256", nullptr, nullptr, true, true, true, nullptr, "v=DKIM1; h=sha256; p=MIIB; t=y"},
      {"sha256", nullptr, nullptr, true, false, true, nullptr, "v=DKIM1; h=sha256; p=MIIB; "},
      {"sha1", "hello", nullptr, false, true, false, "sales*",
       "v=DKIM1; g=sales*; h=sha1; n=hello; p=MIIB; s=email; t=s:y"},
      {"", "", nullptr, true, false, false, "", "v=DKIM1; p=MIIB; t=s"},
  };
  for (const auto& entry : cases) {
    CStr name, record, policyName, policyRecord;
    CDkimSigner::BuildDnsRecords("example.test", "sel", "MI\r\nI B\t", entry.hash, entry.notes,
                                 "All", entry.allServices, entry.testing, entry.subdomains,
                                 entry.granularity, name, record, policyName, policyRecord);
    EXPECT_STREQ(record.GetTextOrEmpty(), entry.record);
    EXPECT_STREQ(name.GetTextOrEmpty(), "sel._domainkey.example.test");
    EXPECT_STREQ(policyName.GetTextOrEmpty(), "_adsp._domainkey.example.test");
    EXPECT_STREQ(policyRecord.GetTextOrEmpty(), "dkim=all");
  }
}

TEST_F(DkimSignerTest, DnsInfoXmlIsWellFormedAndItsRecordVerifiesTheSignature) {
  CStr reply;
  signer.WriteDnsInfoXml("example.test", "sel", "sha256", "a <note> & more", "Discardable", true,
                         true, true, nullptr, reply);
  const std::string xml = reply.GetTextOrEmpty();
  const std::string path = keys.Join("reply.xml");
  WriteTestFile(path, xml);
  const ProgramRun lint = RunProgram({"/usr/bin/xmllint", "--noout", path});
  EXPECT_EQ(lint.exitCode, 0) << lint.errors << xml;
  EXPECT_NE(xml.find("<dkimsp domain=\"_adsp._domainkey.example.test\">dkim=discardable</dkimsp>\r\n"),
            std::string::npos)
      << xml;
  ProgramRun record = RunProgram({"/usr/bin/xmllint", "--xpath", "string(//domainkey)", path});
  ProgramRun name = RunProgram({"/usr/bin/xmllint", "--xpath", "string(//domainkey/@domain)", path});
  ASSERT_EQ(record.exitCode, 0) << record.errors;
  for (std::string* text : {&record.output, &name.output}) {
    while (!text->empty() && text->back() == '\n') text->pop_back();
  }
  EXPECT_EQ(name.output, "sel._domainkey.example.test");
  EXPECT_NE(record.output.find("n=a <note> & more; p=MII"), std::string::npos) << record.output;
  // Nothing for an empty name.
  CStr nothing;
  signer.WriteDnsInfoXml("", "sel", "sha256", nullptr, nullptr, true, true, true, nullptr, nothing);
  EXPECT_EQ(nothing.GetLength(), 0);

  // The published record (testing, subdomains) verifies what the selector signs.
  Configure("[Secure]\ndkimselectorenable0=yes\ndkimselector0=sel\ndkimselectordomain0=example.test\n");
  auto email = MakeEmail("alice@example.test");
  CStr header;
  ASSERT_EQ(signer.SignEmail(*email, header, nullptr), 0);
  DkimVerifyPeers verifiers;
  ASSERT_TRUE(verifiers.Start({{name.output, record.output}})) << verifiers.Failure();
  EXPECT_EQ(verifiers.Python({Output(*email)}), std::vector<std::string>{"1"}) << verifiers.Failure();
}

TEST_F(DkimSignerTest, SelfTestWritesTheSignedMessageBesideItsFixture) {
  ScopedTestFolder folder;
  CStr result;
  ASSERT_EQ(TestDkimSigning(signer, folder.Path().c_str(), result), 0) << result.GetTextOrEmpty();
  const std::string signedText = ReadTestFile(folder.Join("signed.eml"));
  EXPECT_NE(signedText.find("\r\nDKIM-Signature: v=1; a=rsa-sha256;"), std::string::npos);
  EXPECT_NE(signedText.find(ReadTestFile(folder.Join("unsigned.eml")).substr(0, 40)), std::string::npos);
  // The record the result names verifies it.
  const std::string text = result.GetTextOrEmpty();
  const size_t quote = text.find("TXT \"");
  ASSERT_NE(quote, std::string::npos) << text;
  const std::string record = text.substr(quote + 5, text.rfind('"') - quote - 5);
  DkimVerifyPeers verifiers;
  ASSERT_TRUE(verifiers.Start({{"testsel._domainkey.example.test", record}})) << verifiers.Failure();
  EXPECT_EQ(verifiers.Python({signedText}), std::vector<std::string>{"1"}) << verifiers.Failure();
}

TEST_F(DkimSignerTest, SecureComponentSignsOutboundMailOnlyWhenDkimIsOn) {
  // The component's signer keeps its keys below the current folder, the program folder.
  ScopedTestFolder programFolder;
  ScopedCurrentFolder inProgramFolder{programFolder.Path()};
  const std::string settings =
      "[Secure]\ndkimselectorenable0=yes\ndkimselector0=sel\ndkimselectordomain0=example.test\n";
  const struct {
    const char* dkimEnable;
    int32_t direction;
    bool signedExpected;
  } cases[] = {{"yes", kEmailOutbound, true},
               {"yes", kEmailOutbound | kEmailInbound, true},
               {"yes", kEmailInbound, false},
               {"no", kEmailOutbound, false}};
  for (const auto& entry : cases) {
    CSecure secure;
    CConfig config;
    config.SetText((settings + "dkimenable=" + entry.dkimEnable + "\n").c_str());
    ASSERT_EQ(secure.Configure(config, schema.root.get(), nullptr), 1);
    auto email = MakeEmail("alice@example.test");
    email->SetDirection(entry.direction);
    EXPECT_EQ(secure.Process(nullptr, email.get()), email.get());
    EXPECT_TRUE(std::filesystem::exists("data/certs/dkim/example.test/selsha256.priv.pem"));
    EXPECT_EQ(Output(*email).find("\r\nDKIM-Signature:") != std::string::npos, entry.signedExpected)
        << entry.dkimEnable << " " << entry.direction;
  }
  // The certificate verbs are not this component's yet; nor are others.
  CSecure secure;
  CStr reply;
  EXPECT_EQ(secure.HandleCommand("SECUREDKIM", 1, nullptr, reply), 11);  // no signer yet
  EXPECT_EQ(secure.HandleCommand("SECURECERTLIST", 1, nullptr, reply), 11);
  EXPECT_EQ(secure.HandleCommand("GETSTATUS", 1, nullptr, reply), 11);
}

}  // namespace
