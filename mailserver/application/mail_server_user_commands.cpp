// The mail server's own admin actions: the user verbs on the user database, and the
// dispatch of EMAILSTORE to the store commands (mail_server_store_commands.cpp).
//
// Interface (CMailServerApp members):
//   HandleUserCommand(action, authenticated, request, reply): the verbs below, matched
//     without case; LISTGET only with the query variable store exactly "users". Any other
//     action, and a handler's 11, answers 11 so that the application's own verbs and the
//     components are asked next.
//       EMAILSTORE        HandleStoreCommand
//       USERADD           AddUser              USERGET       CmdUserGet
//       USERGETLIST       CmdUserGetList       USERSET       CmdUserSet
//       LISTGET           CmdUserGetList       USERSETPASS   CmdUserSetPass
//       USERGETEMAILLIST  CmdUserGetEmailList  USERDELETE    CmdUserDelete
//       USERIMPORT        CmdUserImport        USERMAILSHOT  CmdUserMailshot
//       EXCHANGEINTEGRATE CmdExchangeIntegrate (mail_server_exchange.cpp: the integration)
//       EXCHANGEALLOWANON CmdExchangeAllowAnon (anonymous relay on Exchange's "*Default*"
//                         receive connectors; always 0, the outcome in the reply)
//   Results: 0 success, 7 no user database or a parameter missing (or an unknown import
//   source), 10 no such active user, 20 a user that already exists or a failed import;
//   USERMAILSHOT always 20 with kUserMailshotNotAvailable (no mail shot is sent).
//
// Query variables: u (login name), p (password) and m (USERADD's mode) are URL-decoded
// once more after the endpoint's decoding, as the admin client encodes them twice; so is
// USERIMPORT's adminpass, which the client sends encrypted with this installation's
// public key, and its filter for an Active Directory source.
//
// The user text (CUser::ToText / FromText) is the request body of USERADD, USERSET and
// USERSETPASS and the reply of USERGET. A body without a "u=" line keeps the login name
// of u; a name in the body that belongs to another user's record answers 20, so that no
// verb writes one account over another. USERADD and a USERSET that makes a new user take
// the body as the whole record; USERSET and USERSETPASS of a stored user change only what
// the body holds (CUser::ChangeFromText), so that a body of one field does not empty the
// others.
//
// Durability: every verb that writes does so in the user database's batch and commits it
// before it answers.
//
// Security: the replies show a password only as its stored cipher text ("p=" of the user
// text); the administrator's import password is decrypted into memory only and never
// logged. Every value written into a reply is XML-escaped, and a custom field becomes an
// element only when its name is an XML name.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mailserver/app/local_destination_index.h"
#include "mailserver/application/mail_server_app.h"
#include "shared/application/exchange_iis_integration.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/ciphers/rsa_pair_cipher.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/escapes.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/url_encode.h"
#include "shared/storage/sql/sql_result_codes.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/users/user_files.h"
#include "shared/users/user_query.h"
#include "shared/web/admin/service_reply.h"
#include "shared/web/http/http_request.h"

namespace {

constexpr char kUsersStore[] = "users";
constexpr char kUserElement[] = "user";

const char* Query(CHTTPRequest* request, const char* name) {
  if (request == nullptr) return nullptr;
  return request->GetQueryVar(static_cast<int32_t>(std::strlen(name)), name, true);
}

bool Given(const char* text) { return text != nullptr && *text != 0; }

bool Equals(const char* text, const char* word) {
  return text != nullptr &&
         AsciiStrEqualNoCaseN(text, word, static_cast<int32_t>(std::strlen(word)) + 1);
}

// The variable decoded a second time ('+' stays: the first decoding made the blanks);
// false when it is absent or empty.
bool QueryDecodedTwice(CHTTPRequest* request, const char* name, CStr& out) {
  out.Empty();
  const char* value = Query(request, name);
  if (!Given(value)) return false;
  std::string copy(value);
  copy.resize(static_cast<size_t>(UrlDecodeInPlace(copy.data(), false)));
  out.AssignCString(copy.c_str());
  WipeBytes(copy.data(), copy.size());
  return out.GetLength() > 0;
}

// The request body as text; null when there is none.
const char* BodyText(CHTTPRequest* request, CStr& out) {
  int32_t length = 0;
  const char* body = request != nullptr ? request->GetBody(&length) : nullptr;
  if (body == nullptr || length <= 0) return nullptr;
  out.SetBytes(length, body);
  return out.GetTextOrEmpty();
}

// "<name>", the value XML-escaped, "</name>" and CR LF.
void AppendElement(CStr& reply, const char* name, const char* value) {
  const int32_t nameLength = static_cast<int32_t>(std::strlen(name));
  reply.AppendTag(nameLength, name, false);
  if (Given(value)) reply.AppendEscaped(static_cast<int32_t>(std::strlen(value)), value, kXmlEscape);
  reply.AppendCloseTag(nameLength, name);
}

// One user element of the list, from the query's current row.
void AppendListedUser(CUserQuery& query, CStr& reply) {
  CStr value;
  reply.Append("<user>");
  query.GetName(value);
  AppendElement(reply, "username", value.GetTextOrEmpty());
  AppendElement(reply, "uid", value.GetTextOrEmpty());
  query.GetEmail(value);
  AppendElement(reply, "email", value.GetTextOrEmpty());
  query.GetAliases(value);
  AppendElement(reply, "alias", value.GetTextOrEmpty());
  CStr fields;
  query.GetCustomFields(fields, false);
  CSZList lines;
  fields.TokenizeInto(lines, "\n", nullptr, false, false, false);
  for (int32_t index = 0; index < lines.GetCount(); index++) {
    const char* line = lines.GetAt(index);
    const char* equals = line != nullptr ? std::strchr(line, '=') : nullptr;
    if (equals == nullptr) continue;
    const CStr fieldName(static_cast<int32_t>(equals - line), line);
    // A stored name comes from imports and requests: only an XML name becomes an element.
    if (IsXmlElementName(fieldName.GetTextOrEmpty())) {
      AppendElement(reply, fieldName.GetTextOrEmpty(), equals + 1);
    }
  }
  reply.Append((query.GetFlags() & kUserSpamReviewByUser) != 0 ? "<spamreview>User</spamreview>"
                                                               : "<spamreview>Admin</spamreview>");
  reply.AppendCloseTag(static_cast<int32_t>(std::strlen(kUserElement)), kUserElement);
}

// Whether the user's name belongs to another stored record than the user's own.
bool NameBelongsToAnother(CUserDatabase& database, CUser& user) {
  std::unique_ptr<CUser> holder = FindUserByExactName(&database, user.GetName());
  return holder != nullptr && holder->GetRowId() != user.GetRowId();
}

// A stored user changed by the body's user text: only what the body holds changes.
void ChangeUserFromBody(CUser& user, CHTTPRequest* request) {
  CStr body;
  user.ChangeFromText(BodyText(request, body));
}

void ReplyUserExists(CStr& reply, const char* name) {
  reply.Empty();
  reply.Format("User '%s' already exists", name);
}

}  // namespace

int32_t CMailServerApp::HandleUserCommand(const char* action, int32_t /*authenticated*/,
                                          CHTTPRequest* request, CServiceReply& reply) {
  using Handler = int32_t (CMailServerApp::*)(CHTTPRequest*, CStr&);
  struct Verb {
    const char* name;
    Handler handler;
  };
  static constexpr Verb kVerbs[] = {
      {"USERADD", &CMailServerApp::AddUser},
      {"USERGETLIST", &CMailServerApp::CmdUserGetList},
      {"USERGETEMAILLIST", &CMailServerApp::CmdUserGetEmailList},
      {"USERGET", &CMailServerApp::CmdUserGet},
      {"USERIMPORT", &CMailServerApp::CmdUserImport},
      {"USERMAILSHOT", &CMailServerApp::CmdUserMailshot},
      {"USERSETPASS", &CMailServerApp::CmdUserSetPass},
      {"USERSET", &CMailServerApp::CmdUserSet},
      {"USERDELETE", &CMailServerApp::CmdUserDelete},
      {"EXCHANGEINTEGRATE", &CMailServerApp::CmdExchangeIntegrate},
      {"EXCHANGEALLOWANON", &CMailServerApp::CmdExchangeAllowAnon},
  };
  if (Equals(action, "EMAILSTORE")) return HandleStoreCommand(request, reply);
  if (Equals(action, "LISTGET")) {
    const char* store = Query(request, "store");
    if (store == nullptr || std::strcmp(store, kUsersStore) != 0) return kServiceResultMethodNotFound;
    return CmdUserGetList(request, reply.text);
  }
  for (const Verb& verb : kVerbs) {
    if (Equals(action, verb.name)) return (this->*verb.handler)(request, reply.text);
  }
  return kServiceResultMethodNotFound;
}

int32_t CMailServerApp::CmdUserGetList(CHTTPRequest* /*request*/, CStr& reply) {
  reply.Append("<users>\n");
  int32_t result = kServiceResultBadParameter;
  if (userDatabase != nullptr) {
    std::unique_ptr<CUserQuery> query;
    const int32_t found = userDatabase->QueryUsers(query, nullptr, true);
    if (found == 0) {
      do {
        AppendListedUser(*query, reply);
        reply.Append("\n");
      } while (query->Step(true) == kSQLRow);
    }
    if (found == 0 || found == kUserNotFound) result = kServiceResultSuccess;
  }
  reply.Append("</users>\n");
  return result;
}

int32_t CMailServerApp::CmdUserGetEmailList(CHTTPRequest* /*request*/, CStr& reply) {
  CStr addresses;
  if (destinations != nullptr) destinations->ListAddresses(addresses, ";");
  reply.Append("<users>\n");
  // An address may hold '&' or '<' in its local part; the reply stays XML.
  reply.AppendEscaped(addresses.GetLength(), addresses.GetTextOrEmpty(), kXmlEscape);
  reply.Append("</users>\n");
  return kServiceResultSuccess;
}

int32_t CMailServerApp::CmdUserGet(CHTTPRequest* request, CStr& reply) {
  if (userDatabase == nullptr) return kServiceResultBadParameter;
  CStr login;
  std::unique_ptr<CUser> user;
  if (!QueryDecodedTwice(request, "u", login) ||
      userDatabase->FindUser(login.GetTextOrEmpty(), user, true) != 0) {
    return kServiceResultFileNotFound;
  }
  CStr text;
  user->ToText(text);
  reply.Append("<user>");
  reply.AppendEscaped(text.GetLength(), text.GetTextOrEmpty(), kXmlEscape);
  reply.Append("</user>\n");
  return kServiceResultSuccess;
}

void CMailServerApp::FillUserFromRequest(CUser& user, CHTTPRequest* request, bool fromQuery,
                                         const CStr& login) {
  if (fromQuery) {
    user.FromRequest(request);
  } else {
    CStr body;
    user.FromText(BodyText(request, body));
  }
  if (*user.GetName() == 0) user.SetName(login.GetTextOrEmpty());
}

int32_t CMailServerApp::AddUser(CHTTPRequest* request, CStr& reply) {
  CStr login;
  if (userDatabase == nullptr || !QueryDecodedTwice(request, "u", login)) {
    return kServiceResultBadParameter;
  }
  CStr mode;
  QueryDecodedTwice(request, "m", mode);
  std::unique_ptr<CUser> user;
  if (userDatabase->FindUser(login.GetTextOrEmpty(), user, false) == 0 && user->IsActive()) {
    ReplyUserExists(reply, login.GetTextOrEmpty());
    return kServiceResultInternal;
  }
  if (user == nullptr) user = std::make_unique<CUser>(userDatabase.get());
  FillUserFromRequest(*user, request, Equals(mode.GetTextOrEmpty(), "get"), login);
  if (NameBelongsToAnother(*userDatabase, *user)) {
    ReplyUserExists(reply, user->GetName());
    return kServiceResultInternal;
  }
  userDatabase->BeginTransaction();
  user->SetModified(true);
  // Announced before it is stored, so that what a new user gets (its own spam review,
  // auditing) is stored with it.
  OnUserChanged(user.get(), 1);
  userDatabase->AddUser(*user, false);
  userDatabase->CommitTransaction();
  return kServiceResultSuccess;
}

int32_t CMailServerApp::CmdUserSet(CHTTPRequest* request, CStr& reply) {
  CStr login;
  if (userDatabase == nullptr || !QueryDecodedTwice(request, "u", login)) {
    return kServiceResultBadParameter;
  }
  std::unique_ptr<CUser> user;
  if (userDatabase->FindUser(login.GetTextOrEmpty(), user, true) != 0) {
    userDatabase->FindUser(login.GetTextOrEmpty(), user, false);
  }
  const bool isNew = user == nullptr;
  if (isNew) {
    user = std::make_unique<CUser>(userDatabase.get());
    FillUserFromRequest(*user, request, false, login);
  } else {
    ChangeUserFromBody(*user, request);
  }
  if (NameBelongsToAnother(*userDatabase, *user)) {
    ReplyUserExists(reply, user->GetName());
    return kServiceResultInternal;
  }
  userDatabase->BeginTransaction();
  user->SetModified(true);
  user->SetActive();
  OnUserChanged(user.get(), isNew ? 1 : 0);
  if (isNew) {
    userDatabase->AddUser(*user, false);
  } else {
    userDatabase->SaveUserRecord(user.get(), false, true);
  }
  userDatabase->CommitTransaction();
  return kServiceResultSuccess;
}

int32_t CMailServerApp::CmdUserSetPass(CHTTPRequest* request, CStr& reply) {
  CStr login;
  CStr password;
  if (userDatabase == nullptr || !QueryDecodedTwice(request, "u", login) ||
      !QueryDecodedTwice(request, "p", password)) {
    WipeBytes(password.GetData(), static_cast<size_t>(password.GetLength()));
    return kServiceResultBadParameter;
  }
  std::unique_ptr<CUser> user;
  int32_t result = kServiceResultFileNotFound;
  if (userDatabase->FindUser(login.GetTextOrEmpty(), user, true) == 0) {
    ChangeUserFromBody(*user, request);
    if (NameBelongsToAnother(*userDatabase, *user)) {
      ReplyUserExists(reply, user->GetName());
      result = kServiceResultInternal;
    } else {
      user->SetPassword(password.GetTextOrEmpty());
      user->SetModified(true);
      userDatabase->SaveUserRecord(user.get(), true, true);
      result = kServiceResultSuccess;
    }
  }
  WipeBytes(password.GetData(), static_cast<size_t>(password.GetLength()));
  return result;
}

int32_t CMailServerApp::CmdUserDelete(CHTTPRequest* request, CStr& /*reply*/) {
  CStr body;
  if (userDatabase == nullptr || BodyText(request, body) == nullptr) return kServiceResultBadParameter;
  CSZList names;
  body.TokenizeInto(names, "\r\n", nullptr, false, false, false);
  int32_t result = kServiceResultBadParameter;
  userDatabase->BeginTransaction();
  for (int32_t index = 0; index < names.GetCount(); index++) {
    const char* name = names.GetAt(index);
    if (!Given(name)) continue;
    std::unique_ptr<CUser> user;
    if (userDatabase->FindUser(name, user, true) != 0) {
      result = kServiceResultFileNotFound;
      continue;
    }
    OnUserDeleted(user.get());
    // The record found, not the name as given: a login by address or by local part
    // names a user whose stored name is another text.
    userDatabase->DeactivateUser(user.get(), false);
    result = kServiceResultSuccess;
  }
  userDatabase->CommitTransaction();
  return result;
}

int32_t CMailServerApp::CmdUserImport(CHTTPRequest* request, CStr& reply) {
  const char* source = Query(request, "src");
  const bool deduplicate = ParseBool(Query(request, "deduplicate"));
  const bool skipNoEmail = ParseBool(Query(request, "skipnoemail"));
  const bool removeAdditional = ParseBool(Query(request, "removeadditional"));
  CStr message;
  int32_t imported = -1;
  if (Equals(source, "csv")) {
    const char* file = Query(request, "file");
    CStr body;
    if (Given(file)) {
      imported = ImportUsersCSVFile(file, deduplicate, skipNoEmail, removeAdditional, message);
    } else if (BodyText(request, body) != nullptr) {
      imported = ImportUsersCSV(body.GetTextOrEmpty(), deduplicate, skipNoEmail, removeAdditional,
                                message);
    } else {
      message.Append("Missing data");
    }
  } else if (Equals(source, "activedir") || Equals(source, "ldap")) {
    const char* domain = Query(request, "domain");
    const char* machine = Query(request, "machine");
    const char* portText = Query(request, "port");
    const int32_t port = Given(portText) ? static_cast<int32_t>(std::strtol(portText, nullptr, 10)) : 0;
    const char* admin = Query(request, "admin");
    CStr sealed;
    CStr password;
    // A password that does not decrypt with this installation's key is none.
    if (QueryDecodedTwice(request, "adminpass", sealed)) {
      UnprotectWithInstallationKey(sealed.GetLength(), sealed.GetTextOrEmpty(), password);
    }
    const char* clear = password.GetLength() > 0 ? password.GetTextOrEmpty() : nullptr;
    if (Equals(source, "activedir")) {
      CStr filter;
      QueryDecodedTwice(request, "filter", filter);
      imported = ImportUsersFromAD(domain, machine, filter.GetTextOrEmpty(), admin, clear,
                                   deduplicate, skipNoEmail, removeAdditional, message);
    } else {
      imported = ImportUsersFromLDAP(domain, machine, port, Query(request, "filter"), admin, clear,
                                     deduplicate, skipNoEmail, removeAdditional, message);
    }
    WipeBytes(password.GetData(), static_cast<size_t>(password.GetLength()));
  } else {
    message.Format("Unrecognized source option '%s'", source != nullptr ? source : "");
    reply.AppendCStr(message);
    return kServiceResultBadParameter;
  }
  reply.AppendCStr(message);
  return imported == 0 ? kServiceResultSuccess : kServiceResultInternal;
}

int32_t CMailServerApp::CmdUserMailshot(CHTTPRequest* /*request*/, CStr& reply) {
  // This server sends no mail shot to its users. The verb keeps its name and parameters
  // so that admin tools that offer it reach it, and it fails in words they show: an
  // answer of success would tell the administrator that every user got the message.
  reply.Append(kUserMailshotNotAvailable);
  return kServiceResultInternal;
}

// The admin client sends the directory password encrypted with this installation's key,
// as for USERIMPORT; a name written domain/user is domain\user.
int32_t CMailServerApp::CmdExchangeIntegrate(CHTTPRequest* request, CStr& reply) {
  CStr admin(Query(request, "admin") != nullptr ? Query(request, "admin") : "");
  for (int32_t index = 0; index < admin.GetLength(); index++) {
    if (admin.GetData()[index] == '/') admin.GetData()[index] = '\\';
  }
  CStr sealed;
  CStr password;
  if (QueryDecodedTwice(request, "adminpass", sealed)) {
    UnprotectWithInstallationKey(sealed.GetLength(), sealed.GetTextOrEmpty(), password);
  }
  const char* instanceText = Query(request, "instance");
  const char* portText = Query(request, "exchangeport");
  const int32_t instance =
      Given(instanceText) ? static_cast<int32_t>(std::strtol(instanceText, nullptr, 10)) : 0;
  const int32_t port = Given(portText) ? static_cast<int32_t>(std::strtol(portText, nullptr, 10)) : 0;
  CStr errorText;
  CStr logText;
  const int32_t result = ExchangeIntegrate(
      1, nullptr, admin.GetTextOrEmpty(), password.GetTextOrEmpty(), instance, 1,
      Query(request, "exchangeip"), port, Query(request, "exchangesmarthost"), errorText, logText);
  WipeBytes(password.GetData(), static_cast<size_t>(password.GetLength()));
  if (result == kServiceResultSuccess && errorText.GetLength() == 0) {
    reply.Append("Success");
  } else {
    GetLog()->Printf(kLogKindError, kLogLevelCritical, "%s", errorText.GetTextOrEmpty());
    reply.Append(errorText.GetTextOrEmpty());
  }
  return result;
}

// An admin's deliberate choice, kept; but anonymous senders that may submit any sender
// address make an open relay of every "*Default*" connector reachable from outside, so the
// log says so whatever the outcome.
int32_t CMailServerApp::CmdExchangeAllowAnon(CHTTPRequest* /*request*/, CStr& reply) {
  int32_t version = 3;
  DetectExchangeVersion(&version, nullptr);
  GetLog()->Printf(kLogKindWarning, kLogLevelCritical, "%s",
                   "EXCHANGEALLOWANON: granting ANONYMOUS LOGON any sender and submit on the "
                   "\"*Default*\" receive connectors; they relay for anyone who reaches them");
  CPowerShell shell;
  CStr output;
  if (shell.PSSetAnonymousRelay(version, 1, "*Default*", &output, 0, 0) == 0) {
    reply.Append("<result>Success</result>");
  } else {
    reply.AppendFormat("<result>%s:%s</result>", shell.error.GetTextOrEmpty(),
                       output.GetTextOrEmpty());
  }
  return kServiceResultSuccess;
}
