// Test helper: the Exchange 2003 organisation the Exchange import tests archive from, in a
// real slapd (ExchangeDirectory): journal@ is the journal recipient of the mailbox
// database, jane@ the one mailbox.
//
// Interface: Start() -> true once slapd runs with the organisation; SetHeuristics(value)
//   the organisation's "heuristics" (512: envelope journaling); Connect(importer) points
//   the importer's directory client at it over StartTLS with the test CA; Machine() the
//   directory machine name; Failure() slapd's failure text; kExchangeJournalDN.
#ifndef MAILSERVER_ARCHIVE_IMPORT_TESTING_EXCHANGE_ORGANISATION_H
#define MAILSERVER_ARCHIVE_IMPORT_TESTING_EXCHANGE_ORGANISATION_H

#include <string>

#include "mailserver/archive/import/exchange_importer.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/test_pki.h"
#include "shared/users/ldap_client.h"
#include "shared/users/testing/exchange_directory.h"

inline constexpr char kExchangeJournalDN[] = "uid=journal,ou=people,dc=example,dc=test";

class ExchangeOrganisation {
 public:
  bool Start() {
    return directory.Start() &&
           directory.Server().Add(
               std::string("dn: ") + kExchangeJournalDN +
               "\nobjectClass: inetOrgPerson\nobjectClass: testDirectoryUser\nuid: journal\n"
               "sAMAccountName: journal\ncn: Journal\nsn: Journal\nobjectCategory: user\n"
               "mail: journal@example.test\n\n"
               "dn: uid=jane,ou=people,dc=example,dc=test\nobjectClass: inetOrgPerson\n"
               "objectClass: testDirectoryUser\nobjectClass: testExchangeMailbox\nuid: jane\n"
               "sAMAccountName: jane\ncn: Jane Roe\nsn: Roe\nmail: jane@example.test\nobjectCategory: user\n"
               "msExchMailboxGuid: 7a1f\n") &&
           Modify("dn: CN=Mailbox Database 01,CN=InformationStore," + ExchangeServerDN(kExchange2003) +
                  "\nchangetype: modify\nreplace: msExchMessageJournalRecipient\nmsExchMessageJournalRecipient: " +
                  kExchangeJournalDN + "\n");
  }
  bool SetHeuristics(int value) {
    return Modify(std::string("dn: ") + kExchangeOrg + "\nchangetype: modify\nreplace: heuristics\nheuristics: " +
                  std::to_string(value) + "\n");
  }
  void Connect(CExchangeImporter& importer) {
    importer.directory.SetTransport(kLDAPStartTLS, GetTestPki().caCertificate.c_str());
  }
  std::string Machine() const { return directory.Machine(); }
  const std::string& Failure() { return directory.Server().Failure(); }

 private:
  bool Modify(const std::string& ldif) {
    const std::string file = folder.Join("modify.ldif");
    WriteTestFile(file, ldif);
    return RunProgram({"/usr/bin/ldapmodify", "-x", "-H",
                       "ldap://127.0.0.1:" + std::to_string(directory.Server().Port()), "-D", kSlapdAdminDN, "-w",
                       kSlapdAdminPassword, "-f", file})
               .exitCode == 0;
  }

  ExchangeDirectory directory{kExchange2003};
  ScopedTestFolder folder;
};

#endif  // MAILSERVER_ARCHIVE_IMPORT_TESTING_EXCHANGE_ORGANISATION_H
