// CContactCSVFormat: reads address books exported as comma- or tab-separated text with a
// header row, in four header dialects (Outlook-style "E-mail Address" columns, the long
// Outlook export, Google's "Given Name"/"Address 1 - Street" columns, Thunderbird's
// "Primary Email"). Writing is not supported.
//
// Interface:
//   Detect(fileName, text)  the extension begins with "csv", "tsv" or "tab"; with a text,
//       also any text holding a line feed;
//   Read(text) -> 0 when a contact was read; -4 nothing read; -21 the header names no
//       column of any dialect;
//   Write -> -4.
//
// Reading: the header row picks the separator (a tab when there are at least as many tabs
// as commas) and the dialect whose column names begin the most header names (ties go to
// the lower dialect; the fourth only wins alone). Each data row then maps its values by
// column; Google's "<label> - Type" / "<label> - Value" pairs type the values, and
// Thunderbird's Birth Year/Month/Day columns make one birthday.
#ifndef SHARED_WEB_CONTACTS_CONTACT_CSV_FORMAT_H
#define SHARED_WEB_CONTACTS_CONTACT_CSV_FORMAT_H

#include <cstdint>

#include "shared/web/contacts/contact_format.h"

class CContactCSVFormat : public CContactFormat {
 public:
  static constexpr int32_t kDialects = 4;

  CContactCSVFormat();

  bool Detect(const char* fileName, const char* text) override;
  int32_t Read(const char* text) override;
  int32_t Write(CContactList* contacts, CStr* out) override;

  // The dialect (1-4) the last Read chose; 0 before.
  int32_t GetDialect() const { return dialect; }

 private:
  CContactFieldList dialects[kDialects];
  int32_t dialect = 0;
};

#endif  // SHARED_WEB_CONTACTS_CONTACT_CSV_FORMAT_H
