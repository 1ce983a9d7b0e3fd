// Tests of the attachment process over a real attachment store, the shipped schema and
// template, a recording stand-in of kovra's index port and the web UI server's area
// tree: contents kept once, records written and queued, attachments detached behind
// signed links that the download page and the stored-file download honour (and refuse
// when changed), the detach rules as one table, and the admin verbs and query texts.
#include "mailserver/archive/attach/attach_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "mailserver/app/archive_client/testing/archive_port_peer.h"
#include "mailserver/archive/attach/attach_download_page.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/app/config/config.h"
#include "shared/base/ciphers/testing/scoped_cipher_data_folder.h"
#include "shared/email/message/email.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/storage/binstore/bin_store.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/testing/store_fixture.h"
#include "shared/web/admin/service_reply.h"
#include "shared/web/http/http_request.h"
#include "shared/web/webui/web_ui_server.h"

namespace {

namespace fs = std::filesystem;

std::string Base64(const std::string& bytes) {
  // The length is passed explicitly, so zero bytes inside binary content are encoded too instead
  // of ending the text.
  CStr text(static_cast<int32_t>(bytes.size()), bytes.data());
  text.Base64Encode(true);
  return text.GetTextOrEmpty();
}

// Bytes that do not compress, so a stored content keeps its size.
std::string Noise(size_t size, unsigned seed) {
  // The same size and seed give the same bytes in each run, so a test can rebuild or compare the
  // content exactly. Unsigned arithmetic wraps without undefined behaviour.
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i++) {
    seed = seed * 1103515245u + 12345u;
    // The byte comes from bits 16 to 23 of the state. The low bits of such a generator repeat
    // quickly (the lowest one merely alternates), which would make the data compressible.
    out[i] = static_cast<char>(seed >> 16);
  }
  return out;
}

// Builds a two-part message, or one with more parts when extraPart is given. extraPart goes in
// just before a "--b1" line, so it must begin with its own "--b1" line and end with CRLF. fileName
// is written unescaped into two quoted parameters, so it must not hold a double quote or a
// backslash.
std::string Message(const std::string& subject, const std::string& fileName, const std::string& content,
                     const std::string& extraPart = "") {
  return "From: Ann <ann@outside.example>\r\nTo: bob@site.example\r\nSubject: " + subject +
         "\r\nDate: Thu, 01 Jan 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain\r\n\r\nHello Bob.\r\n" + extraPart +
         "--b1\r\nContent-Type: application/octet-stream; name=\"" + fileName +
         "\"\r\nContent-Disposition: attachment; filename=\"" + fileName +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(content) + "\r\n--b1--\r\n";
}

// Runs the process against a store, web folder and log folder inside the test's own root. A test
// calls Configure first, then Process to pass mail through, then Get or Verb to reach what was
// stored. One CAttachProcess lives for the whole test, so a repeated Configure changes the
// settings while the stored instances remain and go on counting.
class AttachProcessTest : public EmailStoreTestBase {
 protected:
  void SetUp() override {
    EmailStoreTestBase::SetUp();
    CStr error;
    ASSERT_EQ(schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &error), 0) << error.GetTextOrEmpty();
    // The peer has to be running before Configure, which writes its port number into the settings.
    ASSERT_NE(peer.Start(), 0) << peer.Failure();
    fs::create_directories("webui");
    fs::copy_file(fs::path(QZV_WEBUI_SOURCE) / "attachdownload.tmpl", "webui/attachdownload.tmpl");
    fs::create_directories("logs");
    server.CreateAreas();
    server.SetupAreas(kWebUIModeNone, nullptr, "UTF-8", 0, nullptr);
    // Set after SetupAreas, the same order Configure keeps when it saves the URL, sets up the
    // areas and puts the URL back.
    server.webUIURL.AssignCString("http://mail.site.example:8080/");
    attach.SetWebInterface(&server);
    attach.ResetLog();
  }

  // The caller's settings are appended last, so they fall into the [Attach] section. The index
  // port and the query port both lead to the one peer. A failing ASSERT here leaves this helper
  // only; the calling test continues.
  void Configure(const std::string& settings) {
    const std::string port = std::to_string(peer.Port());
    const std::string text = "[SMTPServer]\ndomains=site.example\n[Attach]\nlocation=local\narchivestoreport=1\n"
                             "archivestoreindexport=" + port + "\narchivestorequeryport=" + port +
                             "\nstorepath=" + root.Join("store") + "/\n" + settings + "\n";
    CConfig config;
    config.SetText(text.c_str());
    ASSERT_EQ(attach.Configure(config, schema.root.get(), nullptr), 1);
    // As the application does after configuring: the tree takes the areas registered.
    const CStr url(server.webUIURL);
    server.SetupAreas(kWebUIModeNone, nullptr, "UTF-8", 0, nullptr);
    // Whatever URL the test had chosen is restored, an empty one included, so a test can switch
    // the web interface off and still use this helper.
    server.webUIURL = url;
  }

  // The e-mail processed; its output as written.
  std::string Process(const std::string& message, const std::string& id = "m1") {
    CEmail email;
    email.SetId(id.c_str());
    // The envelope repeats the addresses Message writes into its headers, so a sender or recipient
    // rule sees the same people whichever of the two it reads.
    email.SetSender("ann@outside.example");
    email.AddRecipient("bob@site.example");
    AttachTestMessage(email, message);
    // The process must hand back the very e-mail it was given, changed or not; a null or different
    // pointer would mean the pipeline lost the message.
    EXPECT_EQ(attach.Process(nullptr, &email), &email);
    CStr out;
    email.WriteAll(out);
    return std::string(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength()));
  }

  // A GET of the web UI: status line and headers, then the body.
  std::string Get(const std::string& target) {
    const std::string raw = "GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n";
    // The fixture owns the request text, so the pointer given to Load stays valid until the test
    // ends. Growing the vector moves only the unique_ptrs, not the CStr objects they point to.
    texts.push_back(std::make_unique<CStr>(static_cast<int32_t>(raw.size()), raw.data()));
    CHTTPRequest request;
    // The length argument covers the whole text because a GET has no body; Verb passes the length
    // without the body.
    request.Load(0, "127.0.0.1", texts.back()->GetLength(), texts.back().get(), nullptr);
    CSendBuffer response(0);
    server.DispatchRequest(request, response);
    std::string text;
    for (;;) {
      // Fill runs before the buffer is copied, so the bytes it adds are taken in the same round. A
      // response without a source skips Fill, is copied once and returned; one with a source goes
      // round until Fill yields 0 or the source is not ready, and what is left in the buffer is
      // still appended.
      const bool more = response.HasSource() && response.IsReady() != 0 && response.Fill() != 0;
      text.append(response.GetTextOrEmpty(), static_cast<size_t>(response.GetLength()));
      response.Empty();
      if (!more) return text;
    }
  }
  // Skips the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200. The answer must be
  // at least that long.
  static int Status(const std::string& answer) { return std::atoi(answer.c_str() + 9); }
  static std::string Body(const std::string& answer) {
    const size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
  }

  // Sends one admin verb as an authenticated request and returns its result code, with the reply
  // in text. query is glued to the action name, so it must be empty or begin with "&".
  int32_t Verb(const char* action, const std::string& query, const std::string& body, std::string& text) {
    const std::string raw = "POST /service?action=" + std::string(action) + query + " HTTP/1.1\r\nHost: x\r\n"
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    texts.push_back(std::make_unique<CStr>(static_cast<int32_t>(raw.size()), raw.data()));
    CHTTPRequest request;
    request.Load(0, "127.0.0.1", static_cast<int32_t>(raw.size() - body.size()), texts.back().get(), nullptr);
    CServiceReply reply;
    int32_t result = attach.HandleReplyCommand(action, 1, &request, reply);
    // The two handlers share the verbs: the second is asked only when the first does not know the
    // action. A final kServiceResultMethodNotFound therefore means that both declined.
    if (result == kServiceResultMethodNotFound) result = attach.HandleCommand(action, 1, &request, reply.text);
    // A deferred reply has no final result yet. The loop polls it every 5 ms for at most 60
    // seconds, and Finish, called on this thread in place of the main loop, supplies both the text
    // and the result code that replaces the earlier one.
    if (reply.HasDeferred()) {
      std::unique_ptr<CDeferredServiceReply> deferred = reply.TakeDeferred();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!deferred->IsDone() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      result = deferred->Finish(reply.text);
    }
    text.assign(reply.text.GetTextOrEmpty(), static_cast<size_t>(reply.text.GetLength()));
    return result;
  }

  // The extension includes its dot, as in ".pdf". The count is of files on disk, so comparing it
  // with the store's live count shows whether equal contents share one file.
  size_t DataFiles(const std::string& extension) {
    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root.Join("store"))) {
      count += entry.path().extension() == extension ? 1 : 0;
    }
    return count;
  }

  // The directory order is unspecified, so callers search the joined text and must not rely on
  // which record comes first.
  std::string RecordFiles() {
    std::string all;
    for (const auto& entry : fs::directory_iterator(kAttachXmlFolder)) all += ReadTestFile(entry.path().string());
    return all;
  }

  // Declared first, so the working folder is the test root before the other members are built and
  // until they are gone. Relative paths such as "webui" and "./temp/attachxml/" depend on it.
  ScopedCurrentFolder current{root.Path()};
  ScopedCipherDataFolder cipherFolder;
  CXMLDocument schema;
  ArchivePortPeer peer;
  // Declared before attach, which holds a plain pointer to it, so the server is destroyed after
  // the process that uses it.
  CWebUIServer server;
  CAttachProcess attach;
  std::vector<std::unique_ptr<CStr>> texts;
};

TEST_F(AttachProcessTest, KeepsContentOnceAndDetachesBehindSignedLinks) {
  // A minimum size of 0 lets the 6000-byte attachment be detached, and without compression the
  // data file keeps its .pdf extension and its exact bytes, which the checks below count and
  // compare.
  Configure("action=1\ndetachminsize=0\ndetachlinkpos=1\ndetachlinktype=0\nstorecompress=no");
  ASSERT_TRUE(attach.IsDetaching());
  const std::string content = Noise(6000, 7);
  // Markup characters and a single quote are legal in a quoted file name, so they reach the link
  // texts, the records and the download page, where escaping is checked.
  const std::string name = "plan<script>'x.pdf";
  const std::string first = Process(Message("Q1 <script>alert(1)</script> & \"more\"", name, content), "m1");
  Process(Message("Again", name, content), "m2");
  CBinStore* store = attach.GetAttachmentStore();
  ASSERT_NE(store, nullptr);
  // Two e-mails with the same content give two live instances but one data file.
  EXPECT_EQ(store->live, 2);
  EXPECT_EQ(DataFiles(".pdf"), 1u);

  // The attachment left the e-mail; a text link and the summary part took its place.
  EXPECT_EQ(first.find(Base64(content).substr(0, 60)), std::string::npos);
  std::smatch link;
  // Captures the item key and the 32 hex digits of the token for the requests below. The match
  // refers into first, so that string has to outlive it.
  ASSERT_TRUE(std::regex_search(first, link,
                                std::regex("http://mail\\.site\\.example:8080/att/\\?act=download&prm=([^&\\s]+)&sig=([0-9a-f]{32})")))
      << first;
  EXPECT_NE(first.find("attachments.txt"), std::string::npos);
  // The plain-text link carries the name as it is; HTML escaping belongs only to HTML texts.
  EXPECT_NE(first.find("Link to " + name + ":"), std::string::npos);
  const std::string prm = link[1];
  const std::string sig = link[2];

  // The records: well-formed, every value escaped, both instances described.
  const std::string records = RecordFiles();
  CXMLDocument parsed;
  CStr error;
  // Record files have no common root element, so one is put around them to let the parser check
  // them all in one pass.
  const std::string wrapped = "<r>" + records + "</r>";
  EXPECT_EQ(parsed.Parse(static_cast<int32_t>(wrapped.size()), wrapped.c_str(), &error), 0) << error.GetTextOrEmpty();
  EXPECT_NE(records.find("sbj=\"Q1 &lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;more&quot;\""), std::string::npos)
      << records;
  // The size is that of the decoded content, not of its longer base64 form.
  EXPECT_NE(records.find(" size=\"6000\""), std::string::npos) << records;
  EXPECT_NE(records.find(" rcpt=\"bob@site.example\""), std::string::npos);
  EXPECT_NE(records.find(" ctype=\"application/octet-stream\" ext=\"pdf\""), std::string::npos) << records;

  // The download page: the texts of the e-mail as text, never as markup.
  const std::string page = Get("/att/?act=download&prm=" + prm + "&sig=" + sig);
  ASSERT_EQ(Status(page), 200) << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
  EXPECT_NE(page.find("plan&lt;script&gt;&#39;x.pdf"), std::string::npos) << page;
  EXPECT_NE(page.find("Q1 &lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;more&quot;"), std::string::npos) << page;

  // The stored file: its own bytes with the token; 500 with a changed or missing one.
  const std::string file = Get("/att/?act=binfile&prm=" + prm + "&sig=" + sig);
  ASSERT_EQ(Status(file), 200) << file.substr(0, 300);
  EXPECT_EQ(Body(file), content);
  std::string changed = sig;
  // Changes one digit and keeps the token's length and hex form, so the refusal can only come from
  // its value.
  changed[5] = changed[5] == 'a' ? 'b' : 'a';
  for (const char* act : {"download", "binfile"}) {
    EXPECT_EQ(Status(Get(std::string("/att/?act=") + act + "&prm=" + prm + "&sig=" + changed)), 500) << act;
    EXPECT_EQ(Status(Get(std::string("/att/?act=") + act + "&prm=" + prm)), 500) << act;
  }

  // Emptied, the store answers no link any more.
  std::string text;
  EXPECT_EQ(Verb("ATTACHEMPTY", "", "", text), kServiceResultSuccess);
  // The token is still the right one for this key; the request fails because the item itself is
  // gone.
  EXPECT_EQ(Status(Get("/att/?act=download&prm=" + prm + "&sig=" + sig)), 500);
}

// Two attachments of equal size and checksum (they differ in the last byte of a 0xFFFF
// block) are two contents, and each link gives its own bytes.
TEST_F(AttachProcessTest, CollidingContentsDownloadAsTheirOwnBytes) {
  Configure("action=1\ndetachminsize=0\ndetachdownloadpage=no\nstorecompress=no");
  // 0xFFFE is 65534 bytes, so the "a" or "b" that follows is byte 65535, the last of a 0xFFFF
  // block. With "tail" both contents are 65539 bytes long.
  const std::string block = TestPatternBytes(0xFFFE);
  const std::string first = block + "a" + "tail";
  const std::string second = block + "b" + "tail";
  // With the download page off, links lead straight to act=binfile. The pattern starts at the
  // path, so a match can be passed to Get as the request target.
  const std::regex linkPattern("/att/\\?act=binfile&prm=[^&\\s]+&sig=[0-9a-f]{32}");
  std::smatch one;
  std::smatch two;
  const std::string outOne = Process(Message("One", "c.bin", first), "c1");
  const std::string outTwo = Process(Message("Two", "c.bin", second), "c2");
  ASSERT_TRUE(std::regex_search(outOne, one, linkPattern));
  ASSERT_TRUE(std::regex_search(outTwo, two, linkPattern));
  EXPECT_NE(one.str(), two.str());
  EXPECT_EQ(DataFiles(".bin"), 2u);
  EXPECT_EQ(Body(Get(one.str())), first);
  EXPECT_EQ(Body(Get(two.str())), second);
}

TEST_F(AttachProcessTest, StoreAndDetachRules) {
  const std::string content = Noise(3000, 3);
  // A complete extra part in the form Message needs. It is an attachment with an extension, so
  // only its X-QZV-Attach header sets it apart from parts that are stored.
  const std::string marked = "--b1\r\nContent-Type: application/octet-stream; name=\"old.pdf.url\"\r\n"
                             "X-QZV-Attach: added\r\nContent-Disposition: attachment; filename=\"old.pdf.url\"\r\n\r\n"
                             "[InternetShortcut]\r\nURL=http://x/\r\n";
  // stored is the number of instances the row adds, detached whether a link appears in the output.
  // The content is 3000 bytes: a limit of 100 KB keeps it in the e-mail in the first row, while in
  // the second a total limit of 1000 bytes makes the e-mail large and the attachment is detached
  // despite that limit.
  struct Row {
    const char* what;
    std::string settings;
    std::string fileName;
    std::string extra;
    int64_t stored;
    bool detached;
  } rows[] = {
      {"below the detach size", "action=1\ndetachminsize=100\ndetachmintotalsize=10485760", "a.pdf", "", 1, false},
      {"a large e-mail detaches all", "action=1\ndetachminsize=100\ndetachmintotalsize=1000", "a.pdf", "", 1, true},
      {"no extension: never stored", "action=1\ndetachminsize=0", "README", "", 0, false},
      {"excluded type", "action=1\ndetachminsize=0\nstoreexcludetypes=pdf", "a.pdf", "", 0, false},
      {"type outside the detach list", "action=1\ndetachminsize=0\ndetachtypes=doc", "a.pdf", "", 1, false},
      {"marked parts are skipped", "action=1\ndetachminsize=0", "a.pdf", marked, 1, true},
      {"store only", "action=0", "a.pdf", "", 1, false},
      {"excluded sender", "action=1\ndetachminsize=0\nstoresendersexclude=ann@", "a.pdf", "", 0, false},
  };
  // The rows share one store, so live keeps growing and each row is judged by its difference from
  // the count before it.
  int64_t before = 0;
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Configure(row.settings);
    const std::string out = Process(Message("Rules", row.fileName, content, row.extra), "r" + std::to_string(n++));
    const int64_t live = attach.GetAttachmentStore()->live;
    EXPECT_EQ(live - before, row.stored);
    before = live;
    EXPECT_EQ(out.find("/att/?act=") != std::string::npos, row.detached) << out;
    if (!row.extra.empty()) {
      EXPECT_NE(out.find("old.pdf.url"), std::string::npos);
    }
  }

  // Shortcut files: a ".url" part marked as added, which a second pass leaves alone.
  Configure("action=1\ndetachminsize=0\ndetachlinktype=2\ndetachdownloadpage=no");
  const std::string once = Process(Message("Shortcut", "s.pdf", content), "s1");
  EXPECT_NE(once.find("[InternetShortcut]\r\nURL=http://mail.site.example:8080/att/?act=binfile&prm="), std::string::npos)
      << once;
  EXPECT_NE(once.find("X-QZV-Attach: added"), std::string::npos);
  EXPECT_EQ(once.find("attachments.txt"), std::string::npos);
  const int64_t afterOnce = attach.GetAttachmentStore()->live;
  // The output of the first pass goes in again as a new e-mail. The .url part has an extension and
  // would add an instance if its mark were ignored, so an unchanged live count proves it was
  // skipped.
  Process(once, "s2");
  EXPECT_EQ(attach.GetAttachmentStore()->live, afterOnce);

  // Without a web interface URL attachments are stored and stay.
  server.webUIURL.Empty();
  // action=1 still asks for detaching, but links cannot be built without a URL, so the process
  // stores the attachment and leaves it in the e-mail.
  Configure("action=1\ndetachminsize=0");
  EXPECT_FALSE(attach.IsDetaching());
  const std::string kept = Process(Message("No URL", "k.pdf", content), "k1");
  EXPECT_EQ(kept.find("/att/?act="), std::string::npos);
  EXPECT_EQ(attach.GetAttachmentStore()->live, afterOnce + 1);
}

TEST_F(AttachProcessTest, AdminVerbsAndQueryTexts) {
  Configure("action=0\nstorecompress=yes");
  // 20000 equal characters compress well, so the item is stored zipped and the download name below
  // gains ".zip".
  Process(Message("Zip", "notes.txt", std::string(20000, 'z')), "z1");
  const std::string records = RecordFiles();
  std::smatch uid;
  ASSERT_TRUE(std::regex_search(records, uid, std::regex(" uid=\"([^\"]+)\""))) << records;
  const std::string key = uid[1];
  std::string text;
  ASSERT_EQ(Verb("ATTACHGETFILE", "&uid=" + key, "", text), kServiceResultSuccess);
  // The first line of the reply is the download name; the text up to the first CRLF is compared.
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "notes.txt.zip");
  // The three failures differ: a uid that is not a valid key is a bad parameter, a missing uid
  // counts as an unknown method, and a well-formed key whose item was deleted gives file not
  // found, as checked after ATTACHDELETE.
  EXPECT_EQ(Verb("ATTACHGETFILE", "&uid=AAAA", "", text), kServiceResultBadParameter);
  EXPECT_EQ(Verb("ATTACHGETFILE", "", "", text), kServiceResultMethodNotFound);
  ASSERT_EQ(Verb("GETATTACHSTORESTATISTICS", "", "", text), kServiceResultSuccess);
  EXPECT_EQ(text.rfind("<statistics time=\"", 0), 0u) << text;
  EXPECT_EQ(Verb("ATTACHSEND", "", "", text), kServiceResultInternal);
  EXPECT_EQ(Verb("NOSUCHVERB", "", "", text), kServiceResultMethodNotFound);
  // No variable: no query and an empty reply.
  EXPECT_EQ(Verb("ATTACHQUERYLIST", "", "", text), kServiceResultSuccess);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(Verb("ATTACHDELETE", "", "", text), kServiceResultMethodNotFound);
  // The keys to delete travel in the request body, ended by CRLF, not in the query; without a body
  // the verb is refused.
  EXPECT_EQ(Verb("ATTACHDELETE", "", key + "\r\n", text), kServiceResultSuccess);
  EXPECT_EQ(Verb("ATTACHGETFILE", "&uid=" + key, "", text), kServiceResultFileNotFound);

  // Free-text values are split into words, so "a) or (b" becomes {a,or,b} and loses its syntax
  // characters. Address and type values go into the condition whole, so one holding a space or
  // bracket is refused. The terms come in the builder's own order: ctype precedes rcpt although
  // the query names rcpt first. Sizes are given in KB: 1 becomes 1024, and 2 becomes 2560, which
  // is 2048 plus 512.
  struct Row {
    std::string query;
    bool accepted;
    std::string condition;
  } rows[] = {
      {"&sbj=Budget%20%22Q1+plan%22&name=report.pdf", true,
       "/file/@sbj ftcontains {Budget,Q1,plan} and /file/@name ftcontains {report,pdf}"},
      {"&rcpt=bob@site.example&sndr=ann@outside.example&type=pdf&ctype=application/pdf", true,
       "/file/@ctype=application/pdf and /file/@ext=pdf and /file/@rcpt=bob@site.example and "
       "/file/@sndr=ann@outside.example"},
      {"&sizemin=1&sizemax=2", true, "/file/@size=1024-2560"},
      {"&sbj=a)%20or%20(b", true, "/file/@sbj ftcontains {a,or,b}"},
      {"&rcpt=bob%20or%20/file/@uid=x", false, ""},
      {"&sndr=a)(b", false, ""},
      {"&type=pdf%20and", false, ""},
      {"&ctype=text/plain]", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    const std::string raw = "GET /service?action=ATTACHQUERYLIST" + row.query + " HTTP/1.1\r\nHost: x\r\n\r\n";
    CStr holder(static_cast<int32_t>(raw.size()), raw.data());
    CHTTPRequest request;
    request.Load(0, "127.0.0.1", holder.GetLength(), &holder, nullptr);
    CStr path;
    CStr condition;
    EXPECT_EQ(CAttachProcess::BuildQueryPath(&request, path, condition), row.accepted);
    // A refused query makes no promise about path and condition, so they are compared only for
    // accepted rows.
    if (!row.accepted) continue;
    EXPECT_EQ(condition.GetTextOrEmpty(), row.condition);
    // The path stops at the open bracket and is the same for all accepted rows; the condition is
    // returned separately.
    EXPECT_EQ(std::string(path.GetTextOrEmpty()),
              "/?action=xpath&flags=255&index=xml&fmt=xpath&sort=weight&batchstart=0&path=[");
  }
  // Through the verb a refused value is a bad parameter, unlike the query without variables above,
  // which succeeds with an empty reply.
  EXPECT_EQ(Verb("ATTACHQUERYLIST", "&sndr=a)(b", "", text), kServiceResultBadParameter);
}

// Needs no fixture, since both functions work on their arguments alone. Entities already in the
// record must not be escaped twice, raw markup must come out escaped, "sbj" must not match inside
// "xsbj", and a missing attribute yields empty text.
TEST(AttachDownloadPageTest, AttributeValuesAreWrittenAsText) {
  struct Row {
    const char* element;
    const char* name;
    const char* html;
  } rows[] = {
      {"<eml sbj=\"a &amp; b &lt;i&gt; &#233;\" sndr=\"x\"/>", "sbj", "a &amp; b &lt;i&gt; &#233;"},
      {"<eml sbj=\"raw <b> & 'q'\"/>", "sbj", "raw &lt;b&gt; &amp; &#39;q&#39;"},
      {"<eml xsbj=\"no\" sbj=\"yes\"/>", "sbj", "yes"},
      {"<eml sndr=\"x\"/>", "disp", ""},
  };
  for (const Row& row : rows) {
    CStr out;
    AppendElementAttributeHtml(row.element, row.name, out);
    EXPECT_STREQ(out.GetTextOrEmpty(), row.html) << row.element;
  }
  CStr name;
  // The colon becomes "_", the quotes leave nothing of their own, and the two spaces and the CRLF
  // shrink to one space each. The name already ends in ".zip", so the zipped content type adds no
  // second one.
  CAttachProcess::MakeDownloadName("a:\"b\"  c\r\n.zip", kBinStoreZippedContentType, name);
  EXPECT_STREQ(name.GetTextOrEmpty(), "a_b c .zip");
}

}  // namespace
