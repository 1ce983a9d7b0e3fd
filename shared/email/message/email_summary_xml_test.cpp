// Tests of the summary element of an e-mail: which values it carries, and that values
// from the message and its SMTP client (recipients, addresses, subject, findings) stay
// values, read back unchanged by the XML parser.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/testing/record_streams.h"
#include "shared/email/message/email.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"

namespace {

// The summary call is checked with EXPECT_EQ, not ASSERT_EQ, because gtest's fatal assertions can
// only be used in functions that return void. The string is built with its length, so a zero byte
// in the output would not cut the comparison short.
std::string Summary(CEmail& email, CStr* text = nullptr) {
  CStr xml;
  EXPECT_EQ(email.WriteSummaryXml(xml, text), 1);
  return std::string(xml.GetTextOrEmpty(), static_cast<size_t>(xml.GetLength()));
}

}  // namespace

TEST(EmailSummaryXml, ValuesAndWhatIsLeftOut) {
  const std::string message =
      "From: Ann Lee <ann@example.org>\r\nSubject: \"Q3\" plan's\r\n\r\nbody\r\n";
  CEmail email;
  email.AttachMessage(MemoryOf(message));
  email.SetId("m1");
  email.SetFileTime(1700000000);
  email.SetClientIp("192.0.2.7");
  email.SetSender("bounce@example.org");
  email.AddRecipient("bob@example.net");
  email.AddRecipient("carl@example.net");
  // Skipped names are matched without regard to case, so this spelling is left out just as
  // "urlhosts" is.
  email.SetProperty("URLHosts", "a.example");
  // Line breaks and tabs in a finding are dropped, not blanked: the value comes out as "xy".
  email.SetProperty("reason", "x\r\n\ty");
  email.SetProperty("empty", "");
  email.SetProperty("ipcode", "US");
  CStr text;
  // In the subject each quote turns into a blank: the one after Q3 joins the blank already there,
  // which gives two before "plan". The sender has no display name, so its element closes itself.
  EXPECT_EQ(Summary(email, &text),
            "<eml uid=\"m1\" date=\"1700000000\" size=\"" + std::to_string(message.size()) +
                "\" ip=\"192.0.2.7\" rcpt=\"bob@example.net,carl@example.net\" ipcode=\"US\">"
                "<from value=\"ann@example.org\">Ann Lee</from>"
                "<sndr value=\"bounce@example.org\" />"
                "<subj> Q3  plan s</subj><reason>xy</reason></eml>\n");
  // A comma follows each value, the last included. Identifier, date, size and ipcode go into the
  // XML only.
  EXPECT_STREQ(text.GetTextOrEmpty(),
               "192.0.2.7,bob@example.net,carl@example.net,ann@example.org,Ann Lee,"
               "bounce@example.org, Q3  plan s,xy,");

  // Without a message, date, size and ip are omitted, but rcpt is written even when empty.
  CEmail bare;
  bare.SetId("m2");
  EXPECT_EQ(Summary(bare), "<eml uid=\"m2\" rcpt=\"\"></eml>\n");
}

TEST(EmailSummaryXml, HostileValuesStayValues) {
  // The literal "&amp;" must come back as five characters, which fails if ampersands are left
  // unescaped. There is no CR, LF or tab in it, so the cleaning of findings leaves it intact for
  // the exact comparison below.
  const char kHostile[] = "x\"><rcpt>evil@example.test</rcpt><eml uid=\"&amp;\xe9";
  const std::string message = std::string("From: \"") + "</from><processed/>" +
                              "\" <ann@example.org>\r\nSubject: </subj><trust>yes</trust>\r\n\r\nbody\r\n";
  CEmail email;
  email.AttachMessage(MemoryOf(message));
  email.SetId(kHostile);
  email.SetClientIp(kHostile);
  email.AddRecipient(kHostile);
  email.SetProperty("ipcode", kHostile);
  email.SetProperty("reason", kHostile);
  email.SetProperty("bad><trust", "yes");  // no element can be named so
  std::string xml = Summary(email);

  CXMLDocument document;
  document.Parse(static_cast<int32_t>(xml.size()), xml.data());
  ASSERT_NE(document.root, nullptr) << xml;
  CXMLNode* eml = document.root.get();
  ASSERT_TRUE(eml->IsNamed("eml")) << xml;
  // With a single recipient no comma is added, so rcpt too must equal the hostile text exactly.
  for (const char* attribute : {"uid", "ip", "rcpt", "ipcode"}) {
    EXPECT_STREQ(eml->GetAttribute(attribute), kHostile) << attribute;
  }
  std::set<std::string> children;
  for (CXMLNode* child = eml->GetFirstChild(); child != nullptr; child = child->NextSibling()) {
    // Nodes without a name are passed over, since a std::string cannot be built from null.
    if (child->GetName() != nullptr) children.insert(child->GetName());
  }
  // A "processed", "trust" or "rcpt" child here would mean that some value had broken out of its
  // place.
  EXPECT_EQ(children, (std::set<std::string>{"from", "subj", "reason"})) << xml;
  CXMLNode* reason = eml->FindChild("reason");
  ASSERT_NE(reason, nullptr);
  EXPECT_EQ(std::string(reason->GetTextOrEmpty(), static_cast<size_t>(reason->GetLength())), kHostile);
}
