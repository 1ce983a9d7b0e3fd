// Test fixture of the mail server's program tests that archive into the real kovra
// beside it (kovra_beside.h): the program folder with kovra placed in it, the start of
// the mail server, its archiver log, and the wait on a condition.
//
// Interface: derive from KovraProgramTest; SetUp places kovra (on the fallback service
//   back-end, so that the archiver's install of kovra never writes a systemd unit);
//   TearDown stops the program and fails for a kovra left
//   running. StartProgram() starts the program and waits for this start's own
//   "Starting processing" line; ArchiverLog(); WaitFor(done, seconds) -> done() became
//   true within the time (WaitSeconds); kIndexSeconds, the wait for kovra's index;
//   QueryEveryArchived() -> kovra's reply to
//   a query for every e-mail of its index ("" when it did not answer). Members: program,
//   kovraAdminPort.
#ifndef MAILSERVER_APPLICATION_TESTING_KOVRA_PROGRAM_TEST_H
#define MAILSERVER_APPLICATION_TESTING_KOVRA_PROGRAM_TEST_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/application/testing/kovra_beside.h"
#include "mailserver/application/testing/wait_seconds.h"
#include "mailserver/archive/archive_retrieval.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/platform/service_manager.h"
#include "shared/platform/testing/fallback_services.h"
#include "shared/stores/folders/testing/folder_messages.h"

class KovraProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFallbackServices();
    ASSERT_TRUE(program.IsReady());
    ASSERT_EQ(PlaceKovraBeside(program, QZV_KOVRA_PATH, &kovraAdminPort), "");
  }
  void TearDown() override {
    for (int pid : StopProgramAndKovra(program)) ADD_FAILURE() << "kovra " << pid << " was left running";
  }

  // How long kovra may take to index what a test archived or imported.
  static constexpr int kIndexSeconds = 300;

  static bool WaitFor(const std::function<bool()>& done, int seconds) { return WaitSeconds(done, seconds); }

  // Starts the program and waits for this start's own line (the log keeps earlier runs').
  void StartProgram() {
    const size_t before = program.CountInLog("Starting processing");
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return program.CountInLog("Starting processing") > before; }, 60))
        << program.LogText();
  }

  std::string ArchiverLog() { return ReadTestFile(program.Path("logs/Archiver.log")); }

  std::string QueryEveryArchived() {
    // Every search is a new one: kovra keeps a reply for a while under its request line.
    const std::string url = "http://127.0.0.1:" + std::to_string(program.QueryPort()) +
                            "/?action=query&index=eml&refresh=true&batchlength=" + std::to_string(100000 + searches++);
    CStr body;
    int32_t status = 0;
    if (FetchArchiveQuery(url.c_str(), body, status) != 1) return "";
    return std::string(body.GetTextOrEmpty(), static_cast<size_t>(body.GetLength()));
  }

  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
  int kovraAdminPort = 0;
  int searches = 0;
};

#endif  // MAILSERVER_APPLICATION_TESTING_KOVRA_PROGRAM_TEST_H
