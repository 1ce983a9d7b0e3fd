// CWebOutlookArea: the web UI area "outlook" that hands a logged-in user a ready-made
// installer of the Outlook connector: a self-extracting program of the operator's stub
// "data/se.dat" around a ZIP archive with the connector's setup program (the operator's
// "webui/outlookconnector.exe") and "connector.ini", the user's account settings written
// from "webui/outlookini.tmpl" (user name, display name, e-mail address, host, SMTP, IMAP
// and LDAP ports), followed by the value 3 and a 2048-byte command field.
//
// Interface:
//   CWebOutlookArea(server, name)  a mailbox area (login needed) with the area template
//     "webui/outlookconnector.tmpl" and the settings template "webui/outlookini.tmpl";
//   HandleRequest -> 200 with the package as "OutlookConnector.exe"; 500 with an empty
//     body without the application's settings, the connector program or the stub; the
//     user's custom field "outlookconnect" becomes 1 and the download is logged;
//   WriteSettings(user, out): the settings text (QZV_INSTALL_PATH, QZV_USER, QZV_EMAIL,
//     QZV_HOST, QZV_SMTPPORT, ...; any other tag writes nothing).
//
// Security: the package holds no password: QZV_PASS writes nothing and the connector asks
// for it. The temporary archive is a fresh file of "./temp/" created exclusively (0600),
// never a name made of the request's path, and it goes once the package is built.
#ifndef MAILSERVER_WEBAPPS_OUTLOOK_WEB_OUTLOOK_AREA_H
#define MAILSERVER_WEBAPPS_OUTLOOK_WEB_OUTLOOK_AREA_H

#include <cstdint>
#include <memory>

#include "mailserver/webapps/webmail/web_mail_area.h"

class CServerTemplate;

inline constexpr char kOutlookAreaName[] = "outlook";
inline constexpr char kOutlookAreaTemplate[] = "webui/outlookconnector.tmpl";
inline constexpr char kOutlookSettingsTemplate[] = "webui/outlookini.tmpl";
inline constexpr char kOutlookConnectorProgram[] = "webui/outlookconnector.exe";
inline constexpr char kOutlookExtractorStub[] = "data/se.dat";
inline constexpr char kOutlookCommandLine[] = "/silent /y <cwd>\\connector.ini";
inline constexpr int32_t kOutlookPackageValue = 3;

class CWebOutlookArea : public CWebMailBaseArea {
 public:
  CWebOutlookArea(CHTTPInterface* server, const char* name);
  ~CWebOutlookArea() override;

  int32_t HandleRequest(CWebRequestContext& ctx, CSZList& pathParts, const char* clientAddress, CStr& headers,
                        CStr& body) override;
  void WriteSettings(CUserAccount* user, CStr& out);

 private:
  std::unique_ptr<CServerTemplate> settingsTemplate;
};

#endif  // MAILSERVER_WEBAPPS_OUTLOOK_WEB_OUTLOOK_AREA_H
