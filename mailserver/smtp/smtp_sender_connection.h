// CSMTPSenderConnection: what the SMTP sender needs of one outbound connection of its
// pool when it hands out work: whether it holds an e-mail, taking one, whether it is
// connected, and its state. The SMTP client connection implements it; tests use a double.
#ifndef MAILSERVER_SMTP_SMTP_SENDER_CONNECTION_H
#define MAILSERVER_SMTP_SMTP_SENDER_CONNECTION_H

#include <cstdint>
#include <memory>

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
};

#endif  // MAILSERVER_SMTP_SMTP_SENDER_CONNECTION_H
