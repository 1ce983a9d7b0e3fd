// CLoginInfo: change-tracking set and copy of the login record.
#include "shared/net/multiplexer/login_info.h"

#include <cstring>

#include "shared/base/ciphers/cipher_buffer.h"

namespace {

// Whether the bytes of value (null: empty) differ from text's.
bool Differs(const CXStr& text, const char* value) {
  const char* newText = value != nullptr ? value : "";
  const size_t newLength = strlen(newText);
  return newLength != static_cast<size_t>(text.GetLength()) ||
         memcmp(text.GetTextOrEmpty(), newText, newLength) != 0;
}

void Wipe(CXStr& text) {
  if (text.GetData() != nullptr) WipeBytes(text.GetData(), static_cast<size_t>(text.GetCapacity()));
}

// Replaces text by value (null: empty) and answers whether the bytes differed.
bool ReplaceText(CXStr& text, const char* value) {
  if (!Differs(text, value)) return false;
  text.SetText(value != nullptr ? value : "");
  return true;
}

// ReplaceText for a secret: the old bytes are wiped before the buffer is reused or freed.
bool ReplaceSecret(CXStr& text, const char* value) {
  if (!Differs(text, value)) return false;
  Wipe(text);
  text.SetText(value != nullptr ? value : "");
  return true;
}

}  // namespace

CLoginInfo::~CLoginInfo() { Wipe(password); }

CLoginInfo::CLoginInfo(const CLoginInfo& other)
    : mechanisms(other.mechanisms),
      flags(other.flags),
      userName(other.userName),
      password(other.password),
      authenticationId(other.authenticationId) {}

CLoginInfo& CLoginInfo::operator=(const CLoginInfo& other) {
  if (this != &other) {
    mechanisms = other.mechanisms;
    flags = other.flags;
    userName = other.userName;
    ReplaceSecret(password, other.password.GetTextOrEmpty());
    authenticationId = other.authenticationId;
  }
  return *this;
}

bool CLoginInfo::Set(int32_t mask, const char* user, const char* newPassword, int32_t newFlags,
                     const char* authentication) {
  bool differs = mask != mechanisms || newFlags != flags;
  mechanisms = mask;
  flags = newFlags;
  differs = ReplaceText(userName, user) || differs;
  differs = ReplaceSecret(password, newPassword) || differs;
  differs = ReplaceText(authenticationId, authentication) || differs;
  return differs;
}

bool CLoginInfo::CopyFrom(const CLoginInfo& other) {
  if (this == &other) return false;
  return Set(other.mechanisms, other.userName.GetTextOrEmpty(), other.password.GetTextOrEmpty(),
             other.flags, other.GetAuthenticationId());
}

const char* CLoginInfo::GetAuthenticationId() const {
  return authenticationId.GetLength() > 0 ? authenticationId.GetTextOrEmpty()
                                          : userName.GetTextOrEmpty();
}
