// The text forms of setting values in a settings file: values quoted with backslash
// escapes, and lists of entries separated by commas.
//
// Interface:
//   EscapeConfigValue(value, out)        the form a text value is stored in;
//   SplitConfigList(text, list)          the entries of a stored list, appended to list;
//   JoinConfigList(list, quote, out)     a list's stored form.
//
// Stored form of a value: as it is, unless it holds CR, LF, a tab, a double quote or a
// backslash (then in double quotes with \r \n \t \" \\ escapes), or begins or ends with a
// blank or tab (then in double quotes, so that reading, which trims, gives it back).
// Reading unquotes a value that begins and ends with a double quote.
//
// Stored form of a list: the entries joined with ','. Splitting cuts at ',' outside
// double quotes (inside quotes a backslash escapes the next byte, so that an entry
// ending with a backslash keeps its closing quote), drops empty entries and unquotes
// each entry that begins and ends with a double quote. With quote, JoinConfigList
// escapes each non-empty entry as above and puts one that holds ',' and does not begin
// with a double quote in double quotes; what SplitConfigList then reads is the list that
// was written.
//
// Security: the texts come from settings files and from values that administrators and
// users enter; every routine is bounded by the text it is given.
#ifndef SHARED_APP_CONFIG_CONFIG_VALUE_TEXT_H
#define SHARED_APP_CONFIG_CONFIG_VALUE_TEXT_H

#include <cstdint>

class CStr;
class CSZList;
class CXSZList;

// out receives the stored form of value (empty for a null value); false when memory ran
// out (out is then empty).
bool EscapeConfigValue(const char* value, CStr& out);

// Appends the entries of the stored list text; answers how many were added, -1 when
// memory ran out (the entries added before stay).
int32_t SplitConfigList(const char* text, CSZList& list);
int32_t SplitConfigList(const char* text, CXSZList& list);

// Appends the stored form of the list to out; false when memory ran out.
bool JoinConfigList(const CSZList& list, bool quote, CStr& out);

#endif  // SHARED_APP_CONFIG_CONFIG_VALUE_TEXT_H
