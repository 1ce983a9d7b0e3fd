// The built mail server's mail pipeline: records dropped into the In folder of the running
// program reach the Queue folder and are counted in GETSTATISTICS; and kill -9 at random
// moments of processing loses nothing: the next start gives the e-mail in work one more
// pass (one in work at the kill before too goes to the Error folder with its reason), the
// Out folder goes back to Queue and Process back to In.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "mailserver/application/mail_server_app.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/email/message/queued_email.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/email_store.h"
#include "shared/stores/email_store_index.h"
#include "shared/stores/testing/store_fixture.h"

namespace {

namespace fs = std::filesystem;

class MailPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterEmailObjectType();
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(WriteTestFile(program.Path("brindlowtarlen.cfg"),
                              program.AdminSettings() + "[Administrator]\npassword=Pw-1\n" +
                                  // The relay stays off: the e-mails are to stay in Queue.
                                  "[SMTPSender]\nmainswitch=no\n"));
    index.SetPath(stage.Join("index.db").c_str());
  }

  // Waits for this start's own line: the log keeps the lines of earlier runs.
  void StartProgram() {
    const size_t before = program.CountInLog("Starting processing");
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return program.CountInLog("Starting processing") > before; }))
        << program.LogText();
  }

  // Writes n records as the In store would, then renames them into the program's folder
  // (a whole file appears at once).
  void DropInto(const std::string& folder, const std::string& prefix, int n) {
    CEmailStore staging("", 0, &index);
    staging.SetNameAndFolder("In Store", stage.Join("out").c_str(), 0, -1);
    fs::create_directories(program.Path(folder));
    for (int i = 0; i < n; i++) {
      const std::string id = prefix + std::to_string(dropped++);
      auto email = MakeTestEmail(id, "ann@example.org", {"bob@example.net"});
      ASSERT_EQ(staging.AddEmail(email.get()), 0);
      fs::rename(stage.Join("out/In Store_" + id + ".qzml"),
                 program.Path(folder + "/In Store_" + id + ".qzml"));
    }
  }

  // The e-mail files of a folder (a writer killed mid-write leaves a temporary file,
  // which is no e-mail).
  std::set<std::string> Files(const std::string& folder) {
    std::set<std::string> names;
    for (const std::string& name : StoreFolderFiles(program.Path(folder))) {
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".qzml") == 0) names.insert(name);
    }
    return names;
  }

  bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }

  std::string Curl(const std::string& action) {
    const std::string body = program.Path("reply.txt");
    RunCommand("curl -s -m 20 -o '" + body + "' --digest -u Administrator:Pw-1 'http://127.0.0.1:" +
               std::to_string(program.AdminPort()) + "/service?action=" + action + "'");
    return ReadTestFile(body);
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  ScopedTestFolder stage;
  CEmailStoreIndex index;
  int dropped = 0;
};

TEST_F(MailPipelineTest, RecordsDroppedIntoTheInFolderReachTheQueueAndAreCounted) {
  StartProgram();
  for (const char* folder : {"emailrecv", "emailin", "emailprocess", "emailqueue", "emailout",
                             "emailretry", "emailsent", "emailretrain", "emailerror"}) {
    EXPECT_TRUE(program.Exists(folder)) << folder;
  }
  DropInto("emailin", "m", 3);
  // A move between stores writes the new file before it removes the old one, so the
  // last e-mail may still show in Process for a moment after Queue holds all three.
  ASSERT_TRUE(WaitFor([&] {
    return Files("emailqueue").size() == 3 && Files("emailin").empty() && Files("emailprocess").empty();
  })) << program.LogText();
  const std::string stats = Curl("GETSTATISTICS&filter=EmailProcessed");
  EXPECT_NE(stats.find("<stat name=\"emailprocessed\" value=\"3\">"), std::string::npos) << stats;
  program.Signal(SIGTERM);
  ChildExit exit;
  EXPECT_TRUE(program.WaitForExit(&exit, 20000));
}

TEST_F(MailPipelineTest, KillDuringProcessingLosesNothing) {
  std::mt19937 random(12345);
  int killedInWork = 0;
  for (int round = 0; round < 10; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t queued = Files("emailqueue").size();
    DropInto("emailin", "k", 20);
    // An e-mail left in Out by the sender goes back to Queue at the next start.
    DropInto("emailout", "o", 1);
    StartProgram();
    // Killed at a random moment once the processor has begun on the new e-mails.
    ASSERT_TRUE(WaitFor([&] {
      return Files("emailqueue").size() > queued || !Files("emailprocess").empty();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
    program.Signal(SIGKILL);
    if (!Files("emailin").empty()) killedInWork++;
    ChildExit exit;
    ASSERT_TRUE(program.WaitForExit(&exit, 20000));

    StartProgram();
    ASSERT_TRUE(WaitFor([&] {
      return Files("emailin").empty() && Files("emailprocess").empty() && Files("emailout").empty();
    })) << Files("emailin").size() << " " << Files("emailprocess").size() << " "
        << Files("emailout").size() << program.LogText().substr(program.LogText().size() > 3000 ? program.LogText().size() - 3000 : 0);
    // Every e-mail ever dropped is in Queue or Error, and each in Error says why. (A kill
    // between writing a moved file and removing its source may leave one e-mail in two
    // places: delivered twice rather than lost.)
    std::set<std::string> ids;
    for (const char* folder : {"emailqueue", "emailerror"}) {
      for (const std::string& name : Files(folder)) {
        ids.insert(name.substr(name.find('_') + 1, name.rfind('.') - name.find('_') - 1));
      }
    }
    std::string listing;
    for (const char* folder : {"emailin", "emailprocess", "emailqueue", "emailout", "emailerror"}) {
      listing += std::string("\n") + folder + ":";
      for (const std::string& name : Files(folder)) listing += " [" + name + "]";
    }
    EXPECT_EQ(static_cast<int>(ids.size()), dropped) << listing;
    CEmailStore error("error-check", 0, &index);
    error.SetNameAndFolder("Error Store", program.Path("emailerror").c_str(), 0, -1);
    for (auto email = error.GetFirstEmail(); email != nullptr; email = error.GetNextEmail()) {
      const char* reason = email->GetProperty("error");
      EXPECT_STREQ(reason, kUncleanEndReason) << email->GetId();
    }
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitForExit(&exit, 20000));
  }
  EXPECT_GT(killedInWork, 0);
}

}  // namespace
