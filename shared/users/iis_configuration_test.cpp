// Tests of the client's IIS operations on a seeded IIS object store: the virtual
// directory's properties from the access flags, an update that keeps "IPSecurity", the
// SMTP service's smart host and bindings, no IIS without the store, and changes the
// store could not write reported as failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/platform/iis_object_store.h"
#include "shared/platform/testing/iis_store_fixture.h"
#include "shared/users/adsi_client.h"

namespace {

// Loads a client for each test but leaves seeding to the test, so a test chooses whether there is
// an IIS at all. Bind and Property read the store directly, so a change made through the client is
// checked without the client's own getters.
class IISConfiguration : public IISStoreFixture {
 protected:
  void SetUp() override {
    IISStoreFixture::SetUp();
    // Loading succeeds before any store has been seeded; a missing store shows only when an
    // operation binds an object.
    ASSERT_EQ(client.Load(), 0);
  }
  // The path is relative to the IIS prefix. A failed bind is recorded without ending the test, so
  // the caller has to allow for null.
  std::unique_ptr<IISObject> Bind(const std::string& path) {
    std::unique_ptr<IISObject> object;
    EXPECT_EQ(IISBindObject((std::string(kIISPathPrefix) + path).c_str(), &object), kIISOk);
    return object;
  }
  IISValue Property(const std::string& path, const char* name) {
    IISValue value;
    std::unique_ptr<IISObject> object = Bind(path);
    // After a failed bind the default value is returned, so the caller's comparison still runs
    // instead of a null pointer being followed.
    if (object != nullptr) {
      EXPECT_EQ(object->Get(name, &value), kIISOk) << name;
    }
    return value;
  }

  CADSIClient client;
};

// While the store's next file is written, no file may grow beyond its present size: the
// rewrite fails as on a full disk (root is not stopped by permissions).
class FullDisk {
 public:
  explicit FullDisk(const std::string& storePath) {
    // Writing past the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write fails with an error that the store can report.
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    // Only the soft limit is lowered, so the destructor may raise it again. With 8 bytes of slack,
    // a change tested under this limit has to lengthen the file by more than that.
    limited.rlim_cur = std::filesystem::file_size(storePath) + 8;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FullDisk() {
    // The limit is lifted before the signal gets its default action back, so no write in between
    // can end the process.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
  }
  // Limit and signal action belong to the whole process; a copy's destructor would restore them
  // while the first object still counts on them.
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit saved{};
};

// All cases write the same directory: the first creates it and the later ones update it. A flag
// that is no longer set must therefore be stored as false, not merely left out.
TEST_F(IISConfiguration, AccessFlagsBecomeTheVirtualDirectorysProperties) {
  ASSERT_TRUE(Seed());
  struct Case {
    int32_t flags;
    bool read, write, script, browsing, defaultDoc;
  };
  // 13 is 0x01 + 0x04 + 0x08, which gives read, script and default document; 0x12 is 0x02 + 0x10,
  // which gives write and browsing.
  const Case cases[] = {{13, true, false, true, false, true},
                        {0x05, true, false, true, false, false},
                        {0x12, false, true, false, true, false},
                        {0, false, false, false, false, false}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.flags);
    CStr detail;
    ASSERT_EQ(client.CreateIISVirtualDir(1, "webui", "/opt/brindlow/webui/wwwroot", detail,
                                         test.flags),
              0);
    // The two spaces are expected: the text begun at the bind ends with one, and the appended
    // result starts with another.
    EXPECT_STREQ(detail.GetTextOrEmpty(), "Virtual directory 'webui'  (0x0)");
    const std::string path = "W3SVC/1/Root/webui";
    EXPECT_EQ(Property(path, "AccessRead"), IISValue::Boolean(test.read));
    EXPECT_EQ(Property(path, "AccessWrite"), IISValue::Boolean(test.write));
    EXPECT_EQ(Property(path, "AccessScript"), IISValue::Boolean(test.script));
    // Execute has no column of its own because it follows the same bit as script.
    EXPECT_EQ(Property(path, "AccessExecute"), IISValue::Boolean(test.script));
    EXPECT_EQ(Property(path, "EnableDirBrowsing"), IISValue::Boolean(test.browsing));
    EXPECT_EQ(Property(path, "EnableDefaultDoc"), IISValue::Boolean(test.defaultDoc));
    EXPECT_EQ(Property(path, "ContentIndexed"), IISValue::Boolean(false));
    EXPECT_EQ(Property(path, "Path"), IISValue::Text("/opt/brindlow/webui/wwwroot"));
    // The client puts no AppRoot itself; the value comes from the store when the directory is made
    // an application.
    EXPECT_EQ(Property(path, "AppRoot"), IISValue::Text("/LM/W3SVC/1/Root/webui"));
  }
}

TEST_F(IISConfiguration, UpdatingAnExistingDirectoryKeepsItsIPSecurity) {
  // The length is given because the bytes contain zeros, at which a plain C string would end.
  const std::string restrictions("\x01\x00\x00\x80\x7f\x00\x00\x01", 8);
  ASSERT_TRUE(Seed(std::string(kSeededIISStore) +
                   "O\tW3SVC/1/Root/webui\tIIsWebVirtualDir\n"
                   "P\tX\tIPSecurity\t%01%00%00%80%7F%00%00%01\n"
                   "P\tS\tPath\t/old\n"));
  CStr detail;
  // The directory exists already, so it is retrieved, not created, and the restrictions read
  // before the change are put back after AppCreate.
  ASSERT_EQ(client.CreateIISVirtualDir(1, "webui", "/new", detail, 1), 0);
  EXPECT_STREQ(detail.GetTextOrEmpty(), "Virtual directory 'webui'  (0x0)");
  EXPECT_EQ(Property("W3SVC/1/Root/webui", "IPSecurity"), IISValue::Opaque(restrictions));
  EXPECT_EQ(Property("W3SVC/1/Root/webui", "Path"), IISValue::Text("/new"));

  ASSERT_EQ(client.DeleteIISVirtualDir(1, "webui", nullptr, detail, 0), 0);
  EXPECT_STREQ(detail.GetTextOrEmpty(), "Virtual directory 'webui'  (0x0)");
  // The directory is gone by now, so the store's result turns the answer into -1. The detail has
  // the same form as on success, since the result is appended either way.
  EXPECT_EQ(client.DeleteIISVirtualDir(1, "webui", nullptr, detail, 0), -1);
  EXPECT_STREQ(detail.GetTextOrEmpty(), "Virtual directory 'webui'  (0x80070003)");
  // Both retrieving and creating refuse this name; the result shown is that of the creation, which
  // was tried last.
  EXPECT_EQ(client.CreateIISVirtualDir(1, "../x", "/new", detail, 1), -1);
  EXPECT_STREQ(detail.GetTextOrEmpty(),
               "Virtual directory '../x' could not be retrieved/created (0x80005000)");
}

TEST_F(IISConfiguration, SmartHostIsReadSetAndCleared) {
  ASSERT_TRUE(Seed());
  // A property that is not set leaves its output alone, so -1 would still be here if no type had
  // been read.
  int32_t type = -1;
  CStr host;
  ASSERT_EQ(client.GetIISSmtpSmartHost(1, type, host), 0);
  EXPECT_EQ(type, 2);
  EXPECT_STREQ(host.GetTextOrEmpty(), "relay.example.net");

  CStr detail;
  // Both outputs are reset so that the old values checked below can only come from the set call
  // itself.
  type = -1;
  host.Empty();
  ASSERT_EQ(client.SetIISSmtpSmartHost(1, "127.0.0.1", type, host, detail), 0);
  EXPECT_EQ(type, 2);
  EXPECT_STREQ(host.GetTextOrEmpty(), "relay.example.net");
  EXPECT_EQ(Property("SmtpSvc/1", "smarthost"), IISValue::Text("127.0.0.1"));
  EXPECT_EQ(Property("SmtpSvc/1", "smarthosttype"), IISValue::Integer(1));

  // An empty smart host only switches it off; the host stays as it was.
  ASSERT_EQ(client.SetIISSmtpSmartHost(1, "", type, host, detail), 0);
  // The type handed back is the one before this call, the 1 stored by the previous set, not the
  // new 0.
  EXPECT_EQ(type, 1);
  EXPECT_EQ(Property("SmtpSvc/1", "smarthost"), IISValue::Text("127.0.0.1"));
  EXPECT_EQ(Property("SmtpSvc/1", "smarthosttype"), IISValue::Integer(0));
  EXPECT_EQ(client.GetIISSmtpSmartHost(2, type, host), -4);
}

TEST_F(IISConfiguration, BindingsAreReplacedByTheOneGiven) {
  ASSERT_TRUE(Seed());
  CSZList bindings;
  ASSERT_EQ(client.GetIISSmtpBindings(1, bindings), 0);
  ASSERT_EQ(bindings.GetCount(), 1);
  EXPECT_STREQ(bindings.GetAt(0), ":25:");

  CSZList previous;
  CStr detail;
  ASSERT_EQ(client.SetIISSmtpBindings(1, "127.0.0.1:2500", previous, detail), 0);
  ASSERT_EQ(previous.GetCount(), 1);
  EXPECT_STREQ(previous.GetAt(0), ":25:");
  EXPECT_EQ(Property("SmtpSvc/1", "ServerBindings"), IISValue::TextList({"127.0.0.1:2500:"}));
  CSZList again;
  // The colons inside the brackets are not counted; the two outside already make a complete
  // binding, which is stored unchanged.
  ASSERT_EQ(client.SetIISSmtpBindings(1, "[::1]:2525:mail.example", again, detail), 0);
  EXPECT_STREQ(again.GetAt(0), "127.0.0.1:2500:");
  EXPECT_EQ(Property("SmtpSvc/1", "ServerBindings"),
            IISValue::TextList({"[::1]:2525:mail.example"}));

  // Instance 2 is created without bindings, so it can be bound but has nothing to read: -3 instead
  // of -4. The set call reads the old bindings first and gives up there too.
  std::unique_ptr<IISObject> smtp = Bind("SmtpSvc");
  ASSERT_NE(smtp, nullptr);
  std::unique_ptr<IISObject> bare;
  ASSERT_EQ(smtp->Create("IIsSmtpServer", "2", &bare), kIISOk);
  ASSERT_EQ(bare->SetInfo(), kIISOk);
  EXPECT_EQ(client.GetIISSmtpBindings(2, bindings), -3);
  EXPECT_EQ(client.SetIISSmtpBindings(2, "127.0.0.1:2500", previous, detail), -3);
}

TEST_F(IISConfiguration, WithoutTheStoreOrUnloadedThereIsNoIIS) {
  // The starting text shows that a failed bind replaces the detail instead of adding to it.
  CStr detail("untouched");
  int32_t type = 0;
  CStr host;
  CSZList bindings;
  EXPECT_EQ(client.CreateIISVirtualDir(1, "webui", "/x", detail, 5), -4);
  EXPECT_STREQ(detail.GetTextOrEmpty(), "Object bind fail (0x80005000)");
  EXPECT_EQ(client.DeleteIISVirtualDir(1, "webui", nullptr, detail, 0), -4);
  EXPECT_EQ(client.GetIISSmtpSmartHost(1, type, host), -4);
  EXPECT_EQ(client.SetIISSmtpSmartHost(1, "x", type, host, detail), -4);
  EXPECT_EQ(client.GetIISSmtpBindings(1, bindings), -4);
  EXPECT_EQ(client.SetIISSmtpBindings(1, "x:1", bindings, detail), -4);
  EXPECT_EQ(client.TestIISRootAccess(), 0);
  // Operations that fail for want of a store must not create one.
  EXPECT_FALSE(std::filesystem::exists(storePath));

  ASSERT_TRUE(Seed());
  EXPECT_EQ(client.TestIISRootAccess(), 1);
  client.Unload();
  EXPECT_EQ(client.TestIISRootAccess(), 0);
  // Being loaded is checked before anything is bound, so the answer is -2 although the store is
  // there.
  EXPECT_EQ(client.CreateIISVirtualDir(1, "webui", "/x", detail, 5), -2);
  EXPECT_EQ(client.GetIISSmtpBindings(1, bindings), -2);
}

// A change that never reached the disk is a failure with the store's result, and the
// store keeps what it had.
TEST_F(IISConfiguration, AChangeTheStoreCouldNotWriteIsReported) {
  ASSERT_TRUE(Seed());
  const std::string before = ReadTestFile(storePath);
  CStr detail;
  int32_t type = 0;
  CStr host;
  CSZList previous;
  {
    // The block ends the limit before the store is read back for the comparison.
    FullDisk full(storePath);
    // The failure comes from the first SetInfo, after the directory object was obtained, hence
    // "modified" and not "retrieved/created".
    EXPECT_EQ(client.CreateIISVirtualDir(1, "webui", "/x", detail, 13), -1);
    EXPECT_STREQ(detail.GetTextOrEmpty(),
                 "Virtual directory 'webui' could not be modified (0x80004005)");
    EXPECT_EQ(client.SetIISSmtpSmartHost(1, "a-much-longer-smart-host.mail.example.net", type, host, detail), -1);
    EXPECT_STREQ(detail.GetTextOrEmpty(),
                 "SMTP service instance 1 could not be modified (0x80004005)");
    EXPECT_EQ(client.SetIISSmtpBindings(1, "127.0.0.1:2500", previous, detail), -1);
    EXPECT_STREQ(detail.GetTextOrEmpty(),
                 "SMTP service instance 1 bindings could not be modified (0x80004005)");
  }
  EXPECT_EQ(ReadTestFile(storePath), before);
}

}  // namespace
