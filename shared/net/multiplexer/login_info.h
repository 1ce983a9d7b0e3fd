// CLoginInfo: the login record carried by client connections, jobs and the blocking and
// web clients; the SASL layer uses the same record as its credentials.
//
// Interface:
//   fields   mechanisms (a mask of the kSasl* bits below, 0 = none), flags (kept and
//            copied, no bit interpreted here), userName, password, authenticationId
//            (empty, or the identity a SASL client authenticates with to act as the user);
//   Set(mask, user, password, flags, authenticationId) -> true when any of the five
//            differed (texts byte for byte); a null text stores an empty one;
//   CopyFrom(other) -> Set with other's values and other's GetAuthenticationId(), so a
//            copy of a record without identity carries the user as its identity;
//   GetAuthenticationId() -> the identity when non-empty, else the user.
//
// Security: holds a password in memory for the life of the record; the destructor wipes
// it before the text is freed. Nothing here writes it anywhere (traffic logs mask what is
// sent with it).
#ifndef SHARED_NET_MULTIPLEXER_LOGIN_INFO_H
#define SHARED_NET_MULTIPLEXER_LOGIN_INFO_H

#include <cstdint>

#include "shared/base/strings/xstr.h"

// Mechanism bits of a login record's mask.
inline constexpr int32_t kSaslMechanismPlain = 1;
inline constexpr int32_t kSaslMechanismCramMd5 = 2;
inline constexpr int32_t kSaslMechanismLogin = 4;
inline constexpr int32_t kSaslMechanismNtlm = 8;          // also NTLM of the web client
inline constexpr int32_t kSaslMechanismHttpDigest = 128;  // the web client's Digest login
inline constexpr int32_t kSaslMechanismDigestMd5 = 2048;
inline constexpr int32_t kSaslMechanismKerberosV4 = 4096;

class CLoginInfo {
 public:
  CLoginInfo() = default;
  ~CLoginInfo();
  CLoginInfo(const CLoginInfo& other);
  CLoginInfo& operator=(const CLoginInfo& other);

  bool Set(int32_t mask, const char* user, const char* newPassword, int32_t newFlags,
           const char* authentication);
  bool CopyFrom(const CLoginInfo& other);
  const char* GetAuthenticationId() const;

  int32_t mechanisms = 0;
  int32_t flags = 0;
  CXStr userName;
  CXStr password;
  CXStr authenticationId;
};

#endif  // SHARED_NET_MULTIPLEXER_LOGIN_INFO_H
