// CWebOutlookArea: the Outlook connector's installer package (see web_outlook_area.h).
#include "mailserver/webapps/outlook/web_outlook_area.h"

#include <cstdlib>
#include <cstring>

#include "shared/application/application.h"
#include "shared/base/archive/zip_archive.h"
#include "shared/base/files/unique_names.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/xstr.h"
#include "shared/net/host/host_info.h"
#include "shared/platform/file_system.h"
#include "shared/storage/logs/log_file.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/web/auth/web_session.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/web_request_context.h"
#include "shared/web/templates/server_template.h"

namespace {

constexpr int32_t kStatusOk = 200;
constexpr int32_t kStatusServerError = 500;
constexpr uint32_t kArchiveMode = 0600;
constexpr char kArchiveFolder[] = "./temp";

// The connector's default install folder, as the settings file writes a path: in double
// quotes with doubled backslashes.
void AppendInstallPath(CStr& out) {
  // A missing application or an empty product name falls back to "Mail Server", which gives
  // "C:\\Program Files\\Mail Server Outlook Connector" in the settings, quotes and doubled
  // backslashes included.
  CApplication* application = CApplication::GetApplication();
  const char* product = application != nullptr && *application->GetProductName() != 0 ? application->GetProductName()
                                                                                        : "Mail Server";
  // Each run of four backslashes in this literal puts two into the output.
  out.Append("\"C:\\\\Program Files\\\\");
  for (const char* c = product; *c != 0; c++) {
    // Characters that would end the quoted value, start another path level or be illegal in a
    // Windows file name are dropped, not replaced: a product "A/B: Mail" becomes "AB Mail".
    if (std::strchr("\"\\/:*?<>|\r\n", *c) == nullptr) out.AppendChar(*c);
  }
  out.Append(" Outlook Connector\"");
}

// A settings value on its line: no line break can start another setting.
void AppendValue(const char* text, CStr& out) {
  // A null text counts as empty, so the setting keeps its name with nothing after it.
  for (const char* c = text != nullptr ? text : ""; *c != 0; c++) {
    if (*c != '\r' && *c != '\n') out.AppendChar(*c);
  }
}

}  // namespace

CWebOutlookArea::CWebOutlookArea(CHTTPInterface* server, const char* name) : CWebMailBaseArea(server, name) {
  if (server != nullptr) settingsTemplate = server->CreateUncachedTemplate();
  if (settingsTemplate != nullptr) settingsTemplate->Load(kOutlookSettingsTemplate, nullptr);
  if (areaTemplate != nullptr) areaTemplate->Load(kOutlookAreaTemplate, nullptr);
}

// Defined here because the header only forward-declares CServerTemplate, and the unique_ptr needs
// the complete type to delete it.
CWebOutlookArea::~CWebOutlookArea() = default;

// Appends to out without emptying it first. The template alternates literal pieces and tags: with
// three pieces the output is piece 0, tag 0, piece 1, tag 1, piece 2. A tag outside the chain
// below leaves just its surrounding text.
void CWebOutlookArea::WriteSettings(CUserAccount* user, CStr& out) {
  if (settingsTemplate == nullptr) return;
  // The reload has to come before the pieces are counted, so that the loop's bounds belong to the
  // text it walks.
  settingsTemplate->ReloadIfChanged();
  CTemplate& page = *settingsTemplate;
  const int32_t last = page.GetPieceCount() - 1;
  for (int32_t index = 0; index <= last; index++) {
    page.WriteLiteralPart(index, out);
    const char* tag = page.GetTagName(index);
    // The last piece is literal text alone, so no tag is looked up after it.
    if (tag == nullptr || index == last) continue;
    const auto is = [tag](const char* name) { return std::strcmp(tag, name) == 0; };
    if (is("QZV_INSTALL_PATH")) {
      AppendInstallPath(out);
    } else if (is("QZV_AUTOREGISTRATIONPORT")) {
      out.Append("80");
    } else if (is("QZV_AUTOREGISTRATIONSSL")) {
      out.Append("No");
    } else if (is("QZV_AUTOREGISTRATION")) {
      out.Append("Yes");
    } else if (is("QZV_ACCOUNTDISPLAYNAME") || is("QZV_FULLNAME")) {
      AppendValue(user != nullptr ? user->GetDisplayName() : "", out);
    } else if (is("QZV_EMAIL")) {
      AppendValue(user != nullptr ? user->GetEmail() : "", out);
    } else if (is("QZV_USER")) {
      AppendValue(user != nullptr ? user->GetName() : "", out);
    } else if (is("QZV_HOST")) {
      CStr host;
      CHostInfo* info = GetProcessHostInfo();
      // The host stays empty when there is no host information or the lookup returns anything but
      // 0.
      if (info != nullptr && info->GetExternalIdentity(host) == 0) AppendValue(host.GetTextOrEmpty(), out);
    } else if (is("QZV_SMTPPORT")) {
      out.Append("25");
    } else if (is("QZV_IMAPPORT")) {
      out.Append("143");
    } else if (is("QZV_LDAPPORT")) {
      out.Append("389");
    }
    // QZV_PASS, QZV_ORGANIZATION and every other tag write nothing.
  }
}

// Gathers the settings and the setup program, packs both into a temporary ZIP, and turns that into
// one executable image for the body. Headers and body are first touched once the image is
// complete, so every 500 leaves them as they came in.
int32_t CWebOutlookArea::HandleRequest(CWebRequestContext& ctx, CSZList&, const char*, CStr& headers, CStr& body) {
  CApplication* application = CApplication::GetApplication();
  if (enabled == 0 || application == nullptr || application->GetConfig() == nullptr) return kStatusServerError;
  CUserAccount* user = ctx.GetCurrentUser();
  if (user == nullptr) return kStatusServerError;
  CStr settings;
  WriteSettings(user, settings);
  std::unique_ptr<CStr> program = ReadFileToStr(kOutlookConnectorProgram, nullptr, nullptr, "rb");
  if (program == nullptr || program->GetLength() == 0) return kStatusServerError;

  // The result is not checked because the folder usually exists already; if it is truly unusable,
  // creating the file in it fails next.
  FsMakeDirectory(kArchiveFolder, 0700);
  CXStr archive;
  // This call reserves the name and stores the path in archive; the descriptor is closed at once
  // because the ZIP code opens the file by path.
  const int descriptor = CreateUniqueFile(kArchiveFolder, "outlookconnector.zip", archive, kArchiveMode);
  if (descriptor < 0 || !FsCloseDescriptor(descriptor)) return kStatusServerError;
  CZipArchive zip;
  bool packed = zip.Open(archive.GetTextOrEmpty(), kZipOpenCreate) == 0 &&
                zip.AddData("OutlookConnectorSetup.exe", *program, "EXE File", false) == 0 &&
                zip.AddData("connector.ini", settings, "INI File", false) == 0;
  // Close stands on the left of && so that it runs even after a failed step. It reports success as
  // 1, unlike Open and AddData, which return 0.
  packed = zip.Close() == 1 && packed;
  char* image = nullptr;
  int64_t length = 0;
  // When packing failed, the extractor is never called and image is still null, which free
  // accepts. The upper bound on length keeps the narrowing cast to int32_t below from overflowing.
  if (!packed || zip.BuildSelfExtractor(archive.GetTextOrEmpty(), &image, &length, true, kOutlookPackageValue,
                                        kOutlookExtractorStub, kOutlookCommandLine) != 0 ||
      image == nullptr || length <= 0 || length > INT32_MAX) {
    FsRemoveFile(archive.GetTextOrEmpty());
    std::free(image);
    return kStatusServerError;
  }
  body.SetBytes(static_cast<int32_t>(length), image);
  std::free(image);
  // The dispatch writes the length; a type of the page's own replaces its default.
  headers.Append("Content-type: application/octet-stream\r\n");
  headers.Append("Content-Disposition: attachment; filename=OutlookConnector.exe\r\n");

  // Declared outside the if so that a record it may own outlives the save.
  std::unique_ptr<CUser> holder;
  // The mark is set only after the package was built, and a user without a database record still
  // gets the download.
  if (CUser* record = GetDatabaseUser(user, holder)) {
    record->SetCustomInt("outlookconnect", 1);
    record->SetModified(true);
    if (userDatabase != nullptr) userDatabase->SaveUserRecord(record, true, false);
  }
  if (CLogFile* log = GetServerLog()) {
    log->Printf(kLogKindWarning, kLogLevelDebug, "User %s downloaded Outlook connector", user->GetName());
  }
  return kStatusOk;
}
