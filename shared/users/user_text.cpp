// CUser's text form: key=value lines (ToText, FromText) and the same vocabulary from the
// query variables of an admin request (FromRequest).
//
// The password travels in its stored, encrypted form ("p=" and the cipher text), so that
// an admin reply or an exported .user file never shows it in clear; FromText takes that
// form back, and a clear text too (an administrator setting a new password).
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/users/user_query.h"
#include "shared/users/user_text_helpers.h"
#include "shared/web/http/http_request.h"

namespace {

// Keys that do not become custom fields. Each entry ends in "=", so a prefix comparison matches
// the whole key: "e=" does not catch "email=x". Some of them, such as "ip=" and "logintime=", are
// not read by ApplyOwnKeys either, so such lines are dropped when a text is read.
constexpr const char* const kOwnKeys[] = {
    "a=",        "alias=",     "spamalias=", "e=",         "u=",          "p=",      "d=",
    "ip=",       "logintime=", "spamwlist=", "spamblist=", "spamreview=", "Dspam=",  "Aspam=",
    "Nnewspam=", "Nspam=",     "mboxquota=", "fwd=",       "fwddeliver=", "ACTION=", "m="};

// Variables of the admin transport that are never account data.
constexpr const char* const kTransportVariables[] = {"password", "compress", "ACTION",
                                                     "m",        "sid",      "secureid"};

// The lines of one text, searched by key. Returned values point into the list, so they hold only
// while the lines stay unchanged.
struct TextLines {
  CSZList lines;
  // The value of the first line "key=..." (key ignoring case); null when there is none.
  const char* Find(const char* key) const {
    const size_t length = std::strlen(key);
    for (int32_t index = 0; index < lines.GetCount(); index++) {
      const char* line = lines.GetAt(index);
      // The key comes without "=", so the character behind it decides: "fwd" does not match
      // "fwddeliver=on", because a "d" follows. Equal first characters mean the line is at least
      // that long, so the index reaches its terminator at most.
      if (line != nullptr && strncasecmp(line, key, length) == 0 && line[length] == '=') {
        // For "alias=" this is an empty string and not null, which lets the caller tell an emptied
        // key from a missing one.
        return line + length + 1;
      }
    }
    return nullptr;
  }
};

// FromLines and FromRequestVariables share one signature, so that ApplyOwnKeys can read a text or
// a request alike. The context must be of the type that the function casts to.
const char* FromLines(void* context, const char* key) {
  return static_cast<TextLines*>(context)->Find(key);
}

const char* FromRequestVariables(void* context, const char* key) {
  return static_cast<CHTTPRequest*>(context)->GetQueryVar(static_cast<int32_t>(std::strlen(key)),
                                                          key, true);
}

bool IsTransportVariable(const char* variableName) {
  for (const char* transport : kTransportVariables) {
    if (strcasecmp(variableName, transport) == 0) return true;
  }
  return false;
}

void AppendLine(CStr& out, const char* key, const char* value) {
  out.Append(key);
  out.AppendChar('=');
  out.Append(value);
  out.AppendChar('\n');
}

}  // namespace

// Case counts here: "u=ann" is an account key, while "U=ann" is not and goes on to the custom
// fields.
bool IsUserTextKey(const char* line) {
  if (line == nullptr) return false;
  for (const char* key : kOwnKeys) {
    if (std::strncmp(line, key, std::strlen(key)) == 0) return true;
  }
  return false;
}

// Appends to out without emptying it first. A list that is null writes no line, while an empty
// list writes a bare key such as "alias=", which empties that list when the text is read back.
void CUser::ToText(CStr& out) {
  CStr stored;
  // Without the clear password at hand, the stored cipher text goes out as it is. Otherwise the
  // password is encrypted anew, so two calls can give different "p=" lines for the same record.
  if (!passwordKnown) {
    stored.Assign(storedPassword);
  } else if (!CUserDatabase::EncryptPassword(password.GetTextOrEmpty(), stored)) {
    stored.Empty();  // never the clear text
  }
  AppendLine(out, "u", name.GetTextOrEmpty());
  AppendLine(out, "p", stored.GetTextOrEmpty());
  AppendLine(out, "d", displayName.GetTextOrEmpty());
  AppendLine(out, "e", email.GetTextOrEmpty());
  CStr number;
  number.AppendInt(mailboxQuota);
  AppendLine(out, "mboxquota", number.GetTextOrEmpty());
  CStr joined;
  if (CSZList* list = GetAliasList(0)) {
    // The account's own address already stands in the "e" line. Going from the end keeps DeleteAt
    // from shifting entries that are still to be visited.
    for (int32_t index = list->GetCount() - 1; index >= 0; index--) {
      const char* entry = list->GetAt(index);
      if (entry != nullptr && strcasecmp(entry, email.GetTextOrEmpty()) == 0) list->DeleteAt(index);
    }
    JoinCommaList(list, joined);
    AppendLine(out, "alias", joined.GetTextOrEmpty());
  }
  if (CSZList* list = GetAliasList(1)) {
    JoinCommaList(list, joined);
    AppendLine(out, "spamalias", joined.GetTextOrEmpty());
  }
  if (CSZList* list = GetAddressList(kWhiteList)) {
    JoinCommaList(list, joined);
    AppendLine(out, "spamwlist", joined.GetTextOrEmpty());
  }
  if (CSZList* list = GetAddressList(kBlackList)) {
    JoinCommaList(list, joined);
    AppendLine(out, "spamblist", joined.GetTextOrEmpty());
  }
  AppendLine(out, "spamreview", (flags & kUserSpamReviewByUser) != 0 ? "User" : "Admin");
  AppendLine(out, "fwd", (flags & kUserForward) != 0 ? "on" : "off");
  AppendLine(out, "fwddeliver", (flags & kUserForwardDeliver) != 0 ? "on" : "off");
  // The entries already have the form key=value. The line feed goes before every entry but the
  // first, so the text does not end with one when there are custom fields.
  if (LoadCustomFields(false)) {
    for (int32_t index = 0; index < customFields->GetCount(); index++) {
      if (index > 0) out.AppendChar('\n');
      out.Append(customFields->GetAt(index));
    }
  }
}

// Reads the account keys through source, whatever stands behind it. Unless the mode is kGivenOnly,
// a missing key passes null to its setter and so clears the value. Aliases and address lists are
// the exception: when missing, they stay untouched in every mode.
void CUser::ApplyOwnKeys(ValueSource source, void* context, TextMode mode) {
  // Whether a key counts: always for a whole record (absent: empty), else when given.
  const bool whole = mode != TextMode::kGivenOnly;
  auto counts = [whole](const char* value) { return whole || value != nullptr; };
  if (const char* value = source(context, "u"); counts(value)) SetName(value);
  if (const char* value = source(context, "d"); counts(value)) SetDisplayName(value);
  if (const char* value = source(context, "e"); counts(value)) SetEmail(value);
  const char* given = source(context, "p");
  CStr clear;
  // When decryption succeeds, given points into clear, so clear must live until SetPassword has
  // run. When it fails, given is taken as a clear password.
  if (given != nullptr && CUserDatabase::DecryptPassword(given, clear))
    given = clear.GetTextOrEmpty();
  if (counts(given)) SetPassword(given);
  // Must follow SetPassword, which may still be reading from this buffer.
  WipeBytes(clear.GetData(), static_cast<size_t>(clear.GetLength()));
  const char* review = source(context, "spamreview");
  // The comparison is exact: any other text, or a missing key in a whole record, leaves the review
  // with the administrator.
  if (counts(review)) SetFlag(kUserSpamReviewByUser, review != nullptr && std::strcmp(review, "User") == 0);
  if (const char* value = source(context, "fwd"); counts(value)) SetFlag(kUserForward, ReadsAsTrue(value));
  if (const char* value = source(context, "fwddeliver"); counts(value)) {
    SetFlag(kUserForwardDeliver, ReadsAsTrue(value));
  }
  const char* quota = source(context, "mboxquota");
  // The null check keeps atoi from reading a null pointer; a text without a leading number gives 0
  // as well.
  if (counts(quota)) SetMailboxQuota(quota != nullptr ? std::atoi(quota) : 0);
  // An empty value yields a null list with the mark set, so the next save removes the stored
  // aliases.
  if (const char* value = source(context, "alias")) {
    aliases = SplitCommaList(value);
    aliasReplaced = true;
  }
  if (const char* value = source(context, "spamalias")) {
    spamAliases = SplitCommaList(value);
    spamAliasReplaced = true;
  }
  // The list constants index this array as well as lists and listModified, so slot 0 is filled
  // with null to keep the keys in step.
  const char* listKeys[3] = {nullptr, "spamwlist", "spamblist"};
  for (int32_t index = kWhiteList; index <= kBlackList; index++) {
    if (const char* value = source(context, listKeys[index])) {
      listModified[index] = true;
      lists[index] = SplitCommaList(value);
    }
  }
  // Loading comes first, so that Reset has the fields to empty. A request or a partial change
  // keeps the earlier custom fields and adds to them.
  LoadCustomFields(false);
  if (mode == TextMode::kWholeRecord && customFields != nullptr) customFields->Reset();
}

void CUser::FromText(const char* text) { ApplyText(text, TextMode::kWholeRecord); }

void CUser::ChangeFromText(const char* text) { ApplyText(text, TextMode::kGivenOnly); }

void CUser::ApplyText(const char* text, TextMode mode) {
  // An empty text changes nothing, even as a whole record; it does not clear the account.
  if (text == nullptr || *text == 0) return;
  TextLines lines;
  CStr copy(text);
  copy.TokenizeInto(lines.lines, "\r\n", nullptr, false, false, false);
  // Must run before the loop: for a whole record it empties the custom fields, and would otherwise
  // wipe those just read.
  ApplyOwnKeys(FromLines, &lines, mode);
  for (int32_t index = 0; index < lines.lines.GetCount(); index++) {
    const char* line = lines.lines.GetAt(index);
    if (line == nullptr || IsUserTextKey(line)) continue;
    const char* equals = std::strchr(line, '=');
    if (equals == nullptr) continue;
    // The cut is at the first "=", so "n=a=b" gives field n the value "a=b".
    CStr fieldName(static_cast<int32_t>(equals - line), line);
    SetField(fieldName.GetTextOrEmpty(), equals + 1);
  }
}

// Account variables missing from the request are cleared, apart from the lists, while custom
// fields not named in it keep their values.
void CUser::FromRequest(CHTTPRequest* request) {
  if (request == nullptr) return;
  ApplyOwnKeys(FromRequestVariables, request, TextMode::kRequest);
  for (int32_t index = 0; index < request->GetQueryVarCount(); index++) {
    const char* variable = request->GetQueryVarAt(index);
    if (variable == nullptr || IsUserTextKey(variable)) continue;
    const char* equals = std::strchr(variable, '=');
    if (equals == nullptr) continue;
    CStr variableName(static_cast<int32_t>(equals - variable), variable);
    // Only account fields: the admin transport's own variables (its password among them)
    // and names that cannot be field names stay out of the record.
    if (IsTransportVariable(variableName.GetTextOrEmpty()) ||
        !IsXmlElementName(variableName.GetTextOrEmpty())) {
      continue;
    }
    // Looked up by name through the same call as the account keys, so custom values are read in
    // the same way as those.
    const char* value =
        request->GetQueryVar(variableName.GetLength(), variableName.GetTextOrEmpty(), true);
    SetField(variableName.GetTextOrEmpty(), value != nullptr ? value : "");
  }
}
