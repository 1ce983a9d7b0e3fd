// CSenderRouteTable: the sender route file of the SMTP sender, which sends the mail of
// chosen envelope senders through a server of their own (with its own login), and the
// two small domain tables (domain routes, sender domain binds) read from
// "domain:value,domain:value" settings.
//
// Sender route file: one route per line (lines end with CR LF or LF), fields separated
// by "," or TAB: sender pattern, server, port (0 when no number), and with five fields
// or more a login: user, password, mechanism ("PLAIN" in any case gives PLAIN, else
// LOGIN when a user is given, PLAIN without one). Lines of fewer than three fields are
// dropped one by one. Patterns holding "*" or "?" match as wildcards in file order;
// the others match exactly, without regard to case, a later line before an earlier one.
//
// Interface:
//   ReadFile(path, log) -> 1 when the file was parsed, 0 when the table was kept (the
//     file did not change) or cleared (no path, no file, empty file);
//   Match(sender) -> the route or null; GetCount; Clear.
//   ParseDomainTable(text) -> lower-cased domain -> value; FindDomainValue(table, domain).
#ifndef MAILSERVER_SMTP_SMTP_SENDER_ROUTES_H
#define MAILSERVER_SMTP_SMTP_SENDER_ROUTES_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "shared/base/time/time_value.h"
#include "shared/net/multiplexer/host_port.h"
#include "shared/net/multiplexer/login_info.h"

class CLogFile;

struct CSenderRoute {
  std::string pattern;
  CHostPort target;
  CLoginInfo login;
};

class CSenderRouteTable {
 public:
  int32_t ReadFile(const char* path, CLogFile* log);
  const CSenderRoute* Match(const char* sender) const;
  int32_t GetCount() const { return static_cast<int32_t>(exact.size() + wildcards.size()); }
  void Clear();

 private:
  void ParseLine(const std::string& line, const char* path, CLogFile* log);

  // Lower-cased pattern -> the routes of that pattern, the latest last.
  std::unordered_map<std::string, std::vector<std::shared_ptr<CSenderRoute>>> exact;
  std::vector<std::shared_ptr<CSenderRoute>> wildcards;
  TimeValue fileTime = 0;
};

using CDomainTable = std::map<std::string, std::string>;
CDomainTable ParseDomainTable(const char* text);
const char* FindDomainValue(const CDomainTable& table, const char* domain);

#endif  // MAILSERVER_SMTP_SMTP_SENDER_ROUTES_H
