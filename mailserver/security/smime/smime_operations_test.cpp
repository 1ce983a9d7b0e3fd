// The S/MIME operations on e-mails against openssl and gpgsm: what is signed here
// verifies with `openssl cms -verify`, `openssl smime -verify` and `gpgsm --verify`; what
// openssl and gpgsm sign verifies here and a changed byte does not; a copy encrypted here
// opens with `openssl cms -decrypt` and `gpgsm --decrypt`; what they encrypt (with or
// without an opaque-signed message inside) opens here. Run in a program folder of its own
// with certificates of the test authority.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "mailserver/security/secure_mime.h"
#include "mailserver/security/smime/secure_message.h"
#include "mailserver/security/testing/gpgsm_home.h"
#include "mailserver/security/testing/smime_mail_parts.h"
#include "mailserver/security/testing/smime_certificates.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/record_streams.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"

namespace {

namespace fs = std::filesystem;

// Builds mails as plain text, runs them through one CSecureMime, and judges the outcome by its
// return code, its error text and the mail written out again. Keys and trusted issuers are found
// through paths relative to the current directory, so the fixture first moves into a fresh program
// folder and fills it. A test then wraps a CEmail in a CSecureMessage, calls Sign, Verify, Encrypt
// or Decrypt, and passes the bytes to or from the command-line tools. State lives in that folder,
// so a certificate that Verify stores there can be seen by later steps of the same test.
constexpr char kPlainEntity[] = "Content-Type: text/plain; charset=us-ascii\r\n\r\nFigures for the quarter.\r\n";

// Takes the length along with the pointer, so a zero byte inside the text does not cut the copy
// short.
std::string TextOf(const CStr& text) { return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength())); }

// Writes the whole e-mail, headers included, so two calls can be compared byte for byte to prove
// that an operation changed nothing.
std::string OutputOf(CEmail& email) {
  CStr all;
  email.WriteAll(all);
  return TextOf(all);
}

// Gives each test two folders: root is the program folder and current directory, work holds issued
// keys and the tools' files. Keeping them apart means that files appearing under root during a
// test come from the operations themselves.
class SmimeOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GetTestPki().ok);
    previous = fs::current_path();
    fs::current_path(root.Path());
    // Relative paths, so this must follow the change into root.
    for (const char* folder : {"data/certs/in", "data/certs/trusted", "temp"}) fs::create_directories(folder);
    // Replaces the mode instead of adding to it: group and other bits that the umask left are
    // dropped, which gives 0700.
    fs::permissions("temp", fs::perms::owner_all, fs::perm_options::replace);
    // This one file decides who is trusted: alice and bob are issued by this authority, while a
    // self-signed certificate has no issuer here.
    WriteTestFile("data/certs/trusted/ca.pem", ReadTestFile(GetTestPki().caCertificate));
    alice = Issue("alice", "alice@example.org");
    bob = Issue("bob", "bob@example.org");
    // Key and certificate share one PEM file, and the address in its name is what ties it to a
    // sender or recipient. Carol gets no such file, which the failing cases rely on.
    WriteTestFile("data/certs/in/priv_alice@example.org.pem", ReadTestFile(alice + ".key") + ReadTestFile(alice + ".crt"));
    WriteTestFile("data/certs/in/priv_bob@example.org.pem", ReadTestFile(bob + ".key") + ReadTestFile(bob + ".crt"));
    // Created once the folder and its certificates are in place, and destroyed in TearDown before
    // the directory changes back, so it does not run with other relative paths.
    mime = std::make_unique<CSecureMime>();
    ASSERT_TRUE(gpgsm.Ready()) << gpgsm.Failure();
    ASSERT_TRUE(gpgsm.ImportKey(alice)) << gpgsm.Failure();
    ASSERT_TRUE(gpgsm.ImportKey(bob)) << gpgsm.Failure();
  }
  // Runs before the fixture's members are destroyed, so the process has left root by the time that
  // folder object goes away.
  void TearDown() override {
    mime.reset();
    fs::current_path(previous);
  }

  // Returns a path without an ending; callers append ".crt" or ".key" to reach the two files.
  std::string Issue(const std::string& stem, const std::string& address) {
    return IssueSmimeCertificate(work, stem, address);
  }

  // The recipient is added apart from the To header. Decrypt's cases depend on that: the header
  // can say bob while the added recipient is carol.
  std::unique_ptr<CEmail> Email(const std::string& text, const char* recipient = nullptr) {
    auto email = std::make_unique<CEmail>();
    email->AttachMessage(MemoryOf(text));
    if (recipient != nullptr) email->AddRecipient(recipient);
    return email;
  }

  // An openssl command over a file of the work folder; its output file.
  std::string Openssl(const std::string& arguments, const std::string& input, const std::string& output) {
    // Each call overwrites the same input file; the output name is the caller's, so results of
    // several calls can stand side by side.
    WriteTestFile(work.Join("input"), input);
    // EXPECT, because ASSERT returns without a value and does not compile in a function that
    // returns a string. After a failure the caller still gets whatever the output file holds.
    EXPECT_TRUE(RunOpensslCommand(arguments + " -in '" + work.Join("input") + "' -out '" + work.Join(output) + "'"))
        << arguments;
    return ReadTestFile(work.Join(output));
  }

  ScopedTestFolder root;
  ScopedTestFolder work;
  fs::path previous;
  std::string alice;
  std::string bob;
  std::unique_ptr<CSecureMime> mime;
  // Must stay declared below work: members are built in declaration order, and this one takes work
  // as its argument.
  GpgsmHome gpgsm{work};
};

TEST_F(SmimeOperationsTest, SignedMailVerifiesWithOpenssl) {
  const std::string headers = "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: Quarter\r\n";
  std::unique_ptr<CEmail> email = Email(headers + kPlainEntity);
  CStr error;
  {
    CSecureMessage message(email.get());
    ASSERT_EQ(mime->Sign(message, error), 0) << error.GetTextOrEmpty();
  }
  const std::string signedMail = OutputOf(*email);
  EXPECT_NE(signedMail.find("micalg=sha-256"), std::string::npos) << signedMail;
  // Searches from the signature part's file name onwards: MIME-Version belongs to the mail's top
  // header and must not be repeated in the signature part.
  EXPECT_EQ(signedMail.find("MIME-Version", signedMail.find("smime.p7s")), std::string::npos) << signedMail;
  WriteTestFile(work.Join("signed.eml"), signedMail);
  // Both commands check the signature and the chain up to the test authority; the content itself
  // is discarded.
  for (const char* tool : {"cms", "smime"}) {
    EXPECT_TRUE(RunOpensslCommand(std::string(tool) + " -verify -in '" + work.Join("signed.eml") + "' -CAfile '" +
                                  GetTestPki().caCertificate + "' -out /dev/null"))
        << tool << "\n" << signedMail;
  }
  std::string signedData;
  std::string signature;
  // Splits the mail into the signed bytes and the signature. A detached signature covers exact
  // bytes, so even a changed line end would fail the check.
  SignedParts(signedMail, signedData, signature);
  EXPECT_TRUE(gpgsm.Verify(signature, signedData)) << gpgsm.Failure();
  // Python's e-mail reader sees the structure of RFC 1847.
  const ProgramRun structure = RunProgram(
      {"/usr/bin/python3", "-c",
       "import email, sys\n"
       "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
       "parts = m.get_payload()\n"
       "print(m.get_content_type(), m.get_param('protocol'), m.get_param('micalg'), len(parts),\n"
       "      parts[0].get_content_type(), parts[1].get_content_type(), parts[1].get_filename())\n",
       work.Join("signed.eml")});
  EXPECT_EQ(structure.output,
            "multipart/signed application/x-pkcs7-signature sha-256 2 text/plain application/x-pkcs7-signature "
            "smime.p7s\n")
      << structure.errors;
  // Already signed: nothing changes.
  CSecureMessage again(email.get());
  // A new wrapper over the same e-mail, so the signed state has to be recognised from the mail
  // itself. The 1 sets this harmless outcome apart from 0 for done and negative codes for errors.
  EXPECT_EQ(mime->Sign(again, error), 1);
  EXPECT_STREQ(error.GetTextOrEmpty(), "Already signed");
  EXPECT_EQ(OutputOf(*email), signedMail);

  // A sender without a certificate: the e-mail stays as it was.
  std::unique_ptr<CEmail> unsigned_ = Email("From: carol@example.org\r\nTo: bob@example.org\r\n" + std::string(kPlainEntity));
  const std::string before = OutputOf(*unsigned_);
  CSecureMessage carol(unsigned_.get());
  EXPECT_EQ(mime->Sign(carol, error), -21);
  // The reported path lacks the ".pem" that the files written in SetUp carry.
  EXPECT_STREQ(error.GetTextOrEmpty(), "Certificate unsupported format './data/certs/in/priv_carol@example.org'");
  EXPECT_EQ(OutputOf(*unsigned_), before);
}

TEST_F(SmimeOperationsTest, SignaturesAreCheckedAgainstTheTrustedIssuers) {
  const std::string headers = "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: Quarter\r\n";
  const std::string signer = "-signer '" + alice + ".crt' -inkey '" + alice + ".key'";
  // With -crlfeol openssl writes CRLF line ends, as mail has them, instead of single LFs.
  const std::string cmsSigned = Openssl("cms -sign -crlfeol " + signer, kPlainEntity, "cms.eml");
  const std::string smimeSigned = Openssl("smime -sign -crlfeol " + signer, kPlainEntity, "smime.eml");
  // A self-signed signer that no trusted issuer vouches for.
  ASSERT_TRUE(RunOpensslCommand("req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=mallory/emailAddress=alice@example.org'"
                                " -keyout '" + work.Join("mallory.key") + "' -out '" + work.Join("mallory.crt") + "'"));
  // The certificate carries alice's address and the signature matches the text, so the missing
  // trusted issuer is the one reason left for refusing it.
  const std::string forged = Openssl("cms -sign -crlfeol -signer '" + work.Join("mallory.crt") + "' -inkey '" +
                                         work.Join("mallory.key") + "'",
                                     kPlainEntity, "forged.eml");
  std::string tampered = cmsSigned;
  // Swaps one letter for a digit and keeps the length at 7, so the MIME structure stays intact and
  // just the digest stops matching.
  tampered.replace(tampered.find("Figures"), 7, "Fig0res");
  // Uses the same multipart/signed container with another protocol, and expects its own code, -5,
  // rather than the -21 of a failed check.
  const std::string pgp =
      "MIME-Version: 1.0\r\nContent-Type: multipart/signed; micalg=pgp-sha256;\r\n"
      " protocol=\"application/pgp-signature\"; boundary=\"b\"\r\n\r\n--b\r\n" + std::string(kPlainEntity) +
      "\r\n--b\r\nContent-Type: application/pgp-signature\r\n\r\n-----BEGIN PGP SIGNATURE-----\r\n"
      "-----END PGP SIGNATURE-----\r\n\r\n--b--\r\n";
  const std::string gpgsmSigned = SignedEntity(kPlainEntity, gpgsm.Sign("alice@example.org", kPlainEntity));
  std::string gpgsmTampered = gpgsmSigned;
  // A change of case in one letter must be enough to break the signature. The body is searched
  // before the headers are joined on, so the Subject is not touched.
  gpgsmTampered.replace(gpgsmTampered.find("quarter"), 7, "Quarter");
  // Expected codes: 0 verified, -21 signature or issuer refused, -5 another signature scheme, -3
  // no signature at all.
  struct Case {
    const char* name;
    std::string body;
    int32_t result;
  } cases[] = {
      {"openssl cms", cmsSigned, 0},
      {"openssl smime", smimeSigned, 0},
      {"gpgsm", gpgsmSigned, 0},
      {"gpgsm, tampered", gpgsmTampered, -21},
      {"tampered", tampered, -21},
      {"untrusted signer", forged, -21},
      {"pgp", pgp, -5},
      {"not signed", kPlainEntity, -3},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::unique_ptr<CEmail> email = Email(headers + test.body);
    CSecureMessage message(email.get());
    CStr error;
    EXPECT_EQ(mime->Verify(&message, error), test.result) << error.GetTextOrEmpty();
  }
  CStr error;
  EXPECT_EQ(mime->Verify(nullptr, error), -4);
  // The verified signer's certificate is kept for later encryption, as a public file.
  EXPECT_TRUE(fs::exists("data/certs/in/pub_alice@example.org.pem"));
  EXPECT_EQ(ReadTestFile("data/certs/in/pub_alice@example.org.pem").find("PRIVATE KEY"), std::string::npos);

  // A signer whose certificate names another address leaves no file for the sender.
  std::unique_ptr<CEmail> other = Email("From: dave@example.org\r\nTo: bob@example.org\r\n" + cmsSigned);
  // The signature is still good, so the result stays 0; the mismatch between dave and alice's
  // certificate affects only whether a file is stored.
  CSecureMessage message(other.get());
  EXPECT_EQ(mime->Verify(&message, error), 0) << error.GetTextOrEmpty();
  EXPECT_FALSE(fs::exists("data/certs/in/pub_dave@example.org.pem"));
}

TEST_F(SmimeOperationsTest, EncryptedCopyOpensWithOpenssl) {
  const std::string original = "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: Secret\r\n" +
                               std::string(kPlainEntity);
  std::unique_ptr<CEmail> email = Email(original);
  CStr output;
  CStr error;
  {
    CSecureMessage message(email.get());
    // No "pub_" file exists for bob in this test, so the certificate inside his "priv_" file has
    // to count.
    ASSERT_TRUE(mime->HasCertificate("bob@example.org"));
    ASSERT_EQ(mime->Encrypt(message, "bob@example.org", output, error), 0) << error.GetTextOrEmpty();
  }
  const std::string copy = TextOf(output);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test: the outer headers, Subject included, stay readable in the copy.
  EXPECT_EQ(copy.rfind("From: alice@example.org\r\nTo: bob@example.org\r\nSubject: Secret\r\n", 0), 0U) << copy;
  EXPECT_NE(copy.find("enveloped-data"), std::string::npos) << copy;
  WriteTestFile(work.Join("copy.eml"), copy);
  ASSERT_TRUE(RunOpensslCommand("cms -decrypt -in '" + work.Join("copy.eml") + "' -recip '" + bob + ".crt' -inkey '" +
                                bob + ".key' -out '" + work.Join("opened.eml") + "'"));
  // The whole e-mail, as the copy was made of it (with the Message-ID it was given).
  const std::string opened = ReadTestFile(work.Join("opened.eml"));
  // Guards the subtraction below, which is unsigned and would wrap if the opened text were
  // shorter. With 300 bytes opened and 240 original, the comparison starts at byte 60, after the
  // added header.
  ASSERT_GE(opened.size(), original.size());
  EXPECT_EQ(opened.substr(opened.size() - original.size()), original);
  EXPECT_EQ(gpgsm.Decrypt(EnvelopedDer(copy)), opened) << gpgsm.Failure();
  // No temporary copy is left behind.
  EXPECT_TRUE(fs::is_empty("temp"));
  EXPECT_FALSE(mime->HasCertificate("carol@example.org"));
}

TEST_F(SmimeOperationsTest, MailEncryptedByOpensslOpens) {
  const std::string headers = "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: Secret\r\n";
  // With -nodetach the text sits inside the signature structure instead of beside it, so opening
  // such a mail takes two steps: decrypt, then unwrap.
  const std::string inner = Openssl("cms -sign -nodetach -crlfeol -signer '" + alice + ".crt' -inkey '" + alice + ".key'",
                                    kPlainEntity, "inner.eml");
  // In the carol case the mail is still encrypted to bob and his key is in the folder; -21 shows
  // that the added recipient selects the key, not the To header.
  struct Case {
    const char* name;
    std::string content;
    const char* recipient;
    int32_t result;
    bool byGpgsm;
  } cases[] = {
      {"plain", kPlainEntity, "bob@example.org", 0, false},
      {"opaque-signed inside", inner, "bob@example.org", 0, false},
      {"no key for the recipient", kPlainEntity, "carol@example.org", -21, false},
      {"gpgsm", kPlainEntity, "bob@example.org", 0, true},
      {"gpgsm, opaque-signed inside", inner, "bob@example.org", 0, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string encrypted =
        test.byGpgsm ? EnvelopedEntity(gpgsm.Encrypt(bob + ".crt", test.content))
                     : Openssl("cms -encrypt -des3 -crlfeol -recip '" + bob + ".crt'", test.content, "encrypted.eml");
    std::unique_ptr<CEmail> email = Email(headers + encrypted, test.recipient);
    CSecureMessage message(email.get());
    CStr error;
    EXPECT_EQ(mime->Decrypt(message, error), test.result) << error.GetTextOrEmpty();
    // A refused mail has no opened text to examine.
    if (test.result != 0) continue;
    const std::string opened = OutputOf(*email);
    // The opened mail joins two sources: Subject comes from the outer headers, Content-Type and
    // body from the decrypted content.
    EXPECT_NE(opened.find("Subject: Secret\r\n"), std::string::npos) << opened;
    EXPECT_NE(opened.find("Content-Type: text/plain; charset=us-ascii\r\n"), std::string::npos) << opened;
    EXPECT_NE(opened.find("\r\n\r\nFigures for the quarter.\r\n"), std::string::npos) << opened;
    // No trace of either layer may remain, which for the signed cases means the inner signature
    // wrapper is gone too.
    EXPECT_EQ(opened.find("pkcs7"), std::string::npos) << opened;
  }
  std::unique_ptr<CEmail> plain = Email(headers + kPlainEntity, "bob@example.org");
  CSecureMessage message(plain.get());
  CStr error;
  // The same -3 that Verify gives for an unsigned mail; here it means there was nothing to
  // decrypt.
  EXPECT_EQ(mime->Decrypt(message, error), -3);
  EXPECT_STREQ(error.GetTextOrEmpty(), "Not encrypted");
}

}  // namespace
