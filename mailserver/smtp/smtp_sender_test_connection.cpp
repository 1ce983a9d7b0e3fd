// CSMTPSender's admin action "SMTPRELAYTESTCONNECTION": the relay connection test runs as
// a background task (CSMTPRelayTestTask) whose result becomes the admin reply.
//
// Request values: "server" and "port" (both needed), "ssl" (TLS from the first byte when
// nonzero), "local" (nonempty: greet with the local HELO line, else the remote one).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "mailserver/smtp/exchange_host.h"
#include "mailserver/smtp/smtp_relay_test_task.h"
#include "mailserver/smtp/smtp_sender.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/application/service_application.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/web/admin/background_task.h"
#include "shared/web/admin/service_reply.h"
#include "shared/web/http/http_request.h"

namespace {

const char* Query(CHTTPRequest* request, const char* name) {
  if (request == nullptr) return nullptr;
  return request->GetQueryVar(static_cast<int32_t>(std::strlen(name)), name, true);
}

bool Given(const char* text) { return text != nullptr && *text != 0; }

}  // namespace

int32_t CSMTPSender::HandleReplyCommand(const char* action, int32_t /*authenticated*/,
                                        CHTTPRequest* request, CServiceReply& reply) {
  static const char kAction[] = "SMTPRELAYTESTCONNECTION";
  if (action == nullptr || !AsciiStrEqualNoCaseN(action, kAction, sizeof kAction)) {
    return kServiceResultMethodNotFound;
  }
  return TestConnectionCommand(request, reply);
}

int32_t CSMTPSender::TestConnectionCommand(CHTTPRequest* request, CServiceReply& reply) {
  const char* server = Query(request, "server");
  const char* port = Query(request, "port");
  if (!Given(server) || !Given(port)) {
    reply.text.Append("Test connection failed: Internal Error\n");
    return kServiceResultSuccess;
  }
  CStr host(server);
  ResolveExchangeHost(host);
  const char* ssl = Query(request, "ssl");
  auto task = std::make_unique<CSMTPRelayTestTask>();
  task->GetEndpoint().Set(host.GetTextOrEmpty(), static_cast<int32_t>(std::strtol(port, nullptr, 10)),
                          Given(ssl) && std::strtol(ssl, nullptr, 10) != 0 ? 1 : 0);
  const CStr& helo = Given(Query(request, "local")) ? GetLocalHeloLine() : GetRemoteHeloLine();
  task->SetTexts(helo.GetTextOrEmpty(), GetOwner() != nullptr ? GetOwner()->GetProductName() : "");
  if (task->StartTask(0) == 0) {
    reply.text.Append("Test connection failed: Internal Error\n");
    return kServiceResultSuccess;
  }
  SetReplyTask(reply, std::move(task));
  return kServiceResultSuccess;
}
