// Tests of the DKIM signing engine: a table of messages and options whose signatures must
// verify with python3-dkim, Perl's Mail::DKIM and opendkim-testmsg (keys over DNS from
// dnsmasq) and with the engine's own verifier; old-style signatures, which no outside
// verifier knows, with the own verifier; the header choice and the folding of the
// signature header; the entry points' checks; the quoted-printable form of z=.
#include "mailserver/security/dkimsign/dkim_sign_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mailserver/security/dkimsign/dkim_engine.h"
#include "mailserver/security/testing/dkim_peers.h"
#include "mailserver/security/testing/dkim_verify_peers.h"

namespace {

// Zero-fills the options, so a field not set here stays 0 or empty, the domain included. The upper
// 16 bits of canonicalization choose the header form and the lower 16 the body form: 0x00010003
// gives c=simple/relaxed. Hash 1 asks for rsa-sha1, 2 for rsa-sha256 and 3 for both. Style is a
// bit set, 1 for old style and 2 for version 1; 0 also counts as old style.
DkimSignOptions Options(const char* selector, int32_t canonicalization, int32_t hash,
                        int32_t style = 2) {
  DkimSignOptions options{};
  snprintf(options.selector, sizeof options.selector, "%s", selector);
  options.canonicalization = canonicalization;
  options.hashAlgorithm = hash;
  options.signatureStyle = style;
  return options;
}

// The outcome of one signing run. The header stays empty unless status is 0, while the canonical
// data is filled in after a refused key too.
struct Signing {
  int status = 0;
  std::string header;
  std::string canonical;
};

// Signs the message fed in chunks of `chunk` bytes (0: all at once).
Signing Sign(const std::string& message, const DkimSignOptions& options, const std::string& key,
             size_t chunk = 0) {
  // The engine calls are checked with EXPECT, because ASSERT can only be used in functions that
  // return void.
  Signing signing;
  DkimContext context{};
  EXPECT_EQ(DkimEngineSignInit(&context, &options), 0);
  // One more than the size gives a single pass, and keeps the step above zero even for an empty
  // message, so the loop ends.
  if (chunk == 0) chunk = message.size() + 1;
  for (size_t at = 0; at < message.size(); at += chunk) {
    EXPECT_EQ(DkimEngineSignProcess(&context, message.data() + at,
                                    static_cast<int32_t>(std::min(chunk, message.size() - at))),
              0);
  }
  const char* text = nullptr;
  signing.status = DkimEngineSignGetSignature(&context, key.c_str(), &text);
  // The text belongs to the engine, so it is copied into a string before the context is freed
  // below.
  if (signing.status == 0) signing.header = text;
  const char* canonical = nullptr;
  EXPECT_EQ(DkimEngineSignGetCanonicalData(&context, &canonical), 0);
  signing.canonical = canonical;
  EXPECT_EQ(DkimEngineSignFree(&context), 0);
  return signing;
}

// Has no blank line at its end; each test adds the separator itself. The folded To, the runs of
// blanks in Subject and the two Received headers give canonicalisation and the bottom-up order
// something to show, while X-Mailer and Return-Path are headers the default choice skips.
const std::string kHeaders =
    "Received: from upper.example.test by mx.example.test; Sun, 13 Dec 2026 10:00:02 +0000\r\n"
    "From: \"Alice Example\" <alice@example.test>\r\n"
    "To: bob@example.test,\r\n"
    "    carol@example.test\r\n"
    "Subject:   quarterly   figures \t\r\n"
    "Date: Sun, 13 Dec 2026 10:00:00 +0000\r\n"
    "Message-ID: <1@example.test>\r\n"
    "X-Mailer: TestMailer 1.0\r\n"
    "Return-Path: <bounces@example.test>\r\n"
    "Received: from lower.example.test by upper.example.test; Sun, 13 Dec 2026 10:00:01 +0000\r\n";
// Blanks inside and at the end of a line tell the simple form from the relaxed one, and the empty
// line in the middle must be hashed, unlike trailing ones.
const std::string kBody =
    "Body line one\r\n"
    "  spaced \t line   \r\n"
    "\r\n"
    "last line\r\n";

// Makes one RSA key for the whole suite and publishes its record as sel._domainkey.example.test. A
// signature can therefore only verify with s=sel and d=example.test, whether the domain is set in
// the options or derived from the From address.
class DkimSignEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peers = new DkimPeers();
    // A problem is kept as text rather than asserted here, and SetUp then fails each test with
    // that text.
    failure = peers->MakeKey("sel", "example.test", 2048, &key);
    if (failure.empty()) {
      pem = ReadTestFile(key.privateKeyPath);
      DkimTestZone() = {{"sel._domainkey.example.test", DkimKeyRecordText(key)}};
    }
  }
  static void TearDownTestSuite() { delete peers; }
  void SetUp() override { ASSERT_EQ(failure, ""); }

  static DkimPeers* peers;
  static DkimTestKey key;
  static std::string pem;
  static std::string failure;
};
DkimPeers* DkimSignEngineTest::peers = nullptr;
DkimTestKey DkimSignEngineTest::key;
std::string DkimSignEngineTest::pem;
std::string DkimSignEngineTest::failure;

TEST_F(DkimSignEngineTest, SignaturesVerifyWithEveryOutsideVerifierAndOurOwn) {
  struct Case {
    const char* name;
    std::string message;
    std::function<void(DkimSignOptions&)> adjust;
    // libopendkim refuses a message without From (RFC 5322 requires one), and
    // opendkim-testmsg drops the last header of a message that has no body separator.
    bool opendkimVerifies = true;
  };
  // Returns an adjuster that holds its value by copy, since it runs only later, in the signing
  // loop.
  const auto canon = [](int32_t value) {
    return [value](DkimSignOptions& options) { options.canonicalization = value; };
  };
  std::string longHeaders;
  // Thirty names of nine characters with their colons make 270 characters of h=, which forces
  // several folds, and thirty instances of one name test the bottom-up order.
  for (int i = 0; i < 30; i++) longHeaders += "Comments: note number " + std::to_string(i) + "\r\n";
  const std::string message = kHeaders + "\r\n" + kBody;
  // The order matters: the outside results are matched to the cases by index, and the tampering
  // check at the end takes entry 3, relaxed/relaxed.
  const std::vector<Case> cases = {
      {"simple/simple", message, canon(0x00010001)},
      {"simple/relaxed", message, canon(0x00010003)},
      {"relaxed/simple", message, canon(0x00030001)},
      {"relaxed/relaxed", message, canon(0x00030003)},
      {"rsa-sha1", message, [](DkimSignOptions& o) { o.hashAlgorithm = 1; }},
      {"rsa-sha1 and rsa-sha256", message, [](DkimSignOptions& o) { o.hashAlgorithm = 3; }},
      {"no From", ReplaceFirst(message, "From: \"Alice Example\" <alice@example.test>\r\n", ""),
       nullptr, false},
      {"empty body, simple", kHeaders + "\r\n", canon(0x00010001)},
      {"empty body, relaxed", kHeaders + "\r\n", canon(0x00030003)},
      {"headers only, simple", kHeaders, canon(0x00010001), false},
      {"last line without CRLF, simple", kHeaders + "\r\nno end  ", canon(0x00010001)},
      {"last line without CRLF, relaxed", kHeaders + "\r\nno end  ", canon(0x00030003)},
      {"trailing empty lines, simple", message + "\r\n\r\n \r\n", canon(0x00010001)},
      {"trailing empty lines, relaxed", message + "\r\n \t\r\n\r\n", canon(0x00030003)},
      {"long h= list", longHeaders + kHeaders + "\r\n" + kBody, nullptr},
      {"l= t= x= z= i= q=", message,
       [](DkimSignOptions& o) {
         o.includeBodyLength = o.includeTimeStamp = o.includeQueryMethod = 1;
         o.includeCopiedHeaders = 1;
         // Lies far ahead so that no verifier rejects the signature as expired.
         o.expireTime = 4102444800u;  // 2100
         // The domain of i= must be that of d= or a subdomain of it, or verifiers reject the
         // signature.
         snprintf(o.identity, sizeof o.identity, "alice@example.test");
       }},
      {"required headers not in the message", message,
       [](DkimSignOptions& o) { snprintf(o.requiredHeaders, sizeof o.requiredHeaders, "Reply-To:Cc"); }},
  };
  std::vector<std::string> signedMessages;
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    DkimSignOptions options = Options("sel", 0x00030003, 2);
    // Set explicitly because the case without From offers no address to derive d= from.
    snprintf(options.domain, sizeof options.domain, "example.test");
    if (entry.adjust) entry.adjust(options);
    const Signing signing = Sign(entry.message, options, pem);
    ASSERT_EQ(signing.status, 0);
    // The returned header has no final CRLF, so one is added before the message. The signature
    // goes on top and the signed headers stay untouched below it.
    signedMessages.push_back(signing.header + "\r\n" + entry.message);
    const std::vector<int> own = DkimEngineVerdict(signedMessages.back());
    EXPECT_EQ(own[0], DKIM_RESULT_OK) << signedMessages.back();
    // A receiver sees an unterminated last line with the CRLF that SMTP's DATA adds.
    if (signedMessages.back().compare(signedMessages.back().size() - 2, 2, "\r\n") != 0) {
      signedMessages.back() += "\r\n";
    }
  }
  DkimVerifyPeers verifiers;
  ASSERT_TRUE(verifiers.Start(DkimTestZone())) << verifiers.Failure();
  const std::vector<std::string> python = verifiers.Python(signedMessages);
  // Each verifier takes the whole batch and must give one result per message; the size is asserted
  // because the loop below indexes all three lists.
  ASSERT_EQ(python.size(), cases.size()) << verifiers.Failure();
  const std::vector<std::string> perl = verifiers.MailDkim(signedMessages);
  ASSERT_EQ(perl.size(), cases.size()) << verifiers.Failure();
  const std::vector<std::string> opendkim = verifiers.Opendkim(signedMessages);
  ASSERT_EQ(opendkim.size(), cases.size()) << verifiers.Failure();
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(python[i], "1") << signedMessages[i];
    EXPECT_EQ(perl[i], "1") << signedMessages[i];
    if (cases[i].opendkimVerifies) {
      EXPECT_EQ(opendkim[i], "1") << signedMessages[i];
    }
  }
  // The verifiers do fail a broken signature: the body changed after signing.
  const std::string tampered = ReplaceFirst(signedMessages[3], "last line", "last 1ine");
  // Changing one letter keeps the body length but no longer matches bh=. Without this check, a
  // verifier setup that answered "1" to everything would go unnoticed.
  EXPECT_NE(verifiers.Python({tampered}), std::vector<std::string>{"1"});
  EXPECT_NE(verifiers.MailDkim({tampered}), std::vector<std::string>{"1"});
  EXPECT_NE(verifiers.Opendkim({tampered}), std::vector<std::string>{"1"});
}

TEST_F(DkimSignEngineTest, OldStyleSignaturesVerifyWithOurVerifier) {
  const std::string message = kHeaders + "\r\n" + kBody;
  struct Case {
    int32_t style;
    int32_t canonicalization;
    // Holds one entry more than there are signatures: a leading one, then one for each, so style 3
    // with its two signatures expects three.
    std::vector<int> verdict;
  } cases[] = {
      {0, 0x00030003, {DKIM_RESULT_OK, DKIM_RESULT_OK}},
      {1, 0x00010001, {DKIM_RESULT_OK, DKIM_RESULT_OK}},
      {1, 0x00030001, {DKIM_RESULT_OK, DKIM_RESULT_OK}},
      // Old style first, then the version-1 signature.
      {3, 0x00030003, {DKIM_RESULT_OK, DKIM_RESULT_OK, DKIM_RESULT_OK}},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.style);
    // No domain is set, so d= has to come from the From address. Hash 2 leaves rsa-sha1 out of
    // version-1 signatures, so the a=rsa-sha1 found below, even under style 3, can only belong to
    // the old-style one.
    DkimSignOptions options = Options("sel", entry.canonicalization, 2, entry.style);
    const Signing signing = Sign(message, options, pem);
    ASSERT_EQ(signing.status, 0);
    EXPECT_EQ(signing.header.find("v=1") == std::string::npos, entry.style != 3);
    EXPECT_NE(signing.header.find("a=rsa-sha1;"), std::string::npos);
    EXPECT_EQ(DkimEngineVerdict(signing.header + "\r\n" + message), entry.verdict) << signing.header;
  }
}

TEST_F(DkimSignEngineTest, ChoosesHeadersFoldsTheHeaderAndKeepsTheTagOrder) {
  const std::string message =
      "Xref: news.example.test group:1\r\n" + kHeaders + "Sender: <agent@other.test>\r\n\r\n" + kBody;
  // Hash 3 with the default style gives two version-1 signatures. The Sender in another domain
  // shows that From decides d=, and the required Cc is missing from the message on purpose.
  DkimSignOptions options = Options("sel", 0x00030003, 3);
  options.includeCopiedHeaders = 1;
  snprintf(options.requiredHeaders, sizeof options.requiredHeaders, "Cc");
  const Signing signing = Sign(message, options, pem);
  ASSERT_EQ(signing.status, 0);
  const std::string& header = signing.header;
  // SHA-1 first, then SHA-256; the domain comes from the From address.
  const size_t second = header.find("\r\nDKIM-Signature:");
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(header.find("a=rsa-sha1;"), std::string::npos);
  EXPECT_GT(header.find("a=rsa-sha256;"), second);
  std::string unfolded = header.substr(0, second);
  // A fold is CRLF HT, three characters. Between tags it stands in place of the blank, so taking
  // it out leaves the next tag directly after the ";".
  for (size_t at; (at = unfolded.find("\r\n\t")) != std::string::npos;) unfolded.erase(at, 3);
  // There is no blank before d= because a fold stood there: the text up to "c=relaxed/relaxed;"
  // takes 51 columns, and " d=example.test;" would bring it to 67, past 65.
  EXPECT_EQ(unfolded.rfind("DKIM-Signature: v=1; a=rsa-sha1; c=relaxed/relaxed;d=example.test; s=sel;", 0), 0u)
      << header;
  // Xref is signed but copied into z= no more than X-Mailer; Cc is named though absent.
  EXPECT_NE(unfolded.find(" h=Xref:Received:From:To:Subject:Date:Message-ID:Received:Sender:Cc;"),
            std::string::npos)
      << unfolded;
  EXPECT_NE(unfolded.find(" z=Received:=20from=20upper.example.test"), std::string::npos) << unfolded;
  // Entries of z= are joined by "|". The characters "<", "@" and ">" stay as they are, and the ";"
  // shows that Sender is the last entry.
  EXPECT_NE(unfolded.find("|Sender:=20<agent@other.test>;"), std::string::npos) << unfolded;
  // Searches with the encoded blank, because "Xref:" alone would also match the name in h=.
  EXPECT_EQ(unfolded.find("Xref:=20"), std::string::npos);
  EXPECT_EQ(unfolded.find("X-Mailer"), std::string::npos);
  // Each tag must begin further right than the one before. The separator in the search keeps "h="
  // from matching inside "bh=", and z= cannot give a false match, since blanks and semicolons are
  // encoded there.
  size_t last = 0;
  for (const char* tag : {"v=", "a=", "c=", "d=", "s=", "h=", "z=", "bh=", "b="}) {
    // A tag follows a blank, or directly its predecessor's ";" where a fold was taken out.
    const size_t at = std::min(unfolded.find(std::string(" ") + tag), unfolded.find(std::string(";") + tag));
    ASSERT_NE(at, std::string::npos) << tag;
    EXPECT_GT(at, last) << tag;
    last = at;
  }
  // Every line stays within the fold column (a hard-wrapped value's closing ";" may stand
  // one past it); h= breaks only after a colon.
  std::istringstream lines(header.substr(0, second));
  std::string line;
  while (std::getline(lines, line)) {
    // getline splits at LF only, so the CR is removed before the line is measured.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_LE(line.size(), static_cast<size_t>(kDkimFoldColumn + 1)) << line;
  }
  // The whole tag is 67 characters long and so can never fit on one line; finding it in one piece
  // would mean that h= was not broken.
  EXPECT_EQ(header.find("h=Xref:Received:From:To:Subject:Date:Message-ID:Received:Sender:Cc;"),
            std::string::npos)
      << "h= is folded";
  // The two Received headers: the lower one is hashed first.
  const size_t lower = signing.canonical.find("received:from lower");
  // The relaxed header form lowers the name and drops the blank after the colon, hence
  // "received:from".
  const size_t upper = signing.canonical.find("received:from upper");
  ASSERT_NE(lower, std::string::npos);
  EXPECT_LT(lower, upper);
}

TEST_F(DkimSignEngineTest, CanonicalisationNamesAndHeaderOnlyOptions) {
  const std::string message = kHeaders + "\r\n" + kBody;
  // A simple body form is left out of c=, as 0x00030001 giving "c=relaxed;" shows, and the values
  // 2 and 0 fall back to simple. The leading blank in each search is reliable, because c= ends at
  // column 53 at the latest and is never folded.
  struct Case {
    int32_t canonicalization;
    const char* tag;
  } cases[] = {{0x00010001, " c=simple;"},         {0x00010003, " c=simple/relaxed;"},
               {0x00030001, " c=relaxed;"},        {0x00030003, " c=relaxed/relaxed;"},
               {0x00020002, " c=simple;"},         {0, " c=simple;"}};
  for (const Case& entry : cases) {
    const Signing signing = Sign(message, Options("sel", entry.canonicalization, 2), pem);
    ASSERT_EQ(signing.status, 0);
    EXPECT_NE(signing.header.find(entry.tag), std::string::npos) << signing.header;
  }
  // A header callback decides for every header beyond From and the required ones.
  DkimSignOptions options = Options("sel", 0x00030003, 2);
  // Replaces the default choice completely: To, Date and the others are dropped, while From is
  // signed although the callback returns 0 for it.
  options.headerCallback = [](const char* header) { return strncmp(header, "Subject:", 8) == 0 ? 1 : 0; };
  const Signing chosen = Sign(message, options, pem);
  std::string unfolded = chosen.header;
  for (size_t at; (at = unfolded.find("\r\n\t")) != std::string::npos;) unfolded.erase(at, 3);
  EXPECT_NE(unfolded.find(" h=From:Subject;"), std::string::npos) << unfolded;
  // Style 4 is no style: nothing is built.
  EXPECT_EQ(Sign(message, Options("sel", 0x00030003, 2, 4), pem).header, "");
}

TEST_F(DkimSignEngineTest, ChunksOfAnySizeGiveTheSameSignature) {
  // The lone CR and LF must not be taken for line ends, and the last line is unterminated. Chunks
  // of one byte split every CRLF, so the engine has to carry its line state from call to call.
  const std::string message = kHeaders + "\r\n" + kBody + "tail\rwith lone\ncontrols";
  DkimSignOptions options = Options("sel", 0x00010001, 2);
  options.includeBodyLength = 1;
  // Whole headers can be compared as text because PKCS #1 v1.5 signatures are deterministic and no
  // timestamp is asked for.
  const Signing whole = Sign(message, options, pem);
  for (size_t chunk : {1, 2, 7}) {
    const Signing chunks = Sign(message, options, pem, chunk);
    EXPECT_EQ(chunks.header, whole.header) << chunk;
    EXPECT_EQ(chunks.canonical, whole.canonical) << chunk;
  }
  EXPECT_EQ(DkimEngineVerdict(whole.header + "\r\n" + message)[0], DKIM_RESULT_OK);
}

TEST_F(DkimSignEngineTest, EntryPointsCheckTheirContextKeyAndBuffers) {
  const std::string message = kHeaders + "\r\n" + kBody;
  DkimSignOptions options = Options("sel", 0x00030003, 2);
  DkimContext context{};
  const char* text = nullptr;
  EXPECT_EQ(DkimEngineSignProcess(&context, "x", 1), DKIM_INVALID_CONTEXT);
  EXPECT_EQ(DkimEngineSignFree(&context), DKIM_INVALID_CONTEXT);
  DkimVerifyOptions verifyOptions{};
  // A context set up for verifying is refused by the signing calls, and the refusals leave it
  // usable, so it can still be freed by its own kind.
  ASSERT_EQ(DkimEngineVerifyInit(&context, &verifyOptions), 0);
  EXPECT_EQ(DkimEngineSignProcess(&context, "x", 1), DKIM_INVALID_CONTEXT);
  EXPECT_EQ(DkimEngineSignGetSignature(&context, pem.c_str(), &text), DKIM_INVALID_CONTEXT);
  EXPECT_EQ(DkimEngineVerifyFree(&context), 0);

  DkimContext signer{};
  ASSERT_EQ(DkimEngineSignInit(&signer, &options), 0);
  EXPECT_EQ(DkimEngineVerifyProcess(&signer, "x", 1), DKIM_INVALID_CONTEXT);
  ASSERT_EQ(DkimEngineSignProcess(&signer, message.data(), static_cast<int32_t>(message.size())), 0);
  // A refused call builds nothing and leaves the engine as it was, so the same signer succeeds
  // below once key and pointer are given.
  EXPECT_EQ(DkimEngineSignGetSignature(&signer, nullptr, &text), DKIM_BAD_PRIVATE_KEY);
  EXPECT_EQ(DkimEngineSignGetSignature(&signer, pem.c_str(), nullptr), DKIM_BUFFER_TOO_SMALL);
  ASSERT_EQ(DkimEngineSignGetSignature(&signer, pem.c_str(), &text), 0);
  const char* again = nullptr;
  ASSERT_EQ(DkimEngineSignGetSignature(&signer, pem.c_str(), &again), 0);
  EXPECT_EQ(again, text);  // built once, the same text later
  const size_t length = strlen(text);
  // The copy needs one byte beyond the text and its terminator: for a text of 500 characters a
  // size of 501 is refused and 502 accepted.
  std::vector<char> buffer(length + 2);
  EXPECT_EQ(DkimEngineSignGetSignatureCopy(&signer, pem.c_str(), nullptr, 100), DKIM_BUFFER_TOO_SMALL);
  EXPECT_EQ(DkimEngineSignGetSignatureCopy(&signer, pem.c_str(), buffer.data(),
                                           static_cast<int32_t>(length + 1)),
            DKIM_BUFFER_TOO_SMALL);
  // The key is checked before the size: 100 bytes could not hold the signature either, as a
  // 2048-bit one alone takes 344 base64 characters. A key is required even though the text is
  // already built.
  EXPECT_EQ(DkimEngineSignGetSignatureCopy(&signer, nullptr, buffer.data(), 100), DKIM_BAD_PRIVATE_KEY);
  ASSERT_EQ(DkimEngineSignGetSignatureCopy(&signer, pem.c_str(), buffer.data(),
                                           static_cast<int32_t>(buffer.size())),
            0);
  EXPECT_STREQ(buffer.data(), text);
  EXPECT_EQ(DkimEngineSignFree(&signer), 0);
  EXPECT_EQ(signer.engine, nullptr);

  // Keys that cannot serve: not PEM, an encrypted PEM (never a pass-phrase prompt), not RSA.
  ProgramRun encrypted = RunProgram({"/usr/bin/openssl", "pkey", "-in", key.privateKeyPath,
                                     "-aes128", "-passout", "pass:secret"});
  // A well-formed, unencrypted PEM, so only the key type can cause the refusal.
  ProgramRun ec = RunProgram({"/usr/bin/openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                              "ec_paramgen_curve:P-256"});
  ASSERT_EQ(encrypted.exitCode, 0) << encrypted.errors;
  ASSERT_EQ(ec.exitCode, 0) << ec.errors;
  for (const std::string& bad : {std::string("not a key"), encrypted.output, ec.output}) {
    EXPECT_EQ(Sign(message, options, bad).status, DKIM_BAD_PRIVATE_KEY) << bad;
  }
}

// In z= a ";" would end the tag and a "|" would start the next entry, so both must be encoded, as
// must "=", which introduces an escape.
TEST(DkimQuotedPrintableTest, KeepsTheSafeCharactersAndEncodesTheRest) {
  const struct {
    const char* text;
    // The bytes 80 and FF must come out as two upper-case digits each, even where char is signed.
    const char* encoded;
  } cases[] = {
      {"plain!9<>{}~", "plain!9<>{}~"},
      {"a: b;c=d|e", "a=3A=20b=3Bc=3Dd=7Ce"},
      {"\r\n\t\x80\xff", "=0D=0A=09=80=FF"},
      {"", ""},
  };
  for (const auto& entry : cases) {
    // Starts empty for each case because the encoder appends.
    std::string out;
    DkimQuotedPrintableEncode(entry.text, out);
    EXPECT_EQ(out, entry.encoded);
  }
}

}  // namespace
