// Test helper: the mail-services test binary doubles as the services it stops and starts
// (mail_services_test_support.cpp). Set kMailServiceChildVariable in the environment that
// the fallback back-end hands on, and every service whose program is the test binary runs
// as that child.
#ifndef MAILSERVER_EXCHANGE_TESTING_MAIL_SERVICE_CHILD_H
#define MAILSERVER_EXCHANGE_TESTING_MAIL_SERVICE_CHILD_H

#include <cstdint>

inline constexpr char kMailServiceChildVariable[] = "QZV_MAIL_SERVICE_CHILD";
inline constexpr int32_t kMailServiceChildLifetimeMs = 60000;

#endif  // MAILSERVER_EXCHANGE_TESTING_MAIL_SERVICE_CHILD_H
