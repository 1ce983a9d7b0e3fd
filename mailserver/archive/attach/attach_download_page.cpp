// The download page "att" of detached attachments (see attach_download_page.h).
#include "mailserver/archive/attach/attach_download_page.h"

#include <strings.h>

#include <cstring>

#include "mailserver/archive/attach/attach_process.h"
#include "shared/base/ciphers/installation_mac.h"
#include "shared/platform/file_system.h"
#include "shared/storage/binstore/bin_store.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_status_text.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/templates/server_template.h"

namespace {

// Answers web requests about one stored attachment. HandleRequest checks the action, the template,
// the store and the link token, looks the key up and fills the template from what the store
// returned; a request that fails at one of these steps gets the fixed text below. SetAttachProcess
// also hands the store to the base class for the binary downloads, which AcceptsBinaryFile guards.
// Both ways go through HasValidToken, so the enabled switch and the signature govern them alike.
constexpr char kFailedPage[] = "<html><body><p>This attachment is not available.</p></body></html>";

// Expects text to point at an ampersand. Five named entities and numeric ones count: "&#39;" and
// "&#x27;" pass, while "&#x;" has no digit and "&nbsp;" is not in the list, so both are treated as
// plain text.
bool IsEntityAt(const char* text) {
  for (const char* named : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
    if (std::strncmp(text, named, std::strlen(named)) == 0) return true;
  }
  if (text[1] != '#') return false;
  const char* digit = text + 2;
  const bool hex = *digit == 'x' || *digit == 'X';
  if (hex) digit++;
  const char* start = digit;
  // strchr also finds the terminating zero of its search string, so without the test for '\0' the
  // hex scan would run past the end of the text.
  while (hex ? std::strchr("0123456789abcdefABCDEF", *digit) != nullptr && *digit != '\0'
             : *digit >= '0' && *digit <= '9') {
    digit++;
  }
  return digit > start && *digit == ';';
}

}  // namespace

// The leading space in the needle keeps a name from matching the tail of a longer attribute name.
// A value "A &amp; B & C" comes out as "A &amp; B &amp; C": the first ampersand already starts an
// entity, the second does not. A missing attribute appends nothing.
void AppendElementAttributeHtml(const char* element, const char* name, CStr& out) {
  if (element == nullptr) return;
  const std::string needle = std::string(" ") + name + "=\"";
  const char* at = std::strstr(element, needle.c_str());
  if (at == nullptr) return;
  for (const char* text = at + needle.size(); *text != '\0' && *text != '"'; text++) {
    switch (*text) {
      case '&': out.Append(IsEntityAt(text) ? "&" : "&amp;"); break;
      case '<': out.Append("&lt;"); break;
      case '>': out.Append("&gt;"); break;
      case '\'': out.Append("&#39;"); break;
      default: out.AppendChar(*text);
    }
  }
}

CAttachDownloadPage::CAttachDownloadPage(CHTTPInterface* server, CLogFile* log)
    : CWebUIArea(server, kAttachLinkArea) {
  SetAccessLevel(kWebAccessPublic);
  // Without a server the template stays null, and HandleRequest then refuses each request.
  if (server != nullptr) pageTemplate = server->GetTemplate(kAttachDownloadTemplate, log);
}

void CAttachDownloadPage::SetAttachProcess(CAttachProcess* owner) {
  process = owner;
  SetBinStore(owner != nullptr ? owner->GetAttachmentStore() : nullptr);
}

bool CAttachDownloadPage::HasValidToken(CWebRequestContext& ctx, const char* key) {
  // The label must be the one MakeLink signs with, or links already sent stop working.
  if (enabled == 0 || process == nullptr || key == nullptr || *key == '\0') return false;
  return CheckInstallationMac(kAttachLinkMacLabel, key, ctx.request->GetQueryVar(3, "sig", true));
}

bool CAttachDownloadPage::AcceptsBinaryFile(CWebRequestContext& ctx, const char* key) {
  return HasValidToken(ctx, key);
}

int32_t CAttachDownloadPage::HandleRequest(CWebRequestContext& ctx, CSZList&, const char*, CStr&, CStr& body) {
  CountAccess();
  CHTTPRequest& request = *ctx.request;
  const char* action = request.GetQueryVar(3, "act", true);
  const char* key = request.GetQueryVar(3, "prm", true);
  CBinStore* store = process != nullptr ? process->GetAttachmentStore() : nullptr;
  CXStr name;
  CStr contentType;
  int64_t size = 0;
  TimeValue time = 0;
  CXStr extension;
  CStr element;
  CXStr dataPath;
  // The token test stands last and the store is asked only if it passed. A request refused here
  // gets the bad-key result and so the same answer as a key the store does not know.
  const bool asked = action != nullptr && strncasecmp(action, "download", 8) == 0 && pageTemplate != nullptr &&
                     store != nullptr && HasValidToken(ctx, key);
  const int32_t found = asked ? store->GetItem(key, &name, &contentType, &size, &time, &extension, &element, &dataPath)
                              : kBinStoreBadKey;
  if (found != kBinStoreOk && found != kBinStoreAlreadyStored) {
    body.Append(kFailedPage);
    return kHTTPStatusInternalServerError;
  }
  FileStatus status;
  // This is the length of the data file on disk, shown as SIZE; the size from the store is shown
  // as ORIGSIZE. The two can differ when the file is held compressed. A failed stat shows 0.
  const int64_t storedSize = FsStat(dataPath.GetTextOrEmpty(), &status) == FsError::kNone ? status.size : 0;
  pageTemplate->ReloadIfChanged();
  WalkPage(ctx, *pageTemplate, body, [&](CTemplate&, int32_t&, const char* tag, CStr& out) {
    // The prefix is 11 characters long, so "QZV_ATTACH_SIZE" leaves "SIZE". A field that matches
    // no branch below adds nothing to the page.
    if (strncasecmp(tag, "QZV_ATTACH_", 11) != 0) return;
    const char* field = tag + 11;
    if (strcasecmp(field, "UIDESC") == 0) {
      AppendUrlValue(key, out);
    } else if (strcasecmp(field, "SIG") == 0) {
      // The token covers the key but not the action, so the one that opened this page is also
      // valid for a "binfile" link to the same key.
      AppendUrlValue(request.GetQueryVar(3, "sig", true), out);
    } else if (strcasecmp(field, "DOWNLOADNAME") == 0) {
      CStr download;
      CAttachProcess::MakeDownloadName(name.GetTextOrEmpty(), contentType.GetTextOrEmpty(), download);
      AppendHtmlValue(download.GetTextOrEmpty(), out);
    } else if (strcasecmp(field, "NAME") == 0 || strcasecmp(field, "ORIGNAME") == 0) {
      AppendHtmlValue(name.GetTextOrEmpty(), out);
    } else if (strcasecmp(field, "SIZE") == 0) {
      out.AppendSizeInUnits64(static_cast<uint64_t>(storedSize), "KB", 1);
    } else if (strcasecmp(field, "ORIGSIZE") == 0) {
      out.AppendSizeInUnits64(static_cast<uint64_t>(size), "KB", 1);
    } else if (strcasecmp(field, "DATE") == 0) {
      CStr date;
      date.SetDateTime(time, true, true);
      out.AppendCStr(date);
    } else if (strcasecmp(field, "EXT") == 0) {
      AppendHtmlValue(extension.GetTextOrEmpty(), out);
    } else if (strcasecmp(field, "EMAIL_SUBJECT") == 0) {
      AppendElementAttributeHtml(element.GetTextOrEmpty(), "sbj", out);
    } else if (strcasecmp(field, "EMAIL_SENDER") == 0) {
      AppendElementAttributeHtml(element.GetTextOrEmpty(), "sndr", out);
    } else if (strcasecmp(field, "EMAIL_DISPLAYNAME") == 0) {
      AppendElementAttributeHtml(element.GetTextOrEmpty(), "disp", out);
    }
  });
  return kHTTPStatusOK;
}
