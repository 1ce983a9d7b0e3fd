// The application's identity texts, template tags and component list.
#include "shared/application/application.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/base/os/message_box.h"
#include "shared/base/os/program_identity.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/templates/template.h"

namespace {

// The tests make this application without calling Initialise, so they see only what the
// constructor and the setters establish. Configure is there to make the class complete.
class IdentityOnlyApplication : public CApplication {
 public:
  IdentityOnlyApplication() : CApplication("Co", "", "Prod", "Desc", "3.1", nullptr) {}
  int32_t Configure(CConfig&, CXMLNode*, const char*) override { return 1; }
};

TEST(ApplicationIdentity, ExeNameAndProgramFolderFromTheProgramPath) {
  // Backslashes become slashes, the name starts after the last one, and a single ending ".exe" is
  // cut, so "/a/b.exe.exe" gives "b.exe". A path without a folder takes the current one, which
  // gets a closing slash only if it lacks one: "/srv/run" and "/srv/run/" both give "/srv/run/".
  struct Case {
    const char* path;
    const char* current;
    const char* exeName;
    const char* folder;
  } cases[] = {
      {"/opt/brindlow/brindlowtarlen", "/tmp", "brindlowtarlen", "/opt/brindlow/"},
      {"C:\\dir\\Release\\prog.exe", "/tmp", "prog", "C:/dir/Release/"},
      {"prog.exe", "/srv/run", "prog", "/srv/run/"},
      {"prog", "/srv/run/", "prog", "/srv/run/"},
      {".exe", "/x", ".exe", "/x/"},  // ".exe" that begins the name is not cut
      {"/a/b.exe.exe", "/", "b.exe", "/a/"},
  };
  for (const Case& item : cases) {
    IdentityOnlyApplication application;
    application.SetProgramIdentity(item.path, item.current);
    EXPECT_STREQ(application.GetExeName(), item.exeName) << item.path;
    EXPECT_STREQ(application.GetProgramFolder(), item.folder) << item.path;
  }
}

TEST(ApplicationIdentity, BuildDefaultsAndProcessPointer) {
  IdentityOnlyApplication application;
  EXPECT_STREQ(application.GetBuild(), "1-1-1");
  EXPECT_STREQ(application.GetKeyName(), "application");
  EXPECT_STREQ(application.GetDisplayName(), "Prod");
  // The constructor makes the object known to the whole process, so code without a reference can
  // reach it.
  EXPECT_EQ(CApplication::GetApplication(), &application);
}

TEST(ApplicationIdentity, TheFoundationsBoxesSeeProductNameAndServiceState) {
  {
    // The inner block ends the application's life before the last check, which needs the
    // destructor to have run.
    IdentityOnlyApplication application;
    EXPECT_STREQ(GetRunningProductName(), "Prod");
    application.SetRunningAsServiceFlag(1);
    EXPECT_EQ(IsProgramRunningAsService(), 1);
    // With the service flag set, the question is answered with yes without anyone being asked.
    // Without the flag set above, this call could wait for a user.
    EXPECT_EQ(ShowMessageBox(kBoxQuestion, "Service", "Run?", nullptr), kBoxYes);
  }
  EXPECT_EQ(IsProgramRunningAsService(), 0);  // gone with the application
}

TEST(ApplicationTags, ProductTagsByPrefix) {
  IdentityOnlyApplication application;
  struct Case {
    const char* token;
    int32_t handled;
    const char* text;
  } cases[] = {
      {"QZV_PRODUCT_NAME", 1, "Prod"},
      {"QZV_PRODUCT_VERSION", 1, "3.1"},
      {"QZV_PRODUCT_VERSIONEXTRA", 1, "3.1"},
      {"QZV_PRODUCT_BUILD", 1, "1-1-1"},
      {"QZV_PRODUCTVERSION", 0, ""},
      {"QZV_PRODUCT_OTHER", 0, ""},
      {"QZV_SERVERTIME", 0, ""},
  };
  for (const Case& item : cases) {
    CStr out;
    // A token that is not handled returns 0 and leaves the output empty. QZV_PRODUCTVERSION fails
    // because the underscore after PRODUCT is part of the prefix.
    EXPECT_EQ(application.ResolveTag(nullptr, 0, item.token, out), item.handled) << item.token;
    EXPECT_STREQ(out.GetTextOrEmpty(), item.text) << item.token;
  }
}

TEST(ApplicationTags, TemplatesLoadedWhileTheApplicationLivesAnswerItsTags) {
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("page.tmpl"),
                            "<?QZV_PRODUCT_NAME?> <?QZV_PRODUCT_VERSION?> <?QZV_OTHER?>"));
  {
    IdentityOnlyApplication application;
    CTemplate page;
    // The template picks up the application's resolver while loading, so the application must
    // already exist at this point. The template loaded after its end has no resolver at all.
    ASSERT_EQ(page.Load(folder.Join("page.tmpl").c_str(), nullptr), 1);
    CStr out;
    page.Render(out);
    EXPECT_STREQ(out.GetTextOrEmpty(),
                 "Prod 3.1 <!-- Unknown token: 'QZV_OTHER' --><!-- Unknown token: ' ' -->");
  }
  EXPECT_EQ(GetApplicationTagResolver(), nullptr);  // withdrawn with the application
  CTemplate later;
  ASSERT_EQ(later.Load(folder.Join("page.tmpl").c_str(), nullptr), 1);
  EXPECT_EQ(later.GetResolverCount(), 0);
}

// Counts its destruction in an integer of the test, which must therefore outlive every component
// that refers to it.
class CountingComponent : public CAppComponent {
 public:
  CountingComponent(const char* name, int& deletions) : CAppComponent(name, name), deletions(deletions) {}
  ~CountingComponent() override { deletions++; }
  int32_t Configure(CConfig&, CXMLNode*, const char*) override { return 1; }

 private:
  int& deletions;
};

TEST(ApplicationComponents, DeleteComponentTakesItOutAndDeletesStrangersToo) {
  // Declared before the application so that it is destroyed after it; components still registered
  // at the end could otherwise write to a dead variable.
  int deletions = 0;
  IdentityOnlyApplication application;
  CAppComponent* first = application.AddComponent(std::make_unique<CountingComponent>("a", deletions));
  application.AddComponent(std::make_unique<CountingComponent>("b", deletions));
  // A null component is refused with null and not registered, so the count below stays at 2.
  EXPECT_EQ(application.AddComponent(nullptr), nullptr);
  ASSERT_EQ(application.GetComponentCount(), 2);
  EXPECT_NE(first->GetLog(), nullptr);  // registration gives the component its log

  // Removes and deletes the component, so the pointer must not be used from here on.
  application.DeleteComponent(first);
  EXPECT_EQ(deletions, 1);
  ASSERT_EQ(application.GetComponentCount(), 1);
  EXPECT_STREQ(application.GetComponent(0)->GetKeyName(), "b");

  // This component was never registered but is deleted all the same, so the method may only be
  // given objects made with new. The list keeps its one entry.
  application.DeleteComponent(new CountingComponent("stranger", deletions));
  EXPECT_EQ(deletions, 2);
  EXPECT_EQ(application.GetComponentCount(), 1);
  application.DeleteComponents();
  EXPECT_EQ(deletions, 3);
  EXPECT_EQ(application.GetComponentCount(), 0);
}

}  // namespace

namespace {

TEST(ApplicationRunAfter, SplitsTheProgramFromItsArguments) {
  struct Case {
    const char* command;
    const char* program;
    std::vector<std::string> arguments;
  } cases[] = {
      // An older program path with a blank, unquoted, ending in ".exe".
      {"C:\\Program Files\\Tool\\setup.exe /quiet \"C:\\My Folder\\x\"",
       "C:\\Program Files\\Tool\\setup.exe", {"/quiet", "C:\\My Folder\\x"}},
      {"/opt/brindlow/brindlowtarlen -restart", "/opt/brindlow/brindlowtarlen", {"-restart"}},
      // ".exe" inside a name does not end the program path.
      {"/opt/x.executor/run \"a b\"", "/opt/x.executor/run", {"a b"}},
      {"TOOL.EXE", "TOOL.EXE", {}},
  };
  for (const Case& item : cases) {
    CStr program;
    CSZList arguments;
    // An unquoted program path may contain blanks: in the first case it runs on to the ".exe" that
    // is followed by a blank, not to the blank after "C:\\Program". Arguments are split at blanks
    // outside quotes, and the quotes are dropped, so "a b" arrives as one argument.
    ASSERT_TRUE(SplitRunAfterCommand(CStr(item.command), program, arguments)) << item.command;
    EXPECT_STREQ(program.GetTextOrEmpty(), item.program) << item.command;
    // Must hold before the loop, which would otherwise read past the end of the list.
    ASSERT_EQ(arguments.GetCount(), static_cast<int32_t>(item.arguments.size())) << item.command;
    for (size_t index = 0; index < item.arguments.size(); index++) {
      EXPECT_STREQ(arguments.GetAt(static_cast<int32_t>(index)), item.arguments[index].c_str());
    }
  }
  CStr program;
  CSZList arguments;
  // An empty command has no program to start and is reported as a failure.
  EXPECT_FALSE(SplitRunAfterCommand(CStr(""), program, arguments));
}

}  // namespace
