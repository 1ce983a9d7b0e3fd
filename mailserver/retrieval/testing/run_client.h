// Test helper: steps a mail protocol client (POP3 or IMAP) as the main loop would, until
// it has no jobs left, a condition holds, or the time is up.
//
// Interface: RunClient(client, milliseconds, until) -> false when the time ran out first;
// `until` may be empty.
#ifndef MAILSERVER_RETRIEVAL_TESTING_RUN_CLIENT_H
#define MAILSERVER_RETRIEVAL_TESTING_RUN_CLIENT_H

#include <chrono>
#include <functional>

#include "mailserver/retrieval/email_protocol_client.h"
#include "shared/net/multiplexer/socket_set.h"

inline bool RunClient(CEmailProtocolClient& client, int milliseconds,
                      const std::function<bool()>& until = std::function<bool()>()) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  CSocketSet set;
  while (client.HasJobs() && !(until && until())) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    set.Clear();
    client.AddSockets(set);
    set.Select(10);
    client.Poll(&set);
  }
  return true;
}

#endif  // MAILSERVER_RETRIEVAL_TESTING_RUN_CLIENT_H
