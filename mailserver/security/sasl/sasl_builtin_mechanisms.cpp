// LOGIN, PLAIN and CRAM-MD5 of the authenticator's own (see sasl_builtin_mechanisms.h).
#include "mailserver/security/sasl/sasl_builtin_mechanisms.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "mailserver/security/sasl/sasl_server.h"
#include "shared/base/ciphers/cipher_buffer.h"
#include "shared/base/ciphers/hmac_md5.h"
#include "shared/base/strings/constant_time_equal.h"
#include "shared/net/multiplexer/login_info.h"
#include "shared/net/multiplexer/sasl_names.h"
#include "shared/platform/os_random.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/web/auth/user_lookup.h"

namespace {

// Longest challenge without its closing zero byte; a long host name is cut by snprintf to fit.
constexpr int32_t kCramMd5ChallengeLimit = 200;
constexpr int32_t kCramMd5DigestDigits = 32;
// Keeps the time part of the challenge below this value: a clock of 1800000000 gives 4837995.
constexpr time_t kCramMd5TimeModulus = 16777215;

// Treats a missing and an empty response alike, so the steps below need not tell them apart.
bool HasInput(const CStr* input) { return input != nullptr && input->GetLength() > 0; }

// The part of [begin, end) up to the next zero byte; begin moves behind that byte.
CStr NextPlainField(const char*& begin, const char* end) {
  const char* stop = static_cast<const char*>(memchr(begin, 0, static_cast<size_t>(end - begin)));
  if (stop == nullptr) stop = end;
  CStr field(static_cast<int32_t>(stop - begin), begin);
  // The cursor stops at end and never passes it, so asking for more fields than there are gives
  // empty ones. "\0joe\0pw" yields "", "joe" and "pw".
  begin = stop < end ? stop + 1 : end;
  return field;
}

void TrimPlainField(CStr& field) {
  const char* text = field.GetData();
  int32_t first = 0;
  int32_t last = field.GetLength();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  CStr trimmed(last - first, text + first);
  // The field may hold a password, so its old bytes are wiped, after the trimmed copy is made and
  // before the buffer is given up.
  WipeBytes(field.GetData(), static_cast<size_t>(field.GetLength()));
  field = std::move(trimmed);
}

// The key state of a user: the stored precomputed form, else one made from the password.
bool UserCramMd5Key(CUser& user, CHmacMd5Key& key) {
  const char* precomputed = user.GetField(kCramMd5PrecomputeField);
  if (precomputed != nullptr && *precomputed != 0) {
    CStr state(precomputed);
    state.Base64Decode(nullptr);
    // A stored state of the wrong size yields no key, and there is no fallback to the password: a
    // precomputed value, once present, decides.
    const bool complete = state.GetLength() == static_cast<int32_t>(kHmacMd5StateSize);
    if (complete) key.Import(reinterpret_cast<const unsigned char*>(state.GetData()));
    WipeBytes(state.GetData(), static_cast<size_t>(state.GetLength()));
    return complete;
  }
  const char* password = user.GetPassword();
  // HMAC needs the password text itself as its key, so without one no digest can be computed for
  // this user.
  if (password == nullptr || *password == 0 || IsDirectoryPassword(password)) return false;
  key.SetKey(strlen(password), password);
  return true;
}

}  // namespace

int32_t CSaslLoginMechanism::GetMechanismBit() const { return kSaslMechanismLogin; }

// stepCount runs from 0 to 3. Input on the first call is taken as the user name, which skips the
// "Username:" prompt and goes straight to asking for the password.
int32_t CSaslLoginMechanism::Step(const CStr* input, CStr& output) {
  if (stepCount == 0 && !HasInput(input)) {
    output.Append("Username:");
    stepCount = 1;
    return kSaslContinue;
  }
  if (stepCount <= 1) {
    if (!HasInput(input)) return kSaslError;
    userName.AssignCString(input->GetTextOrEmpty());
    output.Append("Password:");
    stepCount = 2;
    return kSaslContinue;
  }
  if (stepCount == 2 && HasInput(input)) {
    password.AssignCString(input->GetTextOrEmpty());
    // Advanced before the check, so a further call ends in kSaslError and each object gets one
    // password attempt.
    stepCount = 3;
    return server->CheckPassword(userName.GetTextOrEmpty(), password.GetTextOrEmpty());
  }
  return kSaslError;
}

int32_t CSaslPlainMechanism::GetMechanismBit() const { return kSaslMechanismPlain; }

// Credentials may come with the first call or after one empty continuation. Setting stepCount to 2
// before parsing makes even a malformed response final.
int32_t CSaslPlainMechanism::Step(const CStr* input, CStr&) {
  if (stepCount == 0 && !HasInput(input)) {
    stepCount = 1;
    return kSaslContinue;
  }
  if (stepCount > 1 || !HasInput(input)) return kSaslError;
  stepCount = 2;
  // Works on pointer and length because zero bytes separate the fields; a C string would end at
  // the first one.
  const char* cursor = input->GetData();
  const char* end = cursor + input->GetLength();
  NextPlainField(cursor, end);  // the authorisation identity
  CStr identity = NextPlainField(cursor, end);
  password = NextPlainField(cursor, end);
  if (!identity.IsNotEmpty() || !password.IsNotEmpty()) return kSaslError;
  TrimPlainField(identity);
  TrimPlainField(password);
  userName = identity;
  return server->CheckPassword(userName.GetTextOrEmpty(), password.GetTextOrEmpty());
}

int32_t CSaslCramMd5Mechanism::GetMechanismBit() const { return kSaslMechanismCramMd5; }

int32_t CSaslCramMd5Mechanism::Step(const CStr* input, CStr& output) {
  if (stepCount == 0) {
    // The server speaks first in this mechanism, so a response before the challenge breaks the
    // protocol.
    if (HasInput(input)) return kSaslBadProtocol;
    uint32_t number = 0;
    const time_t now = time(nullptr);
    if (!FillRandomBytes(&number, sizeof number) || now == static_cast<time_t>(-1)) {
      return kSaslOutOfMemory;
    }
    char text[kCramMd5ChallengeLimit + 1];
    snprintf(text, sizeof text, "<%u.%lld@%s>", number,
             static_cast<long long>(now % kCramMd5TimeModulus), server->GetExternalHost());
    // The client's digest covers exactly the text sent, so the same, possibly cut, text is kept
    // for CheckResponse.
    challenge.AssignCString(text);
    output.Append(text);
    stepCount = 1;
    return kSaslContinue;
  }
  if (stepCount > 1) return kSaslBadProtocol;
  // Set before the response is examined, so one challenge accepts one answer, good or bad.
  stepCount = 2;
  if (!HasInput(input)) return kSaslError;
  return CheckResponse(*input);
}

// Splits the response at its first blank into user name and digest, then recomputes the digest
// over the stored challenge with the user's key. For "joe" and 32 digits the blank is at 3 and 36
// - 4 = 32 characters remain.
int32_t CSaslCramMd5Mechanism::CheckResponse(const CStr& response) {
  const char* text = response.GetData();
  const char* blank = static_cast<const char*>(memchr(text, ' ', static_cast<size_t>(response.GetLength())));
  if (blank == nullptr) return kSaslError;
  userName.SetBytes(static_cast<int32_t>(blank - text), text);
  const char* digest = blank + 1;
  const size_t digestLength = static_cast<size_t>(text + response.GetLength() - digest);

  std::unique_ptr<CUser> user;
  if (server->userDatabase->FindUser(userName.GetTextOrEmpty(), user, true) != 0 || user == nullptr) {
    return kSaslUserNotFound;
  }
  CHmacMd5Key key;
  // A user without a usable key gets the same answer as one with a wrong digest.
  if (!UserCramMd5Key(*user, key)) return kSaslIncorrectPassword;
  CStr expected;
  key.DigestHex(static_cast<size_t>(challenge.GetLength()), challenge.GetData(), expected);
  // Further characters behind the digest are allowed; only its 32 digits count.
  if (digestLength < kCramMd5DigestDigits ||
      !ConstantTimeEqual(expected.GetData(), kCramMd5DigestDigits, digest, kCramMd5DigestDigits)) {
    return kSaslIncorrectPassword;
  }
  return kSaslOk;
}
