// The built kovra's maintenance tools and its web interface:
//   - each tool runs in a program folder of its own and ends as a handled option (the
//     framework's closing line, status 0) without starting the service;
//   - "-generatetestdata" writes files of 300 documents that xmllint accepts,
//     "-testindexxml" loads them into an XML index with its log lines, and that index,
//     put in place as the XML index of a running kovra, answers xpath and getxml
//     requests; "-testindexdelete" removes records that getxml then reports missing;
//   - "-testindexeml" indexes a folder of mail object files ten times over and leaves an
//     index in which a running kovra finds the mails; "-testexpireeml" leaves an index
//     that opens cleanly (the deletion test's thousand rounds are run short in
//     email_index_test_tools_test.cpp);
//   - with the shipped settings the web interface is set up under lines that name no
//     interface, and without any web area a request gets 501.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "archiveindex/archive_store_app.h"
#include "archiveindex/indexes/email_index.h"
#include "archiveindex/testing/mail_object_file.h"
#include "archiveindex/testing/port_client.h"
#include "archiveindex/xmlindex/xml_document_index.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/email/message/queued_email.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/storage/objects/folder_object_queue.h"

namespace {

constexpr int32_t kToolTimeoutMs = 120000;
constexpr char kHandledLine[] = "Command line option handled, application exited.";

// Runs a tool to its end: exit status 0, the framework's closing line, no service.
void RunTool(ProgramUnderTest& program, const std::vector<std::string>& options) {
  const size_t handled = program.CountInLog(kHandledLine);
  const size_t started = program.CountInLog("Starting processing");
  const ChildExit exit = program.RunToEnd(kToolTimeoutMs, options);
  EXPECT_TRUE(exit.exited) << options[0];
  EXPECT_EQ(exit.code, 0) << options[0] << "\n" << program.Output();
  EXPECT_EQ(program.CountInLog(kHandledLine), handled + 1) << options[0] << "\n" << program.LogText();
  EXPECT_EQ(program.CountInLog("Starting processing"), started) << options[0];
}

bool WriteSettings(const ProgramUnderTest& program, const std::string& extra) {
  return WriteTestFile(program.Path(program.Name() + ".cfg"),
                       program.AdminSettings() + "[Indexer]\r\ndir=./archive/\r\nnicejob=0\r\n" + extra);
}

TEST(ArchiveIndexToolsProgram, SmallToolsEndAsHandledOptions) {
  ProgramUnderTest program(QZV_KOVRA_PATH, kArchiveIndexProductName);
  ASSERT_TRUE(program.IsReady());
  std::filesystem::create_directories(program.Path("testdata/xmlencoded"));
  std::filesystem::create_directories(program.Path("testdata/bits"));
  ASSERT_TRUE(WriteTestFile(program.Path("testdata/xmlencoded/a.xml"),
                            "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<t>Caf\xe9</t>"));
  ASSERT_TRUE(WriteTestFile(program.Path("testdata/bits/page.html"),
                            "<html><head><base href=\"http://example.org/page\"><title>Page</title></head>"
                            "<body>text</body></html>"));
  RunTool(program, {"-testclasses"});
  RunTool(program, {"-TestClasses"});
  std::filesystem::create_directories(program.Path("legacy"));
  RunTool(program, {"-datatest", "-data", "legacy/"});
  RunTool(program, {"-textxmldecode"});
  EXPECT_EQ(ReadTestFile(program.Path("testdata/xmlutf8/a.xml")), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<t>Caf\xc3\xa9</t>");
  RunTool(program, {"-aggregatefiles", "-cleandata", "-output", "testdata/docs"});
  EXPECT_EQ(RunProgram({"xmllint", "--noout", program.Path("testdata/docs/bits0.xml")}).exitCode, 0);
  RunTool(program, {"-extractlinkurls", "-output", "links.txt", "-dir", "testdata/docs"});
  EXPECT_EQ(ReadTestFile(program.Path("links.txt")), "http://example.org/page\r\n");
  // The load tests refuse the program folder.
  const ChildExit refused = program.RunToEnd(kToolTimeoutMs, {"-testindexxml", "-dir", "./"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(program.Exists(program.Name() + ".cfgml"));
}

TEST(ArchiveIndexToolsProgram, LoadAndDeletionTestsWorkOnAnIndexKovraServes) {
  ProgramUnderTest program(QZV_KOVRA_PATH, kArchiveIndexProductName);
  ASSERT_TRUE(program.IsReady());
  std::filesystem::create_directories(program.Path("testdata"));
  ASSERT_TRUE(WriteTestFile(program.Path("testdata/format.xml"),
                            "<document uid=\"<?QZV_XML_TEST_STRING10?>\" mod=\"<?QZV_XML_TEST_NUMBER?>\">"
                            "<sbj><?QZV_XML_TEST_TEXT8?></sbj><contents><?QZV_XML_TEST_TEXT?></contents></document>\n"));
  RunTool(program, {"-generatetestdata", "-docs", "1000", "-docsperfile", "300", "-vocab", "3000"});
  for (int file = 0; file < 3; file++) {
    const std::string path = program.Path("testdata/testset1/file" + std::to_string(file) + ".xml");
    EXPECT_EQ(RunProgram({"xmllint", "--xpath", "count(/parenttag/document)", path}).output, "300\n") << path;
  }
  EXPECT_FALSE(program.Exists("testdata/testset1/file3.xml"));

  RunTool(program, {"-testindexxml", "-dir", "archive/xmlindex/"});
  const std::string indexer = ReadTestFile(program.Path("logs/indexer.log"));
  EXPECT_NE(indexer.find("Indexed testdata/testset1/file2.xml (300 recs)"), std::string::npos) << indexer;
  const std::string performance = ReadTestFile(program.Path("logs/performance.log"));
  EXPECT_TRUE(std::regex_search(performance, std::regex("Records: 900 Time: [0-9]+ Recs/Sec: [0-9]+ MB/Hour:")))
      << performance;
  // The test names its index as the e-mail index's; the service's XML index reads the
  // same stores under its own header name.
  std::filesystem::copy_file(program.Path("archive/xmlindex/emlindexer.mih"), program.Path("archive/xmlindex/xmlindexer.mih"));
  std::string uid = RunProgram({"xmllint", "--xpath", "string(/parenttag/document[17]/@uid)",
                                program.Path("testdata/testset1/file1.xml")}).output;
  if (!uid.empty() && uid.back() == '\n') uid.pop_back();
  ASSERT_EQ(uid.size(), 10u) << uid;

  ASSERT_TRUE(WriteSettings(program, "[XmlIndex]\r\nenable=yes\r\n"));
  ASSERT_GT(program.Start(), 0);
  const auto query = [&](const std::string& target) { return GetFromPort(program, program.QueryPort(), target); };
  PortReply found;
  ASSERT_TRUE(WaitFor([&] {
    found = query("/?action=xpath&flags=255&index=xml&fmt=xpath&path=" + std::string("%2Fdocument%5B%40uid%3D") + uid + "%5D");
    return found.body.find("<result ") != std::string::npos;
  }, kToolTimeoutMs)) << found.body << program.LogText();
  EXPECT_EQ(ReplyAttribute(found.body, "ref"), "317") << found.body;
  EXPECT_NE(query("/?action=getxml&ref=5").body.find("<document uid=\""), std::string::npos);
  ASSERT_TRUE(program.Signal(SIGTERM));
  ChildExit stopped;
  ASSERT_TRUE(program.WaitForExit(&stopped, kToolTimeoutMs));

  RunTool(program, {"-testindexdelete", "-dir", "archive/xmlindex/", "-ref", "5"});
  RunTool(program, {"-testindexdelete", "-dir", "archive/xmlindex/", "-ref", "RANDOM5"});
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return query("/?action=getxml&ref=6").body.find("<document") != std::string::npos; },
                      kToolTimeoutMs));
  EXPECT_NE(query("/?action=getxml&ref=5").body.find("error=\"Not found\""), std::string::npos);
  ASSERT_TRUE(program.Signal(SIGTERM));
  ASSERT_TRUE(program.WaitForExit(&stopped, kToolTimeoutMs));
  // Record 5 and up to five drawn at random (a draw may repeat or meet record 5) are gone.
  CXmlDocumentIndex index;
  ASSERT_EQ(index.Open("xmlindexer", program.Path("archive/xmlindex/").c_str(), 0x8000000), 0);
  int remaining = 0;
  for (CXmlIndexEntry* document = index.FirstDocument(); document != nullptr; document = index.NextDocument(document)) {
    remaining++;
  }
  EXPECT_GE(remaining, 894);
  EXPECT_LE(remaining, 898);
}

void StoreMail(CFolderObjectQueue& queue, const std::string& id, const std::string& from) {
  StoreMailObject(queue, id,
                  "Message-ID: <" + id + "@tools.example>\r\nFrom: " + from + "\r\nTo: bob@example.net\r\nSubject: mail " +
                      id + "\r\n\r\nbody of " + id + "\r\n",
                  from);
}

TEST(ArchiveIndexToolsProgram, EmailIndexTestsFillIndexesKovraSearches) {
  ProgramUnderTest program(QZV_KOVRA_PATH, kArchiveIndexProductName);
  ASSERT_TRUE(program.IsReady());
  RegisterEmailObjectType();
  std::filesystem::create_directories(program.Path("mails/older"));
  {
    CFolderObjectQueue top("In Store", program.Path("mails").c_str(), 0);
    StoreMail(top, "m1", "ann@example.org");
    StoreMail(top, "m2", "ann@example.org");
    StoreMail(top, "gone", "ghost@example.org");
    ASSERT_EQ(top.MarkDeletedById("gone"), 0);
    CFolderObjectQueue older("In Store", program.Path("mails/older").c_str(), 0);
    StoreMail(older, "m3", "carl@example.org");
  }
  RunTool(program, {"-testindexeml", "test/", "mails"});
  const std::string log = ReadTestFile(program.Path("emailindexer.log"));
  EXPECT_EQ(log.rfind("Initializing...\n", 0), 0u) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("\\n[0-9]+ 30 Added 3 emails in [0-9]+ seconds: [0-9]+ emails/second\\n")))
      << log;

  RunTool(program, {"-testexpireeml", "test/", "mails"});
  {
    CEmailIndex expired;
    ASSERT_EQ(expired.Open("emlindexer", program.Path("test/emailindex").c_str(), 0x8000000), 0);
    // The folder itself, not its sub-folders; the deleted mail left out.
    EXPECT_EQ(expired.GetEmailCount(), 2);
    EXPECT_TRUE(expired.HasDatabase());
  }

  // The index of -testindexeml, put in place as the service's e-mail index.
  std::filesystem::create_directories(program.Path("archive"));
  std::filesystem::rename(program.Path("test/emlindex"), program.Path("archive/emlindex"));
  ASSERT_TRUE(WriteSettings(program, "[EmlIndex]\r\nenable=yes\r\n"));
  ASSERT_GT(program.Start(), 0);
  PortReply found;
  ASSERT_TRUE(WaitFor([&] {
    found = GetFromPort(program, program.QueryPort(), "/?action=query&flags=255&index=eml&refresh=true&sndr=carl@example.org");
    return ReplyAttribute(found.body, "total") == "10";
  }, kToolTimeoutMs)) << found.body << program.LogText();
  const PortReply message =
      GetFromPort(program, program.QueryPort(), "/?action=emlget&ref=" + ReplyAttribute(found.body, "ref"));
  EXPECT_NE(message.body.find("Message-ID: <m3@tools.example>"), std::string::npos) << message.body;
  const PortReply ghost =
      GetFromPort(program, program.QueryPort(), "/?action=query&flags=255&index=eml&sndr=ghost@example.org");
  EXPECT_EQ(ReplyAttribute(ghost.body, "number"), "0") << ghost.body;
}

TEST(ArchiveIndexToolsProgram, WebInterfaceIsSetUpWithoutNamingAnInterface) {
  ProgramUnderTest program(QZV_KOVRA_PATH, kArchiveIndexProductName);
  ASSERT_TRUE(program.IsReady());
  // The shipped settings, the ports apart. The set-up's debug lines ("Setting up
  // interface" ...) are checked on the server itself (web_ui_test.cpp).
  ASSERT_TRUE(WriteTestFile(program.Path(program.Name() + ".cfg"), program.AdminSettings()));
  ASSERT_GT(program.Start(), 0);
  const std::string webLog = program.Path("logs/Archive Web UI.log");
  ASSERT_TRUE(WaitFor([&] {
    return ReadTestFile(webLog).find("Disabling web interface, no web components enabled") != std::string::npos;
  }, kToolTimeoutMs)) << ReadTestFile(webLog);
  EXPECT_EQ((program.LogText() + ReadTestFile(webLog)).find("WebUI"), std::string::npos);
  // The log line comes before the port listens; curl says "000" until it does.
  PortReply reply;
  ASSERT_TRUE(WaitFor([&] {
    reply = GetFromPort(program, program.WebUIPort(), "/");
    return !reply.status.empty() && reply.status != "000";
  }, kToolTimeoutMs)) << reply.status;
  EXPECT_EQ(reply.status, "501") << reply.body;
}

}  // namespace
