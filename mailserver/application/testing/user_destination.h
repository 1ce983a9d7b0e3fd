// Test helper: whether the mail server's index of local destinations takes an address
// for a user's mailbox.
//
// Interface: IsUserDestination(index, address).
#ifndef MAILSERVER_APPLICATION_TESTING_USER_DESTINATION_H
#define MAILSERVER_APPLICATION_TESTING_USER_DESTINATION_H

#include "mailserver/app/local_destination_index.h"

inline bool IsUserDestination(CLocalDestinationIndex* index, const char* address) {
  const CLocalDestination* found = index->Find(address);
  return found != nullptr && found->kind == kDestinationUser;
}

#endif  // MAILSERVER_APPLICATION_TESTING_USER_DESTINATION_H
