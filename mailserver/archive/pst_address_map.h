// CPSTAddressMap: the address rewrite map that the PST scan importer applies to the
// e-mails it extracts, read from "./data/pstscan/addrmap.dat" (one "from->to" per line).
//
// Interface:
//   Load() -> 1: (re)reads the file; a missing file leaves the map absent (no rewriting);
//   Contains(address) -> true when the address has an entry with a value;
//   Apply(message): rewrites the mapped addresses in the header block of a raw e-mail
//     (the whole text when it has no blank line after its headers).
//
// Lines: the first line that maps an address to a valid address wins; a line mapping an
// address to itself is ignored; "from->" adds the address with an empty value.
// Addresses compare without regard to case and are replaced only where they stand whole
// (between <>, blanks, ',', ';', ':', quotes or a line end), so "bob@x" is not rewritten
// inside "jimbob@x".
#ifndef MAILSERVER_ARCHIVE_PST_ADDRESS_MAP_H
#define MAILSERVER_ARCHIVE_PST_ADDRESS_MAP_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "shared/base/strings/str.h"

inline constexpr char kPSTAddressMapFolder[] = "./data/pstscan";
inline constexpr char kPSTAddressMapFile[] = "./data/pstscan/addrmap.dat";

class CPSTAddressMap {
 public:
  int32_t Load();
  bool Contains(const char* address) const;
  void Apply(CStr& message) const;
  bool IsLoaded() const { return table != nullptr; }

 private:
  struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  using Table = std::map<std::string, std::string, NoCaseLess>;

  // Replaces the whole occurrences of every entry in text; answers the count.
  int32_t Rewrite(std::string& text) const;

  std::unique_ptr<Table> table;  // absent until a file with lines was loaded
};

#endif  // MAILSERVER_ARCHIVE_PST_ADDRESS_MAP_H
