// ReadCsvRecord: one record of a comma- or tab-separated address book, split into its
// values as spreadsheet programs write them (RFC 4180, the "excel" dialect of Python's csv
// module).
//
// Interface: ReadCsvRecord(text, length, position, separator, values) -> the position
// behind the record, or -1 when only blanks and line ends are left. Blanks, tabs, CR and
// LF before a record are skipped (so blank lines give no record); the record ends at a CR
// or LF outside double quotes. A value that begins with a double quote is quoted: inside,
// separators and line ends are text and two double quotes stand for one; text after the
// closing quote is kept. A double quote inside an unquoted value is text.
//
// AppendCsvValue(out, value): the writer's side: the value as it is, or in double quotes
// (inner ones doubled) when it holds the separator ',', a double quote, CR or LF, so that
// ReadCsvRecord and other RFC 4180 readers give it back unchanged.
//
// Security: reads only the `length` bytes of the text; every byte belongs to one record.
#ifndef SHARED_WEB_CONTACTS_CSV_RECORD_H
#define SHARED_WEB_CONTACTS_CSV_RECORD_H

#include <cstdint>
#include <vector>

#include "shared/base/strings/xstr.h"

int32_t ReadCsvRecord(const char* text, int32_t length, int32_t position, char separator,
                      std::vector<CXStr>& values);

void AppendCsvValue(CStr& out, const char* value);

#endif  // SHARED_WEB_CONTACTS_CSV_RECORD_H
