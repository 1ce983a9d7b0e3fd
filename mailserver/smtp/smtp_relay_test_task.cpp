// CSMTPRelayTestTask (see smtp_relay_test_task.h).
#include "mailserver/smtp/smtp_relay_test_task.h"

#include <strings.h>

#include <memory>

#include "shared/net/multiplexer/blocking_request_client.h"

namespace {

// Performs one greeting exchange with a relay and turns the outcome into text. Endpoint and texts
// must be set before the start, as the worker reads them without a lock. RunOnce then tests in
// order for no answer, a refusal, a relay to itself and success.
constexpr int32_t kSMTPPort = 25;

bool BeginsWithTwo(const CStr& reply) { return *reply.GetTextOrEmpty() == '2'; }

// Compares the text as configured, without resolving it, so other names of this host do not match.
bool IsLocalHost(const CStr& host) {
  const char* text = host.GetTextOrEmpty();
  return strcasecmp(text, "127.0.0.1") == 0 || strcasecmp(text, "localhost") == 0;
}

}  // namespace

CSMTPRelayTestTask::CSMTPRelayTestTask() : CThreadTask(kRelayTestThreadName) {}

// Stops the worker here because the base destructor runs only after the texts and endpoint it
// reads are destroyed.
CSMTPRelayTestTask::~CSMTPRelayTestTask() { StopWorker(); }

void CSMTPRelayTestTask::SetTexts(const char* helo, const char* identityText) {
  heloLine.AssignCString(helo != nullptr ? helo : "");
  identity.AssignCString(identityText != nullptr ? identityText : "");
}

bool CSMTPRelayTestTask::IsThisProgram(const CStr& greeting, const CStr& reply) const {
  if (endpoint.port != kSMTPPort || !IsLocalHost(endpoint.host) || identity.GetLength() == 0) return false;
  const char* name = identity.GetTextOrEmpty();
  return greeting.FindText(name) != nullptr || reply.FindText(name) != nullptr;
}

int32_t CSMTPRelayTestTask::RunOnce() {
  CStr request(heloLine.GetLength() == 0 ? "HELO" : heloLine.GetTextOrEmpty());
  request.Append("\r\n");
  CBlockingRequestClient client;
  client.GetEndpoint().CopyFrom(endpoint);
  client.SetRequest(request.GetTextOrEmpty());
  // The HELO must wait for the greeting: a relay that enforces synchronisation answers early talk
  // with 554.
  client.SetReadsGreeting(true);
  std::unique_ptr<CStr> reply;
  client.Execute(&reply, kRelayTestTimeoutSeconds, kRelayTestTimeoutSeconds);

  CStr result;
  if (reply == nullptr || reply->GetLength() == 0) {
    result.Append("Test connection failed: Couldn't communicate with server\n");
  } else if (!BeginsWithTwo(*reply) || !BeginsWithTwo(client.GetGreeting())) {
    result.Append("Test connection failed: Server responded with unexpected response:\n");
    result.AppendCStr(*reply);
  } else if (IsThisProgram(client.GetGreeting(), *reply)) {
    result.Append(
        "Test connection failed:\n"
        "It may be that you configured the relay to send to itself, please check your settings\n"
        "Response received:\n");
    result.AppendCStr(*reply);
  } else {
    result.Append("Test connection successful:\n");
    result.AppendCStr(*reply);
  }
  SetResult(result);
  // Returns 0 for failed tests too; only the text tells them apart.
  return 0;
}
