// CWebSession and CSessionVariable.
#include "shared/web/auth/web_session.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/ciphers/random_hex.h"
#include "shared/base/strings/hex_digits.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/calendar/cal_date_time.h"

namespace {

// Holds the state of one web login: a random key and the id text built from it, the owned user,
// named variables, page components, the browser's clock offset and the last accepted Digest count.
// A new session has no key until NewSessionId succeeds, and CWebSessionTable refuses a session
// without one. The tables of variables and components are made at the first insertion, so readers
// take a null table for an empty one. Text copies come from strdup, are released with free, and
// are made before the old text goes.
char* CopyText(const char* text) { return strdup(text != nullptr ? text : ""); }

}  // namespace

// --- CSessionVariable --------------------------------------------------------------

CSessionVariable::CSessionVariable(const char* name, const char* value)
    : CNamedItem(name, nullptr), text(CopyText(value)) {}

// text came from strdup, so it goes back through free, which also accepts the null left by a
// failed copy.
CSessionVariable::~CSessionVariable() { free(text); }

void CSessionVariable::SetValue(const char* value) {
  // Copying before freeing also lets text point into the current value, as in SetValue(GetText()).
  char* copy = CopyText(value);
  if (copy == nullptr) return;  // out of memory: the old value stays
  free(text);
  text = copy;
}

// --- CWebSession ---------------------------------------------------------------------

CWebSession::CWebSession() { lastAccess = GetCachedTime(); }

CWebSession::~CWebSession() = default;

// Call this before the session enters a CWebSessionTable: the table works out the bucket from the
// key, so a stored session must keep its key.
bool CWebSession::NewSessionId(TimeValue now) {
  CStr text;
  CStr token;
  // Key and token are drawn into locals, and the key is copied, before a member changes. A false
  // return therefore leaves the previous key, id text and token as they were.
  if (!RandomHexText(kKeyBytes, text) || !RandomHexText(kKeyBytes, token)) return false;
  char* newKey = strdup(text.GetTextOrEmpty());
  if (newKey == nullptr) return false;
  free(key);
  key = newKey;
  lastAccess = now;
  idText = text;
  // With now = 1700000000 the text is the 32 key digits followed by ",1700000000", and is then
  // encoded. The cast makes the argument match %lld whatever the width of TimeValue.
  idText.AppendFormat(",%lld", static_cast<long long>(now));
  idText.ToBase64(false);
  idText.RemoveChars("\r\n ");
  formToken = token;
  return true;
}

void CWebSession::SetUser(std::unique_ptr<CUserAccount> newUser) {
  // Moving a second owner of the same object into user would delete that object and leave user
  // pointing at freed memory.
  if (newUser.get() == user.get()) {
    newUser.release();  // the same object: it is ours already
    return;
  }
  user = std::move(newUser);
}

// Does not look for an existing variable of the same name; SetVar does that first and comes here
// only for a new one.
void CWebSession::AddVar(std::unique_ptr<CSessionVariable> variable) {
  if (variable == nullptr) return;
  if (variables == nullptr) {
    variables = std::make_unique<CHashIndex<CSessionVariable>>(kVariableBuckets);
  }
  variables->AddToBucket(variable.release());
}

void CWebSession::SetVar(const char* name, const char* text) {
  if (name == nullptr || *name == 0) return;
  CSessionVariable* existing = variables != nullptr ? variables->Find(name) : nullptr;
  if (existing != nullptr) {
    existing->SetValue(text);
    return;
  }
  AddVar(std::make_unique<CSessionVariable>(name, text));
}

void CWebSession::SetVarInt(const char* name, long number) {
  CStr text;
  text.Format("%ld", number);
  SetVar(name, text.GetTextOrEmpty());
}

const char* CWebSession::GetVar(const char* name) const {
  const CSessionVariable* found = variables != nullptr ? variables->Find(name) : nullptr;
  return found != nullptr ? found->GetText() : nullptr;
}

// A missing variable and a text that does not start with a number both give 0; "12abc" gives 12.
long CWebSession::GetVarInt(const char* name) const {
  const char* text = GetVar(name);
  return text != nullptr ? strtol(text, nullptr, 10) : 0;
}

void CWebSession::SetClientTimeOffset(const char* browserTime, const char* serverTime) {
  // Empty texts must stop here: Parse accepts them with result 0 and ToTime then gives 0, so the
  // offset would become a whole time since 1970.
  if (browserTime == nullptr || *browserTime == 0 || serverTime == nullptr ||
      *serverTime == 0) {
    return;
  }
  CCalDateTime browser;
  CCalDateTime server;
  if (browser.Parse(browserTime) != 0 || server.Parse(serverTime) != 0) return;
  const TimeValue browserSeconds = browser.ToTime(true);
  const TimeValue serverSeconds = server.ToTime(true);
  // ToTime answers -1 for a date it cannot convert, such as month 13, even though Parse took the
  // text.
  if (browserSeconds < 0 || serverSeconds < 0) return;
  const TimeValue offset = browserSeconds - serverSeconds;
  // A clock more than 68 years off is no clock: the offset keeps its 32-bit width.
  if (offset > INT32_MAX || offset < INT32_MIN) return;
  // Positive when the browser is ahead: 13:00 there against 12:00 on the server stores 3600.
  browserTimeOffset = static_cast<int32_t>(offset);
}

bool CWebSession::AcceptNonceCount(const char* nc) {
  if (nc == nullptr || strlen(nc) != 8) return false;
  // Eight hex digits reach 4294967295, which a signed 32-bit count could not hold.
  int64_t count = 0;
  for (int32_t i = 0; i < 8; ++i) {
    const int digit = HexDigitValue(nc[i]);
    if (digit < 0) return false;
    count = count * 16 + digit;
  }
  // Gaps are fine, equal or lower counts are not: after "0000000a" (10), "00000009" is refused.
  // "00000000" never passes, since lastNonceCount starts at 0.
  if (count <= lastNonceCount) return false;
  lastNonceCount = count;
  return true;
}

// --- Components ------------------------------------------------------------------------

bool IsValidComponentName(const char* name) {
  if (name == nullptr || *name == 0) return false;
  for (const char* c = name; *c != 0; ++c) {
    if (!IsAsciiAlnum(static_cast<unsigned char>(*c)) && *c != '_') return false;
  }
  return true;
}

bool CWebSession::AddComponent(const char* name, std::unique_ptr<CWebSessionComponent> component) {
  if (component == nullptr || !IsValidComponentName(name)) return false;
  char* copy = strdup(name);
  if (copy == nullptr) return false;
  free(component->key);
  component->key = copy;
  if (components == nullptr) {
    components = std::make_unique<CHashList<CHashMapItem>>(kComponentBuckets);
  }
  // The case-insensitive table lower-cases the key in place as it stores the item.
  components->AddItemAtTail(component.release(), 1, 1);
  return true;
}

CWebSessionComponent* CWebSession::FindComponent(const char* name) const {
  if (components == nullptr || name == nullptr) return nullptr;
  // The cast holds because AddComponent is the only place that fills this table.
  return static_cast<CWebSessionComponent*>(components->Find(name));
}

CWebSessionComponent* CWebSession::FirstComponent() const {
  return components != nullptr ? static_cast<CWebSessionComponent*>(components->GetHead())
                               : nullptr;
}
