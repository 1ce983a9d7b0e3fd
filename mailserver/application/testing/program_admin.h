// Test helper: the administrator's password that the program tests write into the
// settings of the mail server under test and log in with, and what a request to its
// admin endpoint brought back.
//
// Interface: kAdminPassword; AdminReply {status (the HTTP status, 0 for none), body}.
#ifndef MAILSERVER_APPLICATION_TESTING_PROGRAM_ADMIN_H
#define MAILSERVER_APPLICATION_TESTING_PROGRAM_ADMIN_H

#include <string>

inline constexpr char kAdminPassword[] = "Correct-Horse";

struct AdminReply {
  int status = 0;
  std::string body;
};

#endif  // MAILSERVER_APPLICATION_TESTING_PROGRAM_ADMIN_H
