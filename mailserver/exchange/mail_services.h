// Stopping and starting the IIS and Exchange mail services as a group, for the operator who
// puts the mail server in front of them ("-exchangestop", "-exchangestart"). The services
// are driven through the service manager's connection (CServiceManager, CServiceControl):
// on Linux those are systemd's units or the fallback back-end's records, and the Windows
// names below are simply not installed, so each is passed over.
//
// Interface:
//   StartStopMailServices(mode, waitSeconds): mode 1 stops kMailServicesStopOrder in that
//     order, any other mode starts kMailServicesStartOrder in that order. Nothing happens
//     when the service manager cannot be opened; a service that is not installed is passed
//     over.
//   StartStopService(mode, service, waitSeconds): one service (null: nothing), disposed of
//     at the end. Only a service with automatic start is touched: mode 1 sends the stop
//     unless it is stopped, any other mode starts or continues it unless it runs; then its
//     state is asked every kMailServicesPollMs until it is the one wanted or waitSeconds
//     (kMailServicesWaitSeconds unless a caller lowers it) have passed since the request.
//     Nothing is reported: a service that cannot be controlled or does not get there in
//     time is left as it is.
#ifndef MAILSERVER_EXCHANGE_MAIL_SERVICES_H
#define MAILSERVER_EXCHANGE_MAIL_SERVICES_H

#include <cstdint>
#include <memory>

class CServiceControl;

inline constexpr int32_t kMailServicesStop = 1;
inline constexpr int32_t kMailServicesStart = 0;
inline constexpr int32_t kMailServicesWaitSeconds = 60;
inline constexpr int32_t kMailServicesPollMs = 500;

inline constexpr const char* kMailServicesStopOrder[] = {
    "SMTPSVC", "POP3SVC",       "IMAP4SVC",      "NNTPSVC",      "W3SVC",        "MSFTPSVC",
    "RESVC",   "MSExchangeES",  "MSExchangeMTA", "MSExchangeSRS", "MSExchangeIS", "MSExchangeSA",
    "IISADMIN"};
inline constexpr const char* kMailServicesStartOrder[] = {
    "IISADMIN", "MSExchangeSA", "MSExchangeIS", "MSExchangeES", "MSExchangeMTA",
    "MSExchangeSRS", "SMTPSVC", "POP3SVC",      "IMAP4SVC",     "NNTPSVC",
    "W3SVC",    "MSFTPSVC",     "RESVC"};

void StartStopMailServices(int32_t mode, int32_t waitSeconds = kMailServicesWaitSeconds);
void StartStopService(int32_t mode, std::unique_ptr<CServiceControl> service,
                      int32_t waitSeconds = kMailServicesWaitSeconds);

#endif  // MAILSERVER_EXCHANGE_MAIL_SERVICES_H
