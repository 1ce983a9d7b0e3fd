// TestContactsCSV and TestContactsVCard: the contact readers' self-tests of the mail
// server's test mode.
//
// Interface: TestContactsCSV(path, report), TestContactsVCard(path, report) read the given
// file, every file of the given folder, or without one every file of the test-data folder "<base>/TestData/contacts/csv/"
// or ".../vcard/" (base: GetTestDataBase(), $BRINDLOW_BASE or "./projects"), through
// Detect by file name, Detect by file name and text, Read and TakeResults, and discard the
// contacts. They answer the number of files that were not read (-1 when the folder cannot
// be listed) and append one line per file to report (may be null): "<path>: <n> contacts"
// or "<path>: <what failed>".
#ifndef SHARED_WEB_CONTACTS_CONTACTS_SELF_TEST_H
#define SHARED_WEB_CONTACTS_CONTACTS_SELF_TEST_H

#include <cstdint>

class CStr;

int32_t TestContactsCSV(const char* path, CStr* report);
int32_t TestContactsVCard(const char* path, CStr* report);

#endif  // SHARED_WEB_CONTACTS_CONTACTS_SELF_TEST_H
