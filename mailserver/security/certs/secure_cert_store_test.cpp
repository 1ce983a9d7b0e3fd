// The secure component's certificate store against certificates, PKCS #12 files and
// bundles made by the openssl tool from the test CA, run in a program folder of its own.
#include "mailserver/security/certs/secure_cert_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "mailserver/security/secure.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/record_streams.h"
#include "shared/net/socket/testing/python_script_peer.h"
#include "shared/net/tls/tls_layer.h"
#include "shared/net/tls/tls_provider.h"
#include "shared/platform/cert_builder.h"
#include "shared/platform/file_system.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/web/http/http_request.h"

namespace {

// Every path the store uses is relative ("./data/certs/in", "./temp/temp.pfx"), so the fixture
// makes root the working directory and each test gets its own program folder. Keys, certificates
// and messages that only serve as input go to work, outside the folders the store reads, and a
// test copies into "in" or "trusted" just what the store is meant to find.
class SecureCertStoreTest : public ::testing::Test {
 protected:
  // The order matters: the old directory is read before chdir so that TearDown can go back to it,
  // and parents are made before the folders inside them. The "pkey" folder is left out on purpose
  // of the list, so the tests that look into it also show that the code under test creates it.
  void SetUp() override {
    ASSERT_TRUE(GetTestPki().ok);
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    previous = buffer;
    ASSERT_EQ(chdir(root.Path().c_str()), 0);
    ASSERT_TRUE(FsMakeDirectory("data", 0700) == FsError::kNone);
    ASSERT_TRUE(FsMakeDirectory("data/certs", 0700) == FsError::kNone);
    for (const char* folder : {kSecureCertsInFolder, kSecureCertsTrustedFolder}) {
      ASSERT_TRUE(FsMakeDirectory(folder, 0700) == FsError::kNone);
    }
  }
  // Runs before the fixture's members are destroyed, so the process has already left root when
  // root's destructor runs.
  void TearDown() override { EXPECT_EQ(chdir(previous.c_str()), 0); }

  // A key and a certificate for address signed by the test CA, as "<stem>.key"/".crt"
  // in the work folder; the path stem.
  std::string IssueCertificate(const std::string& stem, const std::string& address) {
    // Works in two steps, a request with a new key and then the signature of the test CA. The
    // checks are EXPECT because ASSERT macros can only be used in functions that return void; a
    // failed openssl run is therefore reported here, and the caller goes on with files that may be
    // absent.
    const TestPki& pki = GetTestPki();
    const std::string base = work.Join(stem);
    // -nodes leaves the key unencrypted, so callers can join key and certificate into one PEM file
    // or hand the key to openssl without a password.
    EXPECT_TRUE(RunOpensslCommand("req -newkey rsa:2048 -nodes -subj '/CN=" + stem +
                                  "/emailAddress=" + address + "' -keyout '" + base +
                                  ".key' -out '" + base + ".csr'"));
    // Two days of validity keep the certificate current for the whole test, which the lookups need
    // because they pass over expired ones.
    EXPECT_TRUE(RunOpensslCommand("x509 -req -days 2 -in '" + base + ".csr' -CA '" +
                                  pki.caCertificate + "' -CAkey '" + pki.caKey +
                                  "' -CAcreateserial -out '" + base + ".crt'"));
    return base;
  }

  // PEM key and certificate of a self-signed certificate for address that ended a day ago.
  std::string ExpiredPem(const std::string& address) {
    SelfSignedCertificateSpec spec;
    spec.subject = {{"CN", "expired"}, {"emailAddress", address}};
    // The period runs from ten days ago to one day ago, so it is a well-formed span of nine days
    // that is over, and expiry is the only reason to reject the certificate.
    spec.notBefore = time(nullptr) - 10 * 86400;
    spec.notAfter = time(nullptr) - 86400;
    CertBuildFailure failure;
    std::unique_ptr<StoredCertificate> made = BuildSelfSignedCertificate(spec, &failure);
    EXPECT_TRUE(made != nullptr);
    const std::string path = work.Join("expired.pem");
    CertificateFolder folder(work.Path());
    // The file name has to agree with path above, which is read back afterwards. The caller then
    // writes the text into the store's folder under a name of its own choice.
    EXPECT_TRUE(folder.AddNamed(*made, "expired.pem", nullptr) == FsError::kNone);
    return ReadTestFile(path);
  }

  // Sends a verb through a really parsed request, so query must already be percent-encoded ("%40"
  // for "@"). The return value is 0 in every case and says nothing about the verb; tests judge by
  // reply. Text and request are members and so outlive the call, until the next call replaces
  // them.
  int32_t HandleVerb(CSecureCertStore& store, const std::string& verb, const std::string& query,
                     CStr& reply) {
    const std::string raw = "GET /service?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    requestText.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
    request = std::make_unique<CHTTPRequest>();
    request->Load(0, "127.0.0.1", static_cast<int32_t>(raw.size()), &requestText, nullptr);
    store.HandleCertCommand(verb.c_str(), request.get(), reply);
    return 0;
  }

  ScopedTestFolder root;
  ScopedTestFolder work;
  std::string previous;
  CStr requestText;
  std::unique_ptr<CHTTPRequest> request;
};

// One key pair is written in several containers, and the table below then gives the result code,
// key presence and error text for each. What the loader does is decided by the file's extension
// and password, since the certificate inside is the same.
TEST_F(SecureCertStoreTest, LoadFileByExtension) {
  const std::string base = IssueCertificate("alice", "alice@example.org");
  const std::string key = base + ".key";
  const std::string crt = base + ".crt";
  // This file holds key and certificate, while "noext.pem" below holds the certificate alone; that
  // is why the table expects a private key from the first and none from the second.
  WriteTestFile(work.Join("alice.pem"), ReadTestFile(key) + ReadTestFile(crt));
  const std::string common = "pkcs12 -export -inkey '" + key + "' -in '" + crt + "'";
  // Exported with an empty password but opened in the table with "anything": a password that is
  // configured for the store must not keep such a file from loading.
  ASSERT_TRUE(RunOpensslCommand(common + " -passout pass: -out '" + work.Join("empty.pfx") + "'"));
  ASSERT_TRUE(RunOpensslCommand(common + " -passout pass:secret -out '" + work.Join("pw.pfx") + "'"));
  // -legacy makes openssl use the older PKCS #12 algorithms, so this case covers files from older
  // programs next to the current format of "pw.pfx".
  ASSERT_TRUE(RunOpensslCommand(common + " -legacy -passout pass:secret -out '" +
                                work.Join("legacy.pfx") + "'"));
  // The bundle carries two certificates and no key. The loop expects the address of alice from it,
  // so the loader has to settle on her certificate and not on the CA's.
  ASSERT_TRUE(RunOpensslCommand("crl2pkcs7 -nocrl -certfile '" + crt + "' -certfile '" +
                                GetTestPki().caCertificate + "' -out '" + work.Join("bundle.p7b") + "'"));
  // "alice.cer" and "alice.txt" have the same readable PEM content as "noext.pem" and still fail,
  // with -5 and -21, because the extension alone rules them out.
  WriteTestFile(work.Join("alice.cer"), ReadTestFile(crt));
  WriteTestFile(work.Join("alice.txt"), ReadTestFile(crt));
  WriteTestFile(work.Join("noext.pem"), ReadTestFile(crt));

  // A null error means that the text is not compared, and key counts only when result is 0.
  // "missing" and "absent.pem" differ although neither file exists: without a usable extension the
  // result is -21, with a known one the load is tried and gives -9.
  struct Case {
    const char* file;
    const char* password;
    int32_t result;
    bool key;
    const char* error;
  } cases[] = {
      {"alice.pem", nullptr, 0, true, ""},
      {"empty.pfx", "anything", 0, true, ""},
      {"pw.pfx", "secret", 0, true, ""},
      {"legacy.pfx", "secret", 0, true, ""},
      {"pw.pfx", "wrong", -9, false, "Mac verify error (wrong password?) in PKCS12 file"},
      {"bundle.p7b", nullptr, 0, false, ""},
      {"alice.cer", nullptr, -5, false, nullptr},
      {"alice.txt", nullptr, -21, false, nullptr},
      {"noext", nullptr, 0, false, ""},  // completed to "noext.pem"
      {"missing", nullptr, -21, false, nullptr},
      {"absent.pem", nullptr, -9, false, "Error loading PEM file"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.file);
    // A new object for each case keeps the certificate and error text of one file from showing up
    // in the checks of the next.
    COpenSSLCertKey loaded;
    EXPECT_EQ(loaded.LoadFile(work.Join(test.file).c_str(), test.password), test.result);
    if (test.error != nullptr) {
      EXPECT_STREQ(loaded.GetErrorText().GetTextOrEmpty(), test.error);
    }
    // The checks below dereference the loaded certificate, so cases that are expected to fail end
    // here.
    if (test.result != 0) continue;
    EXPECT_EQ(loaded.GetCertificate()->HasPrivateKey(), test.key);
    CStr address;
    EXPECT_EQ(loaded.GetEmailAddress(address), 0);
    EXPECT_STREQ(address.GetTextOrEmpty(), "alice@example.org");
    EXPECT_GT(loaded.GetValidTo(), time(nullptr));
  }
}

TEST_F(SecureCertStoreTest, FindsValidCertificateBeforeExpiredAndFilesBeforeSystemStores) {
  // "priv_a..." (expired) sorts before "priv_b..." (valid): the walk passes the first.
  WriteTestFile(std::string(kSecureCertsInFolder) + "/priv_a_expired.pem", ExpiredPem("bob@example.org"));
  const std::string bob = IssueCertificate("bob", "bob@example.org");
  // Neither file name contains the address of bob, so the match can only come from the address
  // inside the certificate.
  WriteTestFile(std::string(kSecureCertsInFolder) + "/priv_b_valid.pem",
                ReadTestFile(bob + ".key") + ReadTestFile(bob + ".crt"));
  // The same address in the service account's address book.
  CSecureCertStore store;
  CStr errors;
  store.Load(kSecureCertsInFolder, kSecureCertsTrustedFolder, false, errors);
  // The result of Load is not looked at; the store set and its default store are checked instead,
  // because the import below needs both.
  ASSERT_NE(store.GetStoreSet(), nullptr);
  ASSERT_NE(store.GetStoreSet()->GetDefaultStore(), nullptr);
  EXPECT_STREQ(store.GetStoreSet()->GetDefaultStore()->GetDisplayName().GetTextOrEmpty(),
               "Service Account/AddressBook");
  // Only the certificate is imported, without its key. The address book can therefore answer the
  // public lookup but not the private one, and the import has to come before the first lookup.
  EXPECT_EQ(store.GetStoreSet()->GetDefaultStore()->ImportBase64Certificate(
                ReadTestFile(bob + ".crt").c_str()),
            0);

  CSecureCertEntry* entry = nullptr;
  CStr error;
  ASSERT_EQ(store.FindCertificate(true, "bob@example.org", &entry, error), 0);
  EXPECT_STREQ(error.GetTextOrEmpty(), "");
  EXPECT_NE(strstr(entry->location.GetTextOrEmpty(), "priv_b_valid.pem"), nullptr);
  // The "in" folder has no public file for this address, so the lookup reaches the system store.
  // The location is then "Windows/" followed by the display name checked above.
  ASSERT_EQ(store.FindCertificate(false, "bob@example.org", &entry, error), 0);
  EXPECT_STREQ(entry->location.GetTextOrEmpty(), "Windows/Service Account/AddressBook");

  // With no matching entry the lookup falls back to a file name built from the list's folder, the
  // private prefix and the address. No supported file exists under that name, so the error carries
  // the path without an added extension.
  EXPECT_EQ(store.FindCertificate(true, "carol@example.org", &entry, error), -21);
  EXPECT_STREQ(error.GetTextOrEmpty(),
               "Certificate unsupported format './data/certs/in/priv_carol@example.org'");
}

TEST_F(SecureCertStoreTest, AnAddressWithOnlyAnExpiredCertificateHasNone) {
  WriteTestFile(std::string(kSecureCertsInFolder) + "/priv_old.pem", ExpiredPem("dave@example.org"));
  CSecureCertStore store;
  CStr errors;
  store.Load(kSecureCertsInFolder, nullptr, false, errors);
  CSecureCertEntry* entry = nullptr;
  CStr error;
  // The exact code is left open; what counts is that the lookup fails and that entry stays null,
  // so a caller can't go on with an expired certificate. Load is also given a null trusted folder
  // here.
  EXPECT_NE(store.FindCertificate(true, "dave@example.org", &entry, error), 0);
  EXPECT_EQ(entry, nullptr);
}

// The steps share one store and build on each other: the entry is listed, disabled, enabled again
// and finally deleted. Moving a row changes what the later rows should see.
TEST_F(SecureCertStoreTest, AdminVerbsListDisableEnableDelete) {
  const std::string erin = IssueCertificate("erin", "erin@example.org");
  const std::string file = std::string(kSecureCertsInFolder) + "/priv_erin.pem";
  WriteTestFile(file, ReadTestFile(erin + ".key") + ReadTestFile(erin + ".crt"));
  WriteTestFile(std::string(kSecureCertsTrustedFolder) + "/ca.pem", ReadTestFile(GetTestPki().caCertificate));
  CSecureCertStore store;
  CStr errors;
  store.Load(kSecureCertsInFolder, kSecureCertsTrustedFolder, false, errors);

  // Each row runs its verb and then a separate CERTLIST with listQuery, so the effect is read from
  // the store's state and not from the verb's own reply. A null state means that no state is
  // compared, as the entry isn't listed. CERTDISABLE appears twice to see the same state through
  // two filters, which also shows that disabling a disabled entry changes nothing.
  struct Step {
    const char* verb;
    const char* query;
    const char* listQuery;
    bool listed;
    const char* state;
  } steps[] = {
      {"CERTLIST", "", "", true, "enabled"},
      {"CERTLIST", "", "filtertype=public", false, nullptr},
      {"CERTLIST", "", "filtertype=private&filterstate=enabled", true, "enabled"},
      {"CERTDISABLE", "cert=priv_erin%40example.org", "filterstate=enabled", false, nullptr},
      {"CERTDISABLE", "cert=priv_erin%40example.org", "filterstate=all", true, "disabled"},
      {"CERTENABLE", "cert=priv_erin%40example.org", "filterstate=enabled", true, "enabled"},
      {"CERTADD", "cert=priv_erin%40example.org", "", true, "enabled"},
      {"CERTDEL", "cert=priv_erin%40example.org", "", false, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.verb) + " then " + step.listQuery);
    CStr reply;
    HandleVerb(store, step.verb, step.query, reply);
    CStr listing;
    HandleVerb(store, "CERTLIST", step.listQuery, listing);
    const std::string text = listing.GetTextOrEmpty();
    EXPECT_EQ(text.rfind("<store>", 0), 0U);
    // "</store>" has 8 characters and CR LF adds 2, hence the last 10.
    EXPECT_EQ(text.substr(text.size() - 10), "</store>\r\n");
    // The entry's name is the prefix and the certificate's address, not the file name
    // "priv_erin.pem"; the admin verbs take this same name.
    EXPECT_EQ(text.find("name=\"priv_erin@example.org\"") != std::string::npos, step.listed);
    if (step.state != nullptr) {
      EXPECT_NE(text.find(std::string("state=\"") + step.state + "\" type=\"private\""), std::string::npos);
    }
  }
  // CERTDEL must remove the file as well, or the certificate would come back with the next load of
  // the folder.
  EXPECT_FALSE(FsCanRead(file.c_str()));
  CStr trusted;
  // The value 1 asks for the trusted issuers alone, so the CA's name can't come from the store's
  // own certificates.
  store.ListXml(1, nullptr, nullptr, trusted);
  EXPECT_NE(std::string(trusted.GetTextOrEmpty()).find("name=\"/CN=QZV Test CA\""), std::string::npos);
}

// The bytes of a base64 text.
std::string DecodedBase64(const std::string& text) {
  // The decoded signature is DER and may contain zero bytes, so the string is built with the
  // explicit length; building it from the pointer alone would cut it at the first zero.
  CStr bytes;
  bytes.AssignCString(text.c_str());
  bytes.FromBase64();
  return std::string(bytes.GetTextOrEmpty(), static_cast<size_t>(bytes.GetLength()));
}

// Takes the size from the string for the same reason: signatures and encrypted messages are
// binary. TextOf is the way back.
CStr BytesOf(const std::string& bytes) {
  CStr text;
  text.SetBytes(static_cast<int32_t>(bytes.size()), bytes.data());
  return text;
}

std::string TextOf(const CStr& text) { return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength())); }

// Certificates of the system stores sign, decrypt and verify what openssl makes and checks.
TEST_F(SecureCertStoreTest, SystemStoreCertificatesInteroperateWithOpenssl) {
  const TestPki& pki = GetTestPki();
  const std::string alice = IssueCertificate("alice", "alice@example.org");
  const std::string bob = IssueCertificate("bob", "bob@example.org");
  ASSERT_TRUE(RunOpensslCommand("pkcs12 -export -inkey '" + alice + ".key' -in '" + alice +
                                ".crt' -passout pass:secret -out '" + work.Join("alice.pfx") + "'"));
  CCertStoreSet stores;
  ASSERT_TRUE(stores.Open(0x47));
  // The index depends on which stores the flags open and in what order, so the display name is
  // asserted before anything is imported.
  CCertStore* store = stores.GetStore(4);  // Service Account/MY
  ASSERT_STREQ(store->GetDisplayName().GetTextOrEmpty(), "Service Account/MY");
  ASSERT_EQ(store->ImportPFX(work.Join("alice.pfx").c_str(), "secret"), 0) << store->GetErrorText().GetTextOrEmpty();
  std::unique_ptr<CCertificate> certificate;
  // The subject holds "alice" in lower case, so this also shows that the search ignores case.
  ASSERT_EQ(store->FindBySubject("ALICE", &certificate), 0);
  ASSERT_TRUE(certificate->HasPrivateKey());

  // A detached SHA-256 signature that openssl verifies against the test authority.
  const std::string content = "Content-Type: text/plain\r\n\r\nSigned text.\r\n.\r\nEnd";
  CStr data = BytesOf(content);
  CStr error;
  // data goes in as the content and comes back as the signature in base64, which is why content is
  // kept separately for the checks. The content has a line with a single dot and no line end at
  // its close, so any rewriting of lines would break the signature.
  ASSERT_EQ(SignWithCertificate(*certificate, data, error), 0) << error.GetTextOrEmpty();
  const std::string signature = DecodedBase64(TextOf(data));
  WriteTestFile(work.Join("signature.der"), signature);
  WriteTestFile(work.Join("content.txt"), content);
  const std::string verify = "cms -verify -binary -inform DER -in '" + work.Join("signature.der") + "' -content '" +
                             work.Join("content.txt") + "' -CAfile '" + pki.caCertificate + "' -out /dev/null";
  EXPECT_TRUE(RunOpensslCommand(verify));
  EXPECT_NE(RunCommand("openssl cms -cmsout -print -inform DER -in '" + work.Join("signature.der") + "'").find("sha256"),
            std::string::npos);
  // One added byte must make the same command fail, which shows that the success above depended on
  // the content. The changed file is also what openssl signs for bob next, so his checks use
  // content + "!".
  WriteTestFile(work.Join("content.txt"), content + "!");
  EXPECT_FALSE(RunOpensslCommand(verify));

  // The same signature, and one made by openssl, check out here over the part with the
  // CR LF that belongs to the boundary; a changed byte does not.
  ASSERT_TRUE(RunOpensslCommand("cms -sign -binary -outform DER -signer '" + bob + ".crt' -inkey '" + bob +
                                ".key' -in '" + work.Join("content.txt") + "' -out '" + work.Join("bob.der") + "'"));
  // The parts are passed with a final CR LF that the signatures don't cover, and verification must
  // leave it out. In the third row "?" takes the place of "!", a single changed byte, and the
  // result turns from 0 to -1.
  struct Check {
    std::string signature;
    std::string content;
    int32_t result;
    const char* signer;
  } checks[] = {
      {signature, content + "\r\n", 0, "alice@example.org"},
      {ReadTestFile(work.Join("bob.der")), content + "!\r\n", 0, "bob@example.org"},
      {ReadTestFile(work.Join("bob.der")), content + "?\r\n", -1, nullptr},
      {"not a signature", content, -1, nullptr},
  };
  for (const Check& check : checks) {
    SCOPED_TRACE(check.content);
    std::unique_ptr<CCertificate> signer;
    CStr part = BytesOf(check.content);
    // Emptied in each round, so that the length check for a failing case can't be satisfied by the
    // text of an earlier one.
    error.Empty();
    EXPECT_EQ(stores.VerifyDetached(BytesOf(check.signature), part, &signer, error), check.result);
    if (check.signer == nullptr) {
      EXPECT_NE(error.GetLength(), 0);
      continue;
    }
    ASSERT_NE(signer, nullptr);
    EXPECT_STREQ(signer->GetDisplayName(), check.signer);
    // The signer is taken from the signature itself, so it belongs to no system store.
    EXPECT_EQ(signer->GetStore(), nullptr);
  }

  // Enveloped data from openssl opens; an opaque-signed message inside it gives its
  // content without the signature layer, whichever MIME type names it.
  const std::string inner = "Content-Type: text/plain\r\n\r\nThe inner text.\r\n";
  WriteTestFile(work.Join("inner.txt"), inner);
  // The option text ends with an open quote that each command below closes after its output name,
  // so both tools sign with the same options.
  const std::string sign = "-sign -nodetach -binary -signer '" + bob + ".crt' -inkey '" + bob + ".key' -in '" +
                           work.Join("inner.txt") + "' -out '";
  ASSERT_TRUE(RunOpensslCommand("cms " + sign + work.Join("cms-signed.eml") + "'"));
  ASSERT_TRUE(RunOpensslCommand("smime " + sign + work.Join("smime-signed.eml") + "'"));
  // Makes sure that the two files really name different MIME types; without that the second signed
  // case would only repeat the first.
  ASSERT_NE(ReadTestFile(work.Join("smime-signed.eml")).find("application/x-pkcs7-mime"), std::string::npos);
  // recipient is the path stem of the certificate that openssl encrypts for, while the opening
  // always uses alice's. The last row is encrypted for bob, so her key can't open it and the
  // result is -1.
  struct Opening {
    const char* file;
    std::string recipient;
    int32_t result;
    std::string content;
  } openings[] = {
      {"inner.txt", alice, 0, inner},
      {"cms-signed.eml", alice, 0, inner},
      {"smime-signed.eml", alice, 0, inner},
      {"inner.txt", bob, -1, ""},
  };
  for (const Opening& opening : openings) {
    SCOPED_TRACE(opening.file);
    const std::string encrypted = work.Join("encrypted.der");
    ASSERT_TRUE(RunOpensslCommand("cms -encrypt -des3 -binary -outform DER -in '" + work.Join(opening.file) +
                                  "' -out '" + encrypted + "' '" + opening.recipient + ".crt'"));
    CStr message = BytesOf(ReadTestFile(encrypted));
    error.Empty();
    // message is replaced by the opened content. For the signed files it must equal inner exactly,
    // with the enveloping and the signature both taken off.
    EXPECT_EQ(stores.DecryptAndVerify(*certificate, message, error), opening.result) << error.GetTextOrEmpty();
    if (opening.result == 0) {
      EXPECT_EQ(TextOf(message), opening.content);
    } else {
      EXPECT_NE(error.GetLength(), 0);
    }
  }

  // A certificate without its key cannot sign.
  std::unique_ptr<CCertificate> publicOnly;
  ASSERT_EQ(stores.GetDefaultStore()->ImportBase64Certificate(ReadTestFile(bob + ".crt").c_str()), 0);
  ASSERT_EQ(stores.GetDefaultStore()->FindBySubject("bob", &publicOnly), 0);
  // Filled again because the first signing replaced the content with its signature.
  data = BytesOf(content);
  EXPECT_EQ(SignWithCertificate(*publicOnly, data, error), -1);
  EXPECT_STREQ(error.GetTextOrEmpty(), "Could not sign");
}

// The certificate authority's web service: keeps the body of each request and answers 200.
constexpr char kAuthorityScript[] = R"PY(
import http.server, ssl, sys
port_file, received, certificate, key = sys.argv[1:5]

class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *arguments):
        pass
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(received, "ab") as out:
            out.write(self.path.encode() + b"\n" + body + b"\n")
        self.send_response(200)
        self.send_header("Content-Length", "6")
        self.end_headers()
        self.wfile.write(b"queued")

server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".part", "w") as out:
    out.write(str(server.server_address[1]))
import os
os.rename(port_file + ".part", port_file)
server.serve_forever()
)PY";

// The authority's answer mail: an RC4 key wrapped with the request's public key, the
// certificate under RC4, both in an XML attachment.
constexpr char kAnswerScript[] = R"PY(
import base64, os, sys
from email.message import EmailMessage
from cryptography import x509
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import ARC4
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import ARC4
request_path, certificate_path, sender, recipient = sys.argv[1:5]
request = x509.load_pem_x509_csr(open(request_path, "rb").read())
rc4_key = os.urandom(16)
wrapped = request.public_key().encrypt(rc4_key, padding.PKCS1v15())
encrypted = Cipher(ARC4(rc4_key), mode=None).encryptor().update(open(certificate_path, "rb").read())
message = EmailMessage()
message["From"] = sender
message["To"] = recipient
message["Subject"] = "Your certificate"
message.set_content("Your certificate is attached.\n")
xml = "<certificate><key>%s</key><encrypt>%s</encrypt></certificate>" % (
    base64.b64encode(wrapped).decode(), base64.b64encode(encrypted).decode())
message.add_attachment(xml.encode(), maintype="application", subtype="xml", filename="certificate.xml")
sys.stdout.write(message.as_string().replace("\n", "\r\n"))
)PY";

// A request goes to the authority over verified HTTPS, keeps its key 0600, and the
// authority's answer mail brings the certificate for exactly that key into the store.
TEST_F(SecureCertStoreTest, CertificateRequestAndTheAuthoritysAnswer) {
  const TestPki& pki = GetTestPki();
  ASSERT_EQ(StartTLSLayer(), 0);
  // The authority's certificate comes from the test PKI, so the test CA has to be a trust anchor
  // before the first request or the verified connection would fail.
  ASSERT_EQ(GetTLSProvider()->SetTrustAnchors(pki.caCertificate.c_str(), nullptr), 0);
  PythonScriptPeer authority;
  const std::string received = work.Join("received.txt");
  // Start gets three arguments but the script reads four: the port file comes first and is put in
  // front by the peer. The script writes it under another name and renames it, so a reader never
  // sees half a port number.
  const int port = authority.Start(kAuthorityScript, {received, pki.serverCertificate, pki.serverKey});
  ASSERT_NE(port, 0) << authority.Failure();
  CSecureCertStore store;
  CStr errors;
  store.Load(kSecureCertsInFolder, kSecureCertsTrustedFolder, false, errors);
  CStr reply;
  HandleVerb(store, "CERTREQUEST", "email=frank%40example.org&first=Frank&last=Miller&country=DE", reply);
  // The script creates this file with its first request, so an empty result shows that nothing was
  // sent.
  EXPECT_TRUE(ReadTestFile(received).empty()) << "no authority configured";
  store.SetCertificateAuthority(("localhost:" + std::to_string(port)).c_str(), "ca@authority.example");
  HandleVerb(store, "CERTREQUEST",
             "email=frank%40example.org&first=Frank&last=Miller&org=Example&orgunit=Mail&locality=Bonn&"
             "state=NRW&country=DE&desc=Test",
             reply);
  StopTLSLayer();

  const std::string body = ReadTestFile(received);
  // The script stores the request path, a line feed and then the body. It writes them before it
  // answers, so the file is complete once the client has its reply.
  ASSERT_EQ(body.rfind("/ca/csr.php\ncsr=", 0), 0U) << body;
  // The form value decoded as a form parser does.
  std::string request;
  // "%2B" becomes "+": the two digits are read as hex, at moves on by 2 and the loop adds 1, three
  // characters in all. A bare "+" becomes a space, so base64 text sent without encoding would be
  // damaged and fail the check below. The limit size - 1 leaves out the line feed added by the
  // script.
  for (size_t at = strlen("/ca/csr.php\ncsr="); at < body.size() - 1; at++) {
    if (body[at] == '%' && at + 2 < body.size()) {
      request += static_cast<char>(std::stoi(body.substr(at + 1, 2), nullptr, 16));
      at += 2;
    } else {
      request += body[at] == '+' ? ' ' : body[at];
    }
  }
  WriteTestFile(work.Join("request.pem"), request);
  // -verify checks the request's signature with its own public key. Standard error is joined in so
  // that "verify OK" is found whichever stream openssl uses.
  const std::string shown = RunCommand("openssl req -verify -noout -text -in '" + work.Join("request.pem") + "' 2>&1");
  EXPECT_NE(shown.find("verify OK"), std::string::npos) << shown;
  // The subject's order is fixed by the code and not by the query, where first and last come
  // second and third. Both name and CN are put together from them as "Frank Miller".
  EXPECT_NE(shown.find("emailAddress = frank@example.org, O = Example, OU = Mail, L = Bonn, ST = NRW, C = DE, "
                       "description = Test, GN = Frank, SN = Miller, name = Frank Miller, CN = Frank Miller"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Digital Signature, Non Repudiation, Key Encipherment, Data Encipherment"), std::string::npos);
  EXPECT_NE(shown.find("E-mail Protection"), std::string::npos);
  struct stat status {};
  ASSERT_EQ(stat((std::string(kSecureCertsKeyFolder) + "/frank@example.org.pkey").c_str(), &status), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions, here read and write
  // for the owner alone.
  EXPECT_EQ(status.st_mode & 0777, 0600U);

  // The authority issues the certificate; a certificate of another key is refused.
  ASSERT_TRUE(RunOpensslCommand("x509 -req -days 2 -in '" + work.Join("request.pem") + "' -CA '" + pki.caCertificate +
                                "' -CAkey '" + pki.caKey + "' -CAcreateserial -copy_extensions copy -out '" +
                                work.Join("issued.crt") + "'"));
  // Issued for the same address but with another key, so the public key is the only thing that can
  // make the import refuse it.
  const std::string other = IssueCertificate("other", "frank@example.org");
  // The refusals come before the success on purpose: the last row works only if the failed imports
  // left the request pending. It also gives the recipient with a display name, from which the bare
  // address has to be taken.
  struct Answer {
    std::string certificate;
    const char* recipient;
    int32_t result;
    const char* error;
  } answers[] = {
      {other + ".crt", "frank@example.org", -1, "The certificate does not match the request for frank@example.org"},
      {work.Join("issued.crt"), "grace@example.org", -2, "No pending certificate request for grace@example.org"},
      {work.Join("issued.crt"), "Frank <frank@example.org>", 0, ""},
  };
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.certificate);
    // The script wraps the RC4 key with the request's public key in every row, so even the answer
    // with the wrong certificate can be decrypted and is refused only when the certificate is
    // compared.
    const ProgramRun made = RunProgram({kPython3Program, "-c", kAnswerScript, work.Join("request.pem"),
                                        answer.certificate, "ca@authority.example", answer.recipient});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    CEmail message;
    message.AttachMessage(MemoryOf(made.output));
    CStr error;
    EXPECT_EQ(store.ImportIssuedCertificate(message, error), answer.result);
    EXPECT_STREQ(error.GetTextOrEmpty(), answer.error);
  }
  std::unique_ptr<CCertificate> imported;
  ASSERT_EQ(store.GetStoreSet()->GetDefaultStore()->FindBySubject("frank@example.org", &imported), 0);
  // The answer brought just a certificate, so the private key must have been joined to it from the
  // key file of the request.
  EXPECT_TRUE(imported->HasPrivateKey());
  EXPECT_STREQ(imported->GetDisplayName(), "frank@example.org");
  // The temporary file would hold the private key, so it must be gone after the import.
  EXPECT_FALSE(FsCanRead(kSecureTempPfxFile));
}

TEST_F(SecureCertStoreTest, FacadeMakesPrivateFoldersAndPassword) {
  CSecure secure;
  CStr reply;
  // A command before Configure gets 11 and does not reach a store; the null request is enough for
  // this path.
  EXPECT_EQ(secure.HandleCommand("SECURECERTLIST", 1, nullptr, reply), 11);  // before Configure
  // The facade makes its folders 0700 and the store's password 0600.
  CSecureMime mime;
  struct stat status {};
  // SetUp did not make this folder, so its existence and its mode both come from the code under
  // test.
  ASSERT_EQ(stat(kSecureCertsKeyFolder, &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700U);
  ASSERT_EQ(stat(kSecureStorePasswordFile, &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
}

}  // namespace
