// CContactCSVFormat: the column tables of the four dialects, the header match and the
// mapping of data rows to contact fields.
#include "shared/web/contacts/contact_csv_format.h"

#include <cstring>
#include <iterator>
#include <strings.h>
#include <vector>

#include "shared/web/contacts/csv_record.h"

namespace {

// Reads comma- or tab-separated address lists into contacts. Four tables tie the column names of a
// dialect to contact codes, types and kinds, and the constructor loads them into field lists that
// hold the column name as the value. Read picks the separator, splits the header row, lets
// ChooseDialect find the table that knows the most headers, and turns data rows into contacts for
// TakeContact. The chosen dialect and table stay in members, while typeMappings is emptied for
// every row. Detect is only a first test; the header match decides.
struct CsvColumn {
  const char* name;
  const char* code;
  const char* type;
  const char* kind;
  uint32_t preferred;
};

// Several names may lead to one code: "Full Name" and "Name" both fill FULL, so a file can use
// either.
constexpr CsvColumn kDialect1[] = {
    {"Full Name", "FULL", "", "text", 0},
    {"First Name", "FIRST", "", "text", 0},
    {"Last Name", "LAST", "", "text", 0},
    {"Middle Name", "MID", "", "text", 0},
    {"Name", "FULL", "", "text", 0},
    {"Nickname", "NICK", "", "text", 0},
    {"E-mail Address", "EA", "", "ea", 0},
    {"Home Street", "ADDRLST", "Home", "text", 0},
    {"Home City", "ADDRLLOCAL", "Home", "text", 0},
    {"Home Postal Code", "ADDRLPC", "Home", "text", 0},
    {"Home State", "ADDRLREG", "Home", "text", 0},
    {"Home Country/Region", "ADDRLCC", "Home", "text", 0},
    {"Home Phone", "ADDRPHONE", "Home", "text", 0},
    {"Business Street", "ADDRLST", "Work", "text", 0},
    {"Business City", "ADDRLLOCAL", "Work", "text", 0},
    {"Business Postal Code", "ADDRLPC", "Work", "text", 0},
    {"Business State", "ADDRLREG", "Work", "text", 0},
    {"Business Country/Region", "ADDRLCC", "Work", "text", 0},
    {"Business Web Page", "ADDRURL", "Work", "text", 0},
    {"Business Phone", "ADDRPHONE", "Work", "text", 0},
    {"Business Fax", "ADDRFAX", "Work", "text", 0},
    {"Pager", "PAGER", "", "text", 0},
    {"Company", "CO", "", "text", 0},
    {"Job Title", "JOB", "", "text", 0},
    {"Department", "DEPT", "", "text", 0},
    {"Office Location", "ADDR", "", "text", 0},
    {"Notes", "NOTES", "", "text", 0},
};

// Repeats such as "E-mail 2 Address" have rows of their own with the same code. The 1 in the last
// column sets the main mail address and the primary phone apart from them.
constexpr CsvColumn kDialect2[] = {
    {"Full Name", "FULL", "", "text", 0},
    {"Name", "FULL", "", "text", 0},
    {"First Name", "FIRST", "", "text", 0},
    {"Middle Name", "MID", "", "text", 0},
    {"Last Name", "LAST", "", "text", 0},
    {"Title", "TITLE", "", "text", 0},
    {"Web Page", "URL", "", "text", 0},
    {"Gender", "GENDER", "", "text", 0},
    {"Birthday", "BDAY", "", "text", 0},
    {"Anniversary", "ANNIV", "", "text", 0},
    {"Location", "ADDRLLL", "", "text", 0},
    {"Language", "LANG", "", "text", 0},
    {"Internet Free Busy", "FBURL", "", "text", 0},
    {"Notes", "NOTES", "", "text", 0},
    {"E-mail Address", "EA", "", "ea", 1},
    {"E-mail 2 Address", "EA", "", "ea", 0},
    {"E-mail 3 Address", "EA", "", "ea", 0},
    {"Primary Phone", "ADDRPHONE", "Home", "phone", 1},
    {"Home Phone", "ADDRPHONE", "Home", "phone", 0},
    {"Home Phone 2", "ADDRPHONE", "Home", "phone", 0},
    {"Mobile Phone", "PHONEMOB", "", "phone", 0},
    {"Pager", "PAGER", "", "text", 0},
    {"Home Fax", "ADDRFAX", "Home", "phone", 0},
    {"Home Address", "ADDRL", "Home", "text", 0},
    {"Home Street", "ADDRLST", "Home", "text", 0},
    {"Home Street 2", "ADDRLST", "Home", "text", 0},
    {"Home Street 3", "ADDRLST", "Home", "text", 0},
    {"Home Address PO Box", "ADDRLPOBOX", "Home", "text", 0},
    {"Home City", "ADDRLLOCAL", "Home", "text", 0},
    {"Home State", "ADDRLREG", "Home", "text", 0},
    {"Home Postal Code", "ADDRLPC", "Home", "text", 0},
    {"Home Country", "ADDRLCC", "Home", "text", 0},
    {"Company Main Phone", "ADDRPHONE", "Work", "phone", 0},
    {"Business Phone", "ADDRPHONE", "Work", "phone", 0},
    {"Business Phone 2", "ADDRPHONE", "Work", "phone", 0},
    {"Business Fax", "ADDRFAX", "Work", "phone", 0},
    {"Assistant's Phone", "ADDRPHONE", "Work", "phone", 0},
    {"Company", "CO", "", "text", 0},
    {"Job Title", "JOB", "", "text", 0},
    {"Department", "DEPT", "", "text", 0},
    {"Office Location", "ADDRL", "Work", "text", 0},
    {"Business Address", "ADDRL", "Work", "text", 0},
    {"Business Street", "ADDRLST", "Work", "text", 0},
    {"Business Street 2", "ADDRLST", "Work", "text", 0},
    {"Business Street 3", "ADDRLST", "Work", "text", 0},
    {"Business Address PO Box", "ADDRLPOBOX", "Work", "text", 0},
    {"Business City", "ADDRLLOCAL", "Work", "text", 0},
    {"Business State", "ADDRLREG", "Work", "text", 0},
    {"Business Postal Code", "ADDRLPC", "Work", "text", 0},
    {"Business Country", "ADDRLCC", "Work", "text", 0},
    {"Other Phone", "ADDRPHONE", "Other", "phone", 0},
    {"Other Fax", "ADDRFAX", "Other", "phone", 0},
    {"Other Address", "ADDRL", "Other", "text", 0},
    {"Other Street", "ADDRLST", "Other", "text", 0},
    {"Other Street 2", "ADDRLST", "Other", "text", 0},
    {"Other Street 3", "ADDRLST", "Other", "text", 0},
    {"Other Address PO Box", "ADDRLPOBOX", "Other", "text", 0},
    {"Other City", "ADDRLLOCAL", "Other", "text", 0},
    {"Other State", "ADDRLREG", "Other", "text", 0},
    {"Other Postal Code", "ADDRLPC", "Other", "text", 0},
    {"Other Country", "ADDRLCC", "Other", "text", 0},
    {"Callback", "ADDRPHONE", "Callback", "phone", 0},
    {"User", "CUSTOM", "", "text", 0},
    {"Categories", "LABELS", "", "text", 0},
};

// Types are empty throughout, because files of this dialect bring their own labels. Short names
// cover numbered headers: "Phone" begins both "Phone 1 - Type" and "Phone 1 - Value".
constexpr CsvColumn kDialect3[] = {
    {"Name", "FULL", "", "text", 0},
    {"Given Name", "FIRST", "", "text", 0},
    {"Additional Name", "MID", "", "text", 0},
    {"Family Name", "LAST", "", "text", 0},
    {"Name Prefix", "TITLE", "", "text", 0},
    {"Nickname", "NICK", "", "text", 0},
    {"Birthday", "BDAY", "", "text", 0},
    {"Gender", "GENDER", "", "text", 0},
    {"Location", "ADDRL", "", "text", 0},
    {"Occupation", "JOB", "", "text", 0},
    {"Notes", "NOTES", "", "text", 0},
    {"E-mail", "EA", "", "ea", 0},
    {"Phone", "ADDRPHONE", "", "phone", 0},
    {"Address 1 - Type", "ADDRNICK", "", "text", 0},
    {"Address 1 - Formatted", "ADDRL", "", "text", 0},
    {"Address 1 - Street", "ADDRLST", "", "text", 0},
    {"Address 1 - City", "ADDRLLOCAL", "", "text", 0},
    {"Address 1 - PO Box", "ADDRLPOBOX", "", "text", 0},
    {"Address 1 - Region", "ADDRLREG", "", "text", 0},
    {"Address 1 - Postal Code", "ADDRLPC", "", "text", 0},
    {"Address 1 - Country", "ADDRLCC", "", "text", 0},
    {"Organization 1 - Name", "CO", "", "text", 0},
    {"Organization 1 - Title", "JOB", "", "text", 0},
    {"Organization 1 - Department", "DEPT", "", "text", 0},
    {"Organization 1 - Job Description", "ROLE", "", "text", 0},
    {"Website", "URL", "", "url", 0},
    {"Custom Field", "CUSTOM", "", "text", 0},
};

// The three birth columns share the code BDAY because Read joins them into one value.
constexpr CsvColumn kDialect4[] = {
    {"Full Name", "FULL", "", "text", 0},
    {"First Name", "FIRST", "", "text", 0},
    {"Last Name", "LAST", "", "text", 0},
    {"Display Name", "FULL", "", "text", 0},
    {"Nickname", "NICK", "", "text", 0},
    {"Primary Email", "EA", "", "ea", 1},
    {"Secondary Email", "ADDREA", "", "ea", 0},
    {"Screen Name", "NICK", "", "text", 0},
    {"Work Phone", "ADDRPHONE", "Work", "phone", 0},
    {"Home Phone", "ADDRPHONE", "Home", "phone", 0},
    {"Fax Number", "ADDRFAX", "", "text", 0},
    {"Pager Number", "PAGER", "", "text", 0},
    {"Mobile Number", "PHONEMOB", "", "text", 0},
    {"Home Address", "ADDRLST", "Home", "text", 0},
    {"Home Address 2", "ADDRLST", "Home", "text", 0},
    {"Home City", "ADDRLLOCAL", "Home", "text", 0},
    {"Home State", "ADDRLREG", "", "text", 0},
    {"Home ZipCode", "ADDRLPC", "", "text", 0},
    {"Home Country", "ADDRLCC", "", "text", 0},
    {"Work Address", "ADDRLST", "Work", "text", 0},
    {"Work Address 2", "ADDRLST", "Work", "text", 0},
    {"Work City", "ADDRLLOCAL", "Work", "text", 0},
    {"Work State", "ADDRLREG", "Work", "text", 0},
    {"Work ZipCode", "ADDRLPC", "Work", "text", 0},
    {"Work Country", "ADDRLCC", "Work", "text", 0},
    {"Job Title", "JOB", "", "text", 0},
    {"Department", "DEPT", "", "text", 0},
    {"Organization", "CO", "", "text", 0},
    {"Web Page 1", "URL", "", "url", 1},
    {"Web Page 2", "URL", "", "url", 0},
    {"Birth Year", "BDAY", "", "text", 0},
    {"Birth Month", "BDAY", "", "text", 0},
    {"Birth Day", "BDAY", "", "text", 0},
    {"Custom 1", "CUSTOM", "", "text", 0},
    {"Custom 2", "CUSTOM", "", "text", 0},
    {"Custom 3", "CUSTOM", "", "text", 0},
    {"Custom 4", "CUSTOM", "", "text", 0},
    {"Notes", "NOTES", "", "text", 0},
};

// Tables of different lengths can share one array only through a pointer, so the length travels
// along.
struct DialectTable {
  const CsvColumn* columns;
  size_t count;
};

// The position is the dialect number minus one. The order must therefore agree with the two
// dialect constants below, or Read would apply their special column rules to the wrong table.
constexpr DialectTable kDialectTables[CContactCSVFormat::kDialects] = {
    {kDialect1, std::size(kDialect1)},
    {kDialect2, std::size(kDialect2)},
    {kDialect3, std::size(kDialect3)},
    {kDialect4, std::size(kDialect4)},
};

// Dialect numbers count from 1, since 0 means that none matched; used as an array index they need
// 1 subtracted.
constexpr int32_t kGoogleDialect = 3;
constexpr int32_t kThunderbirdDialect = 4;
constexpr char kTypeSuffix[] = " - Type";
constexpr char kValueSuffix[] = " - Value";

// The text before `marker` in header, trimmed; false when header does not hold it.
bool LabelBefore(const CXStr& header, const char* marker, CXStr& label) {
  // The header "Phone 1 - Type" with the marker " - Type" gives "Phone 1". If the marker is
  // absent, label keeps its previous text.
  const char* found = strstr(header.GetTextOrEmpty(), marker);
  if (found == nullptr) return false;
  label.SetBytes(static_cast<int32_t>(found - header.GetTextOrEmpty()), header.GetTextOrEmpty());
  label.Trim();
  return true;
}

// The dialect whose columns begin the most header names; 0 when none begins any.
int32_t ChooseDialect(const CContactFieldList (&dialects)[CContactCSVFormat::kDialects],
                      const std::vector<CXStr>& headers) {
  int32_t matches[CContactCSVFormat::kDialects] = {0, 0, 0, 0};
  for (int32_t d = 0; d < CContactCSVFormat::kDialects; ++d) {
    for (const CXStr& header : headers) {
      // One header can count for several dialects. "Notes" is in all four tables, so it is the
      // more distinctive columns that decide.
      if (CContactFormat::FindTableRow(dialects[d], header.GetTextOrEmpty(), nullptr, nullptr) != nullptr) {
        ++matches[d];
      }
    }
  }
  int32_t best = 0;
  // Only a strictly higher count replaces the best, so ties go to the lower number. With counts 5,
  // 9, 2 and 9 the loop settles on index 1, the last table does not beat it, and the result is
  // dialect 2.
  for (int32_t d = 1; d < kThunderbirdDialect - 1; ++d) {
    if (matches[d] > matches[best]) best = d;
  }
  if (matches[kThunderbirdDialect - 1] > matches[best]) best = kThunderbirdDialect - 1;
  return matches[best] > 0 ? best + 1 : 0;
}

}  // namespace

CContactCSVFormat::CContactCSVFormat() {
  for (int32_t d = 0; d < kDialects; ++d) {
    for (size_t i = 0; i < kDialectTables[d].count; ++i) {
      const CsvColumn& column = kDialectTables[d].columns[i];
      // The column name becomes the field's value, so Read can later compare its length with that
      // of the header. The other properties serve as a template for the contact fields.
      dialects[d].AddFieldObject(std::make_unique<CContactField>(
          column.code, column.name, column.type, column.kind, column.preferred));
    }
  }
}

// With text at hand a line feed is enough, whatever the file name, so true is no proof of the
// format; Read still refuses text whose headers fit no dialect. Without text only the extension
// counts.
bool CContactCSVFormat::Detect(const char* fileName, const char* text) {
  const bool extension = ExtensionBegins(fileName, "csv", 3) || ExtensionBegins(fileName, "tsv", 3) ||
                         ExtensionBegins(fileName, "tab", 3);
  if (text != nullptr) return extension || strchr(text, '\n') != nullptr;
  return extension;
}

int32_t CContactCSVFormat::Write(CContactList* contacts, CStr* out) {
  (void)contacts;
  (void)out;
  return kContactNothing;
}

// Returns 0 once at least one contact was taken and kContactWrongFormat when no header is known.
// Null text, a missing header row and rows without usable values give kContactNothing.
int32_t CContactCSVFormat::Read(const char* text) {
  if (text == nullptr) return kContactNothing;
  const int32_t length = static_cast<int32_t>(strlen(text));
  // The header row's separator: a tab when it holds at least as many tabs as commas.
  int32_t start = 0;
  while (start < length && strchr(" \t\r\n", text[start]) != nullptr) ++start;
  int32_t commas = 0;
  int32_t tabs = 0;
  bool quoted = false;
  // Tracking quotes keeps a line break inside a quoted name from ending the header row. A doubled
  // quote flips the state twice and so changes nothing.
  for (int32_t i = start; i < length && (quoted || (text[i] != '\n' && text[i] != '\r')); ++i) {
    if (text[i] == '"') quoted = !quoted;
    commas += text[i] == ',' ? 1 : 0;
    tabs += text[i] == '\t' ? 1 : 0;
  }
  // A header with a single column has neither character; 0 >= 0 then selects the tab.
  const char separator = tabs >= commas ? '\t' : ',';
  // Header names are split like data rows: exports put them in quotes too.
  std::vector<CXStr> headers;
  // position is where the next record starts, and the data loop goes on from there. A negative
  // value means that there was no record.
  int32_t position = ReadCsvRecord(text, length, start, separator, headers);
  if (position < 0) return kContactNothing;
  dialect = ChooseDialect(dialects, headers);
  if (dialect == 0) return kContactWrongFormat;
  // table points into this object's own dialects, and so do the entries of columns, so those lists
  // must not change while rows are read.
  table = &dialects[dialect - 1];
  std::vector<const CContactField*> columns;
  for (const CXStr& header : headers) {
    // Unknown headers are stored as null rather than left out, so that columns, headers and values
    // can share one index.
    columns.push_back(FindTableRow(*table, header.GetTextOrEmpty(), nullptr, nullptr));
  }

  int32_t result = kContactNothing;
  std::unique_ptr<CContact> contact;
  std::vector<CXStr> values;
  CXStr label;
  while ((position = ReadCsvRecord(text, length, position, separator, values)) >= 0) {
    // A label such as "Phone 1" can stand for a different type in each row, so mappings from the
    // row before must not reach this contact.
    typeMappings.DeleteAll();
    // A row that gave no field leaves its empty contact behind, and the next row fills it instead
    // of a new one.
    if (contact == nullptr) contact = std::make_unique<CContact>();
    CXStr birthday;
    // Both limits are needed: a row may be shorter than the header, and values beyond the last
    // header have no column.
    for (size_t i = 0; i < values.size() && i < columns.size(); ++i) {
      const CContactField* row = columns[i];
      if (row == nullptr) continue;
      const CXStr& header = headers[i];
      CXStr& value = values[i];
      const char* code = row->code.GetTextOrEmpty();
      const char* kind = row->kind.GetTextOrEmpty();
      // "Phone 1 - Type" is longer than its table name "Phone" and goes to the suffix tests, while
      // "Address 1 - Type" equals its table name and is stored like a plain column. A longer
      // header with neither suffix, such as "Given Name Yomi", adds nothing, so its value does not
      // become a second first name.
      if (dialect == kGoogleDialect && header.GetLength() > row->value.GetLength()) {
        if (LabelBefore(header, kTypeSuffix, label)) {
          // Trimming comes first so that blanks cannot hide a leading star. "* Mobile" then
          // becomes the type "Mobile" with the preferred flag, and an empty value is mapped too.
          value.Trim();
          uint32_t flags = 0;
          if (value.GetTextOrEmpty()[0] == '*') {
            value.TrimLeftChars("* \t");
            flags = CContactField::kPreferred;
          }
          AddTypeMapping(label.GetTextOrEmpty(), value.GetTextOrEmpty(), flags);
        } else if (value.GetLength() > 0 && LabelBefore(header, kValueSuffix, label)) {
          // The label, for example "Phone 1", is stored as the field's type. It is the same key
          // that the " - Type" column passes to AddTypeMapping, which is what connects the two
          // columns.
          contact->AddField(code, value.GetTextOrEmpty(), label.GetTextOrEmpty(), kind, row->flags,
                            false);
        }
      } else if (dialect == kThunderbirdDialect &&
                 strncasecmp(header.GetTextOrEmpty(), "Birth", 5) == 0) {
        // Birth Year, Birth Month and Birth Day in this order: "year/month/day".
        birthday.AppendStr(value);
        // The slashes tell how many parts have been seen. The values 1980, 5 and 9 grow into
        // "1980/", "1980/5/" and "1980/5/9", and only the last step adds a field. Empty parts must
        // still leave their slash, so this branch comes before the test for empty values.
        int32_t slashes = 0;
        for (const char* c = birthday.GetTextOrEmpty(); *c != 0; ++c) slashes += *c == '/' ? 1 : 0;
        if (slashes < 2) {
          birthday.AppendChar('/');
        } else if (slashes == 2 && birthday.GetLength() > 2) {
          // Three empty parts leave just "//", whose length of 2 fails the test, so no birthday is
          // added.
          contact->AddField(code, birthday.GetTextOrEmpty(), row->type.GetTextOrEmpty(), kind,
                            row->flags, false);
        }
      } else if (value.GetLength() > 0) {
        // Empty cells add no field, so the count checked after the loop tells whether the row held
        // anything usable.
        contact->AddField(code, value.GetTextOrEmpty(), row->type.GetTextOrEmpty(), kind, row->flags,
                          false);
      }
    }
    if (contact->count > 0) {
      // Ownership goes to TakeContact while typeMappings still holds this row's labels; they are
      // cleared only when the next row begins.
      TakeContact(std::move(contact));
      result = 0;
    }
  }
  return result;
}
