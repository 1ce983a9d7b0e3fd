// CWebSession: the server-side record of one login to an HTTP server: its user, its id,
// when it was last used, the browser's clock offset and the session's variables. Also
// CSessionVariable, one named text of a session.
//
// Interface:
//   CWebSession()           anonymous, last access now, no key yet;
//   NewSessionId(now) -> bool   a fresh key of 128 random bits (32 hex digits) and the id
//                           text clients echo back: Base64 of "<key>,<now>" without CR,
//                           LF or blanks; and a fresh form token of 128 random bits (32
//                           hex digits) of its own; false when the random source failed
//                           (the session then has no key and must not be used);
//   GetKey, GetIdText, GetFormToken, GetUser / SetUser (owned) / TakeUser, keep-logged-in flag,
//   last access, browser time offset, javascript flag;
//   variables: AddVar, SetVar, SetVarInt, GetVar (null when missing), GetVarInt;
//   SetClientTimeOffset(browserTime, serverTime)  both iCalendar texts;
//   the Digest bookkeeping: AcceptNonceCount(nc) and the Basic marker;
//   the component table: AddComponent(name, component) (owned; the name is kept in lower
//   case, lookups ignore case, the order of adding is kept; refused, and the component
//   deleted, unless the name is letters, digits and '_'), FindComponent(name),
//   FirstComponent() then NextInSession() for the order of adding.
//
// Security: the key is the secret that stands for the login; it comes from the
// operating system's random source and nothing else (no user name, no time, no rand()).
// The form token is what pages write into their forms and links to show that a request
// comes from a page of this session; it is random too and not derived from the key, so
// that a page that hands it on (a form in a shown mail, a URL in a log or a history)
// never hands on the login.
// Digest nonce counts must grow with every request, so a captured Authorization header
// cannot be replayed on this session.
#ifndef SHARED_WEB_AUTH_WEB_SESSION_H
#define SHARED_WEB_AUTH_WEB_SESSION_H

#include <cstdint>
#include <memory>

#include "shared/base/hash/hash_index.h"
#include "shared/base/hash/hash_list.h"
#include "shared/base/hash/named_item.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/web/auth/user_lookup.h"
#include "shared/web/auth/web_session_component.h"

class CSessionVariable : public CNamedItem {
 public:
  CSessionVariable() = default;
  CSessionVariable(const char* name, const char* text);
  ~CSessionVariable() override;

  // Replaces the value by a copy of text (an empty text for null).
  void SetValue(const char* text);
  const char* GetText() const { return text != nullptr ? text : ""; }

 private:
  char* text = nullptr;  // malloc'ed
};

class CWebSession : public CNamedItem {
 public:
  static constexpr int32_t kVariableBuckets = 32;
  // Random bytes behind a session key.
  static constexpr int32_t kKeyBytes = 16;
  static constexpr int32_t kComponentBuckets = 64;

  CWebSession();
  ~CWebSession() override;

  bool NewSessionId(TimeValue now);
  const char* GetKey() const { return key != nullptr ? key : ""; }
  const CStr& GetIdText() const { return idText; }
  const CStr& GetFormToken() const { return formToken; }

  CUserAccount* GetUser() const { return user.get(); }
  // Takes the user; a previous, different user object is deleted.
  void SetUser(std::unique_ptr<CUserAccount> newUser);
  std::unique_ptr<CUserAccount> TakeUser() { return std::move(user); }

  int32_t keepLoggedIn = 0;
  TimeValue lastAccess = 0;
  int32_t browserTimeOffset = 0;
  int32_t javascript = 1;
  // Made by a Basic login, which a later Basic login of the same user reuses.
  int32_t basicLogin = 0;

  void AddVar(std::unique_ptr<CSessionVariable> variable);
  void SetVar(const char* name, const char* text);
  void SetVarInt(const char* name, long number);
  const char* GetVar(const char* name) const;
  long GetVarInt(const char* name) const;

  void SetClientTimeOffset(const char* browserTime, const char* serverTime);

  // Accepts a Digest nonce count (8 hex digits) only when it is above every count this
  // session accepted before; false for a replayed, repeated or malformed count.
  bool AcceptNonceCount(const char* nc);

  // Takes the component under a copy of name (lower-cased by the table); false, the
  // component deleted, for a name that is not letters, digits and '_'.
  bool AddComponent(const char* name, std::unique_ptr<CWebSessionComponent> component);
  // The component of that name, ignoring case; null when there is none.
  CWebSessionComponent* FindComponent(const char* name) const;
  CWebSessionComponent* FirstComponent() const;

 private:
  std::unique_ptr<CUserAccount> user;
  CStr idText;
  CStr formToken;
  std::unique_ptr<CHashIndex<CSessionVariable>> variables;
  int64_t lastNonceCount = 0;  // 0: none accepted yet (counts start at 1)
  // Of CWebSessionComponent, owned; last, so the components go before the user they
  // may have shown.
  std::unique_ptr<CHashList<CHashMapItem>> components;
};

#endif  // SHARED_WEB_AUTH_WEB_SESSION_H
