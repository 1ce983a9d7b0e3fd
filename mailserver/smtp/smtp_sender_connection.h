// CSMTPSenderConnection: what the SMTP sender needs of one outbound connection of its
// pool when it hands out work: whether it holds an e-mail, taking one, whether it is
// connected, its state, and the session it keeps open between e-mails (since when it
// has been idle, whether the server has ended it, dropping it). The SMTP client
// connection implements it; tests use a double.
#ifndef MAILSERVER_SMTP_SMTP_SENDER_CONNECTION_H
#define MAILSERVER_SMTP_SMTP_SENDER_CONNECTION_H

#include <cstdint>
#include <memory>

#include "shared/base/time/time_value.h"

class CEmail;

// Connection states the sender sets.
inline constexpr int32_t kSMTPClientProcessRecipients = 0;
inline constexpr int32_t kSMTPClientQuit = 33;

class CSMTPSenderConnection {
 public:
  virtual ~CSMTPSenderConnection() = default;
  virtual bool HasEmail() const = 0;
  // Takes the e-mail (it is in the Out store); adds this host's Received line when asked.
  virtual void SetEmail(std::unique_ptr<CEmail> email, bool addReceived) = 0;
  virtual int32_t IsConnected() const = 0;
  virtual void SetState(int32_t state) = 0;
  // An idle connection that stays idle starts its timer again.
  virtual void RestartTimer() = 0;
  // When the connection's last e-mail was done, its session kept open for the next one.
  virtual TimeValue GetIdleSince() const = 0;
  // The server has closed the session kept open (seen without waiting).
  virtual bool PeerHasClosed() const = 0;
  // Closes the session kept open without a QUIT (the server has gone already).
  virtual void DropSession() = 0;
};

#endif  // MAILSERVER_SMTP_SMTP_SENDER_CONNECTION_H
