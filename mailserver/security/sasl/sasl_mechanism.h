// One SASL authentication exchange on the server side.
//
// Interface:
//   CSaslMechanism           the base: Begin(server) binds it once; GetMechanismBit,
//                            GetName; Step(input or null, output) -> kSaslOk, kSaslContinue
//                            or a failure code (the base answers kSaslUninitialized);
//                            userName holds the authenticated identity after kSaslOk;
//   CSaslLibraryMechanism    an exchange run by the Cyrus SASL library: Open() creates its
//                            library connection; the first Step starts the mechanism
//                            (with the input as the client's initial response, none for
//                            null), later ones step it. Library success gives kSaslOk with
//                            the library's user name, continue gives kSaslContinue, anything
//                            else kSaslError with no output.
//
// Security: the client's responses are handed to the library as they are and never
// logged; the password field is wiped when the session goes.
#ifndef MAILSERVER_SECURITY_SASL_SASL_MECHANISM_H
#define MAILSERVER_SECURITY_SASL_SASL_MECHANISM_H

#include <sasl/sasl.h>

#include <cstdint>

#include "shared/base/strings/str.h"

class CSaslServer;

class CSaslMechanism {
 public:
  CSaslMechanism() = default;
  virtual ~CSaslMechanism();
  CSaslMechanism(const CSaslMechanism&) = delete;
  CSaslMechanism& operator=(const CSaslMechanism&) = delete;

  virtual void Begin(CSaslServer* owner);
  virtual int32_t GetMechanismBit() const { return 0; }
  virtual const char* GetName() const { return "Unknown"; }
  virtual int32_t Step(const CStr* input, CStr& output);

  CSaslServer* server = nullptr;
  int32_t stepCount = 0;
  bool started = false;
  CStr userName;
  CStr password;
};

// The library connection of one exchange with its per-connection callback table.
class CSaslServerConnection {
 public:
  CSaslServerConnection() = default;
  ~CSaslServerConnection();

  sasl_conn_t* connection = nullptr;
  sasl_callback_t callbacks[8] = {};
};

class CSaslLibraryMechanism : public CSaslMechanism {
 public:
  CSaslLibraryMechanism() = default;

  // Opens the library connection for `owner`; false when the library refuses.
  bool Open(CSaslServer* owner);
  void SetName(const char* name) { mechanismName.AssignCString(name); }
  sasl_conn_t* GetConnection() const { return library.connection; }

  int32_t GetMechanismBit() const override;
  const char* GetName() const override { return mechanismName.GetTextOrEmpty(); }
  int32_t Step(const CStr* input, CStr& output) override;

 private:
  CStr mechanismName;
  CSaslServerConnection library;
};

#endif  // MAILSERVER_SECURITY_SASL_SASL_MECHANISM_H
