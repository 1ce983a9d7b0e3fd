// COwnHostNames: the names by which a request's Host header may name this machine. A port
// without a password answers only requests meant for it: a DNS name that a web page had
// turned into one of this machine's addresses (DNS rebinding) names another host, so a
// browser that sends the page's requests there carries that name. The names are
// localhost and the loopback addresses, and once Load ran also the machine's host name,
// its fully-qualified name, the addresses of its interfaces, and the names an
// administrator lists (a DNS alias that clients use).
//
// Interface:
//   IsLocalHostAuthority(text): "localhost", "127.x.y.z", "[::1]", each with an optional
//       ":port"; what a request made on this machine for this machine names;
//   COwnHostNames::Load(listed): reads the machine's names and addresses now (the
//       fully-qualified name asks the resolver: call it where settings are read, never
//       per request) and keeps the listed names and addresses (null: none);
//   COwnHostNames::Names(authority) -> true when a Host value ("name", "address",
//       "[IPv6 address]", each with an optional ":port") is local or one of them; names
//       compare without ASCII case and a final full stop, addresses by value. Before Load
//       only the local names count.
//
// Security: the Host is the text a client sent; it is only compared, and a malformed
// value (a port that is not one to five digits, an unclosed bracket) names nothing.
#ifndef SHARED_WEB_ADMIN_OWN_HOST_NAMES_H
#define SHARED_WEB_ADMIN_OWN_HOST_NAMES_H

#include <string>
#include <vector>

class CSZList;

bool IsLocalHostAuthority(const char* text);

class COwnHostNames {
 public:
  void Load(const CSZList* listed);
  bool Names(const char* authority) const;

 private:
  void Add(const std::string& name);

  // Lower-case names without a final full stop, and addresses in canonical text.
  std::vector<std::string> names;
};

#endif  // SHARED_WEB_ADMIN_OWN_HOST_NAMES_H
