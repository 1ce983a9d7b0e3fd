// A directory user record and the DN/domain/address conversions (see directory_user.h).
#include "shared/users/directory_user.h"

#include <cstring>

#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/addresses/email_address.h"

namespace {

// The characters that end a CN or DC value inside a distinguished name.
constexpr char kDNValueStops[] = ", /\\";

// The length handed on is that of the marker without its terminating zero, so "DC=" is compared
// over three characters and "dc=" matches too.
const char* FindNoCase(const char* text, const char* marker) {
  return StrFindNoCaseN(text, marker, static_cast<int32_t>(strlen(marker)));
}

}  // namespace

CDirectoryUser::CDirectoryUser(const char* name, const char* displayName,
                               const char* distinguishedName, const char* description,
                               const char* email)
    : name(name),
      displayName(displayName),
      description(description),
      distinguishedName(distinguishedName),
      email(email) {}

// A null address is dropped before the list is created, so GetAddresses stays null until there is
// something to hold.
void CDirectoryUser::AddAddress(const char* address) {
  if (address == nullptr) return;
  if (!addresses) addresses = std::make_unique<CSZList>(kInitialAddressCapacity);
  // The comparer ignores case, so the spelling added first is the one that stays.
  addresses->AddUnique(address, CompareTextNoCase);
}

void CDirectoryUser::AddAddresses(const CSZList& list) {
  for (int32_t index = 0; index < list.GetCount(); index++) {
    const char* value = list.GetAt(index);
    if (value == nullptr) continue;
    // The list is const and StripAddressPrefix edits in place, so the work is done on a copy.
    CStr address(value);
    StripAddressPrefix(address);
    if (address.GetLength() == 0) continue;
    const char* text = address.GetData();
    const char* at = strchr(text, '@');
    if (at == nullptr || strchr(at + 1, '@') != nullptr) continue;
    if (!IsValidAddressText(text, false)) continue;
    AddAddress(text);
  }
}

void CDirectoryUser::SetField(const char* fieldName, const char* value) {
  if (!fields) fields = std::make_unique<CNameValueList>();
  fields->Append(fieldName, value);
}

void StripAddressPrefix(CStr& text) {
  if (text.GetLength() == 0) return;
  text.StripPrefixNoCase(5, "smtp:", false);
  text.StripPrefixNoCase(4, "sip:", false);
  // Text that was only a prefix, such as "smtp:", is empty by now and has nothing to trim.
  if (text.GetLength() == 0) return;
  const int32_t length = MemTrimChars(text.GetLength(), text.GetData(), " \t\r\n");
  text.KeepMid(0, length);
}

bool DomainToDN(const char* domain, CStr& out) {
  if (domain == nullptr || strchr(domain, '.') == nullptr) return false;
  const char* label = domain;
  for (;;) {
    const char* dot = strchr(label, '.');
    const size_t length = dot != nullptr ? static_cast<size_t>(dot - label) : strlen(label);
    out.Append(",DC=");
    out.AppendBytes(static_cast<int32_t>(length), label);
    if (dot == nullptr) break;
    label = dot + 1;
  }
  return true;
}

void BuildUserDN(const char* name, const char* domain, CStr& out) {
  // With either part missing, out keeps what it held; otherwise AssignCString replaces it.
  if (name == nullptr || *name == 0 || domain == nullptr || *domain == 0) return;
  out.AssignCString("CN=");
  out.Append(name);
  DomainToDN(domain, out);
}

bool DNToEmail(const char* dn, CEmailAddress& address) {
  if (dn == nullptr) return false;
  const char* cn = FindNoCase(dn, "CN=");
  if (cn == nullptr) return false;
  cn += 3;
  CStr text;
  // A blank is among the stops, so "CN=Joe Smith,DC=example,DC=com" contributes only "Joe".
  text.AppendBytes(static_cast<int32_t>(strcspn(cn, kDNValueStops)), cn);
  bool first = true;
  // The search starts at the CN value, so a "DC=" placed before it is not seen. Stepping past each
  // match moves the loop on. The first value is joined with "@", later ones with ".".
  for (const char* dc = FindNoCase(cn, "DC="); dc != nullptr; dc = FindNoCase(dc, "DC=")) {
    dc += 3;
    text.AppendChar(first ? '@' : '.');
    text.AppendBytes(static_cast<int32_t>(strcspn(dc, kDNValueStops)), dc);
    first = false;
  }
  // No "DC=" was found, so return before Parse can change the caller's address.
  if (first) return false;
  address.Parse(text.GetData(), nullptr);
  return true;
}
