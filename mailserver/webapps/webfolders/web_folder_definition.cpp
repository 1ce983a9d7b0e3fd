// A web folder's definition: its fields, the "webfolder" element of its definition file
// and the access list beside that file (see web_folder.h).
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mailserver/webapps/webfolders/web_folder.h"
#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/files/unique_names.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/escapes.h"
#include "shared/base/strings/split_text.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/xml/xml_node.h"
#include "shared/stores/folders/data_acl.h"

namespace {

// A uid is a file name: base64 of a long folder path would pass the file system's limit
// on a name and make the definition impossible to write.
constexpr int32_t kMaxUidLength = 180;

void AppendXmlText(const char* value, CStr& out) {
  if (value == nullptr || *value == 0) return;
  out.AppendEscaped(static_cast<int32_t>(std::strlen(value)), value, kXmlEscapeUtf8);
}

void AppendAttribute(const char* name, const char* value, CStr& out) {
  out.AppendChar(' ');
  out.Append(name);
  out.Append("=\"");
  AppendXmlText(value, out);
  out.AppendChar('"');
}

void AppendNumberAttribute(const char* name, int64_t value, CStr& out) {
  CStr number;
  number.Format("%lld", static_cast<long long>(value));
  AppendAttribute(name, number.GetTextOrEmpty(), out);
}

// Decimal numbers, 0 when missing or not a number.
int64_t NumberAttribute(const CXMLNode* element, const char* name) {
  const char* value = element->GetAttribute(name);
  return value != nullptr ? std::strtoll(value, nullptr, 10) : 0;
}

// The comma-separated parts of the text, trimmed, empty parts left out.
void FillFromCommaText(const char* text, CSZList& list) {
  CSplitText parts;
  parts.SetText(text != nullptr ? text : "");
  parts.SplitTokens(",");
  for (int32_t index = 0; index < parts.GetPartCount(); ++index) {
    CStr part(parts.GetPartAt(index));
    part.Trim();
    if (part.GetLength() > 0) list.Add(part.GetTextOrEmpty());
  }
}

void JoinList(const CSZList* list, CStr& out) {
  out.Empty();
  if (list != nullptr) const_cast<CSZList*>(list)->Join(out, ",", false, false);
}

void AppendChildElement(const char* name, const CStr& text, CStr& out) {
  out.AppendChar('<');
  out.Append(name);
  out.AppendChar('>');
  AppendXmlText(text.GetTextOrEmpty(), out);
  out.Append("</");
  out.Append(name);
  out.Append(">\r\n");
}

}  // namespace

void CWebFolder::SetLocation(const char* definitionDirectory, const char* folder,
                             const char* uri, const char* displayName) {
  SetPath(folder);
  SetName(displayName);
  SetURI(uri);
  // The published folder's own list, kept for the folder's users; the request layer
  // enforces the definition's list (GetAccessList).
  holders = std::make_unique<CDataACL>(GetFolderPath().GetTextOrEmpty());

  CStr seed;
  seed.Format("%s%s%s%lld", folder != nullptr ? folder : "", displayName != nullptr ? displayName : "",
              uri != nullptr ? uri : "", static_cast<long long>(GetCachedTime()));
  seed.ToBase64(false);
  seed.Trim();
  SanitiseFileName(seed, false, false);
  if (seed.GetLength() > kMaxUidLength) seed.KeepMid(0, kMaxUidLength);
  uid.Assign(seed);

  CXStr file(definitionDirectory != nullptr ? definitionDirectory : "");
  if (file.GetLength() > 0 && file.LastChar() != '/') file.AppendChar('/');
  file.Append(uid.GetTextOrEmpty());
  file.Append(kWebFolderDefinitionExtension);
  MakeUniqueFileName(file, false);
  definitionFile.AssignCString(file.GetTextOrEmpty());
  // A counter added to the file name belongs to the uid too: the uid names the file.
  const char* base = std::strrchr(definitionFile.GetTextOrEmpty(), '/');
  base = base != nullptr ? base + 1 : definitionFile.GetTextOrEmpty();
  uid.AssignCString(base);
  uid.KeepMid(0, uid.GetLength() - static_cast<int32_t>(sizeof(kWebFolderDefinitionExtension) - 1));
  definitionACL.reset();
  modified = 1;
}

void CWebFolder::SetName(const char* displayName) {
  name.AssignCString(displayName);
  modified = 1;
}

void CWebFolder::SetOwner(const char* ownerName) {
  owner.AssignCString(ownerName);
  modified = 1;
}

void CWebFolder::SetURI(const char* uri) {
  CDAVCollection::SetURI(uri);
  modified = 1;
}

void CWebFolder::SetSubmit(int32_t flag, const char* aliasText) {
  submit = flag != 0 ? 1 : 0;
  aliases.reset();
  if (aliasText != nullptr && *aliasText != 0) {
    aliases = std::make_unique<CPatternList>(4, true);
    FillFromCommaText(aliasText, *aliases);
  }
  modified = 1;
}

void CWebFolder::SetNotify(int32_t flag, const char* addressText) {
  notify = flag != 0 ? 1 : 0;
  notifyTo.reset();
  if (addressText != nullptr && *addressText != 0) {
    notifyTo = std::make_unique<CSZList>();
    FillFromCommaText(addressText, *notifyTo);
  }
  modified = 1;
}

void CWebFolder::GetAliases(CStr& out) const { JoinList(aliases.get(), out); }

void CWebFolder::GetNotifyTo(CStr& out) const { JoinList(notifyTo.get(), out); }

void CWebFolder::OpenACL() {
  if (definitionACL != nullptr || definitionFile.GetLength() == 0) return;
  CStr file(definitionFile);
  file.Append(kWebFolderACLExtension);
  definitionACL = CDataACL::ForFile(file.GetTextOrEmpty());
  definitionACL->Load();
}

CDataACL* CWebFolder::GetAccessList() {
  OpenACL();
  return definitionACL != nullptr ? definitionACL.get() : CDAVCollection::GetAccessList();
}

int32_t CWebFolder::ReadDefinition(CXMLNode* element) {
  if (element == nullptr) return -4;
  const char* text = element->GetAttribute("uid");
  uid.AssignCString(text != nullptr ? text : "");
  login = element->GetAttributeBool("login") ? 1 : 0;
  enable = element->GetAttributeBool("enable") ? 1 : 0;
  browse = element->GetAttributeBool("browse") ? 1 : 0;
  text = element->GetAttribute("uri");
  CDAVCollection::SetURI(text != nullptr ? text : "");
  uriPlain = NumberAttribute(element, "plainuri") == 1;
  text = element->GetAttribute("name");
  name.AssignCString(text != nullptr ? text : "");
  text = element->GetAttribute("owner");
  owner.AssignCString(text != nullptr ? text : "");
  modutc = NumberAttribute(element, "modutc");
  createutc = NumberAttribute(element, "createutc");
  const int64_t storedQuota = NumberAttribute(element, "quota");
  // Bytes in the file, KB in memory; a quota beyond what fits stays without a limit
  // rather than turning negative.
  quota = storedQuota / 1024 > INT32_MAX || storedQuota < 0 ? 0 : static_cast<int32_t>(storedQuota / 1024);
  const char* path = element->GetChildText("path");
  CStr folder(path != nullptr ? path : "");
  // SetPath marks the definition modified; the definition as read is not changed.
  SetPath(folder.GetTextOrEmpty());
  SetSubmit(element->GetAttributeBool("submit") ? 1 : 0, element->GetChildText("alias"));
  SetNotify(element->GetAttributeBool("notify") ? 1 : 0, element->GetChildText("notifyto"));
  modified = 0;
  OpenACL();
  return 0;
}

int32_t CWebFolder::WriteDefinition(CStr& out) {
  // With a counter the figures are the last known ones, and a fresh count is asked for.
  RefreshUsage();
  const int64_t quotaBytes = static_cast<int64_t>(quota) * 1024;
  const int64_t size = usedKB < 0 ? 0 : usedKB;
  out.AppendChar('<');
  out.Append(kWebFolderElement);
  AppendAttribute("uid", uid.GetTextOrEmpty(), out);
  AppendNumberAttribute("login", login, out);
  AppendNumberAttribute("enable", enable, out);
  AppendNumberAttribute("browse", browse, out);
  AppendAttribute("uri", GetURI().GetTextOrEmpty(), out);
  AppendAttribute("name", name.GetTextOrEmpty(), out);
  AppendAttribute("owner", owner.GetTextOrEmpty(), out);
  AppendNumberAttribute("modutc", modutc, out);
  AppendNumberAttribute("createutc", createutc, out);
  AppendNumberAttribute("count", count, out);
  AppendNumberAttribute("size", size, out);
  AppendNumberAttribute("quota", quotaBytes, out);
  // Both in KB: the share of the quota used.
  AppendNumberAttribute("quotapc", quota != 0 ? size * 100 / quota : size * 100, out);
  AppendNumberAttribute("submit", submit, out);
  AppendNumberAttribute("notify", notify, out);
  AppendNumberAttribute("plainuri", 1, out);
  out.Append(">\n\t");
  CStr folder(GetFolderPath());
  // The folder as it was given: SetPath's trailing "/" is the folder's, not the admin's.
  if (folder.GetLength() > 1 && folder.LastChar() == '/') folder.KeepMid(0, folder.GetLength() - 1);
  AppendChildElement("path", folder, out);
  CStr list;
  if (aliases != nullptr && aliases->GetCount() > 0) {
    GetAliases(list);
    AppendChildElement("alias", list, out);
  }
  if (notifyTo != nullptr && notifyTo->GetCount() > 0) {
    GetNotifyTo(list);
    AppendChildElement("notifyto", list, out);
  }
  out.Append("</");
  out.Append(kWebFolderElement);
  out.Append(">\r\n");
  if (definitionACL != nullptr) definitionACL->Save();
  return 0;
}
