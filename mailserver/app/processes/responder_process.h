// CResponderProcess: the e-mail process that answers e-mails automatically ("responder",
// "Responder"): mail to a system responder's address, or to a local user who switched
// on a responder of their own, is answered at most once per sender and responder
// address within the response period; the recipient can then be kept, dropped or
// rerouted.
//
// Interface:
//   Configure(configuration, schema, section) -> the priority result: the defaults, the
//     history (written on a reconfiguration, loaded from "data/responses.dat" at the
//     first), and the responders of the settings;
//   Process(store, email) -> the e-mail, or null when it was answered and no recipient
//     is left (it is then deleted from the store);
//   RegisterDestinations(index): the key of every enabled responder as a Responder;
//   ShouldRespond(email, responderAddress) -> 1 when a response may go now (recorded);
//   SendResponse(...): builds one response and hands it to the processor's direct path;
//   ExpandPlaceholders(...): "$name$" and "<name>" placeholders of a response text;
//   Stop(): writes the history;
//   SetUserDatabase, SetWebInterface, SetHistoryPath, SetClock: set by the application
//     and by tests.
//
// With user responders on and a web interface set, Configure registers the users'
// responder page once: the web UI area "responder" over "webui/userresponders.tmpl", where
// a logged-in user edits the fields "respond", "respondsubj", "respondtext",
// "respondstart", "respondend" and "responddate"; the web interface owns it.
//
// The history holds one entry per "sender>responder" (lower case) with the hour of the
// last response; it is written whole, through a temporary file and a rename, pruned to
// the entries of the last two periods, at each reconfiguration and when the process
// stops, so a restart never answers a sender again within the period.
//
// Security: a response goes out with the null envelope sender and the automatic-reply
// headers, and the process answers no bounce, list or automatic mail, so two responders
// can never answer each other in a loop.
#ifndef MAILSERVER_APP_PROCESSES_RESPONDER_PROCESS_H
#define MAILSERVER_APP_PROCESSES_RESPONDER_PROCESS_H

#include <cstdint>
#include <memory>
#include <string>

#include "mailserver/app/email_process.h"
#include "mailserver/app/processes/responder_index.h"
#include "mailserver/app/processes/response_text.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CTokenTable;
class CUserDatabase;
class CWebUIArea;
class CWebUIServer;

inline constexpr char kResponderKeyName[] = "responder";
inline constexpr char kResponderDisplayName[] = "Responder";
inline constexpr char kResponderHistoryFile[] = "./data/responses.dat";
inline constexpr int32_t kResponderHistoryBuckets = 512;
inline constexpr char kUserRespondersAreaName[] = "responder";
inline constexpr char kUserRespondersTemplate[] = "webui/userresponders.tmpl";

class CResponderProcess : public CEmailProcess {
 public:
  CResponderProcess();
  ~CResponderProcess() override;

  CEmail* Process(CEmailStore* store, CEmail* email) override;
  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  void RegisterDestinations(CLocalDestinationIndex& index) override;
  void Stop() override;

  int32_t ShouldRespond(CEmail& email, const char* responderAddress);
  void SendResponse(CEmailStore* store, CEmail& email, const CResponseText& response, const char* recipient,
                    int32_t reroute, const char* rerouteDestination, TimeValue startDate, TimeValue endDate,
                    const char* label);
  // html: the values are escaped for an HTML text.
  void ExpandPlaceholders(CStr& text, CEmail& email, const char* recipient, int32_t reroute,
                          const char* rerouteDestination, TimeValue startDate, TimeValue endDate, bool html = false);

  void SetUserDatabase(CUserDatabase* database) { userDatabase = database; }
  void SetWebInterface(CWebUIServer* server) { webInterface = server; }
  CWebUIArea* GetUserRespondersPage() const { return userRespondersPage; }
  void SetHistoryPath(const char* path) { historyPath = path; }
  void SetClock(TimeValue (*source)()) { clock = source; }
  // Writes the history, pruned to the last two periods; false when it could not.
  bool WriteHistory();
  const CResponderIndex* GetIndex() const { return responderIndex.get(); }

 private:
  // The user responder of a local recipient: 1 when it handled the recipient (the
  // index then stepped back when the recipient was removed), 0 when the system
  // responders come next.
  int32_t ApplyUserResponder(CEmailStore* store, CEmail& email, int32_t& index, bool& applied);
  void ApplySystemResponder(CEmailStore* store, CEmail& email, int32_t& index, bool& applied, CSZList& reroutes);
  void RemoveRecipient(CEmail& email, int32_t& index);
  const char* DetectAutomatic(CEmail& email);
  void LoadHistory();
  TimeValue Now() const { return clock(); }

  CUserDatabase* userDatabase = nullptr;  // not owned; null: no user responders
  CWebUIServer* webInterface = nullptr;   // not owned
  CWebUIArea* userRespondersPage = nullptr;  // the web interface's once registered
  std::unique_ptr<CResponderIndex> responderIndex;
  int32_t defaultSendToRecipient = 1;
  int32_t userRespondersEnabled = 0;
  int32_t defaultSendResponse = 1;
  CResponseText defaultResponse;
  long responsePeriod = 24;  // hours
  std::unique_ptr<CTokenTable> history;
  int32_t defaultReroute = 1;
  CStr defaultDestination;
  std::string historyPath = kResponderHistoryFile;
  TimeValue (*clock)() = nullptr;
};

#endif  // MAILSERVER_APP_PROCESSES_RESPONDER_PROCESS_H
