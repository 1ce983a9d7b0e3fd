// CContact: field queries and edits, display texts, and the contact's own text form.
#include "shared/web/contacts/contact.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "shared/web/images/image_type.h"

namespace {

// Implements an address-book entry on top of an inherited field list: lookups by code and type,
// edits, merging, display ranking, readable names and addresses, and a line-based text form. The
// methods share the inherited items and count, and loops that read a field skip null slots. The
// picture is kept outside the list: AddFieldObject splits an incoming one into decoded bytes and a
// file name, while WriteText and ParseText carry the bytes on a separate line. That file name is
// built from fields already present, so the order in which fields are added matters.
constexpr char kVersionLine[] = "VERSION#QZVCNT(integer)=1\n";
// Ends at the parenthesis, so ParseText accepts the header whatever kind and number follow. It
// must stay a prefix of kVersionLine, or ParseText would refuse what WriteText produces.
constexpr char kVersionPrefix[] = "VERSION#QZVCNT(";
// Differs from the code "ICON", so AddFieldObject leaves such a field alone and ParseText takes it
// out itself.
constexpr char kPictureCode[] = "ICONDATA";
constexpr char kOwnType[] = "QZVCNT";

bool Equals(const CXStr& text, const char* other) { return strcmp(text.GetTextOrEmpty(), other) == 0; }

bool EqualsNoCase(const CXStr& text, const char* other) {
  return strcasecmp(text.GetTextOrEmpty(), other) == 0;
}

// The display rank of a field's type: Work first, then Home, other labels, none.
uint32_t TypeRank(const CContactField& field) {
  if (Equals(field.type, "Work")) return 8;
  if (Equals(field.type, "Home")) return 16;
  return field.type.GetLength() > 0 ? 24 : 32;
}

// Kind is tested before code, so a field of kind "phone" is placed by its type whatever its code.
// A Work mail address gets 8, a Home phone 16 + 1 = 17, and an untyped "ADDRLPC" of kind "text" 32
// + 11 = 43. Text without a place of its own gets 255.
uint32_t DisplayOrder(const CContactField& field) {
  static const struct {
    const char* code;
    uint32_t order;
  } kFixed[] = {{"FULL", 3}, {"TITLE", 4}, {"JOB", 5}, {"CO", 6},
                {"FIRST", 7}, {"MID", 8},  {"LAST", 9}};
  static const struct {
    const char* code;
    uint32_t offset;
  } kAddress[] = {{"ADDRLST", 8},  {"ADDRLLOCAL", 9},  {"ADDRLREG", 10}, {"ADDRLPC", 11},
                  {"ADDRLCC", 12}, {"ADDRLPOBOX", 13}, {"ADDRL", 14}};
  const uint32_t rank = TypeRank(field);
  if (Equals(field.kind, "ea")) return rank;
  if (Equals(field.kind, "phone")) return rank + 1;
  for (const auto& entry : kFixed) {
    if (Equals(field.code, entry.code)) return entry.order;
  }
  for (const auto& entry : kAddress) {
    if (Equals(field.code, entry.code)) return rank + entry.offset;
  }
  if (Equals(field.kind, "addr")) return rank + 15;
  if (Equals(field.kind, "text") || Equals(field.kind, "string")) return 255;
  return 0;
}

// The extension of a picture whose bytes are not recognised, from the field's type label.
const char* ExtensionFromLabel(const CXStr& label) {
  if (EqualsNoCase(label, "JPEG") || EqualsNoCase(label, "JPG")) return ".jpg";
  if (EqualsNoCase(label, "PNG")) return ".png";
  if (EqualsNoCase(label, "BMP")) return ".bmp";
  if (EqualsNoCase(label, "GIF")) return ".gif";
  // Only three letters are compared, so "TIF" and "TIFF" both match.
  if (strncasecmp(label.GetTextOrEmpty(), "TIF", 3) == 0) return ".tif";
  return ".jpg";
}

// Exact code and type (ignoring case; an untyped field matches only an untyped one).
bool HasCodeAndType(const CContact& contact, const CContactField& field) {
  for (int32_t index = 0; index < contact.count; ++index) {
    const CContactField* other = contact.items[index];
    if (other != nullptr && EqualsNoCase(other->code, field.code.GetTextOrEmpty()) &&
        EqualsNoCase(other->type, field.type.GetTextOrEmpty())) {
      return true;
    }
  }
  return false;
}

// A missing field leaves out unchanged, and so does an empty one, so callers can test the length
// to see whether a fallback is still needed.
void AppendValue(CXStr& out, const CContact& contact, const char* code) {
  const char* value = contact.GetFieldValue(code, nullptr, false);
  if (value != nullptr) out.Append(value);
}

}  // namespace

void CContact::SortForDisplay() {
  for (int32_t index = 0; index < count; ++index) {
    if (items[index] != nullptr) items[index]->SetDisplayOrder(DisplayOrder(*items[index]));
  }
  sorted = 0;  // the orders were just assigned anew
  // The qualified name selects the base version; an unqualified call would re-enter this override
  // without end.
  CContactFieldList::SortForDisplay();
}

// Turns an incoming picture into two parts: the decoded bytes replace picture, and the field stays
// in the list with a file name as its value. Other fields, and null, go straight to the base
// class.
int32_t CContact::AddFieldObject(std::unique_ptr<CContactField> field) {
  if (field != nullptr && EqualsNoCase(field->code, "ICON") && EqualsNoCase(field->kind, "base64")) {
    auto bytes = std::make_unique<CStr>(field->value.GetTextOrEmpty());
    bytes->FromBase64();
    CXStr name;
    // Only fields already in the list can supply the name, so a picture added before the name
    // fields gets a different file name.
    GetDisplayName(name, false);
    name.SanitizeFileName(false, false);
    int32_t imageType = 0;
    // The bytes decide first; the type label is used only when they are not recognised. Labels map
    // to extensions with a dot, so the dot is added separately only here.
    if (DetectImageType(bytes->GetLength(), bytes->GetTextOrEmpty(), &imageType) == 0) {
      name.AppendChar('.');
      name.Append(ImageTypeName(imageType));
    } else {
      name.Append(ExtensionFromLabel(field->type));
    }
    picture = std::move(bytes);
    // With the kind no longer "base64", adding a copy of this field again, through MergeFields or
    // ParseText, does not try to decode the file name.
    field->kind.SetText("string");
    field->value.Assign(name);
  }
  return CContactFieldList::AddFieldObject(std::move(field));
}

CContactField* CContact::FindField(const char* code, const char* type) const {
  CContactField* first = nullptr;
  CContactField* preferred = nullptr;
  for (int32_t index = 0; index < count; ++index) {
    CContactField* field = items[index];
    if (field == nullptr || !ContactFieldMatches(*field, code, type)) continue;
    if (first == nullptr) first = field;
    if (field->IsPreferred()) preferred = field;
  }
  return preferred != nullptr ? preferred : first;
}

// Null means no such field, while a field with an empty value gives "". The method is const yet
// can set a flag, because items holds pointers to writable fields.
const char* CContact::GetFieldValue(const char* code, const char* type, bool markWritten) const {
  const int32_t index = FindFieldIndex(code, type, 0);
  if (index < 0) return nullptr;
  if (markWritten) items[index]->flags |= CContactField::kWritten;
  return items[index]->value.GetTextOrEmpty();
}

// A missing field, another kind and text without a leading number all give 0, the same as a stored
// 0. Parsing stops at the first character that does not fit: "12/5" gives 12.
long CContact::GetFieldNumber(const char* code, const char* type) const {
  const int32_t index = FindFieldIndex(code, type, 0);
  if (index < 0) return 0;
  const CXStr& kind = items[index]->kind;
  if (!EqualsNoCase(kind, "date") && !EqualsNoCase(kind, "number") && !EqualsNoCase(kind, "color")) {
    return 0;
  }
  return strtol(items[index]->value.GetTextOrEmpty(), nullptr, 10);
}

int32_t CContact::CountFields(const char* code, const char* type) const {
  int32_t matches = 0;
  for (int32_t index = 0; index < count; ++index) {
    if (items[index] != nullptr && ContactFieldMatches(*items[index], code, type)) ++matches;
  }
  return matches;
}

CContactField* CContact::GetFieldAt(int32_t n) const {
  return n >= 0 && n < count ? items[n] : nullptr;
}

void CContact::SetField(const char* code, const CXStr& value, const char* type, const char* kind,
                        uint32_t flags) {
  SetFieldText(code, value.GetTextOrEmpty(), type, kind, flags);
}

// Updates the first match, or adds a field when there is none. The given flags replace the old
// ones entirely, so marks that are not passed in are lost; the stored type stays as it was.
void CContact::SetFieldText(const char* code, const char* value, const char* type,
                            const char* kind, uint32_t flags) {
  const int32_t index = FindFieldIndex(code, type, 0);
  if (index < 0) {
    AddField(code, value, type, kind, flags, false);
    return;
  }
  CContactField* field = items[index];
  // Null counts as empty here. Equal text is not written again, so passing a field its own value
  // leaves the stored text untouched.
  if (!Equals(field->value, value != nullptr ? value : "")) field->value.SetText(value);
  if (!Equals(field->kind, kind != nullptr ? kind : "")) field->kind.SetText(kind);
  field->flags = flags;
  modified = true;
}

void CContact::SetMark(const char* code, const char* type, bool on) {
  const int32_t index = FindFieldIndex(code, type, 0);
  if (index < 0) return;
  if (on) {
    items[index]->flags |= CContactField::kSelected;
  } else {
    items[index]->flags &= ~CContactField::kSelected;
  }
}

void CContact::SetMarkAll(bool on) {
  for (int32_t index = 0; index < count; ++index) {
    if (items[index] == nullptr) continue;
    if (on) {
      items[index]->flags |= CContactField::kSelected;
    } else {
      items[index]->flags &= ~CContactField::kSelected;
    }
  }
}

void CContact::ClearWrittenMarks() {
  for (int32_t index = 0; index < count; ++index) {
    if (items[index] != nullptr) items[index]->flags &= ~CContactField::kWritten;
  }
}

// Matches by address, not by content; the caller then owns the field.
std::unique_ptr<CContactField> CContact::RemoveField(CContactField* field) {
  for (int32_t index = 0; index < count; ++index) {
    if (items[index] == field) return std::unique_ptr<CContactField>(RemoveAt(index));
  }
  return nullptr;
}

// Destroys the field, so pointers to it from FindField or GetFieldAt become invalid.
void CContact::RemoveFieldAt(int32_t n) { delete RemoveAt(n); }

// Only neighbours are compared, so the sort by code has to come first, and the list keeps that
// order afterwards. Flags are not compared: the earlier field survives with its own.
void CContact::RemoveDuplicates() {
  SortByCode();
  // Going backwards, a removal shifts only entries already compared. Of three equal fields at 0, 1
  // and 2, first 2 and then 1 is removed.
  for (int32_t index = count - 1; index > 0; --index) {
    const CContactField* field = items[index];
    const CContactField* before = items[index - 1];
    if (field != nullptr && before != nullptr && Equals(field->code, before->code.GetTextOrEmpty()) &&
        Equals(field->type, before->type.GetTextOrEmpty()) &&
        Equals(field->kind, before->kind.GetTextOrEmpty()) &&
        Equals(field->value, before->value.GetTextOrEmpty())) {
      RemoveFieldAt(index);
    }
  }
}

// Existing fields win: a field is copied only when this contact has none with its code and type,
// even if the values differ. Copies count at once, so of two such fields in other only the first
// is taken.
bool CContact::MergeFields(const CContact& other) {
  bool added = false;
  for (int32_t index = 0; index < other.count; ++index) {
    const CContactField* field = other.items[index];
    if (field == nullptr || HasCodeAndType(*this, *field)) continue;
    if (AddFieldObject(std::make_unique<CContactField>(*field)) > 0) added = true;
  }
  if (added) modified = true;
  return added;
}

// A null type selects untyped fields. Zero flags mean keep the current ones, so this method cannot
// clear them.
void CContact::SetTypeWhere(const char* type, const char* newType, uint32_t flags) {
  for (int32_t index = 0; index < count; ++index) {
    CContactField* field = items[index];
    if (field == nullptr || !Equals(field->type, type != nullptr ? type : "")) continue;
    field->type.SetText(newType);
    if (flags != 0) field->flags = flags;
  }
}

// A null type or kind switches that filter off, whereas an empty type is a real filter that
// selects untyped fields.
void CContact::WriteFields(CXStr& out, bool withType, bool withKind, bool withPref,
                           const char* type, const char* kind) const {
  for (int32_t index = 0; index < count; ++index) {
    const CContactField* field = items[index];
    if (field == nullptr) continue;
    if (type != nullptr && !EqualsNoCase(field->type, type)) continue;
    if (kind != nullptr && !EqualsNoCase(field->kind, kind)) continue;
    field->WriteText(out, withType, withKind, withPref);
    out.Append("\r\n");
  }
}

// Goes by kind, not code. Unlike FindField it takes the first preferred address, then the first
// untyped one, then the first of all. out is written only when something is found but its length
// gives the result, so it should be empty on entry.
bool CContact::GetPreferredEmail(CXStr& out) const {
  const CContactField* first = nullptr;
  const CContactField* untyped = nullptr;
  const CContactField* preferred = nullptr;
  for (int32_t index = 0; index < count && preferred == nullptr; ++index) {
    const CContactField* field = items[index];
    if (field == nullptr || !EqualsNoCase(field->kind, "ea") || field->value.GetLength() == 0) {
      continue;
    }
    if (first == nullptr) first = field;
    if (untyped == nullptr && field->type.GetLength() == 0) untyped = field;
    if (field->IsPreferred()) preferred = field;
  }
  const CContactField* chosen = preferred != nullptr ? preferred : (untyped != nullptr ? untyped : first);
  if (chosen != nullptr) out.Assign(chosen->value);
  return out.GetLength() > 0;
}

// Each source is tried only while out is still empty, so an empty FULL falls through like a
// missing one. Without nicknameFirst the order is FULL, FIRST with LAST, NICK, job with company,
// and finally the mail address.
bool CContact::GetDisplayName(CXStr& out, bool nicknameFirst) const {
  out.Empty();
  if (nicknameFirst) AppendValue(out, *this, "NICK");
  if (out.GetLength() == 0) AppendValue(out, *this, "FULL");
  if (out.GetLength() == 0) {
    AppendValue(out, *this, "FIRST");
    const char* last = GetFieldValue("LAST", nullptr, false);
    if (last != nullptr) {
      if (out.GetLength() > 0) out.AppendChar(' ');
      out.Append(last);
    }
  }
  if (!nicknameFirst && out.GetLength() == 0) AppendValue(out, *this, "NICK");
  const char* job = GetFieldValue("JOB", nullptr, false);
  const char* company = GetFieldValue("CO", nullptr, false);
  if (out.GetLength() == 0 && job != nullptr && company != nullptr) {
    out.Append(job);
    out.AppendChar(',');
    out.Append(company);
  }
  if (out.GetLength() == 0) GetPreferredEmail(out);
  return out.GetLength() > 0;
}

// GetDisplayName itself falls back to the mail address, so a contact with nothing else shows it
// twice, in quotes and in angle brackets. With neither, out is left as it was.
void CContact::GetDisplayAddress(CXStr& out) const {
  CXStr address;
  CXStr name;
  GetPreferredEmail(address);
  GetDisplayName(name, true);
  if (address.GetLength() == 0 && name.GetLength() == 0) return;
  const CXStr& shown = name.GetLength() > 0 ? name : address;
  // The name goes into a quoted string: its quotes and backslashes are escaped and line
  // breaks become blanks, so an uploaded name can never close the quotes early and add
  // addresses or header lines of its own.
  out.AppendChar('"');
  for (int32_t i = 0; i < shown.GetLength(); ++i) {
    const char c = shown.GetTextOrEmpty()[i];
    if (c == '"' || c == '\\') out.AppendChar('\\');
    out.AppendChar(c == '\r' || c == '\n' ? ' ' : c);
  }
  out.Append("\" <");
  out.AppendStr(address);
  out.AppendChar('>');
}

// Appends to out. A nickname "Bo" and a full name "Bob" give the line "Bo,Bob"; the address lines
// at the end carry neither type nor kind.
void CContact::GetSummaryText(CXStr& out) const {
  const char* nickname = GetFieldValue("NICK", nullptr, false);
  if (nickname != nullptr) {
    out.Append(nickname);
    out.AppendChar(',');
  }
  AppendValue(out, *this, "FULL");
  if (out.GetLength() > 0) out.Append("\r\n");
  const char* job = GetFieldValue("JOB", nullptr, false);
  const char* company = GetFieldValue("CO", nullptr, false);
  if (job != nullptr || company != nullptr) {
    if (job != nullptr) {
      out.Append(job);
      out.AppendChar(',');
    }
    if (company != nullptr) out.Append(company);
    out.Append("\r\n");
  }
  const char* notes = GetFieldValue("NOTES", nullptr, false);
  if (notes != nullptr) {
    out.Append(notes);
    out.Append("\r\n");
  }
  WriteFields(out, false, false, false, nullptr, "addr");
}

void CContact::WriteText(CXStr& out) const {
  out.Append(kVersionLine);
  WriteFields(out, true, true, true, nullptr, nullptr);
  if (picture == nullptr) return;
  // Encoding works in place, so it runs on a copy and picture keeps the decoded bytes.
  CStr encoded(*picture);
  encoded.ToBase64(false);
  out.Append(kPictureCode);
  out.AppendChar('#');
  out.Append(kOwnType);
  out.Append("(base64)=");
  out.Append(encoded.GetTextOrEmpty());
  out.AppendChar('\n');
}

// Adds to whatever the list already holds; text with a refused header changes nothing.
int32_t CContact::ParseText(const char* text) {
  if (text == nullptr || strncmp(text, kVersionPrefix, sizeof(kVersionPrefix) - 1) != 0) {
    return kNotContactText;
  }
  const char* line = strchr(text, '\n');
  if (line == nullptr) return kNotContactText;
  // Values that hold line breaks are written escaped, so every line is one field.
  while (*line != 0) {
    while (*line == '\r' || *line == '\n') ++line;
    // strcspn also stops at the terminator, so a last line without a line break is still read, and
    // the outer loop then ends.
    const char* end = line + strcspn(line, "\r\n");
    if (end > line) {
      auto field = std::make_unique<CContactField>();
      field->ParseText(CXStr(static_cast<int32_t>(end - line), line).GetTextOrEmpty());
      AddFieldObject(std::move(field));
    }
    line = end;
  }
  // Every picture line leaves the fields; the last one is the picture.
  for (int32_t index = FindFieldIndex(kPictureCode, kOwnType, 0); index >= 0;
       index = FindFieldIndex(kPictureCode, kOwnType, 0)) {
    // RemoveAt shifts later positions, which is why the search starts from 0 again each time.
    // Without such a line, a picture set earlier stays.
    std::unique_ptr<CContactField> data(RemoveAt(index));
    auto bytes = std::make_unique<CStr>(data->value.GetTextOrEmpty());
    bytes->FromBase64();
    picture = std::move(bytes);
  }
  return 0;
}
