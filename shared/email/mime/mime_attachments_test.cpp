// The attachment walk (classification by the caller's flags, every container level,
// appledouble pairs, the archive service's rules) and attachment names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/base/strings/base64.h"
#include "shared/email/mime/parsed_message_test_support.h"
#include "shared/email/tnef/testing/tnef_fixtures.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// The headers come without a final line break. The break added after the body puts the delimiter
// that Multipart writes next on a line of its own.
std::string Part(const std::string& headers, const std::string& body) { return headers + "\r\n\r\n" + body + "\r\n"; }

// The subtype is pasted in as it stands, so a caller can pass further parameters with it, as the
// signed message below does with its protocol. Each part must end in a line break. The results of
// Part and of Multipart itself both do, which is what lets containers be nested.
std::string Multipart(const std::string& subtype, const std::string& boundary, const std::vector<std::string>& parts) {
  std::string out = "Content-Type: multipart/" + subtype + "; boundary=\"" + boundary + "\"\r\n\r\n";
  for (const std::string& part : parts) out += "--" + boundary + "\r\n" + part;
  return out + "--" + boundary + "--\r\n";
}

// The body repeats the name, so a test that compares contents can tell which attachment it was
// given.
std::string Attached(const std::string& name) {
  return Part("Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" + name + "\"",
              name + " bytes");
}

const std::string kText = Part("Content-Type: text/plain", "text");

// Collects the attachment names in the order of the walk, passing the same flags to the first and
// the following calls.
std::vector<std::string> Walk(CMimeEntity& root, int32_t flags) {
  std::vector<std::string> names;
  // The limit of 50 names ends the loop if the walk should ever go round in circles, so that the
  // test fails on its result instead of hanging.
  for (CMimePart* part = root.FindFirstAttachment(flags); part != nullptr && names.size() < 50;
       part = root.FindNextAttachment(part, flags)) {
    EXPECT_EQ(part->attachmentMark, 1);
    names.push_back(part->GetAttachmentNameText());
  }
  return names;
}

TEST(MimeAttachments, WalkFindsEveryAttachmentThroughNestedContainers) {
  ParsedMessage single(Part("Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf", "x"));
  // A message without containers is its own attachment: the walk returns the top entity itself and
  // then ends.
  EXPECT_EQ(single.top.FindFirstAttachment(0), &single.top);
  EXPECT_EQ(single.top.FindNextAttachment(&single.top, 0), nullptr);

  ParsedMessage flat(Multipart("mixed", "m", {kText, Attached("one.bin"), Attached("two.bin")}));
  EXPECT_EQ(Walk(flat.top, 0), (std::vector<std::string>{"one.bin", "two.bin"}));

  // Attachments behind containers nested two and three levels deep are not missed.
  ParsedMessage nested(Multipart(
      "mixed", "m1",
      {kText,
       Multipart("mixed", "m2", {Multipart("mixed", "m3", {Attached("deep.bin")}), Attached("middle.bin")}),
       Attached("top.bin")}));
  // The order is that of the message text, depth first: the part three levels down comes before
  // its container's sibling, and the outermost attachment comes last.
  EXPECT_EQ(Walk(nested.top, 0), (std::vector<std::string>{"deep.bin", "middle.bin", "top.bin"}));
}

// Each message here is walked with flags 0 and, but for the last, again with the flag that makes
// the part in question count. The pairs show that the flag, and not the structure alone, decides.
TEST(MimeAttachments, FlagsChooseWhatCounts) {
  const std::string image = Part("Content-Type: image/png\r\nContent-ID: <i@x>", "png");
  const std::string namedImage = Part("Content-Type: image/png; name=\"n.png\"\r\nContent-ID: <j@x>", "png");
  ParsedMessage related(Multipart("related", "r", {Part("Content-Type: text/html", "<img src=cid:i@x>"), image}));
  // Neither the HTML nor the image that it refers to by Content-ID counts by default. With
  // kAttachImages the image does, although it has no name.
  EXPECT_EQ(Walk(related.top, 0).size(), 0u);
  EXPECT_EQ(Walk(related.top, kAttachImages).size(), 1u);
  ParsedMessage namedRelated(Multipart("mixed", "m", {Multipart("related", "r", {kText, namedImage})}));
  EXPECT_EQ(Walk(namedRelated.top, 0).size(), 0u);  // related is entered only with flags 4 or 0x40
  EXPECT_EQ(Walk(namedRelated.top, kAttachEnterAlternative), (std::vector<std::string>{"n.png"}));

  ParsedMessage signedMessage(
      Multipart("signed; protocol=\"application/pkcs7-signature\"", "s",
                {kText, Part("Content-Type: application/pkcs7-signature; name=smime.p7s", "sig")}));
  // A detached signature is hidden by default even though it carries a name.
  EXPECT_EQ(Walk(signedMessage.top, 0).size(), 0u);
  EXPECT_EQ(Walk(signedMessage.top, kAttachSignatures), (std::vector<std::string>{"smime.p7s"}));

  ParsedMessage forwarded(Multipart(
      "mixed", "m", {kText, Part("Content-Type: message/rfc822", "Subject: Old news\r\nFrom: a@b\r\n\r\nbody")}));
  EXPECT_EQ(Walk(forwarded.top, 0).size(), 0u);
  // The forwarded message has no name of its own, so the walk reports the Subject of the inner
  // message with ".eml" behind it.
  EXPECT_EQ(Walk(forwarded.top, kAttachMessages), (std::vector<std::string>{"Old news.eml"}));

  ParsedMessage apple(Multipart(
      "mixed", "m",
      {Multipart("appledouble", "d",
                 {Part("Content-Type: application/applefile; name=\"r.txt\"", "fork"),
                  Part("Content-Type: text/plain; name=\"r.txt\"", "data")}),
       Attached("after.bin")}));
  // Both halves of the appledouble pair are named "r.txt", so names could not tell which one the
  // walk chose. The contents can: the second half, "data", is expected and the "fork" half is
  // passed over.
  std::vector<std::string> names;
  for (CMimePart* part = apple.top.FindFirstAttachment(0); part != nullptr; part = apple.top.FindNextAttachment(part, 0)) {
    names.push_back(apple.Content(*part));
  }
  // The contents end in a line break because it is the one that Part wrote in front of the next
  // delimiter.
  EXPECT_EQ(names, (std::vector<std::string>{"data\r\n", "after.bin bytes\r\n"}));
}

TEST(MimeAttachments, ArchiveRulesIgnoreHtmlWithContentId) {
  ParsedMessage message(Multipart(
      "mixed", "m",
      {Part("Content-Type: text/html\r\nContent-ID: <h@x>", "<p>x</p>"),
       Part("Content-Type: application/pdf; name=\"p.pdf\"\r\nContent-ID: <p@x>", "pdf")}));
  // Both parts have a Content-ID, and with this flag and the ordinary rules both are counted.
  EXPECT_EQ(Walk(message.top, kAttachHtmlWithId).size(), 2u);
  CMimeEntity::SetArchiveAttachmentRules(true);
  // Under the archive rules the same flag yields nothing: the named PDF drops out along with the
  // HTML.
  EXPECT_EQ(Walk(message.top, kAttachHtmlWithId).size(), 0u);
  // The rule is set on the class, not on one message, so it must be switched back or the tests
  // that run later in this process would see it. The checks above are EXPECTs, which do not return
  // early and so cannot skip this line.
  CMimeEntity::SetArchiveAttachmentRules(false);
}

// Expected names are in a single-byte form, where an e with an acute accent is the byte E9. The
// encoded word "w6kucGRm", for instance, is base64 for the UTF-8 bytes C3 A9 followed by ".pdf",
// and must come out as E9 and ".pdf".
TEST(MimeAttachments, Names) {
  struct Case {
    std::string headers;
    std::string body;
    const char* name;
  };
  // A quoted name ends at its closing quote, so "; x=1" is left out, while an unquoted one runs on
  // to the end of the header line and keeps "; size=3". Without a name, the Content-Description or
  // a Subject serves, with an extension that suits the type. Numbered pieces are joined by their
  // numbers, not by their order in the header: "a_" is piece 0 and comes first although it is
  // written second.
  const std::vector<Case> cases = {
      {"Content-Type: application/pdf; name=\"a b.pdf\"; x=1", "x", "a b.pdf"},
      {"Content-Type: application/pdf; name=plain.pdf; size=3", "x", "plain.pdf; size=3"},
      {"Content-Type: application/pdf\r\nContent-Disposition: attachment; filename='q.pdf'", "x", "q.pdf"},
      {"Content-Type: application/pdf; name==?UTF-8?B?w6kucGRm?=", "x", "\xE9.pdf"},
      {"Content-Type: image/gif\r\nSubject: =?UTF-8?Q?Caf=C3=A9?=", "x", "Caf\xE9.gif"},
      {"Content-Type: message/rfc822\r\nContent-Description: Fwd", "Subject: inner\r\n\r\nx", "Fwd.eml"},
      {"Content-Type: message/rfc822", "\r\n\r\n", "noname.eml"},
      // RFC 2231 names: encoded with a charset, continued, and continued in quotes.
      {"Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
       "filename*=UTF-8''r%C3%A9sum%C3%A9.EXE",
       "x", "r\xE9sum\xE9.EXE"},
      {"Content-Type: application/octet-stream; name*0*=iso-8859-1''%E9t%E9; name*1=\" 2024.scr\"", "x",
       "\xE9t\xE9 2024.scr"},
      {"Content-Type: application/octet-stream\r\nContent-Disposition: attachment;\r\n filename*1=\"b.exe\";\r\n"
       " filename*0=\"a_\"",
       "x", "a_b.exe"},
  };
  for (const Case& c : cases) {
    ParsedMessage message(Part(c.headers, c.body));
    EXPECT_STREQ(message.top.GetAttachmentNameText(), c.name) << c.headers;
  }
  ParsedMessage noSubject(Part("Content-Type: application/x-unknown-thing", "x"));
  // With no name, no subject and a type that has no known extension, the fixed word remains, and
  // the extension is a bare dot rather than empty.
  EXPECT_STREQ(noSubject.top.GetAttachmentName(), "attachment.");
  EXPECT_EQ(noSubject.top.GetAttachmentExtension(), std::string("."));
}

}  // namespace

namespace {

// A winmail.dat part is replaced, with flag 8, by attachments equal to what tnef
// extracts; without the flag it is one attachment.
TEST(MimeAttachments, TnefPartExpandsToWhatTnefExtracts) {
  const std::string tnef = TnefFixture("message");
  ASSERT_FALSE(tnef.empty());
  char* encoded = nullptr;
  // The encoder allocates the buffer, so it is copied into a string by its returned length and
  // then freed here.
  int32_t n = Base64EncodeLines(tnef.data(), static_cast<int32_t>(tnef.size()), &encoded, true);
  std::string body(encoded, static_cast<size_t>(n));
  free(encoded);
  const std::string message = Multipart(
      "mixed", "m",
      {kText, Part("Content-Type: application/ms-tnef; name=\"winmail.dat\"\r\nContent-Transfer-Encoding: base64", body),
       Attached("after.bin")});

  ParsedMessage plain(message);
  EXPECT_EQ(Walk(plain.top, 0), (std::vector<std::string>{"winmail.dat", "after.bin"}));

  ScopedTestFolder folder;
  const std::string stream = folder.Join("winmail.dat");
  ASSERT_TRUE(WriteTestFile(stream, tnef));
  std::filesystem::create_directories(folder.Join("out"));
  ProgramRun unpack = RunProgram({"tnef", "-C", folder.Join("out"), "-f", stream});
  ASSERT_EQ(unpack.exitCode, 0) << "tnef (scripts/install-deps.sh): " << unpack.errors;
  ProgramRun list = RunProgram({"tnef", "--list", "-f", stream});
  // The names in tnef's own listing serve as the expected names further down, and the files it
  // unpacked as the expected bytes.
  std::vector<std::string> listed = TnefListedNames(list.output);

  // A second parse of the same text is used because the expanding walk changes the message, as the
  // last check on its output shows.
  ParsedMessage expanded(message);
  std::vector<std::string> names;
  for (CMimePart* part = expanded.top.FindFirstAttachment(kAttachExpandTnef); part != nullptr;
       part = expanded.top.FindNextAttachment(part, kAttachExpandTnef)) {
    std::string name = part->GetAttachmentNameText();
    names.push_back(name);
    // This part comes from the outer message, so tnef has unpacked no file to compare it with.
    if (name == "after.bin") continue;
    CStr bytes;
    ASSERT_EQ(part->DecodeContentTo(bytes), 1);
    EXPECT_EQ(std::string(bytes.GetTextOrEmpty(), static_cast<size_t>(bytes.GetLength())),
              ReadTestFile(folder.Join("out/" + name)))
        << name;
  }
  // Our reader stops at the first untitled attachment, as tnef's listing shows it.
  ASSERT_GE(listed.size(), 2u);
  // The expanded attachments take the place of the winmail.dat part, ahead of the attachment that
  // followed it.
  EXPECT_EQ(names, (std::vector<std::string>{listed[0], listed[1], "after.bin"}));
  EXPECT_EQ(expanded.Output().find("application/ms-tnef"), std::string::npos);

  // The decoded text of a named TNEF part is read from the TNEF message: the subject
  // first, then the bodies; a window starts inside it.
  ParsedMessage alone(Part("Content-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
                           "Content-Transfer-Encoding: base64", body));
  auto text = alone.top.GetDecodedText(3, 15, 0, 65535, false);
  ASSERT_NE(text, nullptr);
  const std::string got(text->GetTextOrEmpty(), static_cast<size_t>(text->GetLength()));
  // Searching backwards from position 0 can only match at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(got.rfind("Quarterly figures\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("Unicode body: caf\xE9"), std::string::npos) << got;
  // "Quarterly" and the blank fill positions 0 to 9, so a window of 7 characters from position 10
  // is exactly "figures".
  auto window = alone.top.GetDecodedText(3, 15, 10, 7, false);
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(window->GetTextOrEmpty(), "figures");
}

}  // namespace

namespace {

// The line break in front of a delimiter line belongs to the delimiter: a saved part holds
// the bytes that were encoded, whatever its transfer encoding and line ends.
TEST(MimeAttachments, SavedContentEndsBeforeTheDelimiterLineBreak) {
  ScopedTestFolder folder;
  // The content has a line break inside but none at its end, so a delimiter's break left on the
  // saved file would show. The "=" signs must be escaped in the quoted-printable form, which also
  // has a soft break inside "last line".
  const std::string bytes = "X5O!P%@AP=\r\nlast line";
  char* encoded = nullptr;
  const int32_t length = Base64EncodeLines(bytes.data(), static_cast<int32_t>(bytes.size()), &encoded, true);
  const std::string base64(encoded, static_cast<size_t>(length));
  free(encoded);
  const struct {
    const char* encoding;
    std::string body;
  } cases[] = {{"7bit", bytes},
               {"quoted-printable", "X5O!P%@AP=3D\r\nlast =\r\nline"},
               {"base64", base64}};
  for (const bool unixLineEnds : {false, true}) {
    for (const auto& one : cases) {
      std::string text = Multipart(
          "mixed", "m",
          {kText, Part("Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.bin\""
                       "\r\nContent-Transfer-Encoding: " + std::string(one.encoding),
                       one.body),
           Attached("after.bin")});
      // Base64 carries the bytes' own line break; the others take the message's.
      std::string expected = bytes;
      const bool ownLineEnds = std::string(one.encoding) == "base64";
      if (unixLineEnds) {
        std::vector<std::string*> targets = {&text};
        if (!ownLineEnds) targets.push_back(&expected);
        for (std::string* each : targets) {
          // Erasing one character at the match removes the CR and leaves the LF, so the next
          // search can go on from the same position.
          for (size_t at = each->find("\r\n"); at != std::string::npos; at = each->find("\r\n", at)) each->erase(at, 1);
        }
      }
      ParsedMessage message(text);
      CMimePart* part = message.top.FindFirstAttachment(0);
      ASSERT_NE(part, nullptr);
      // All six rounds save to the same path, so each save must also replace what the previous
      // round left there.
      ASSERT_EQ(part->SaveContentToFile(folder.Join("a.bin").c_str()), 1);
      EXPECT_EQ(ReadTestFile(folder.Join("a.bin")), expected) << one.encoding << (unixLineEnds ? " with LF line ends" : "");
    }
  }
}

}  // namespace
