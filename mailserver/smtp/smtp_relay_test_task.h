// CSMTPRelayTestTask: the relay connection test behind the admin action
// "SMTPRELAYTESTCONNECTION": on its own thread ("TestConnect") it connects once to a
// relay, waits for the greeting, sends a HELO line and reports in plain text whether the
// relay answered as it should, warning when the relay is this very program on the local
// SMTP port. The admin reply sends the text once the test has ended.
//
// Interface:
//   CSMTPRelayTestTask(): empty texts and endpoint; SetTexts(heloLine, identity): the
//     HELO line to send (empty: "HELO") and the text that names this program in its own
//     greeting (its product name); GetEndpoint() (host, port, TLS from the first byte);
//   StartTask(0) (CThreadTask) runs RunOnce once; the result is one of
//     "Test connection successful:\n" + reply,
//     "Test connection failed: Couldn't communicate with server\n",
//     "Test connection failed: Server responded with unexpected response:\n" + reply,
//     "Test connection failed:\nIt may be that you configured the relay to send to
//      itself, please check your settings\nResponse received:\n" + reply.
//   The reply shown is the HELO reply, or the greeting when the greeting already failed;
//   success needs both to begin with "2" (RFC 5321 4.3.1).
//
// Concurrency: the task's texts and endpoint are set before the start and then read
// only by the worker; the result goes to the main loop under the task's lock.
#ifndef MAILSERVER_SMTP_SMTP_RELAY_TEST_TASK_H
#define MAILSERVER_SMTP_SMTP_RELAY_TEST_TASK_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/host_port.h"
#include "shared/web/admin/background_task.h"

inline constexpr char kRelayTestThreadName[] = "TestConnect";
inline constexpr int32_t kRelayTestTimeoutSeconds = 60;

class CSMTPRelayTestTask : public CThreadTask {
 public:
  CSMTPRelayTestTask();
  ~CSMTPRelayTestTask() override;

  void SetTexts(const char* heloLine, const char* identity);
  CHostPort& GetEndpoint() { return endpoint; }
  int32_t RunOnce() override;

 private:
  // Whether the relay is this program listening on the local SMTP port.
  bool IsThisProgram(const CStr& greeting, const CStr& reply) const;

  CStr heloLine;
  CStr identity;
  CHostPort endpoint{"", -1, 0};
};

#endif  // MAILSERVER_SMTP_SMTP_RELAY_TEST_TASK_H
