// CUser: fields, setters, by-name access and the address lists of one user account.
#include "shared/users/user.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/platform/host_address_lookup.h"
#include "shared/users/user_database.h"
#include "shared/users/user_query.h"
#include "shared/users/user_text_helpers.h"

namespace {

// The address kept for a user without one (tabEA needs a row to refer to).
constexpr const char kNoAddress[] = "<none>";

// Custom fields that hold a secret (the download account's password) are stored in the
// protected form of the user's own password and read back in clear.
bool IsSecretCustomField(const char* fieldName) {
  return std::strcmp(fieldName, kUserDownloadPasswordField) == 0;
}

// A custom value in double quotes holds escaped line ends and tabs.

void UnquoteCustomValue(const char* value, CStr& out) {
  const size_t length = std::strlen(value);
  // A single quote character has length 1 and is copied as it stands; only a value with both an
  // opening and a closing quote is unescaped.
  if (length < 2 || value[0] != '"' || value[length - 1] != '"') {
    out.AssignCString(value);
    return;
  }
  out.Empty();
  // The loop runs over the characters between the two quotes, so neither quote reaches the output.
  for (size_t index = 1; index + 1 < length; index++) {
    char c = value[index];
    // The second test keeps the closing quote from being taken as an escaped character. In the
    // four characters "a\" the backslash sits at index 2, 2 + 2 is not below 4, and so the
    // backslash itself is kept.
    if (c == '\\' && index + 2 < length) {
      const char next = value[++index];
      // An escape other than n, r or t stands for the character after the backslash, which is how
      // a doubled backslash becomes one and an escaped quote becomes a plain quote.
      c = next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
    }
    out.AppendChar(c);
  }
}

void RemoveNoCase(CSZList& list, const char* text) {
  // Runs from the end so that deleting an entry does not shift those still to be visited. Every
  // match goes, not just the first.
  for (int32_t index = list.GetCount() - 1; index >= 0; index--) {
    const char* entry = list.GetAt(index);
    if (entry != nullptr && strcasecmp(entry, text) == 0) list.DeleteAt(index);
  }
}

// "spamwlist" names the allowed senders, "spamblist" the blocked ones.
int32_t SenderListOfField(const char* fieldName) {
  // Any other name would also answer the black list, so callers test for the two names before they
  // call this.
  return std::strcmp(fieldName, "spamwlist") == 0 ? kWhiteList : kBlackList;
}

}  // namespace

CUser::CUser(CUserDatabase* owner) : owner(owner) {}

// The clear password is overwritten before the string gives its memory back.
CUser::~CUser() { WipeBytes(password.GetData(), static_cast<size_t>(password.GetLength())); }

void CUser::Delete(CUser** user) {
  if (user == nullptr) return;
  delete *user;
  *user = nullptr;
}

// Makes the record an unstored, empty one that keeps its owner. Changes not yet saved are dropped
// together with their marks.
void CUser::Reset() {
  // The wipe has to come before Empty, because it needs the length of the old text.
  WipeBytes(password.GetData(), static_cast<size_t>(password.GetLength()));
  rowId = 0;
  name.Empty();
  password.Empty();
  // The empty password now is the real value, so GetPassword must not try to decrypt anything.
  passwordKnown = true;
  storedPassword.Empty();
  displayName.Empty();
  email.Empty();
  ip = 0;
  lastLogin = 0;
  flags = 0;
  fieldsId = 0;
  mailboxQuota = 0;
  externalAccount = 0;
  spamCount = spamNew = spamDate = spamAlert = 0;
  modified = false;
  customFields.reset();
  customLoaded = customModified = false;
  aliases.reset();
  aliasReplaced = false;
  spamAliases.reset();
  spamAliasReplaced = false;
  for (int32_t index = 0; index < 3; index++) {
    lists[index].reset();
    listModified[index] = false;
  }
  lastName.Empty();
  lastValue.Empty();
}

// Custom fields, the four lists and their marks are not touched here. A record that held another
// row needs Reset first, or it would show that row's lists under the new row id.
void CUser::LoadFromRow(CUserQuery& query) {
  owner = query.GetOwner();
  rowId = query.GetRowId();
  fieldsId = query.GetFieldsId();
  flags = query.GetFlags();
  query.GetEmail(email);
  // The placeholder for a missing address is turned back into an empty one, so callers never see
  // it as an address.
  if (std::strcmp(email.GetTextOrEmpty(), kNoAddress) == 0) email.Empty();
  query.GetName(name);
  query.GetPassword(storedPassword);
  WipeBytes(password.GetData(), static_cast<size_t>(password.GetLength()));
  password.Empty();
  // An empty column means there is no password, so the empty clear text is already right. Anything
  // else is left for GetPassword to decrypt on demand.
  passwordKnown = storedPassword.GetLength() == 0;
  query.GetDisplayName(displayName);
  ip = query.GetIP();
  lastLogin = query.GetLastLogin();
  spamNew = query.GetSpamNew();
  spamCount = query.GetSpamCount();
  spamDate = query.GetSpamDate();
  spamAlert = query.GetSpamAlert();
  mailboxQuota = query.GetMailboxQuota();
  externalAccount = query.GetExternalAccount();
  modified = false;
}

const char* CUser::GetPassword() const {
  if (!passwordKnown) {
    if (!CUserDatabase::DecryptPassword(storedPassword.GetTextOrEmpty(), password)) {
      password.Empty();
    }
    // Set after a failure too, so decryption is tried once per load and later calls answer the
    // empty text straight away.
    passwordKnown = true;
  }
  return password.GetTextOrEmpty();
}

// Shared by the text setters. Null counts as the empty text: on an empty field it is no change, on
// "abc" it stores "" and answers true. The comparison is case-sensitive, and an equal text leaves
// the modified mark as it was.
bool CUser::SetText(CStr& field, const char* text) {
  if (text == nullptr) {
    if (field.GetLength() == 0) return false;
  } else if (std::strcmp(field.GetTextOrEmpty(), text) == 0) {
    return false;
  }
  field.AssignCString(text != nullptr ? text : "");
  modified = true;
  return true;
}

bool CUser::SetName(const char* text) { return SetText(name, text); }

bool CUser::SetPassword(const char* text) {
  // The stored password must be in clear before the comparison. Otherwise the same password would
  // look like a change, and a later GetPassword would decrypt the old stored form over the new
  // text.
  GetPassword();
  if (!SetText(password, text)) return false;
  // The stored form no longer matches: the next save encrypts the new text.
  storedPassword.Empty();
  return true;
}

bool CUser::SetDisplayName(const char* text) { return SetText(displayName, text); }

bool CUser::SetEmail(const char* text) { return SetText(email, text); }

void CUser::SetIPText(const char* dotted) {
  uint32_t value = 0;
  // Null or an empty text gives 0, while a text that does not parse gives all ones, which
  // GetIPText shows as 255.255.255.255.
  if (dotted != nullptr && *dotted != 0 && !ParseInetAddress(dotted, &value)) value = 0xFFFFFFFFu;
  if (value != ip) {
    ip = value;
    modified = true;
  }
}

void CUser::GetIPText(CStr& out) const {
  out.Empty();
  out.AppendIPv4(ip);
}

void CUser::SetLastLogin(TimeValue time) {
  if (time != lastLogin) {
    lastLogin = time;
    modified = true;
  }
}

bool CUser::SetMailboxQuota(int32_t quota) {
  if (quota == mailboxQuota) return false;
  mailboxQuota = quota;
  modified = true;
  return true;
}

void CUser::SetFlag(uint32_t bit, bool on) {
  // Switching bit 0x100 off in flags 0x101 gives 0x001, a change; switching it off again gives the
  // same value and leaves the modified mark alone.
  const uint32_t wanted = on ? (flags | bit) : (flags & ~bit);
  if (wanted != flags) {
    flags = wanted;
    modified = true;
  }
}

void CUser::SetSpamReviewByUser() { SetFlag(kUserSpamReviewByUser, true); }

void CUser::SetActive() { SetFlag(kUserActive, true); }

// --- Custom fields ----------------------------------------------------------------------

bool CUser::LoadCustomFields(bool create) {
  if (customLoaded) return customFields != nullptr;
  if (fieldsId > 0 && owner != nullptr) {
    customFields = std::make_unique<CXSZList>();
    // After a failed read customLoaded stays false, so the next call tries again, and the answer
    // is false even when the caller asked to create a list.
    if (owner->LoadCustomFields(fieldsId, *customFields) != 0) {
      customFields.reset();
      return false;
    }
    customModified = false;
  } else if (create) {
    customFields = std::make_unique<CXSZList>();
  } else {
    // Nothing is remembered here, so a later call with create set can still start a list.
    return false;
  }
  customLoaded = true;
  return true;
}

int32_t CUser::FindCustom(const char* fieldName) const {
  if (customFields == nullptr || fieldName == nullptr) return -1;
  const size_t length = std::strlen(fieldName);
  for (int32_t index = 0; index < customFields->GetCount(); index++) {
    const char* entry = customFields->GetAt(index);
    // The name matches without regard to case, and the '=' right after it rules out longer names:
    // "lang" does not match "language=en", where index 4 holds 'u'. A found entry therefore has a
    // '=', which lets callers use strchr without a null test.
    if (entry != nullptr && strncasecmp(entry, fieldName, length) == 0 && entry[length] == '=') {
      return index;
    }
  }
  return -1;
}

bool CUser::SetCustomText(const char* fieldName, const char* value) {
  if (fieldName == nullptr || *fieldName == 0) return false;
  if (!LoadCustomFields(true)) {
    // A blob that could not be read is not overwritten by a list of one field.
    return false;
  }
  // Declared outside the block below because value may point into it until the entry has been
  // built.
  CStr protectedValue;
  if (IsSecretCustomField(fieldName) && value != nullptr && *value != 0) {
    CStr clear;
    // A value that decrypts to some other text is taken as already protected and stored unchanged,
    // so that it is not encrypted twice.
    const bool protectedAlready =
        CUserDatabase::DecryptPassword(value, clear) && std::strcmp(clear.GetTextOrEmpty(), value) != 0;
    if (!protectedAlready) {
      // The same secret again is no change (its cipher text would differ every time).
      const char* current = GetField(fieldName);
      if (current != nullptr && std::strcmp(current, value) == 0) return false;
      if (!CUserDatabase::EncryptPassword(value, protectedValue)) return false;
      value = protectedValue.GetTextOrEmpty();
    }
  }
  CStr entry(fieldName);
  entry.AppendChar('=');
  entry.Append(value);
  const int32_t index = FindCustom(fieldName);
  if (index < 0) {
    customFields->AddCopy(entry.GetTextOrEmpty());
  } else {
    const char* current = std::strchr(customFields->GetAt(index), '=') + 1;
    // An equal text returns before the mark is set, so SaveUser has nothing to write for it.
    if (std::strcmp(current, value != nullptr ? value : "") == 0) return false;
    customFields->ReplaceTextAt(index, entry.GetTextOrEmpty());
  }
  customModified = true;
  return true;
}

bool CUser::SetCustomBool(const char* fieldName, bool value) {
  LoadCustomFields(true);
  const int32_t index = FindCustom(fieldName);
  // Compares what the stored text means, not how it is spelled, so a value that already reads the
  // same keeps its own wording. A missing field is written even for false, as "off".
  if (index >= 0 && ReadsAsTrue(std::strchr(customFields->GetAt(index), '=') + 1) == value) {
    return false;
  }
  return SetCustomText(fieldName, value ? "on" : "off");
}

bool CUser::SetCustomInt(const char* fieldName, int32_t value) {
  LoadCustomFields(true);
  const int32_t index = FindCustom(fieldName);
  // The stored text is compared as a number: "007" equals 7 and is kept. Text without leading
  // digits reads as 0, so setting 0 over it is no change.
  if (index >= 0 && std::atoi(std::strchr(customFields->GetAt(index), '=') + 1) == value) {
    return false;
  }
  // The longest value, -2147483648, takes 11 characters and the terminator.
  char number[16];
  std::snprintf(number, sizeof number, "%d", static_cast<int>(value));
  return SetCustomText(fieldName, number);
}

// Apart from the null answers, each branch builds its text in lastValue, which is why the next
// call overwrites it. Own names are matched exactly and come before custom fields, so a custom
// field with such a name cannot be read here.
const char* CUser::GetField(const char* fieldName) {
  if (fieldName == nullptr) return nullptr;
  lastName.AssignCString(fieldName);
  if (std::strcmp(fieldName, "spamwlist") == 0 || std::strcmp(fieldName, "spamblist") == 0) {
    JoinCommaList(GetAddressList(SenderListOfField(fieldName)), lastValue);
  } else if (std::strcmp(fieldName, "alias") == 0) {
    JoinCommaList(GetAliasList(0), lastValue);
  } else if (std::strcmp(fieldName, "fwddeliver") == 0) {
    lastValue.AssignCString((flags & kUserForwardDeliver) != 0 ? "Yes" : "No");
  } else if (std::strcmp(fieldName, "fwd") == 0) {
    lastValue.AssignCString((flags & kUserForward) != 0 ? "Yes" : "No");
  } else if (std::strcmp(fieldName, "d") == 0) {
    lastValue.Assign(displayName);
  } else if (std::strcmp(fieldName, "p") == 0) {
    lastValue.AssignCString(GetPassword());
  } else if (std::strcmp(fieldName, "u") == 0) {
    lastValue.Assign(name);
  } else if (std::strcmp(fieldName, "e") == 0) {
    lastValue.Assign(email);
  } else if (std::strcmp(fieldName, "ip") == 0) {
    GetIPText(lastValue);
  } else if (std::strcmp(fieldName, "logintime") == 0) {
    lastValue.Empty();
    lastValue.AppendInt64(lastLogin);
  } else {
    // Reading passes false so that a lookup never creates an empty custom list.
    if (!LoadCustomFields(false)) return nullptr;
    const int32_t index = FindCustom(fieldName);
    if (index < 0) return nullptr;
    // Quotes are removed before decryption, which needs the bare protected text. If decryption
    // fails, the unquoted text is returned as it is.
    UnquoteCustomValue(std::strchr(customFields->GetAt(index), '=') + 1, lastValue);
    if (IsSecretCustomField(fieldName)) {
      CStr clear;
      if (CUserDatabase::DecryptPassword(lastValue.GetTextOrEmpty(), clear)) lastValue.Assign(clear);
    }
  }
  return lastValue.GetTextOrEmpty();
}

bool CUser::GetFieldBool(const char* fieldName) { return ReadsAsTrue(GetField(fieldName)); }

int32_t CUser::GetFieldInt(const char* fieldName) {
  const char* text = GetField(fieldName);
  // A missing field and a text without a number both answer 0.
  return text != nullptr ? std::atoi(text) : 0;
}

bool CUser::SetField(const char* fieldName, const char* value) {
  if (fieldName == nullptr) return false;
  if (std::strcmp(fieldName, "spamwlist") == 0 || std::strcmp(fieldName, "spamblist") == 0) {
    // Unlike the aliases below, a sender list is written through the owner at once, so this
    // answers false for a record that is not stored.
    return ReplaceAddressList(SenderListOfField(fieldName), SplitCommaList(value));
  }
  if (std::strcmp(fieldName, "alias") == 0) {
    std::unique_ptr<CSZList> list = SplitCommaList(value);
    if (list == nullptr) return false;
    // Only the record changes here; the stored aliases follow when SaveAliases finds the mark.
    aliases = std::move(list);
    aliasReplaced = true;
    return true;
  }
  if (std::strcmp(fieldName, "fwddeliver") == 0 || std::strcmp(fieldName, "fwd") == 0) {
    // Index 3 is the terminator of "fwd" but the 'd' of "fwddeliver", which tells the two names
    // apart.
    SetFlag(fieldName[3] != 0 ? kUserForwardDeliver : kUserForward, ReadsAsTrue(value));
    return true;
  }
  if (std::strcmp(fieldName, "d") == 0) return SetDisplayName(value);
  if (std::strcmp(fieldName, "p") == 0) return SetPassword(value);
  return SetCustomText(fieldName, value);
}

// --- Address lists ----------------------------------------------------------------------

CSZList* CUser::GetAliasList(int32_t kind) {
  std::unique_ptr<CSZList>& list = kind == 0 ? aliases : spamAliases;
  const bool replaced = kind == 0 ? aliasReplaced : spamAliasReplaced;
  // A null list with the replaced mark set means the aliases were emptied. Loading then would
  // bring the stored ones back before the save.
  if (list == nullptr && rowId > 0 && !replaced && owner != nullptr) {
    owner->GetAliasList(rowId, list, true, kind == 0, kind != 0);
  }
  return list.get();
}

bool CUser::AddAlias(const char* address, bool spam) {
  if (address == nullptr || *address == 0) return false;
  std::unique_ptr<CSZList>& list = spam ? spamAliases : aliases;
  if (rowId > 0 && owner != nullptr) {
    if (owner->AddAlias(rowId, address, spam) == 0) return true;
    list.reset();
    return false;
  }
  // An unstored user has no row to attach the alias to, so it is collected here and the mark makes
  // the later save write it.
  if (list == nullptr) list = std::make_unique<CSZList>();
  list->Add(address);
  (spam ? spamAliasReplaced : aliasReplaced) = true;
  return true;
}

bool CUser::DeleteAliases(bool spam) {
  if (rowId <= 0 || owner == nullptr) return false;
  return owner->DeleteAliases(rowId, !spam, spam) == 0;
}

CSZList* CUser::GetAddressList(int32_t index) {
  // Also keeps the array accesses below in range; slot 0 belongs to no list.
  if (index != kWhiteList && index != kBlackList) return nullptr;
  if (lists[index] == nullptr && rowId > 0 && !listModified[index] && owner != nullptr) {
    owner->GetAddressList(rowId, index, lists[index]);
  }
  return lists[index].get();
}

bool CUser::ReplaceAddressList(int32_t index, std::unique_ptr<CSZList> list) {
  if (index != kWhiteList && index != kBlackList) return false;
  if (rowId <= 0 || owner == nullptr) return false;
  // The cached list, null if it was never loaded, goes to the owner as the current content. The
  // cache is then empty whatever the result, so the next read of an unmarked list comes from the
  // database.
  std::unique_ptr<CSZList> current = std::move(lists[index]);
  const int32_t result = owner->ReplaceAddressList(rowId, index, current, list.get());
  lists[index].reset();
  return result == 0;
}

bool CUser::DeleteAddressList(int32_t index) {
  if (rowId <= 0 || owner == nullptr) return false;
  return owner->DeleteAddressList(rowId, index) == 0;
}

void CUser::SetListModified(int32_t index, bool on) {
  if (index == kWhiteList || index == kBlackList) listModified[index] = on;
}

bool CUser::IsListModified(int32_t index) const {
  return (index == kWhiteList || index == kBlackList) && listModified[index];
}

void CUser::RefreshField(const char* fieldName) {
  if (fieldName == nullptr) return;
  if (std::strcmp(fieldName, "spamwlist") != 0 && std::strcmp(fieldName, "spamblist") != 0) return;
  const int32_t index = SenderListOfField(fieldName);
  if (!listModified[index]) lists[index].reset();
}

void CUser::DropAddressList(int32_t index) {
  // Drops the list even when it is marked modified. With the mark still set, SaveAddressList takes
  // the null list as empty and deletes the stored one.
  if (index == kWhiteList || index == kBlackList) lists[index].reset();
}

void CUser::SaveAliases() {
  // Needs a row id, so a new user's row has to be written before this runs.
  if (!aliasReplaced || rowId <= 0 || owner == nullptr) return;
  // Walk a list of our own: AddAlias may drop the cached one.
  std::unique_ptr<CSZList> local = std::move(aliases);
  if (local != nullptr) {
    std::unique_ptr<CSZList> stored;
    const int32_t read = owner->GetAliasList(rowId, stored, false, true, false);
    if (read == kUserDatabaseError) {
      // The stored aliases could not be read, so the list goes back and the mark stays, leaving
      // the change for a later save.
      aliases = std::move(local);
      return;
    }
    if (stored == nullptr) stored = std::make_unique<CSZList>();
    // The primary address is taken out of both lists, so it neither counts as a difference nor is
    // added as an alias. With primary "ann", stored "ann, joe" and new "joe" are equal and nothing
    // is written.
    RemoveNoCase(*stored, email.GetTextOrEmpty());
    RemoveNoCase(*local, email.GetTextOrEmpty());
    if (local->Differs(stored.get()) != 0) {
      // A difference is not worked out entry by entry: all aliases are deleted and the new list is
      // added in its order.
      owner->DeleteAliases(rowId, true, false);
      for (int32_t index = 0; index < local->GetCount(); index++) {
        AddAlias(local->GetAt(index), false);
      }
    }
  } else {
    owner->DeleteAliases(rowId, true, false);
  }
  aliases.reset();
  // Cleared together with the list, because a mark left set would stop GetAliasList from loading
  // the stored aliases.
  aliasReplaced = false;
}

void CUser::SaveSpamAliases() {
  if (!spamAliasReplaced || rowId <= 0 || owner == nullptr) return;
  std::unique_ptr<CSZList> local = std::move(spamAliases);
  // Rewritten without comparing first. A null list adds nothing afterwards, so the user ends up
  // with no spam aliases.
  owner->DeleteAliases(rowId, false, true);
  for (int32_t index = 0; local != nullptr && index < local->GetCount(); index++) {
    owner->AddAlias(rowId, local->GetAt(index), true);
  }
  spamAliasReplaced = false;
}

void CUser::SaveAddressList(int32_t index) {
  // IsListModified also rejects an index outside the two lists, so the array accesses below are in
  // range.
  if (!IsListModified(index) || rowId <= 0 || owner == nullptr) return;
  std::unique_ptr<CSZList> stored;
  owner->GetAddressList(rowId, index, stored);
  if (lists[index] != nullptr) {
    owner->ReplaceAddressList(rowId, index, stored, lists[index].get());
  } else {
    owner->DeleteAddressList(rowId, index);
  }
  // List and mark go together: the next GetAddressList then reads what the database now holds.
  lists[index].reset();
  listModified[index] = false;
}
