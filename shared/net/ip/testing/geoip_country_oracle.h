// Test helper: the legacy GeoIP country database of Debian's geoip-database package, read
// through libGeoIP (libgeoip-dev), as an oracle for the IP location table: it writes the
// database's ranges as an IP-to-country CSV list (the form CIPLocation::ImportCSV reads)
// and answers the country code of an address as geoiplookup does.
//
// Interface: GeoIPCountryOracle oracle; oracle.Ok() (the database opened);
//   oracle.WriteCsv(path) -> the number of ranges written (adjacent blocks of one country
//   are joined); oracle.CodeOf(address) -> the two-letter code, "" where the database
//   knows none.
#ifndef SHARED_NET_IP_TESTING_GEOIP_COUNTRY_ORACLE_H
#define SHARED_NET_IP_TESTING_GEOIP_COUNTRY_ORACLE_H

#include <GeoIP.h>

#include <cstdint>
#include <cstdio>
#include <string>

inline constexpr const char* kGeoIPCountryDatabase = "/usr/share/GeoIP/GeoIP.dat";
inline constexpr const char* kGeoIPLookupProgram = "/usr/bin/geoiplookup";

class GeoIPCountryOracle {
 public:
  GeoIPCountryOracle() : database(GeoIP_open(kGeoIPCountryDatabase, GEOIP_MEMORY_CACHE | GEOIP_SILENCE)) {}
  ~GeoIPCountryOracle() {
    if (database != nullptr) GeoIP_delete(database);
  }
  GeoIPCountryOracle(const GeoIPCountryOracle&) = delete;
  GeoIPCountryOracle& operator=(const GeoIPCountryOracle&) = delete;

  bool Ok() const { return database != nullptr; }
  GeoIP* Database() const { return database; }

  std::string CodeOf(uint32_t address) const {
    const char* code = GeoIP_country_code_by_ipnum(database, address);
    return code != nullptr ? code : "";
  }

  // Walks the address space block by block (each lookup says how wide its block is).
  int WriteCsv(const std::string& path) const {
    FILE* out = fopen(path.c_str(), "w");
    if (out == nullptr) return 0;
    fputs("# ranges of the GeoIP country database\n", out);
    int written = 0;
    uint64_t address = 0;
    int runId = 0;
    uint64_t runStart = 0;
    while (address <= UINT32_MAX) {
      GeoIPLookup lookup{};
      const int id = GeoIP_id_by_ipnum_gl(database, static_cast<unsigned long>(address), &lookup);
      const int prefix = lookup.netmask > 0 && lookup.netmask <= 32 ? lookup.netmask : 32;
      const uint64_t blockEnd = (address | ((uint64_t{1} << (32 - prefix)) - 1));
      if (id != runId) {
        if (runId != 0) written += WriteLine(out, runStart, address - 1, runId);
        runId = id;
        runStart = address;
      }
      address = blockEnd + 1;
    }
    if (runId != 0) written += WriteLine(out, runStart, UINT32_MAX, runId);
    fclose(out);
    return written;
  }

 private:
  int WriteLine(FILE* out, uint64_t from, uint64_t to, int id) const {
    const char* name = GeoIP_country_name_by_id(database, id);
    fprintf(out, "\"%llu\",\"%llu\",\"geoip\",\"0\",\"%s\",\"%s\",\"%s\"\n", static_cast<unsigned long long>(from),
            static_cast<unsigned long long>(to), GeoIP_code_by_id(id), GeoIP_code3_by_id(id),
            name != nullptr ? name : "");
    return 1;
  }

  GeoIP* database;
};

#endif  // SHARED_NET_IP_TESTING_GEOIP_COUNTRY_ORACLE_H
