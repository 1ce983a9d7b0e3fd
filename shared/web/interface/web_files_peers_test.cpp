// Static files, downloads and the verification image over the network, checked by real
// clients: curl fetches style sheets and images (with a "mywebui" override, a 304 and a
// 1 MB file compared by sha256sum) and tries hostile paths; downloads from a real binary
// store are compared by sha256sum and their Content-Disposition read by Python's email
// package; headless chromium applies a style sheet and loads an image; Pillow opens the
// verification image.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "shared/base/files/whole_files.h"
#include "shared/net/socket/testing/python_script_peer.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/binstore/bin_store.h"
#include "shared/web/http/testing/http_server_fixture.h"
#include "shared/web/interface/testing/selenium_chromium.h"
#include "shared/web/interface/testing/test_web_interface.h"

namespace {

namespace fs = std::filesystem;

// The tests rely on this markup: the ids box and dot are looked up in the browser, and the title
// tells the root's page from other answers.
constexpr char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Files</title>
<link rel="stylesheet" href="/css/page.css"></head><body>
<p id="box">styled</p><img id="dot" src="/img/dot.png" alt="dot">
</body></html>)";

// Returns void because ASSERT_TRUE needs it. A failure here ends only this function, and the
// caller goes on with its next line.
void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(WriteTestFile(path, bytes)) << path;
}

// Debian's python3 running the script with one argument.
ProgramRun RunPython(const char* script, const std::string& argument) {
  // The script is passed with -c, so it finds the argument in sys.argv[1].
  return RunProgram({kPython3Program, "-c", script, argument}, 30000);
}

// sha256sum prints 64 hex digits and then the file name; cutting the name off lets the digests of
// two differently named files be compared.
std::string Sha256Of(const std::string& path) {
  const ProgramRun run = RunProgram({"sha256sum", path}, 30000);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  return run.output.substr(0, 64);
}

// Each test gets its own folder as the current one, with a small site in it, and a running server
// whose public root area has the sub-areas css and img.
class WebFilesPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must hold before anything is written, since the site's paths below are relative to the
    // current folder.
    ASSERT_TRUE(cwd.IsChanged());
    WriteFile("webui/wwwroot/css/page.css", "#box{color:rgb(200, 0, 0)}");
    // Same file, other colour: the colour that arrives tells whether the override or the original
    // was served.
    WriteFile("mywebui/wwwroot/css/page.css", "#box{color:rgb(1, 2, 3)}");
    WriteFile("webui/wwwroot/css/plain.css", "p{margin:0}");
    fs::create_directories("webui/wwwroot/img");
    // The image is 2 by 2 pixels, which is the width that the browser test expects to read back.
    const ProgramRun dot = RunPython(
        "import sys\nfrom PIL import Image\n"
        "Image.new('RGB', (2, 2), (0, 128, 0)).save(sys.argv[1])\n",
        "webui/wwwroot/img/dot.png");
    ASSERT_EQ(dot.exitCode, 0) << dot.errors;
    WriteFile("webui/wwwroot/img/big.bin", TestPatternBytes(1 << 20));
    // The folder's name begins with "css", so a check that merely compares the start of the path
    // would take it for part of the served folder.
    WriteFile("webui/wwwroot/cssX/secret.css", "SECRET of the sibling");
    // A link inside the served folder that leads out of it; the hostile paths below try to read
    // through it.
    fs::create_directory_symlink("/etc", "webui/wwwroot/css/etc");
    ASSERT_EQ(store.Init(folder.Join("store/").c_str(), folder.Join("storetemp/").c_str()), 0);

    server.SetTempFolder(folder.Join("temp/http/").c_str());
    server.SetHost("127.0.0.1");
    server.SetPort(FreeLoopbackPort("127.0.0.1"));
    server.SetOverridesEnabled(1);
    auto root = std::make_unique<CTestWebArea>(&server, "qzv", kWebAccessPublic);
    root->page = [](CWebArea&, CWebRequestContext&, CSZList&, CStr&, CStr& body) {
      body.Append(kPage);
      return 200;
    };
    // The store belongs to the root area because the download test asks for its file at "/".
    root->SetBinStore(&store);
    // Each sub-area's name is both its place in the URL and its folder below wwwroot.
    for (const char* name : {"css", "img"}) {
      auto area = std::make_unique<CWebArea>(&server, name);
      area->SetFolder((std::string("webui/wwwroot/") + name).c_str());
      root->AddSubArea(std::move(area));
    }
    server.SetRootArea(std::move(root));
    session = server.CreateSession(nullptr, "127.0.0.1");
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(server.StartListening(), 0);
    // Taken from the bound port, once the server listens, so the URL is right whatever port it
    // ended up with.
    base = "http://127.0.0.1:" + std::to_string(server.GetBoundPort());
    loop.Start(&server);
  }

  // gtest calls this even when an ASSERT in SetUp failed, so the loop may be stopped without ever
  // having been started.
  void TearDown() override { loop.Stop(); }

  // The status of one GET of the path as written (no normalising by curl), the body
  // saved to bodyPath.
  std::string Fetch(const std::string& path, const std::string& bodyPath,
                    const std::vector<std::string>& extra = {}) {
    // The body goes to the file and -w prints to the standard output, so what RunCurl returns is
    // the status alone.
    std::vector<std::string> arguments = {"--path-as-is", "-o", bodyPath, "-w", "%{http_code}"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(base + path);
    return RunCurl(arguments);
  }

  // The order matters, as members are destroyed from last to first: the loop goes before the
  // server it runs, the server before the store its root area points to, and the current folder's
  // guard before the folder itself.
  ScopedTestFolder folder;
  ScopedCurrentFolder cwd{folder.Path()};
  CBinStore store;
  CTestWebInterface server;
  CWebSession* session = nullptr;
  CServerLoop loop;
  std::string base;
};

TEST_F(WebFilesPeersTest, CurlGetsFilesOverridesConditionalAnswersAndLargeFiles) {
  const std::string body = folder.Join("body");
  EXPECT_EQ(Fetch("/css/page.css", body), "200");
  EXPECT_EQ(ReadTestFile(body), "#box{color:rgb(1, 2, 3)}");  // the override
  EXPECT_EQ(Fetch("/css/plain.css", body), "200");
  EXPECT_EQ(ReadTestFile(body), "p{margin:0}");
  EXPECT_EQ(Fetch("/img/dot.png", body), "200");
  EXPECT_EQ(Sha256Of(body), Sha256Of("webui/wwwroot/img/dot.png"));

  // curl -z sends the local file's time: the served file is no newer, so 304.
  ASSERT_EQ(SetFileTimes("webui/wwwroot/css/plain.css", 1600000000), 0);
  // The body file holds the image fetched before, but curl's -z takes only its time. Both files
  // now have the same time, and a file that is not newer gives 304.
  ASSERT_EQ(SetFileTimes(body.c_str(), 1600000000), 0);
  EXPECT_EQ(Fetch("/css/plain.css", folder.Join("conditional"), {"-z", body}), "304");
  // Now the local file is older than the served one, so the same request must bring the whole
  // file. The answers go to another file to leave this one's time alone.
  ASSERT_EQ(SetFileTimes(body.c_str(), 1500000000), 0);
  EXPECT_EQ(Fetch("/css/plain.css", folder.Join("conditional"), {"-z", body}), "200");

  EXPECT_EQ(Fetch("/img/big.bin", body), "200");
  EXPECT_EQ(Sha256Of(body), Sha256Of("webui/wwwroot/img/big.bin"));
}

// The paths climb out with plain dots, with dots, slashes and backslashes encoded once or twice,
// with a zero byte, through the sibling folder and through the symbolic link.
TEST_F(WebFilesPeersTest, HostilePathsGetNoByteFromOutside) {
  for (const char* path :
       {"/css/../cssX/secret.css", "/css/%2e%2e/cssX/secret.css", "/css/..%5ccssX%5csecret.css",
        "/css/%252e%252e/cssX/secret.css", "/css/%2e%2e%2f%2e%2e%2f%2e%2e%2fetc%2fpasswd",
        "/css/page.css%00.png", "/cssX/secret.css", "/css/etc/passwd", "/css/etc/hostname"}) {
    SCOPED_TRACE(path);
    const std::string body = folder.Join("hostile");
    // Removed each time, so that a body left by the path before cannot be taken for this one's.
    fs::remove(body);
    const std::string status = Fetch(path, body);
    const std::string bytes = ReadTestFile(body);
    if (strcmp(path, "/cssX/secret.css") == 0) {
      // No such area: the root's page, never the sibling folder.
      EXPECT_EQ(status, "200");
      EXPECT_NE(bytes.find("<title>Files</title>"), std::string::npos) << bytes;
    } else {
      EXPECT_TRUE(status == "404" || status == "405") << status;
    }
    // SECRET marks the sibling's file and "root:" the password file. The host name's file has no
    // such mark, so for it the status check has to do.
    EXPECT_EQ(bytes.find("SECRET"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("root:"), std::string::npos) << bytes;
  }
}

TEST_F(WebFilesPeersTest, DownloadsMatchTheStoreAndNameTheirFile) {
  // The loop stands still while the test itself writes to the store that the server reads from.
  loop.Stop();
  const std::string source = folder.Join("source.bin");
  WriteFile(source, TestPatternBytes(700000));
  CStr key;
  ASSERT_GE(store.AddFileCopy("Q3 final\t\treport.pdf", source.c_str(), "application/pdf", "",
                              &key, nullptr, nullptr, false),
            0);
  loop.Start(&server);

  // The key travels as a query value, so it is encoded in a copy of its own.
  CStr encoded(key.GetTextOrEmpty());
  encoded.UrlEncode();
  const std::string body = folder.Join("download");
  const std::string headers = folder.Join("headers");
  EXPECT_EQ(Fetch(std::string("/?act=binfile&prm=") + encoded.GetTextOrEmpty(), body,
                  {"-D", headers}),
            "200");
  EXPECT_EQ(Sha256Of(body), Sha256Of(source));

  // The first line of the saved headers is the status line, which is no header; the split drops it
  // before the parser sees the rest.
  const ProgramRun run = RunPython(
      "import sys\n"
      "from email.parser import BytesHeaderParser\n"
      "head = open(sys.argv[1], 'rb').read().split(b'\\r\\n', 1)[1]\n"
      "message = BytesHeaderParser().parsebytes(head)\n"
      "print(message.get_content_disposition() + '|' + message.get_filename())\n",
      headers);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  // The two tabs in the stored name must arrive as one blank, and the file must be offered as an
  // attachment.
  EXPECT_EQ(run.output, "attachment|Q3 final report.pdf\n");
}

TEST_F(WebFilesPeersTest, BrowserAppliesTheStyleAndLoadsTheImage) {
  std::string output;
  const bool ran = RunSeleniumSteps(
      R"PY(driver.get(args[0] + "/")
WebDriverWait(driver, 20).until(lambda d: d.execute_script(
    "return document.readyState") == "complete")
box = driver.find_element(By.ID, "box")
print("color=" + box.value_of_css_property("color"))
print("image=" + str(driver.execute_script(
    "var i = document.getElementById('dot'); return i.complete && i.naturalWidth;")))
)PY",
      {base}, &output);
  ASSERT_TRUE(ran) << output;
  // The colour is the override's, so the browser has both fetched the style sheet and accepted it
  // as one.
  EXPECT_NE(output.find("color=rgba(1, 2, 3, 1)\n"), std::string::npos) << output;
  // naturalWidth is 0 for an image that could not be decoded, so 2 proves that the picture itself
  // arrived.
  EXPECT_NE(output.find("image=2\n"), std::string::npos) << output;
}

TEST_F(WebFilesPeersTest, PillowOpensTheVerificationImage) {
  loop.Stop();
  // The code to draw is taken from this session variable, so it is set while the loop stands
  // still.
  session->SetVar("vrfycode", "k7QmZp");
  loop.Start(&server);
  const std::string image = folder.Join("code.png");
  // curl sends no cookie here; the secureid in the URL is what leads the server to the session.
  EXPECT_EQ(Fetch(std::string("/?type=direct&vrfyimg=1a2b.png&secureid=") +
                      session->GetIdText().GetTextOrEmpty(),
                  image),
            "200");
  // Image.open reads little more than the header; load() makes Pillow decode all the pixels, so a
  // damaged image fails here.
  const ProgramRun run = RunPython(
      "import sys\nfrom PIL import Image\nimage = Image.open(sys.argv[1])\nimage.load()\n"
      "print(image.format, image.size[0], image.size[1])\n",
      image);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.output, "PNG 120 32\n");
}

}  // namespace
