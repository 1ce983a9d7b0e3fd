// CApplicationAdminVerbs: the application's answers to admin actions: its own verbs
// (status, pause, continue, stop, configuration, logs, statistics, multiplexer and server
// status, certificates, memory) and, for every other action, each registered component
// in turn until one knows it. The admin endpoint hands it every authenticated action.
//
// Interface:
//   CApplicationAdminVerbs(application)    the application (not owned) it answers for.
//   HandleAdminAction(action, authenticated, request, reply) -> service result code:
//       first the application's HandleUserCommand (the product's own actions); then the
//       verbs below, compared without case, in this order; otherwise each
//       CServiceAppComponent's HandleReplyCommand, then its HandleBrowseCommand, while
//       the result is 11 (method not found); 11 when nobody knows the action.
//         GETMUXSTATUS MUXKICKCLIENT GETCONFIG SETCONFIG CERTENUM GETSTATUS
//         GETSERVERSTATUS GETSTATISTICS CRASH STOP PAUSE CONTINUE GETLOG CLEARLOG
//         GETMEMUSAGE
//   The handlers themselves (request may be null; reply is appended to), and
//   GetStatisticsXml(filter, reply).
//   SetEndpoint(multiplexer): the admin endpoint's own multiplexer, whose buffers the
//       memory report shows apart.
// Every XML reply begins with the declaration kAdminXmlDeclaration.
//
// Security: CRASH ends the process, so it exists only while the setting
// "service:allowcrash" (off by default) is on; otherwise it is an unknown action. The
// handlers trust their caller to have authenticated the request; log text is sent
// escaped, and nothing taken from the request is written into a reply unescaped.
//
// Concurrency: main-loop thread only, between two multiplexer cycles; the service state
// is read through the application (under its state lock), the settings text under the
// configuration lock.
#ifndef SHARED_APPLICATION_APPLICATION_ADMIN_VERBS_H
#define SHARED_APPLICATION_APPLICATION_ADMIN_VERBS_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/web/admin/admin_action_handler.h"

class CHTTPRequest;
class CMultiplexer;
class CServiceApplication;
class CServiceReply;

// The lines GETLOG sends when the request names none.
inline constexpr int32_t kAdminDefaultLogLines = 50;

class CApplicationAdminVerbs : public CAdminActionHandler {
 public:
  explicit CApplicationAdminVerbs(CServiceApplication& application);

  int32_t HandleAdminAction(const char* action, int32_t authenticated, CHTTPRequest* request,
                            CServiceReply& reply) override;

  void SetEndpoint(CMultiplexer* multiplexer) { endpoint = multiplexer; }

  int32_t GetServiceStatusXml(CHTTPRequest* request, CStr& reply);
  int32_t KickClients(CHTTPRequest* request, CStr& reply);
  int32_t ActionGetConfig(CHTTPRequest* request, CStr& reply);
  int32_t ActionSetConfig(CHTTPRequest* request, CStr& reply);
  int32_t ActionCertEnum(CHTTPRequest* request, CStr& reply);
  int32_t GetStatusXml(CHTTPRequest* request, CStr& reply);
  int32_t GetServerStatusXml(CHTTPRequest* request, CStr& reply);
  int32_t ActionGetStatistics(CHTTPRequest* request, CStr& reply);
  int32_t ActionCrash(CHTTPRequest* request, CStr& reply);
  int32_t ActionStop(CHTTPRequest* request, CStr& reply);
  int32_t ActionPause(CHTTPRequest* request, CStr& reply);
  int32_t ActionContinue(CHTTPRequest* request, CStr& reply);
  int32_t ActionGetLog(CHTTPRequest* request, CStr& reply);
  int32_t ActionClearLog(CHTTPRequest* request, CStr& reply);
  int32_t GetMemoryXml(CHTTPRequest* request, CStr& reply);
  // The statistics set as XML; the filter (names split at "+" and blanks, sorted, without
  // duplicates) picks counters, an empty or null one means all.
  void GetStatisticsXml(const char* filter, CStr& reply);

  // Whether the CRASH verb is switched on in the settings in force.
  bool IsCrashVerbEnabled();

 private:
  // The service's state as the status replies show it: stopping after a stop request,
  // else paused while paused (a pending continue applied first), else running.
  enum class State { kStopping, kPaused, kRunning };
  State CurrentState();
  // "STOPPING", "PAUSED" or "RUNNING", the words of the STATUS replies.
  static const char* StatusWord(State state);
  // The declaration and the opening "service" element of the status replies, with the
  // service status word; answers the flags the elements inside show.
  void OpenServiceElement(CStr& reply, int32_t* paused, int32_t* stopped);
  int32_t DispatchToComponents(const char* action, int32_t authenticated,
                               CHTTPRequest* request, CServiceReply& reply);

  CServiceApplication& application;
  CMultiplexer* endpoint = nullptr;  // not owned
};

#endif  // SHARED_APPLICATION_APPLICATION_ADMIN_VERBS_H
