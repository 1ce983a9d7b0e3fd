// ADSI paths and directory objects over LDAP (see adsi_directory.h).
#include "shared/users/adsi_directory.h"

#include <ldap.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

namespace {

// Turns LDAP paths, result codes and attribute edits into ADSI-style results. ParseADsPath splits
// and checks a path without opening a connection. A CADsObject reads through a base search on its
// dn, and gathers puts in changes until SetInfo sends them. Search failures, modifies and deletes
// go through RecordLDAPResult, which fills a thread-local record before mapping the code.
// ADsGetLastError therefore has to run on the same thread, before the next recorded call. Locally
// found failures, such as a bad path or missing attribute, leave that record alone.
constexpr char kLDAPScheme[] = "LDAP://";
constexpr char kIISScheme[] = "IIS://";

struct ResultMapping {
  int32_t ldap;
  uint32_t hresult;
};

// Several LDAP codes share one COM result, so the mapping cannot be reversed: LDAP codes 48 and 49
// both give kADsLogonFailure. A code not listed here ends as kADsFailure.
constexpr ResultMapping kResultMappings[] = {
    {LDAP_SUCCESS, kADsOk},
    {LDAP_OPERATIONS_ERROR, kADsOperationsError},
    {LDAP_CONSTRAINT_VIOLATION, kADsConstraintViolation},
    {LDAP_NO_SUCH_OBJECT, kADsNoSuchObject},
    {LDAP_INVALID_DN_SYNTAX, kADsBadPathname},
    {LDAP_INAPPROPRIATE_AUTH, kADsLogonFailure},
    {LDAP_INVALID_CREDENTIALS, kADsLogonFailure},
    {LDAP_INSUFFICIENT_ACCESS, kADsInsufficientRights},
    {LDAP_OBJECT_CLASS_VIOLATION, kADsObjectClassViolation},
    {LDAP_ALREADY_EXISTS, kADsAlreadyExists},
    {LDAP_SERVER_DOWN, kADsServerDown},
    {LDAP_CONNECT_ERROR, kADsServerDown},
    {LDAP_TIMEOUT, kADsServerDown},
};

struct LastError {
  int32_t code = 0;
  std::string text;
};
thread_local LastError lastError;

}  // namespace

uint32_t RecordLDAPResult(CLDAPClient& connection, int32_t code) {
  lastError.code = code;
  lastError.text = code != LDAP_SUCCESS ? connection.DiagnosticMessage() : "";
  if (code != LDAP_SUCCESS && lastError.text.empty()) lastError.text = ldap_err2string(code);
  return LDAPResultToHResult(code);
}

void ADsGetLastError(uint32_t& code, CStr& text, CStr& provider) {
  // OpenLDAP's client-side codes are negative: LDAP_SERVER_DOWN, -1, leaves here as 0xFFFFFFFF,
  // and a cast back to a signed int restores it.
  code = static_cast<uint32_t>(lastError.code);
  text.AssignCString(lastError.text.c_str());
  provider.AssignCString("LDAP Provider");
}

uint32_t LDAPResultToHResult(int32_t code) {
  for (const ResultMapping& mapping : kResultMappings) {
    if (mapping.ldap == code) return mapping.hresult;
  }
  return kADsFailure;
}

uint32_t ParseADsPath(const char* path, CADsPathParts& parts) {
  parts = CADsPathParts();
  if (path == nullptr) return kADsBadPathname;
  if (strncasecmp(path, kIISScheme, std::strlen(kIISScheme)) == 0) return kADsNotAvailable;
  if (strncasecmp(path, kLDAPScheme, std::strlen(kLDAPScheme)) != 0) return kADsBadPathname;
  const char* server = path + std::strlen(kLDAPScheme);
  const char* slash = std::strchr(server, '/');
  const std::string hostPort = slash != nullptr ? std::string(server, slash - server) : server;
  const size_t colon = hostPort.rfind(':');
  parts.host = colon == std::string::npos ? hostPort : hostPort.substr(0, colon);
  if (colon != std::string::npos) {
    const std::string port = hostPort.substr(colon + 1);
    char* end = nullptr;
    const long number = std::strtol(port.c_str(), &end, 10);
    // The end check refuses "389x", the range check refuses numbers strtol had to clamp, and 0 is
    // refused because a port of 0 stands for none given.
    if (port.empty() || *end != 0 || number <= 0 || number > 65535) return kADsBadPathname;
    parts.port = static_cast<int32_t>(number);
  }
  if (parts.host.empty() || parts.host.find_first_of(" /\\\"") != std::string::npos) {
    return kADsBadPathname;
  }
  const std::string dn = slash != nullptr ? slash + 1 : "";
  // Has to come before the DN parse, which would refuse a bare word without "=". The flag is what
  // separates this path from one with no DN, as both leave dn empty.
  if (strcasecmp(dn.c_str(), "RootDSE") == 0) {
    parts.rootDSE = true;
    return kADsOk;
  }
  // A distinguished name the library cannot parse is a bad path, as ADSI says.
  LDAPDN parsed = nullptr;
  if (!dn.empty() && ldap_str2dn(dn.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS) {
    return kADsBadPathname;
  }
  // The parsed form serves only as a syntax check; dn keeps the caller's spelling.
  if (parsed != nullptr) ldap_dnfree(parsed);
  parts.dn = dn;
  return kADsOk;
}

uint32_t CADsObject::GetValues(const char* attribute, CSZList& values) {
  values.DeleteAll();
  char* attributes[] = {const_cast<char*>(attribute), nullptr};
  // Base scope with a filter that every entry meets reads just the object itself, not its
  // children.
  const int32_t rc = connection.SearchRaw(dn.c_str(), kLDAPScopeBase, "(objectClass=*)",
                                          attributes);
  if (rc != LDAP_SUCCESS) return RecordLDAPResult(connection, rc);
  std::unique_ptr<CLDAPEntry> entry = connection.FirstEntry();
  if (!entry || connection.GetValues(entry.get(), attribute, values) != 0 ||
      values.GetCount() == 0) {
    values.DeleteAll();
    return kADsPropertyNotFound;
  }
  return kADsOk;
}

uint32_t CADsObject::Get(const char* attribute, CStr& text) {
  text.Empty();
  CSZList values;
  const uint32_t result = GetValues(attribute, values);
  if (result != kADsOk) return result;
  for (int32_t index = 0; index < values.GetCount(); index++) {
    // Commas inside a value are not escaped: "a,b" and "c" come out as "a,b,c". Use GetValues
    // where values can hold commas, as DNs do.
    if (index > 0) text.Append(",");
    text.Append(values.GetAt(index) != nullptr ? values.GetAt(index) : "");
  }
  return kADsOk;
}

uint32_t CADsObject::PutTexts(const char* attribute, const std::vector<std::string>& texts) {
  if (attribute == nullptr || *attribute == 0) return kADsBadParameter;
  std::vector<std::string> values;
  for (const std::string& text : texts) {
    // Dropping empty texts leaves an empty value list for a put of "" or null, which is the form a
    // removal takes.
    if (!text.empty()) values.push_back(text);
  }
  for (auto& change : changes) {
    // LDAP attribute names ignore case, so "MAIL" replaces a kept "mail" and the modify names each
    // attribute once.
    if (strcasecmp(change.first.c_str(), attribute) == 0) {
      change.second = std::move(values);
      return kADsOk;
    }
  }
  changes.emplace_back(attribute, std::move(values));
  return kADsOk;
}

uint32_t CADsObject::PutText(const char* attribute, const char* text) {
  return PutTexts(attribute, {text != nullptr ? text : ""});
}

uint32_t CADsObject::PutLong(const char* attribute, int32_t value) {
  return PutTexts(attribute, {std::to_string(value)});
}

uint32_t CADsObject::PutLargeInteger(const char* attribute, int64_t value) {
  return PutTexts(attribute, {std::to_string(value)});
}

uint32_t CADsObject::PutBoolean(const char* attribute, bool value) {
  return PutTexts(attribute, {value ? "TRUE" : "FALSE"});
}

uint32_t CADsObject::PutDN(const char* attribute, const char* value) {
  return PutText(attribute, value);
}

uint32_t CADsObject::SetInfo() {
  if (changes.empty()) return kADsOk;
  const int32_t rc = connection.ModifyEntry(dn.c_str(), changes);
  // Cleared after a failed modify too, so a retry has to put its values again.
  changes.clear();
  return RecordLDAPResult(connection, rc);
}

uint32_t CADsObject::DeleteObject(int32_t flags) {
  // The root DSE has an empty dn and is refused here.
  if (flags != 0 || dn.empty()) return kADsBadParameter;
  return RecordLDAPResult(connection, connection.DeleteEntry(dn.c_str()));
}
