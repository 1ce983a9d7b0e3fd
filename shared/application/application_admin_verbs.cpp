// The application's admin verbs and the dispatch to components (see
// application_admin_verbs.h).
#include "shared/application/application_admin_verbs.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "shared/app/components/service_app_component.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/app/config/config.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/application/service_application.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/net/certs/certificate_store.h"
#include "shared/net/certs/self_signed_certificate.h"
#include "shared/net/multiplexer/multiplexed_server.h"
#include "shared/net/multiplexer/multiplexer.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/admin/if_modified_since.h"
#include "shared/web/admin/service_reply.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_server.h"

namespace {

// IsCrashVerbEnabled looks this setting up at each CRASH request, so no copy of its value is kept
// here.
constexpr char kCrashSetting[] = "service:allowcrash";
// The ListCertificatesXml result on which ActionCertEnum creates a certificate and lists again.
constexpr int32_t kCertificateMissing = -6;

// Accepts a null request, so handlers can ask for variables without checking first. A null answer
// means there is no request or no value to be had from it, and callers treat both alike.
const char* QueryVar(CHTTPRequest* request, const char* name) {
  if (request == nullptr) return nullptr;
  return request->GetQueryVar(static_cast<int32_t>(std::strlen(name)), name, true);
}

// Yields 0 for a missing variable and for text that does not begin with a number, so a caller
// cannot tell these from a real 0. Parsing stops at the first character that is no digit: "12abc"
// gives 12.
int32_t QueryInt(CHTTPRequest* request, const char* name) {
  const char* text = QueryVar(request, name);
  return text != nullptr ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 0;
}

// XML allows its declaration only at the very start of a document, so a handler calls this before
// it appends anything else to the reply.
void AppendDeclaration(CStr& reply) { reply.Append(kAdminXmlDeclaration); }

// The word goes in unescaped. Callers pass only fixed words from this file, never text from the
// request.
void AppendStatus(CStr& reply, const char* word) {
  AppendDeclaration(reply);
  reply.Append("<STATUS>");
  reply.Append(word);
  reply.Append("</STATUS>");
}

// One "server" element of the server status: the standard and the SSL port.
void AppendServerXml(CStr& reply, const char* name, int32_t paused, int32_t stopped,
                     int32_t port, const char* host, int32_t listening, int32_t sslPort,
                     const char* sslHost, int32_t sslListening) {
  reply.Append("<server");
  reply.AppendXMLAttribute("name", name);
  reply.Append(">");
  // Both ports get the same paused and stopped flags, since these belong to the service as a
  // whole. Only port, host and listening state differ between the two.
  CMultiplexer::AppendPortStatusXml(reply, "standard", port, host, listening, paused, stopped);
  CMultiplexer::AppendPortStatusXml(reply, "ssl", sslPort, sslHost, sslListening, paused,
                                    stopped);
  reply.Append("</server>\r\n");
}

// Whether the multiplexer's name occurs in the list text (without case).
bool NameOccursIn(const CStr& list, const CMultiplexer& multiplexer) {
  // A multiplexer without a name is ruled out first, so it is never picked by a list.
  return multiplexer.GetName().IsNotEmpty() &&
         list.FindTextNoCase(multiplexer.GetName().GetTextOrEmpty()) != nullptr;
}

}  // namespace

// Keeps only a reference, so the application must outlive this object. The endpoint pointer stays
// null until SetEndpoint is called, and GetMemoryXml then reports 0 for it.
CApplicationAdminVerbs::CApplicationAdminVerbs(CServiceApplication& application)
    : application(application) {}

// Offers the action to the product, then to the verb table, then to the components, and stops at
// the first that knows it. Only kServiceResultMethodNotFound passes an action on; any other
// result, a failure included, is final. The table's handlers do not receive the authenticated
// flag, while the product and the components do.
int32_t CApplicationAdminVerbs::HandleAdminAction(const char* action, int32_t authenticated,
                                                  CHTTPRequest* request, CServiceReply& reply) {
  using Handler = int32_t (CApplicationAdminVerbs::*)(CHTTPRequest*, CStr&);
  struct Verb {
    const char* name;
    Handler handler;
  };
  // Names must be unique here, as the first match ends the search. A new verb needs a row in this
  // table and a handler with the Handler signature.
  static constexpr Verb kVerbs[] = {
      {"GETMUXSTATUS", &CApplicationAdminVerbs::GetServiceStatusXml},
      {"MUXKICKCLIENT", &CApplicationAdminVerbs::KickClients},
      {"GETCONFIG", &CApplicationAdminVerbs::ActionGetConfig},
      {"SETCONFIG", &CApplicationAdminVerbs::ActionSetConfig},
      {"CERTENUM", &CApplicationAdminVerbs::ActionCertEnum},
      {"GETSTATUS", &CApplicationAdminVerbs::GetStatusXml},
      {"GETSERVERSTATUS", &CApplicationAdminVerbs::GetServerStatusXml},
      {"GETSTATISTICS", &CApplicationAdminVerbs::ActionGetStatistics},
      {"CRASH", &CApplicationAdminVerbs::ActionCrash},
      {"STOP", &CApplicationAdminVerbs::ActionStop},
      {"PAUSE", &CApplicationAdminVerbs::ActionPause},
      {"CONTINUE", &CApplicationAdminVerbs::ActionContinue},
      {"GETLOG", &CApplicationAdminVerbs::ActionGetLog},
      {"CLEARLOG", &CApplicationAdminVerbs::ActionClearLog},
      {"GETMEMUSAGE", &CApplicationAdminVerbs::GetMemoryXml},
  };
  if (action == nullptr) return kServiceResultMethodNotFound;
  // Asked before the table, so a product can replace a built-in verb by answering the same action
  // name itself.
  const int32_t product = application.HandleUserCommand(action, authenticated, request, reply);
  if (product != kServiceResultMethodNotFound) return product;
  for (const Verb& verb : kVerbs) {
    // The added 1 brings the terminating zero into the comparison, so only whole names match.
    // "STOP" is compared over 5 characters, and an action "STOPALL" differs at the fifth.
    if (!AsciiStrEqualNoCaseN(action, verb.name, static_cast<int32_t>(std::strlen(verb.name)) + 1)) {
      continue;
    }
    // A switched-off CRASH is no verb of the application: it goes on like any other.
    if (verb.handler == &CApplicationAdminVerbs::ActionCrash && !IsCrashVerbEnabled()) break;
    return (this->*verb.handler)(request, reply.text);
  }
  return DispatchToComponents(action, authenticated, request, reply);
}

// Asks components in index order, each through HandleReplyCommand and then HandleBrowseCommand.
// With no component of the right type the result stays kServiceResultMethodNotFound.
int32_t CApplicationAdminVerbs::DispatchToComponents(const char* action, int32_t authenticated,
                                                     CHTTPRequest* request, CServiceReply& reply) {
  int32_t result = kServiceResultMethodNotFound;
  for (int32_t index = 0; index < application.GetComponentCount(); index++) {
    // Catches an answer given by the previous component's HandleBrowseCommand, whose result is not
    // checked at the end of the pass.
    if (result != kServiceResultMethodNotFound) break;
    // The application may hold components of other types. They cannot take admin actions and are
    // passed over.
    auto* component = dynamic_cast<CServiceAppComponent*>(application.GetComponent(index));
    if (component == nullptr) continue;
    result = component->HandleReplyCommand(action, authenticated, request, reply);
    if (result != kServiceResultMethodNotFound) break;
    result = component->HandleBrowseCommand(action, authenticated, request, reply.text);
  }
  return result;
}

// A stop outranks a pause: a service that is paused and then told to stop counts as stopping.
CApplicationAdminVerbs::State CApplicationAdminVerbs::CurrentState() {
  if (application.IsRunning() == 0) return State::kStopping;
  if (application.IsPaused() != 0) return State::kPaused;
  return State::kRunning;
}

const char* CApplicationAdminVerbs::StatusWord(State state) {
  switch (state) {
    case State::kStopping:
      return "STOPPING";
    case State::kPaused:
      return "PAUSED";
    // Leaves the switch for the return below, which gives every path a value. Without a default
    // label, a compiler can still warn when a new State is not handled.
    case State::kRunning:
      break;
  }
  return "RUNNING";
}

// The caller must append "</service>" itself. As in CurrentState, stopped wins over paused in the
// status word, but both flags are handed back as read, so both can be set at once.
void CApplicationAdminVerbs::OpenServiceElement(CStr& reply, int32_t* paused,
                                                int32_t* stopped) {
  *stopped = application.IsRunning() == 0 ? 1 : 0;
  *paused = application.IsPaused();
  AppendDeclaration(reply);
  reply.Append("<service status=\"");
  reply.Append(*stopped != 0 ? "stopped" : *paused != 0 ? "paused" : "running");
  reply.Append("\">\r\n");
}

// The "name" variable selects one of three forms. Without it, every multiplexer is listed. A value
// containing a blank is taken as a list, and its matches are merged into one "Mixed" element. A
// single name lists each match as an element of its own.
int32_t CApplicationAdminVerbs::GetServiceStatusXml(CHTTPRequest* request, CStr& reply) {
  int32_t paused = 0;
  int32_t stopped = 0;
  OpenServiceElement(reply, &paused, &stopped);
  CStr names(QueryVar(request, "name"));
  if (names.GetLength() == 0) {
    for (int32_t index = 0; index < application.GetListenerCount(); index++) {
      CMultiplexer* multiplexer = application.GetListener(index);
      if (multiplexer != nullptr) multiplexer->GetStatusXml(paused, stopped, reply, 1);
    }
  } else if (names.Find(" ") != nullptr) {
    // Collected apart from the reply because the totals stand in the opening tag, which can be
    // written only after the loop has seen every match. Two matches with 3 and 4 connections give
    // sockets="7".
    CStr items;
    int64_t sockets = 0;
    int64_t created = 0;
    int64_t active = 0;
    bool matched = false;
    for (int32_t index = 0; index < application.GetListenerCount(); index++) {
      CMultiplexer* multiplexer = application.GetListener(index);
      if (multiplexer == nullptr || !NameOccursIn(names, *multiplexer)) continue;
      multiplexer->GetStatusXml(paused, stopped, items, 0);
      sockets += multiplexer->GetConnectionCount();
      created += multiplexer->GetObjectCount();
      active += multiplexer->GetActiveCount();
      matched = true;
    }
    // When nothing matches, the reply holds an empty service element and no "Mixed" element with
    // zeros.
    if (matched) {
      reply.Append("<multiplexer type=\"mixed\" name=\"Mixed\"><connections");
      reply.AppendIntAttribute("sockets", sockets);
      reply.AppendIntAttribute("created", created);
      reply.AppendIntAttribute("active", active);
      reply.AppendChar('>');
      reply.AppendCStr(items);
      reply.Append("</connections></multiplexer>");
    }
  } else {
    for (int32_t index = 0; index < application.GetListenerCount(); index++) {
      CMultiplexer* multiplexer = application.GetListener(index);
      if (multiplexer != nullptr && NameOccursIn(names, *multiplexer)) {
        multiplexer->GetStatusXml(paused, stopped, reply, 1);
      }
    }
  }
  reply.Append("</service>");
  return kServiceResultSuccess;
}

// Reports success even if nothing was kicked: a missing variable, an unknown name and a known one
// all get the same empty reply.
int32_t CApplicationAdminVerbs::KickClients(CHTTPRequest* request, CStr& reply) {
  (void)reply;
  const char* name = QueryVar(request, "name");
  const char* uids = QueryVar(request, "uids");
  if (name == nullptr || uids == nullptr) return kServiceResultSuccess;
  CStr idText(uids);
  std::unique_ptr<CSZList> ids = idText.Tokenize(",", 0, nullptr, false, false, false);
  if (ids == nullptr) return kServiceResultSuccess;
  for (int32_t index = 0; index < application.GetListenerCount(); index++) {
    CMultiplexer* multiplexer = application.GetListener(index);
    if (multiplexer == nullptr) continue;
    const char* own = multiplexer->GetName().GetTextOrEmpty();
    // Compares the whole name, terminating zero included, unlike the search within a text that
    // GetServiceStatusXml uses. The loop runs on after a match, so every multiplexer of that name
    // gets the ids.
    if (AsciiStrEqualNoCaseN(own, name, static_cast<int32_t>(std::strlen(own)) + 1)) {
      multiplexer->KickConnections(*ids);
    }
  }
  return kServiceResultSuccess;
}

// Success with an empty reply, without even the declaration, means there is no settings text to
// show.
int32_t CApplicationAdminVerbs::ActionGetConfig(CHTTPRequest* request, CStr& reply) {
  if (request != nullptr) {
    const TimeValue since = GetIfModifiedSince(*request);
    // A time of -1 stands for a request without a usable date, which always gets the text. Equal
    // times count as unchanged: with settings read at 100, a date of 100 gives "not modified" and
    // 99 gives the text.
    if (since != -1 && since >= application.GetConfigReadTime()) return kServiceResultNotModified;
  }
  std::unique_ptr<CStr> text = application.GetConfigText();
  if (text == nullptr || text->GetLength() == 0) return kServiceResultSuccess;
  AppendDeclaration(reply);
  reply.Append("<CONFIG>");
  reply.AppendCStr(*text);
  reply.Append("</CONFIG>");
  return kServiceResultSuccess;
}

// Takes what stands between the CONFIG tags in the request body and hands it to
// ScheduleReconfigure. A body without both tags, or with nothing between them, is ignored and
// still answered with success, so the result code does not show whether settings were accepted.
int32_t CApplicationAdminVerbs::ActionSetConfig(CHTTPRequest* request, CStr& reply) {
  (void)reply;
  if (request == nullptr) return kServiceResultSuccess;
  int32_t length = 0;
  const char* body = request->GetBody(&length);
  if (body == nullptr || length <= 0) return kServiceResultSuccess;
  CStr text;
  text.SetBytes(length, body);
  const char* start = text.Find("<CONFIG>");
  if (start == nullptr) return kServiceResultSuccess;
  // Steps over the 8 characters of "<CONFIG>". For "<CONFIG>abc</CONFIG>" start is then at "a",
  // and end - start is 3.
  start += 8;
  const char* end = std::strstr(start, "</CONFIG>");
  if (end == nullptr || end == start) return kServiceResultSuccess;
  auto settings = std::make_unique<CStr>();
  settings->SetBytes(static_cast<int32_t>(end - start), start);
  // Ownership of the text passes to the application, so settings must not be used after this call.
  application.ScheduleReconfigure(std::move(settings));
  return kServiceResultSuccess;
}

int32_t CApplicationAdminVerbs::ActionCertEnum(CHTTPRequest* request, CStr& reply) {
  const int32_t usage = QueryInt(request, "usage");
  CStr text;
  if (ListCertificatesXml(usage, text) == kCertificateMissing) {
    CreateSelfSignedCertificateDefault(nullptr);
    // Drops whatever the first listing wrote, so that the reply holds the second one only. That
    // second result is not checked, which limits the creation to one attempt per request.
    text.Empty();
    ListCertificatesXml(usage, text);
  }
  const char* format = QueryVar(request, "fmt");
  if (format != nullptr && std::strcmp(format, "html") == 0) {
    // Angle brackets must be replaced before line ends, or the "<br>" tags put in below would be
    // escaped too. "<a>" and a line end become "&lt;a&gt;<br>". This form is a piece of HTML, so
    // it gets no XML declaration.
    text.ReplaceAll("<", "&lt;");
    text.ReplaceAll(">", "&gt;");
    text.ReplaceAll("\t", "&nbsp;&nbsp;&nbsp;&nbsp;");
    text.ReplaceAll("\r\n", "<br>");
  } else {
    AppendDeclaration(reply);
  }
  reply.AppendCStr(text);
  return kServiceResultSuccess;
}

int32_t CApplicationAdminVerbs::GetStatusXml(CHTTPRequest* request, CStr& reply) {
  (void)request;
  AppendStatus(reply, StatusWord(CurrentState()));
  return kServiceResultSuccess;
}

int32_t CApplicationAdminVerbs::GetServerStatusXml(CHTTPRequest* request, CStr& reply) {
  (void)request;
  int32_t paused = 0;
  int32_t stopped = 0;
  OpenServiceElement(reply, &paused, &stopped);
  for (int32_t index = 0; index < application.GetListenerCount(); index++) {
    CMultiplexer* multiplexer = application.GetListener(index);
    // The cast gives null for a null listener as well as for one of another type, so no separate
    // null check is needed.
    if (auto* server = dynamic_cast<CMultiplexedServer*>(multiplexer)) {
      AppendServerXml(reply, server->GetListenerName().GetTextOrEmpty(), paused, stopped,
                      server->GetPort(), server->GetHost(), server->IsListening(),
                      server->GetSSLPort(), server->GetSSLHost(), server->IsSSLListening());
    }
  }
  reply.Append("</service>");
  return kServiceResultSuccess;
}

int32_t CApplicationAdminVerbs::ActionGetStatistics(CHTTPRequest* request, CStr& reply) {
  // Once the service is stopping, the reply stays empty and the statistics are not touched.
  if (application.IsRunning() == 0) return kServiceResultSuccess;
  AppendDeclaration(reply);
  GetStatisticsXml(QueryVar(request, "filter"), reply);
  return kServiceResultSuccess;
}

// Writes no declaration; ActionGetStatistics puts it in front. Without a statistics set nothing is
// appended.
void CApplicationAdminVerbs::GetStatisticsXml(const char* filter, CStr& reply) {
  CStatisticsSet* statistics = application.GetStatistics();
  if (statistics == nullptr) return;
  std::unique_ptr<CSZList> names;
  if (filter != nullptr && *filter != 0) {
    CStr text(filter);
    names = text.Tokenize("+ ", 0, nullptr, false, false, false);
    if (names != nullptr) names->SortUnique(false);
  }
  // With no filter, names is null here, which asks for all counters. A filter "b+a+a" arrives as
  // the two names a and b.
  statistics->GetXml(names.get(), &reply);
}

// Without a configuration the verb counts as off. The setting is read afresh each time, so a
// change applies to the next request.
bool CApplicationAdminVerbs::IsCrashVerbEnabled() {
  CConfig* config = application.GetConfig();
  if (config == nullptr) return false;
  int32_t enabled = 0;
  config->GetBool(application.GetSchemaRoot(), kCrashSetting, enabled, nullptr, -1, -1);
  return enabled != 0;
}

// The undefined-behaviour checks of a sanitizer build must let the fault happen: it is
// what the action is for.
__attribute__((no_sanitize("undefined"))) int32_t CApplicationAdminVerbs::ActionCrash(
    CHTTPRequest* request, CStr& reply) {
  (void)request;
  (void)reply;
  // The line is written and flushed before the fault, since nothing after the fault can be relied
  // on to run.
  CLogFile* log = application.GetLog();
  log->Write(kLogKindService, kLogLevelFull, "Stopping (C)");
  // Forced: an unforced flush may leave the line in the buffer that the abort discards.
  log->Flush(true);
  // A real fault (a write through a null pointer the compiler cannot see through), so
  // that it ends through the crash handling (report, restart) as any other would.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 0;
  return kServiceResultSuccess;
}

// A process running as a service refuses, and nothing is stopped. Otherwise a repeated STOP is
// harmless: the stop calls are skipped once the application no longer runs, and the answer is
// "STOPPED" again.
int32_t CApplicationAdminVerbs::ActionStop(CHTTPRequest* request, CStr& reply) {
  (void)request;
  if (application.IsRunningAsService() != 0) {
    AppendStatus(reply, "FUNCTION DISABLED");
    return kServiceResultSuccess;
  }
  if (application.IsRunning() != 0) {
    application.StopComponents();
    application.Stop("StopAction");
  }
  AppendStatus(reply, "STOPPED");
  return kServiceResultSuccess;
}

int32_t CApplicationAdminVerbs::ActionPause(CHTTPRequest* request, CStr& reply) {
  (void)request;
  const State state = CurrentState();
  // Only a running service can be paused. Otherwise the reply names the present state, such as
  // "PAUSED" for a second PAUSE, and nothing changes.
  if (state != State::kRunning) {
    AppendStatus(reply, StatusWord(state));
    return kServiceResultSuccess;
  }
  AppendStatus(reply, "PAUSING");
  application.Pause();
  return kServiceResultSuccess;
}

int32_t CApplicationAdminVerbs::ActionContinue(CHTTPRequest* request, CStr& reply) {
  (void)request;
  const State state = CurrentState();
  // The mirror of ActionPause: only a paused service continues. A running one answers "RUNNING",
  // and one that is stopping is not revived.
  if (state != State::kPaused) {
    AppendStatus(reply, StatusWord(state));
    return kServiceResultSuccess;
  }
  application.Continue();
  AppendStatus(reply, "STARTING");
  return kServiceResultSuccess;
}

int32_t CApplicationAdminVerbs::ActionGetLog(CHTTPRequest* request, CStr& reply) {
  int32_t lines = QueryInt(request, "lines");
  // A missing, unreadable or zero count all arrive as 0 and get the default of 50 lines.
  if (lines == 0) lines = kAdminDefaultLogLines;
  std::unique_ptr<CStr> text =
      application.ReadBackLog(QueryVar(request, "log"), lines, QueryVar(request, "filter"));
  if (text == nullptr || text->GetLength() == 0) return kServiceResultSuccess;
  AppendDeclaration(reply);
  reply.Append("<log><data>");
  // Log lines can hold markup characters, which would break the XML if they were not escaped.
  reply.AppendAmpEscaped(text->GetLength(), text->GetTextOrEmpty());
  reply.Append("</data></log>");
  return kServiceResultSuccess;
}

int32_t CApplicationAdminVerbs::ActionClearLog(CHTTPRequest* request, CStr& reply) {
  (void)reply;
  const char* name = QueryVar(request, "log");
  // Without a log name nothing is cleared, yet the result is success; only a name that is given
  // but unknown yields kServiceResultFileNotFound.
  if (name == nullptr || *name == 0) return kServiceResultSuccess;
  // A name that is no log's clears nothing (the main log least of all).
  if (application.FindLog(name) == nullptr) return kServiceResultFileNotFound;
  application.RestartLog(name);
  return kServiceResultSuccess;
}

// Builds all entries in a separate string first, because the total belongs in the opening "memory"
// tag. Each share is cut to whole kilobytes before it is added, so the total equals the sum of the
// shares but can be below the true figure: two components of 2000 bytes count 1 + 1 = 2, although
// 4000 bytes hold 3.
int32_t CApplicationAdminVerbs::GetMemoryXml(CHTTPRequest* request, CStr& reply) {
  (void)request;
  CStr applicationItems;
  int64_t total = application.GetMemoryUsage(applicationItems) / 1024;
  CStr entries;
  for (int32_t index = 0; index < application.GetComponentCount(); index++) {
    auto* component = dynamic_cast<CServiceAppComponent*>(application.GetComponent(index));
    if (component == nullptr) continue;
    CStr items;
    const int64_t kilobytes = component->ReportMemory(items) / 1024;
    total += kilobytes;
    entries.Append("<comp");
    entries.AppendXMLAttribute("uid", component->GetKeyName());
    entries.AppendIntAttribute("kbytes", kilobytes);
    // A component that gave details gets them nested inside its element; one without gets a
    // self-closing element.
    if (items.IsNotEmpty()) {
      entries.AppendChar('>');
      entries.AppendCStr(items);
      entries.Append("</comp>\r\n");
    } else {
      entries.Append("/>");
    }
  }
  // The application's own items were gathered first, as its usage starts the total, but they are
  // listed after the components.
  entries.AppendCStr(applicationItems);
  entries.Append("<comp");
  entries.AppendXMLAttribute("uid", "serviceserver");
  // This figure is shown but not added to the total, unlike the locator's below.
  entries.AppendIntAttribute("kbytes",
                             endpoint != nullptr ? endpoint->GetBufferBytes() / 1024 : 0);
  entries.Append("/>");
  const int64_t locatorKilobytes = application.GetIPLocator().GetMemoryUsage() / 1024;
  total += locatorKilobytes;
  entries.Append("<item");
  entries.AppendXMLAttribute("uid", "iplocator");
  entries.AppendIntAttribute("kbytes", locatorKilobytes);
  entries.Append("/>");
  AppendDeclaration(reply);
  reply.Append("<memory");
  reply.AppendIntAttribute("kbytes", total);
  reply.AppendChar('>');
  reply.AppendCStr(entries);
  reply.Append("</memory>");
  return kServiceResultSuccess;
}
