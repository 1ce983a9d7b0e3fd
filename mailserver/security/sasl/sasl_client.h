// CSaslClient: the client side of SMTP AUTH. The SMTP sender owns one and sets it up when
// it is configured; each outgoing connection that must log in creates a session from it
// (sasl_client_mechanism.h), copies its route's login record into the session and lets
// it produce the AUTH command's initial response and the answers to the challenges.
//
// Interface:
//   Init(service, localAddress, localPort, log) -> 0; kSaslBadParameter, with nothing
//       stored, when the service or the local address is missing or empty; kSaslError
//       when the library's client side could not be set up (the library's code in
//       setupCode). Later calls only store the new values;
//   CreateMechanismClient(name) -> a new library-run session the caller deletes (the
//       name is not used: the login record copied into the session names the mechanism);
//   HasLibrary()  whether Init has bound the client to the library (sessions of a
//       client without it fail to start).
//
// The mechanisms (PLAIN, LOGIN, CRAM-MD5, DIGEST-MD5, NTLM) are the Cyrus SASL 2
// library's own plug-ins; the library's client side is set up once per process
// (sasl_library.h).
//
// Concurrency: the SMTP sender's thread only; no lock.
#ifndef MAILSERVER_SECURITY_SASL_SASL_CLIENT_H
#define MAILSERVER_SECURITY_SASL_SASL_CLIENT_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"

class CLogFile;
class CSaslClientMechanism;
class CSaslLibrary;

class CSaslClient {
 public:
  CSaslClient() = default;
  ~CSaslClient();
  CSaslClient(const CSaslClient&) = delete;
  CSaslClient& operator=(const CSaslClient&) = delete;

  int32_t Init(const char* serviceName, const char* address, int32_t port, CLogFile* logFile);
  std::unique_ptr<CSaslClientMechanism> CreateMechanismClient(const char* name);
  bool HasLibrary() const { return library != nullptr; }

  CSaslLibrary* library = nullptr;  // the process's library, once Init bound it
  int32_t setupCode = 0;
  CLogFile* log = nullptr;
  CStr service;
  CStr localAddress;
  int32_t localPort = 0;
};

#endif  // MAILSERVER_SECURITY_SASL_SASL_CLIENT_H
