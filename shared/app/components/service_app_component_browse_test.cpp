// Tests of remote folder browsing: the verbs over a browse root "./webui" with the overlay
// "./mywebui" in a program folder of their own, the hidden-paths file, and a table of
// hostile paths that must be refused with 16 and change nothing outside the overlay.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shared/app/components/browse_request.h"
#include "shared/app/components/service_app_component.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;

// Runs the browse verbs of one component against a small real folder tree and checks both the
// returned code and the files left on disk. The fixture builds the tree and makes it the current
// folder, because the browse root and overlay are relative paths. Each test then sends verbs
// through Verb, which wraps its values and uploads in a fake request and leaves the answer in the
// shared reply. That reply is emptied before each call made through Verb, so a test that needs an
// answer later must copy it.
class CFakeBrowseRequest : public CBrowseRequest {
 public:
  CFakeBrowseRequest(std::map<std::string, std::string> values,
                     std::vector<std::string> uploads = {})
      : values(std::move(values)), uploads(std::move(uploads)) {}
  // A name that was not supplied gives null, which differs from a supplied empty value. The
  // pointer refers into the map and lasts only as long as the request.
  const char* GetValue(const char* name) override {
    auto found = values.find(name);
    return found != values.end() ? found->second.c_str() : nullptr;
  }
  int32_t GetUploadedFileCount() override { return static_cast<int32_t>(uploads.size()); }
  const char* GetUploadedFilePath(int32_t index) override {
    // An index at or past the count gives null: with one upload, index 0 gives its path and index
    // 1 gives null.
    return index < GetUploadedFileCount() ? uploads[static_cast<size_t>(index)].c_str() : nullptr;
  }

 private:
  std::map<std::string, std::string> values;
  std::vector<std::string> uploads;
};

class CBrowsingComponent : public CServiceAppComponent {
 public:
  CBrowsingComponent() : CServiceAppComponent("Web UI", "webui") {
    // The null is the folder pattern, and the last two texts are the include and exclude patterns.
    // Both folders are relative, so they mean nothing until the fixture has changed the current
    // folder.
    SetBrowseSettings("./webui", "./mywebui", nullptr, "*.tmpl,*.css", "*.asp*,*.php*");
  }
  int32_t Configure(CConfig&, CXMLNode*, const char*) override { return 1; }
  int64_t ReportMemory(CStr& /*items*/) override { return GetBaseMemoryUsage(); }
  int32_t HandleCommand(const char* /*action*/, int32_t /*authenticated*/, CHTTPRequest*,
                        CStr& reply) override {
    reply.Append("own");
    // 42 lies outside the service result codes, which end at 24, so an answer from here cannot be
    // mistaken for one given by a browse verb.
    return 42;
  }
};

// A missing file reads as an empty text, so comparing with a non-empty text also proves that the
// file exists.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the next verb reads it.
  std::ofstream(path, std::ios::binary) << text;
}

class BrowseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    base = folder.Path();
    WriteText(base / "webui/page.tmpl", "root page");
    WriteText(base / "webui/skin/a.css", "root a");
    WriteText(base / "webui/skin/b.css", "root b");
    // Lies one level above the root, where a single ".." from "./webui" would reach it.
    WriteText(base / "brindlowtarlen.cfg", "secret settings");
    // The folder name begins with the root's name, so a comparison of "./webui" as a bare prefix
    // would wrongly accept this path.
    WriteText(base / "webuiX/page.tmpl", "sibling");
    fs::create_directories(base / "data");
    fs::create_directory_symlink("/etc", base / "webui/to-etc");
    // The link's name matches "*.tmpl", so the include patterns alone would let it through; it has
    // to be refused for being a link.
    fs::create_symlink("/etc/hostname", base / "webui/host.tmpl");
    WriteText(base / "upload.tmp", "uploaded");
    current = std::make_unique<ScopedCurrentFolder>(base.string());
    ASSERT_TRUE(current->IsChanged());
  }

  int32_t Verb(const char* action, std::map<std::string, std::string> values,
               std::vector<std::string> uploads = {}) {
    // emplace does not replace an existing entry, so a uid given by the test itself would win over
    // this one.
    values.emplace("uid", "webui");
    CFakeBrowseRequest request(std::move(values), std::move(uploads));
    reply.Empty();
    return component.HandleBrowseVerb(action, request, reply);
  }

  std::string BrowseFile() { return ReadText(base / "data/webui.browse"); }

  ScopedTestFolder folder;
  fs::path base;
  // Declared after folder and therefore destroyed before it, while the folder it was built from
  // still exists.
  std::unique_ptr<ScopedCurrentFolder> current;
  CBrowsingComponent component;
  CStr reply;
};

TEST_F(BrowseTest, HostilePathsAreRefusedAndChangeNothingOutsideTheOverlay) {
  const std::string upload = (base / "upload.tmp").string();
  // Besides paths that leave the root, the table holds "./webui/./page.tmpl" and
  // "./webui//page.tmpl", which would resolve to a readable file inside it: such spellings are
  // refused, not tidied up. "./webui/skin/../../webuiX/page.tmpl" climbs two levels and lands in
  // the sibling folder.
  const char* hostile[] = {
      "./webui/../brindlowtarlen.cfg", ".\\webui\\..\\brindlowtarlen.cfg",
      "./webui/..",                    "./webui/skin/../../webuiX/page.tmpl",
      "./webuiX/page.tmpl",            "./webui/./page.tmpl",
      "./webui//page.tmpl",            "./webui/to-etc/hostname",
      "./webui/to-etc/new.tmpl",       "./webui/host.tmpl",
      "/etc/hostname",                 "brindlowtarlen.cfg",
      "./mywebui/../brindlowtarlen.cfg", "./WEBUI/../brindlowtarlen.cfg",
  };
  for (const char* path : hostile) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Verb("DIRGET", {{"path", path}}), kServiceResultNotAuthorized);
    // A refusal must leave no part of the file's content in the reply.
    EXPECT_EQ(reply.GetLength(), 0);
    EXPECT_EQ(Verb("DIRPUT", {{"path", path}}, {upload}), kServiceResultNotAuthorized);
    // The target is an acceptable path, so the refusal can come only from the source.
    EXPECT_EQ(Verb("DIRCOPY", {{"path", path}, {"name", "./webui/copy.tmpl"}}),
              kServiceResultNotAuthorized);
    // A link of the root is no link in the overlay, where a copy's target lands.
    if (std::string(path).find("etc") == std::string::npos &&
        std::string(path) != "./webui/host.tmpl") {
      // Here the source is readable, so the refusal can come only from the target.
      EXPECT_EQ(Verb("DIRCOPY", {{"path", "./webui/page.tmpl"}, {"name", path}}),
                kServiceResultNotAuthorized);
    }
    EXPECT_EQ(Verb("DIRRESTORE", {{"path", path}}), kServiceResultNotAuthorized);
    EXPECT_EQ(Verb("DIRENABLE", {{"path", path}, {"enable", "0"}}), kServiceResultNotAuthorized);
  }
  // A link in the overlay leads no write out of it.
  fs::create_directories(base / "mywebui");
  // The link is made before its target exists, which the file system allows; the folder itself
  // follows on the next line.
  fs::create_directory_symlink(folder.Join("outside"), base / "mywebui/out");
  fs::create_directories(folder.Join("outside"));
  // The path names the root, but a put is stored under the overlay, so it would go through
  // "mywebui/out" and leave the overlay by the link.
  EXPECT_EQ(Verb("DIRPUT", {{"path", "./webui/out/x.tmpl"}}, {upload}),
            kServiceResultNotAuthorized);
  // The folder "new" does not exist yet. The emptiness check below therefore also catches a folder
  // created before the refusal.
  EXPECT_EQ(Verb("DIRCOPY", {{"path", "./webui/page.tmpl"}, {"name", "./mywebui/out/new/x"}}),
            kServiceResultNotAuthorized);
  EXPECT_TRUE(fs::is_empty(folder.Join("outside")));
  EXPECT_EQ(ReadText(base / "brindlowtarlen.cfg"), "secret settings");
  EXPECT_EQ(ReadText(base / "webuiX/page.tmpl"), "sibling");
  EXPECT_FALSE(fs::exists(base / "webuiX/copy.tmpl"));
  // DIRENABLE with "0" writes this file when it accepts a path, so its absence shows that no
  // hostile path was recorded as hidden.
  EXPECT_FALSE(fs::exists(base / "data/webui.browse"));
  // Whatever was written went into the overlay only.
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    // The iterator does not enter linked folders by default, so "/etc" is not walked through
    // "webui/to-etc".
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().lexically_relative(base).string();
    EXPECT_TRUE(name.rfind("mywebui/", 0) == 0 || name.rfind("webui", 0) == 0 ||
                name == "brindlowtarlen.cfg" || name == "upload.tmp")
        << name;
  }
}

TEST_F(BrowseTest, PutStoresInTheOverlayAndRestoreShowsTheRootAgain) {
  EXPECT_EQ(Verb("DIRGET", {{"path", ".\\webui\\page.tmpl"}}), kServiceResultSuccess);
  EXPECT_STREQ(reply.GetTextOrEmpty(), "root page");

  const std::string upload = (base / "upload.tmp").string();
  // Mode "directory" brings the other files of the folder along: putting a.css also copies b.css
  // from the root.
  EXPECT_EQ(Verb("DIRPUT", {{"path", "./webui/skin/a.css"}, {"mode", "directory"}}, {upload}),
            kServiceResultSuccess);
  EXPECT_EQ(ReadText(base / "mywebui/skin/a.css"), "uploaded");
  EXPECT_EQ(ReadText(base / "webui/skin/a.css"), "root a");
  // The whole folder followed into the overlay.
  EXPECT_EQ(ReadText(base / "mywebui/skin/b.css"), "root b");

  // A second put of another file keeps the overlay's own copy of the first.
  WriteText(base / "mywebui/skin/b.css", "changed b");
  // Only files the overlay lacks may be copied from the root; otherwise b.css would fall back from
  // "changed b" to "root b".
  EXPECT_EQ(Verb("DIRPUT", {{"path", "./webui/skin/a.css"}, {"mode", "directory"}}, {upload}),
            kServiceResultSuccess);
  EXPECT_EQ(ReadText(base / "mywebui/skin/b.css"), "changed b");

  // A put needs exactly one uploaded file: none and two are both bad parameters, although the path
  // is acceptable.
  EXPECT_EQ(Verb("DIRPUT", {{"path", "./webui/page.tmpl"}}), kServiceResultBadParameter);
  EXPECT_EQ(Verb("DIRPUT", {{"path", "./webui/page.tmpl"}}, {upload, upload}),
            kServiceResultBadParameter);

  // The overlay form of the path is accepted too, and restoring means deleting the overlay's copy.
  EXPECT_EQ(Verb("DIRRESTORE", {{"path", "./mywebui/skin/a.css"}}), kServiceResultSuccess);
  EXPECT_FALSE(fs::exists(base / "mywebui/skin/a.css"));
  EXPECT_EQ(Verb("DIRRESTORE", {}), kServiceResultBadParameter);
}

TEST_F(BrowseTest, EnableHidesBothFormsAndTheLastShownPathDeletesTheFile) {
  WriteText(base / "mywebui/page.tmpl", "overlay page");
  EXPECT_EQ(Verb("DIRENABLE", {{"path", "./mywebui/page.tmpl"}, {"enable", "0"}}),
            kServiceResultSuccess);
  // Hiding a path also removes its overlay copy.
  EXPECT_FALSE(fs::exists(base / "mywebui/page.tmpl"));
  EXPECT_EQ(BrowseFile(), "./mywebui/page.tmpl\n./webui/page.tmpl");

  EXPECT_EQ(Verb("DIRBROWSE", {}), kServiceResultSuccess);
  // Copied because the next Verb call empties reply.
  const std::string listing = reply.GetTextOrEmpty();
  EXPECT_EQ(listing.rfind("<?xml", 0), 0u);
  EXPECT_NE(listing.find("<dir>"), std::string::npos);
  EXPECT_NE(listing.find("a.css"), std::string::npos);
  EXPECT_NE(listing.find("enable=\"off\""), std::string::npos);
  // "host.tmpl" does not contain this text, so the check is about the contents of the linked
  // folder, which must not be listed.
  EXPECT_EQ(listing.find("hostname"), std::string::npos);

  // The enable value is left out here and the verb still succeeds. This call and the next, one for
  // each form, must together empty the list.
  EXPECT_EQ(Verb("DIRENABLE", {{"path", "./webui/page.tmpl"}}), kServiceResultSuccess);
  EXPECT_EQ(Verb("DIRENABLE", {{"path", ".\\mywebui\\page.tmpl"}, {"enable", "1"}}),
            kServiceResultSuccess);
  // An empty list is represented by no file at all, not by an empty one.
  EXPECT_FALSE(fs::exists(base / "data/webui.browse"));
}

TEST_F(BrowseTest, RenameHidesTheOldPathAndTheListIsReadWithEitherSeparator) {
  // A list written elsewhere with '\\' separators and a quoted line.
  WriteText(base / "data/webui.browse", ".\\webui\\old.tmpl\n\"./webui/quoted name.tmpl\"\n");
  EXPECT_EQ(Verb("DIRRENAME", {{"path", "./webui/page.tmpl"}, {"name", "./webui/new.tmpl"}}),
            kServiceResultSuccess);
  EXPECT_EQ(ReadText(base / "mywebui/new.tmpl"), "root page");
  // The root is not changed by a rename: the new name appears in the overlay and the old path is
  // hidden instead.
  EXPECT_TRUE(fs::exists(base / "webui/page.tmpl"));
  // Entries already in the list keep their order and are rewritten with '/' and without quotes;
  // the renamed path is added at the end.
  EXPECT_EQ(BrowseFile(), "./webui/old.tmpl\n./webui/quoted name.tmpl\n./webui/page.tmpl");

  EXPECT_EQ(Verb("DIRCOPY", {{"path", "./webui/skin/"}, {"name", "./webui/skin2/"},
                             {"mode", "directory"}}),
            kServiceResultSuccess);
  EXPECT_EQ(ReadText(base / "mywebui/skin2/b.css"), "root b");
  // An acceptable path whose file is missing fails with 3, not with the 16 of a refused path.
  EXPECT_EQ(Verb("DIRCOPY", {{"path", "./webui/missing.tmpl"}, {"name", "./webui/x.tmpl"}}),
            kServiceResultCreateFailed);
  EXPECT_EQ(Verb("DIRCOPY", {{"path", "./webui/page.tmpl"}}), kServiceResultBadParameter);
}

TEST_F(BrowseTest, OnlyTheAddressedComponentAnswersAndOtherVerbsGoOn) {
  // The path would be readable under the right uid, so only the uid can cause the refusal to
  // answer.
  CFakeBrowseRequest other(
      std::map<std::string, std::string>{{"uid", "webfolders"}, {"path", "./webui/page.tmpl"}});
  EXPECT_EQ(component.HandleBrowseVerb("DIRGET", other, reply), kServiceResultMethodNotFound);
  // The result is not 42, so HandleBrowseVerb does not pass unknown verbs to HandleCommand itself.
  EXPECT_EQ(Verb("GETTHING", {}), kServiceResultMethodNotFound);
  // Verb names are matched without regard to case.
  EXPECT_EQ(Verb("dirget", {{"path", "./webui/page.tmpl"}}), kServiceResultSuccess);
}

}  // namespace
