// Test helper: the command line's admin client checked against a running copy of a
// built program: every reply of "-action" equals what curl's Digest login gets for the
// same request, failures give exit status 1 and the result's name on standard error, the
// password comes from "-password", the environment or the settings file, the admin
// client's configuration calls round-trip, and "-stop" ends the copy that was started by
// hand (it is not installed as a service).
//
// Interface: CheckAdminCommandLine(executable, logName) (gtest assertions inside).
#ifndef SHARED_APPLICATION_TESTING_ADMIN_COMMAND_CHECKS_H
#define SHARED_APPLICATION_TESTING_ADMIN_COMMAND_CHECKS_H

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/application/admin_command_line.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/testing/run_program.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/web/admin/service_client.h"
#include "shared/web/admin/service_reply.h"

inline constexpr char kAdminTestPassword[] = "Adm1n pass";

// One run of the program with options, from the test's folder; extraVariable ("NAME=value")
// is added to the environment when given.
inline ProgramRun RunAdminClient(const ProgramUnderTest& program,
                                 const std::vector<std::string>& options,
                                 const std::string& extraVariable = "") {
  std::vector<std::string> arguments{program.Path(program.Name())};
  arguments.insert(arguments.end(), options.begin(), options.end());
  std::vector<const char*> environment;
  for (char** entry = environ; *entry != nullptr; entry++) environment.push_back(*entry);
  if (!extraVariable.empty()) environment.push_back(extraVariable.c_str());
  environment.push_back(nullptr);
  return RunProgram(arguments, 60000, environment.data());
}

inline void CheckAdminCommandLine(const std::string& executable, const std::string& logName) {
  ProgramUnderTest program(executable, logName);
  ASSERT_TRUE(program.IsReady());
  // Written a minute ago: a copy 30 s old is then current.
  WriteOldSettingsFile(program, program.AdminSettings() + "[Administrator]\r\npassword=" +
                                    kAdminTestPassword + "\r\n");
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();
  const std::string port = std::to_string(program.AdminPort());
  const std::string endpoint = "127.0.0.1:" + port;
  const std::string curl = std::string("curl -s -m 20 --digest -u 'Administrator:") +
                           kAdminTestPassword + "' 'http://" + endpoint + "/service?action=";

  // The reply of each verb as curl gets it, whichever way the options are written.
  for (const char* verb : {"GETSTATUS", "GETCONFIG", "CERTENUM"}) {
    const std::string expected = RunCommand(curl + verb + "'") + "\n";
    ASSERT_GT(expected.size(), 1u) << verb;
    const ProgramRun separate = RunAdminClient(
        program, {"-action", verb, "-host", "127.0.0.1", "-password", kAdminTestPassword});
    EXPECT_EQ(separate.exitCode, 0) << verb << separate.errors;
    EXPECT_EQ(separate.output, expected) << verb;
    const ProgramRun glued = RunAdminClient(
        program, {std::string("-action") + verb, "-host" + endpoint,
                  std::string("-password") + kAdminTestPassword});
    EXPECT_EQ(glued.exitCode, 0) << verb << glued.errors;
    EXPECT_EQ(glued.output, expected) << verb;
  }
  EXPECT_EQ(RunAdminClient(program, {"-action", "GETSTATUS"}).output,
            std::string(kAdminXmlDeclaration) + "<STATUS>RUNNING</STATUS>\n")
      << "the password and port of the settings file";

  // Failures: exit status 1 and the result's name on standard error.
  struct Failure {
    std::vector<std::string> options;
    std::string variable;
    std::string error;
  };
  const std::string variable = [&] {
    CStr name;
    AdminPasswordVariable(program.Name().c_str(), name);
    return std::string(name.GetTextOrEmpty());
  }();
  const Failure failures[] = {
      {{"-action", "GETCONFIG", "-params", "ifmodifiedsince=-30"}, "", "Not modified (15)"},
      {{"-action", "NOSUCHVERB"}, "", "Method not found (11)"},
      {{"-action"}, "", "Missing action"},
      {{"-action", "GETSTATUS", "-host", "127.0.0.1:1"}, "", "Failed to open service controller 127.0.0.1:1"},
      {{"-action", "GETSTATUS", "-host", "127.0.0.1:" + std::to_string(FreeLoopbackPort("127.0.0.1"))},
       "", "Communications error (8)"},
  };
  for (const Failure& failure : failures) {
    const ProgramRun run = RunAdminClient(program, failure.options, failure.variable);
    EXPECT_EQ(run.exitCode, 1) << failure.error;
    EXPECT_EQ(run.output, "") << failure.error;
    EXPECT_NE(run.errors.find(failure.error), std::string::npos) << run.errors;
  }

  // The client's configuration calls from this process.
  CServiceClient client;
  ASSERT_EQ(client.SetRemote("127.0.0.1", program.AdminPort(), 1), 0);
  client.SetPassword(kAdminTestPassword);
  CStr config;
  EXPECT_EQ(client.GetConfig(config, std::time(nullptr) - 30), kServiceResultNotModified);
  ASSERT_EQ(client.GetConfig(config, -1), 0);
  EXPECT_NE(std::string(config.GetTextOrEmpty()).find("[Service]"), std::string::npos);
  config.Append("[Default]\r\nloghistory=5\r\n");
  ASSERT_EQ(client.SetConfig(config), 0);
  CStr readBack;
  for (int attempt = 0; attempt < 200; attempt++) {
    if (client.GetConfig(readBack, -1) == 0 &&
        std::string(readBack.GetTextOrEmpty()).find("loghistory=5") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(std::string(readBack.GetTextOrEmpty()).find("loghistory=5"), std::string::npos)
      << readBack.GetTextOrEmpty();
  int32_t result = -1;
  EXPECT_EQ(client.GetStatus(&result), 3);
  EXPECT_EQ(result, 0);

  // Wrong passwords come last: the endpoint counts failed logins.
  const Failure refused[] = {
      {{"-action", "GETSTATUS", "-password", "wrong"}, "", "Not authorized (16)"},
      {{"-action", "GETSTATUS"}, variable + "=wrong", "Not authorized (16)"},
  };
  for (const Failure& failure : refused) {
    const ProgramRun run = RunAdminClient(program, failure.options, failure.variable);
    EXPECT_EQ(run.exitCode, 1) << failure.variable;
    EXPECT_NE(run.errors.find(failure.error), std::string::npos) << run.errors;
  }

  // "-stop" reaches the copy started by hand through its endpoint and waits for its end.
  const ProgramRun stop = RunAdminClient(program, {"-stop"});
  EXPECT_EQ(stop.exitCode, 0) << stop.errors;
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, kProgramSignalTimeoutMs));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
  // Nothing runs any more: "-stop" says so and fails, "-upgradestop" goes on.
  const ProgramRun again = RunAdminClient(program, {"-stop"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.errors.find("no copy of it runs in"), std::string::npos) << again.errors;
  EXPECT_EQ(RunAdminClient(program, {"-upgradestop"}).exitCode, 0);
}

#endif  // SHARED_APPLICATION_TESTING_ADMIN_COMMAND_CHECKS_H
