// Tests of the multistatus answer and the property sets: the document passes xmllint
// with the request prefixes "D:", "a:" and a default namespace, hostile names stay text,
// typed properties carry their data types, and the folder and file sets answer what the
// request named.
#include <gtest/gtest.h>

#include <string>

#include "mailserver/webapps/webdav/dav_lockable.h"
#include "mailserver/webapps/webdav/dav_prop_stat.h"
#include "mailserver/webapps/webdav/webdav_server.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// Checks the multistatus writers from the outside: property sets are filled, written as text, and
// compared with exact strings, searched for fragments or handed to xmllint. CBareDAVServer is a
// server without a handler's content, enough to call WriteMultiStatus, which is not static; the
// other writers are called on the class directly. Requested supplies parsed property lists as a
// client would send them, and Names reduces a property set to a line that can be compared. The
// tests pass fixed times, so the expected property values do not depend on the clock. The xmllint
// program must be installed for the first test to pass.
class CBareDAVServer : public CWebDAVServer {
 public:
  CBareDAVServer() : CWebDAVServer(nullptr) {}
  int32_t Get(CWebSession*, const CStr&, CHTTPRequest&, bool, CSendBuffer&, CStr&) override {
    return kURLHandlerNotTaken;
  }
};

// The body starts after the first blank line, 4 bytes past the start of its match. A response
// without one gives an empty body, which xmllint then rejects as an empty document.
std::string BodyOf(const CSendBuffer& response) {
  const std::string bytes(response.GetTextOrEmpty(), static_cast<size_t>(response.GetLength()));
  const size_t at = bytes.find("\r\n\r\n");
  return at == std::string::npos ? "" : bytes.substr(at + 4);
}

// xmllint's verdict (empty when well-formed and namespace-correct) on a document.
std::string LintErrors(const ScopedTestFolder& folder, const std::string& document) {
  // The same file is rewritten for each document, so a folder serves one check at a time.
  const std::string path = folder.Join("answer.xml");
  WriteTestFile(path, document);
  const ProgramRun run = RunProgram({"xmllint", "--noout", path});
  // Any error output counts as a failure even with exit code 0, because xmllint can report a
  // namespace error and still exit successfully. The result is the message itself, so a failed
  // comparison shows the cause.
  return run.exitCode == 0 && run.errors.empty() ? "" : run.errors + " exit " + std::to_string(run.exitCode);
}

// Parses a requested-property list "<D:prop>...</D:prop>" and answers its first child.
struct Requested {
  // The document member is already constructed when this body runs. First points into it, so a
  // Requested must stay alive as long as the node it gave out is used; First is null when there is
  // no root.
  explicit Requested(const std::string& inner) {
    const std::string text = "<D:prop xmlns:D=\"DAV:\">" + inner + "</D:prop>";
    document.Parse(static_cast<int32_t>(text.size()), text.c_str());
  }
  CXMLNode* First() const { return document.root ? document.root->GetFirstChild() : nullptr; }
  CXMLDocument document{1};
};

// Joins the element names with single spaces in the order they were added, so a comparison checks
// the order as well as the selection. Prefixes do not appear.
std::string Names(const CDAVPropStat& propStat) {
  std::string names;
  for (const CXMLNode* node = propStat.GetFirstChild(); node != nullptr; node = node->NextSibling()) {
    names += std::string(names.empty() ? "" : " ") + node->GetName();
  }
  return names;
}

TEST(DAVMultiStatus, DocumentIsValidXmlForEveryRequestPrefix) {
  ScopedTestFolder folder;
  CBareDAVServer server;
  auto lock = CDAVLockable::CreateLock("/dav/x", "/dav/x", 1000);
  lock->locked = 1;
  // Markup and quotes in the owner reach the document through the lock's activelock element, a
  // different route from the names and hrefs below.
  lock->owner.AssignCString("<script>&\"owner\"");
  CDAVResponseList responses;
  responses.push_back(std::make_unique<CDAVResponse>("http://h/dav/a&b <c>\"\xC3\xA9\"/"));
  CWebDAVServer::WriteNamedProperties(nullptr, *responses.back()->AddPropStat(200),
                                      responses.back()->href.GetTextOrEmpty(), "a&b <c>", 1000);
  responses.push_back(std::make_unique<CDAVResponse>("http://h/dav/file.txt"));
  // The name mixes UTF-8, an ampersand, a tag and the control byte 0x01. XML 1.0 does not allow
  // that byte even as a character reference, so escaping markup alone would not satisfy xmllint.
  CWebDAVServer::WriteAllProperties(nullptr, *responses.back()->AddPropStat(200), lock.get(),
                                    "http://h/dav/file.txt", "na\xC3\xAFve & \x01<b>.txt",
                                    "text/plain", 5, 1000, 2000);
  // A second propstat on the same response, with a status other than 200, brings the
  // responsedescription branch into the document.
  CDAVPropStat* refused = responses.back()->AddPropStat(403);
  refused->AddTextProperty("prop0", nullptr);
  refused->SetDescription("no <removal> & no \"luck\"");

  // "a:" covers the case where the request's prefix equals the property prefix and must be
  // declared once only; the empty one covers the default namespace. The same responses are written
  // each time, as writing does not change them.
  for (const char* prefix : {"D:", "a:", "", "lp1:"}) {
    SCOPED_TRACE(std::string("prefix '") + prefix + "'");
    CSendBuffer response(256);
    EXPECT_EQ(server.WriteMultiStatus(response, CStr(prefix), responses, nullptr), 1);
    const std::string head(response.GetTextOrEmpty(), 40);
    EXPECT_EQ(head.rfind("HTTP/1.1 207 ", 0), 0u) << head;
    const std::string body = BodyOf(response);
    EXPECT_EQ(LintErrors(folder, body), "") << body;
    EXPECT_NE(body.find("<" + std::string(prefix) + "multistatus"), std::string::npos);
    // The names come back as the text they are.
    CXMLDocument parsed(1);
    ASSERT_EQ(parsed.Parse(static_cast<int32_t>(body.size()), body.c_str()), 0);
  }
}

// The third case has "DAV:" declared only on a child of the root, so the search has to go below
// the root element. The second expects an empty prefix, which is a find, whereas "<propfind/>" has
// no declaration and gets the fallback.
TEST(DAVMultiStatus, PrefixOfTheRequestBody) {
  const struct {
    const char* body;
    const char* prefix;
  } cases[] = {
      {"<D:propfind xmlns:D=\"DAV:\"/>", "D:"},
      {"<propfind xmlns=\"DAV:\"/>", ""},
      {"<x:propertyupdate xmlns:x=\"urn:other\"><y:set xmlns:y=\"DAV:\"/></x:propertyupdate>", "y:"},
      {"<propfind/>", "a:"},
      {"<b:propfind xmlns:b=\"DAV:\"/>", "a:"},      // "b" is the data-type namespace
      {"<xmlz:propfind xmlns:xmlz=\"DAV:\"/>", "a:"},  // reserved
      {"<p:propfind xmlns:p=\"dav:\"/>", "a:"},      // namespaces compare exactly
  };
  for (const auto& c : cases) {
    CXMLDocument document(1);
    ASSERT_EQ(document.Parse(static_cast<int32_t>(strlen(c.body)), c.body), 0) << c.body;
    CStr prefix;
    CWebDAVServer::ParseReportBody(document.root.get(), prefix);
    EXPECT_STREQ(prefix.GetTextOrEmpty(), c.prefix) << c.body;
  }
}

TEST(DAVMultiStatus, TypedPropertiesAndDates) {
  CDAVPropStat propStat("D:");
  propStat.AddBoolProperty("ishidden", 1);
  // Larger than 32 bits can hold: cut down to 32 bits it would come out as 705032704.
  propStat.AddLongProperty("getcontentlength", 5000000000LL);
  propStat.AddDateProperty("getlastmodified", 784111777);
  // A time of 0 stands for no date: the element is still written, with its data type but without
  // text.
  propStat.AddDateProperty("creationdate", 0);
  propStat.AddIntProperty("count", 7, "D:");  // an explicit prefix: no data type
  // Without an explicit prefix, a text property takes the one given to the propstat, here "D:",
  // while the typed properties above come out under "a:".
  propStat.AddTextProperty("plain", "x");
  CStr out;
  CWebDAVServer::WritePropStat(propStat, CStr("D:"), out);
  EXPECT_STREQ(out.GetTextOrEmpty(),
               "<D:propstat><D:status>HTTP/1.1 200 OK</D:status>\r\n<D:prop>"
               "<a:ishidden b:dt=\"boolean\">1</a:ishidden>\n"
               "<a:getcontentlength b:dt=\"int\">5000000000</a:getcontentlength>\n"
               "<a:getlastmodified b:dt=\"dateTime.rfc1123\">Sun, 06 Nov 1994 08:49:37 GMT"
               "</a:getlastmodified>\n"
               "<a:creationdate b:dt=\"dateTime.rfc1123\"/>\n"
               "<D:count>7</D:count>\n"
               "<D:plain>x</D:plain>\n"
               "</D:prop>\r\n</D:propstat>\r\n");
}

TEST(DAVMultiStatus, FolderAndFilePropertySets) {
  {
    // A null request asks for the whole folder set.
    CDAVPropStat all;
    CWebDAVServer::WriteNamedProperties(nullptr, all, "http://h/dav", "dav", 1000);
    EXPECT_EQ(Names(all),
              "getcontentlength creationdate displayname getlastmodified resourcetype "
              "supportedlock ishidden iscollection getcontenttype");
    CStr out;
    CWebDAVServer::WritePropStat(all, CStr("a:"), out);
    EXPECT_NE(std::string(out.GetTextOrEmpty()).find("<a:resourcetype><a:collection/>"),
              std::string::npos);
  }
  {
    // The mixed case of DisplayName must still match, and is answered in lower case. The unknown
    // property is left out of this set without disturbing the ones after it.
    Requested requested("<D:DisplayName/><x:unknown xmlns:x=\"urn:x\"/><D:resourcetype/>"
                        "<D:iscollection/>");
    CDAVPropStat some;
    CWebDAVServer::WriteNamedProperties(requested.First(), some, "http://h/dav", "dav", 1000);
    EXPECT_EQ(Names(some), "displayname resourcetype iscollection");
  }
  auto lock = CDAVLockable::CreateLock("/dav/f", "/dav/f", 1000);
  // CreateLock leaves locked at 0, so the test sets it to get the record of a lock that is held.
  lock->locked = 1;
  {
    CDAVPropStat all;
    CWebDAVServer::WriteAllProperties(nullptr, all, lock.get(), "http://h/dav/f", "f", nullptr,
                                      3, 1000, 2000);
    // The content type passed is null, so getcontenttype is absent here, although the full set for
    // "f.txt" further down ends with it.
    EXPECT_EQ(Names(all),
              "displayname name parentname href getcontentlength creationdate ishidden "
              "getlastmodified resourcetype locktoken lockdiscovery");
    CStr out;
    CWebDAVServer::WritePropStat(all, CStr("a:"), out);
    const std::string text = out.GetTextOrEmpty();
    // The token is random, so the expected text is built from the lock and not written out.
    EXPECT_NE(text.find("<a:locktoken><a:href>" + std::string(lock->token.GetTextOrEmpty())),
              std::string::npos);
    EXPECT_NE(text.find("<a:lockdiscovery><a:activelock>"), std::string::npos);
  }
  {
    // A content type is answered only when the extension has one; allprop is all.
    Requested requested("<D:getcontenttype/><D:getcontentlength/>");
    CDAVPropStat unknownType;
    CWebDAVServer::WriteAllProperties(requested.First(), unknownType, nullptr, "", "f", nullptr,
                                      3, 1000, 2000);
    EXPECT_EQ(Names(unknownType), "getcontentlength");
    CDAVPropStat knownType;
    CWebDAVServer::WriteAllProperties(requested.First(), knownType, nullptr, "", "f.txt",
                                      "text/plain", 3, 1000, 2000);
    // The answer follows the order of the request: here the type comes before the length, while in
    // the full set the type comes last.
    EXPECT_EQ(Names(knownType), "getcontenttype getcontentlength");
    Requested allprop("<D:allprop/>");
    CDAVPropStat all;
    CWebDAVServer::WriteAllProperties(allprop.First(), all, nullptr, "", "f.txt", "text/plain",
                                      3, 1000, 2000);
    EXPECT_EQ(all.GetFirstChild() != nullptr, true);
    // Takes the last name of the list, the part after the final space. If there were no space,
    // rfind gives npos, adding 1 wraps to 0, and the whole string is compared.
    EXPECT_EQ(Names(all).substr(Names(all).rfind(' ') + 1), "getcontenttype");
  }
}

}  // namespace
