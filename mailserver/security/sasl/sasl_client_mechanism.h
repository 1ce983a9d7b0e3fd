// One client-side SASL exchange: the answers an outgoing connection gives a server's AUTH
// challenges, from the login record copied into it.
//
// Interface:
//   CSaslClientMechanism        the base: Start(serverName, remoteAddress, remotePort)
//                               sets the step count to 0 and answers 0; FirstStep and
//                               Step answer kSaslNotImplemented; GetMechanismBit comes
//                               from the subclass; GetName() is the name of that bit
//                               (null when it names no single mechanism); GetLastError()
//                               the library's code of the last call; `login` is the
//                               record (CLoginInfo) whose mask names the one mechanism;
//                               MakeSecret() the password as the library wants it.
//   CSaslLibraryClientMechanism an exchange run by the Cyrus SASL library: Start opens
//                               the library connection (0, or kSaslError when the client
//                               has no library binding or the library refuses);
//                               FirstStep starts the mechanism of the record's mask and
//                               appends the initial response (possibly none); Step feeds
//                               the server's decoded challenge (null: none) and appends
//                               the answer; the first Step is FirstStep. Library success
//                               gives kSaslOk, continue kSaslContinue, anything else
//                               kSaslError with nothing appended.
//
// Security: the library may negotiate no security layer (SMTP speaks none after AUTH),
// so it never wraps what follows. The password leaves the record only as the secret
// handed to the library, which is wiped and freed with the session; challenges and
// answers are never logged here.
#ifndef MAILSERVER_SECURITY_SASL_SASL_CLIENT_MECHANISM_H
#define MAILSERVER_SECURITY_SASL_SASL_CLIENT_MECHANISM_H

#include <sasl/sasl.h>

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/net/multiplexer/login_info.h"

class CSaslClient;

class CSaslClientMechanism {
 public:
  explicit CSaslClientMechanism(CSaslClient* owner) : client(owner) {}
  virtual ~CSaslClientMechanism();
  CSaslClientMechanism(const CSaslClientMechanism&) = delete;
  CSaslClientMechanism& operator=(const CSaslClientMechanism&) = delete;

  virtual int32_t Start(const char* serverName, const char* remoteAddress, int32_t remotePort);
  virtual int32_t GetMechanismBit() const = 0;
  virtual int32_t FirstStep(CStr& output);
  virtual int32_t Step(const CStr* input, CStr& output);

  const char* GetName() const;
  int32_t GetLastError() const { return lastCode; }
  // The record's password in a library secret that this session keeps until it goes
  // (made once); null without a password.
  sasl_secret_t* MakeSecret();

  CSaslClient* client;
  int32_t stepCount = -1;
  int32_t lastCode = 0;
  CLoginInfo login;

 private:
  void FreeSecret();

  sasl_secret_t* secret = nullptr;
};

// The library connection of one client exchange with its per-connection callbacks.
class CSaslClientConnection {
 public:
  CSaslClientConnection() = default;
  ~CSaslClientConnection();
  CSaslClientConnection(const CSaslClientConnection&) = delete;
  CSaslClientConnection& operator=(const CSaslClientConnection&) = delete;

  sasl_conn_t* connection = nullptr;
  sasl_callback_t callbacks[8] = {};
};

class CSaslLibraryClientMechanism : public CSaslClientMechanism {
 public:
  explicit CSaslLibraryClientMechanism(CSaslClient* owner) : CSaslClientMechanism(owner) {}

  int32_t Start(const char* serverName, const char* remoteAddress, int32_t remotePort) override;
  int32_t GetMechanismBit() const override { return login.mechanisms; }
  int32_t FirstStep(CStr& output) override;
  int32_t Step(const CStr* input, CStr& output) override;

 private:
  // The library's code as a result; appends the library's bytes on OK and continue.
  int32_t Finish(int code, const char* bytes, unsigned length, CStr& output);

  CSaslClientConnection library;
};

#endif  // MAILSERVER_SECURITY_SASL_SASL_CLIENT_MECHANISM_H
