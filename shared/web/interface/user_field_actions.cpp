// CWebArea: the user-field actions of a posted form: list fields, dates, plain fields and
// the password (see web_area.h).
//
// Security: only a POST of the session's own page changes anything (IsSessionPost), only
// fields the area allows, never the password through a plain field; a new password needs
// the current one, checked by the user directory, and is never logged.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/base/time/time_zone_bias.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/auth/http_authenticator.h"
#include "shared/web/auth/user_lookup.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_status_text.h"
#include "shared/web/interface/http_interface.h"
#include "shared/web/interface/web_area.h"

namespace {

// The key of the password among the user's fields. AllowUserField keeps it out of the editable
// list and ApplyUserFieldVariable refuses it again before a field is changed.
constexpr char kPasswordField[] = "p";
// A posted name is one of these prefixes with the field's name directly behind it. WriteUserSelect
// and WriteUserList in user_tags.cpp write "setusrfield" and "userdatalist" names into the page,
// so the spelling must stay the same in both files.
constexpr char kAddPrefix[] = "adduserfielddata";
constexpr char kAddValuePrefix[] = "adduserfieldvalue";
constexpr char kDeletePrefix[] = "deleteuserfielddata";
constexpr char kDeleteListPrefix[] = "userdatalist";
constexpr char kDatePrefix[] = "setuserdate";
constexpr char kDaySuffix[] = "Day";
constexpr char kFieldPrefix[] = "setusrfield";
constexpr char kPasswordName[] = "setusrpassword";
constexpr char kConfirmationVar[] = "setusrpassword2";
constexpr char kCurrentPasswordVar[] = "setusrpasswordcurrent";

int32_t Length(const char* text) { return static_cast<int32_t>(strlen(text)); }

// The text behind prefix when name begins with it; null otherwise.
const char* AfterPrefix(const char* name, const char* prefix) {
  const size_t length = strlen(prefix);
  // An empty field name gives a pointer to the closing zero, not null, so callers can tell "prefix
  // alone" from "no match". The result points into name and lives as long as it does.
  return strncmp(name, prefix, length) == 0 ? name + length : nullptr;
}

// The decoded POST variable "<prefix><field>"; null when it is missing.
const char* PostedFieldVar(CHTTPRequest& request, const char* prefix, const char* field) {
  CStr name(prefix);
  name.Append(field);
  return request.GetPostVar(name.GetLength(), name.GetTextOrEmpty(), true);
}

// The comma-separated values of a list field, trimmed as the list box shows them; empty
// for a field without a value.
std::unique_ptr<CSZList> ReadListField(CUserAccount& user, const char* field) {
  const char* stored = user.GetField(field);
  std::unique_ptr<CSZList> parts =
      CStr(stored != nullptr ? stored : "").Tokenize(",", 16, nullptr, false, false, false);
  auto values = std::make_unique<CSZList>();
  for (int32_t index = 0; parts != nullptr && index < parts->GetCount(); ++index) {
    CStr value(parts->GetAt(index));
    value.Trim();
    // Empty parts are dropped, so a stored "a, ,b" reads as two values, "a" and "b".
    if (value.GetLength() > 0) values->Add(value.GetTextOrEmpty());
  }
  return values;
}

// The counterpart of ReadListField: the whole list is joined again and replaces the stored value.
// The result of SetField tells the caller whether the record has to be saved.
bool WriteListField(CUserAccount& user, const char* field, CSZList& values) {
  CStr joined;
  values.Join(joined, ",", false, false);
  return user.SetField(field, joined.GetTextOrEmpty());
}

}  // namespace

void CWebArea::AllowUserField(const char* name) {
  // Null, empty and password names are ignored without an error. Names are compared exactly, here
  // and in IsUserFieldEditable, so "Alias" and "alias" are two different fields.
  if (name != nullptr && *name != 0 && strcmp(name, kPasswordField) != 0) {
    editableUserFields.AddUnique(name, CompareTextExact);
  }
}

bool CWebArea::IsUserFieldEditable(const char* name) const {
  return name != nullptr && editableUserFields.Find(name, CompareTextExact) >= 0;
}

// The decision rests on the area's list alone; the request context plays no part in it.
bool CWebArea::MayChangeUserField(CWebRequestContext& ctx, const char* name) {
  (void)ctx;
  return IsUserFieldEditable(name);
}

int32_t CWebArea::ApplyUserFieldChanges(CWebRequestContext& ctx) {
  // Reset before the early returns, so that an error from an earlier form does not show on a page
  // that changes nothing.
  passwordError = 0;
  CUserAccount* user = ctx.GetCurrentUser();
  if (ctx.request == nullptr || user == nullptr) return kHTTPStatusOK;
  CHTTPRequest& request = *ctx.request;
  // A form sent with a "discard" variable leaves the user as stored, whatever else it posts.
  if (request.GetPostVar(7, "discard", false) != nullptr) return kHTTPStatusOK;
  // Posted state counts only from a page of this session; anything else is a plain view.
  if (!IsSessionPost(ctx)) return kHTTPStatusOK;
  // An area that turns a user away does not take that user's changes either.
  if (!AcceptsUser(user)) return kHTTPStatusOK;
  bool changed = false;
  for (int32_t index = 0; index < request.GetPostVarCount(); ++index) {
    const char* text = request.GetPostVarAt(index);
    if (text == nullptr) continue;
    CStr variable;
    // The name is taken up to the first "=" of the posted text, and the value comes from
    // GetPostValueAt. Both are joined to "name=value" again, the form ApplyUserFieldVariable
    // splits.
    variable.SetBytes(static_cast<int32_t>(strcspn(text, "=")), text);
    const char* value = request.GetPostValueAt(index);
    variable.Append("=");
    variable.Append(value != nullptr ? value : "");
    if (ApplyUserFieldVariable(ctx, *user, variable.GetTextOrEmpty())) changed = true;
  }
  // All variables are applied first and the record is saved once. A form in which no variable
  // changed anything causes no write.
  if (changed) {
    user->SetModified(true);
    CUserLookup* users = server != nullptr ? server->GetAuthenticator().GetUserLookup() : nullptr;
    if (users != nullptr) {
      users->SaveUserRecord(user, false, true);
      users->CommitTransaction();
    }
  }
  return kHTTPStatusOK;
}

// Handles one "name=value" variable and returns true when the user was changed. Names that belong
// to another variable, such as "adduserfieldvalue..." or "userdatalist...", match no branch and
// return false; the add and delete branches look them up themselves.
bool CWebArea::ApplyUserFieldVariable(CWebRequestContext& ctx, CUserAccount& user,
                                      const char* variable) {
  if (ctx.request == nullptr) return false;
  CHTTPRequest& request = *ctx.request;
  // The password changes only through "setusrpassword", whatever an area allows.
  auto mayChange = [&](const char* field) {
    return strcmp(field, kPasswordField) != 0 && MayChangeUserField(ctx, field);
  };
  // The split is at the first "=", so a value may contain more of them: "setusrfieldnote=a=b" sets
  // "note" to "a=b".
  const char* equals = strchr(variable, '=');
  if (equals == nullptr) return false;
  const CStr name(static_cast<int32_t>(equals - variable), variable);
  const char* value = equals + 1;
  const char* rest = nullptr;

  if (strcmp(name.GetTextOrEmpty(), kPasswordName) == 0) {
    return ChangePassword(request, user, value);
  }
  if ((rest = AfterPrefix(name.GetTextOrEmpty(), kAddPrefix)) != nullptr) {
    if (!mayChange(rest)) return false;
    // The variable's own value is not used here. It names the field, and the text to add stands in
    // "adduserfieldvalue<field>".
    const char* posted = PostedFieldVar(request, kAddValuePrefix, rest);
    CStr added(posted != nullptr ? posted : "");
    added.Trim();
    if (added.GetLength() == 0) return false;
    std::unique_ptr<CSZList> values = ReadListField(user, rest);
    // A value already in the list counts as no change, so the record is not saved for it.
    if (!values->AddUnique(added.GetTextOrEmpty(), CompareTextExact)) return false;
    return WriteListField(user, rest, *values);
  }
  if ((rest = AfterPrefix(name.GetTextOrEmpty(), kDeletePrefix)) != nullptr) {
    if (!mayChange(rest)) return false;
    std::unique_ptr<CSZList> values = ReadListField(user, rest);
    const int32_t before = values->GetCount();
    // The multiple select posts one "userdatalist<field>" per chosen value.
    CStr listName(kDeleteListPrefix);
    listName.Append(rest);
    for (int32_t index = 0; index < request.GetPostVarCount(); ++index) {
      // The "=" must follow the name directly. Without that test, deleting from "group" would also
      // take the values chosen in a list called "groups".
      const char* text = request.GetPostVarAt(index);
      if (text == nullptr || strncmp(text, listName.GetTextOrEmpty(), listName.GetLength()) != 0 ||
          text[listName.GetLength()] != '=') {
        continue;
      }
      const char* removed = request.GetPostValueAt(index);
      // Repeated until nothing more is removed, so a value stored twice disappears completely.
      while (removed != nullptr && values->Remove(removed) != 0) {
      }
    }
    if (values->GetCount() == before) return false;
    return WriteListField(user, rest, *values);
  }
  if ((rest = AfterPrefix(name.GetTextOrEmpty(), kDatePrefix)) != nullptr) {
    // The "Day" variable stands for the whole date. "setuserdatebornDay" has 18 characters, less
    // 11 and 3 leaves 4, the length of "born". "setuserdatebornMonth" gives 6 and the rest "nth",
    // which is not "Day", so month and year variables end here. The length is tested first because
    // it can be zero or negative.
    const int32_t fieldLength = name.GetLength() - Length(kDatePrefix) - Length(kDaySuffix);
    if (fieldLength <= 0 || strcmp(rest + fieldLength, kDaySuffix) != 0) return false;
    const CStr field(fieldLength, rest);
    if (!mayChange(field.GetTextOrEmpty())) return false;
    CStr monthName(field);
    monthName.Append("Month");
    CStr yearName(field);
    yearName.Append("Year");
    const char* month = PostedFieldVar(request, kDatePrefix, monthName.GetTextOrEmpty());
    const char* year = PostedFieldVar(request, kDatePrefix, yearName.GetTextOrEmpty());
    if (month == nullptr || year == nullptr) return false;
    const long dayNumber = atol(value);
    const long monthNumber = atol(month);
    const long yearNumber = atol(year);
    CStr date;
    // The order must match what ParseStoredDate in user_tags.cpp expects. Day 5, month 3, year
    // 2024 is stored as "3/5/2024" in the Americas' time zones and as "5/3/2024" elsewhere.
    if (IsAmericasTimeZone() != 0) {
      date.Format("%ld/%ld/%ld", monthNumber, dayNumber, yearNumber);
    } else {
      date.Format("%ld/%ld/%ld", dayNumber, monthNumber, yearNumber);
    }
    return user.SetField(field.GetTextOrEmpty(), date.GetTextOrEmpty());
  }
  if ((rest = AfterPrefix(name.GetTextOrEmpty(), kFieldPrefix)) != nullptr) {
    if (!mayChange(rest)) return false;
    CStr text(value);
    text.Trim();
    // Quoted after trimming, so the blanks around the typed text are gone before quotes surround
    // it. WriteUserField takes the quoting off again.
    text.QuoteEscape();
    return user.SetField(rest, text.GetTextOrEmpty());
  }
  return false;
}

// Runs its checks in order and stops at the first that fails, leaving its code in passwordError
// and the reason in the log. On failure the stored password is untouched and false keeps the
// caller from saving.
bool CWebArea::ChangePassword(CHTTPRequest& request, CUserAccount& user, const char* password) {
  CLogFile* log = GetServerLog();
  const char* name = user.GetName();
  // Trimmed as the login trims what it compares, so that the new password can log in.
  CStr wanted(password != nullptr ? password : "");
  wanted.Trim();
  const char* confirmation = request.GetPostVar(Length(kConfirmationVar), kConfirmationVar, true);
  CStr confirmed(confirmation != nullptr ? confirmation : "");
  // Trimmed like the new password, so a blank behind one of the two does not count as a mismatch.
  confirmed.Trim();
  const char* failure = nullptr;
  if (wanted.GetLength() == 0) {
    passwordError = kPasswordErrorEmpty;
    failure = "empty password";
  } else if (confirmation != nullptr &&
             strcmp(confirmed.GetTextOrEmpty(), wanted.GetTextOrEmpty()) != 0) {
    passwordError = kPasswordErrorMismatch;
    failure = "passwords did not match";
  } else if (IsDirectoryPassword(user.GetPassword())) {
    passwordError = kPasswordErrorDirectory;
    failure = "the password is kept by the directory";
  } else {
    CUserLookup* users = server != nullptr ? server->GetAuthenticator().GetUserLookup() : nullptr;
    const char* current =
        request.GetPostVar(Length(kCurrentPasswordVar), kCurrentPasswordVar, true);
    CStr errorText;
    int32_t detail = 0;
    // Authenticate answers 0 when it accepts the password. Without a user directory or a posted
    // current password nothing can be checked, and the change is refused.
    if (users == nullptr || current == nullptr ||
        users->Authenticate(user, current, errorText, detail) != 0) {
      passwordError = kPasswordErrorCurrent;
      failure = "current password not accepted";
    }
  }
  if (failure != nullptr) {
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "User %s password change failed: %s", name,
                  failure);
    }
    return false;
  }
  if (log != nullptr) log->Printf(kLogKindMessage, kLogLevelDebug, "User %s password change", name);
  return user.SetPassword(wanted.GetTextOrEmpty());
}
