// Tests of the contact model: the field text form, the queries and edits, the display
// texts, the picture, and the contact's own text form.
#include "shared/web/contacts/contact.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/web/contacts/contact_format.h"
#include "shared/web/contacts/testing/contact_test_text.h"

namespace {

// A PNG signature with a byte behind it, base64: what a vCard PHOTO of a PNG holds.
constexpr char kPngBytes[] = "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR";
// Must stay the base64 form of kPngBytes without its terminating zero, because the picture test
// compares the decoded bytes with that array.
constexpr char kPngBase64[] = "iVBORw0KGgoAAAANSUhEUg==";

// Copies up to the first zero byte, which suits field texts; picture bytes may hold zeros and are
// compared with an explicit length instead.
std::string Text(const CXStr& text) { return text.GetTextOrEmpty(); }


TEST(ContactFieldTest, ParsesTheTextForm) {
  // The ICONDATA row shows the cleaning: the type runs from the first "#" to "(", giving
  // "QZ#VCNT)", and loses its stray bytes to become "QZVCNT"; the kind "base#64" becomes "base64"
  // in the same way. A ")" does not end a code, so "ICON)DATA" is read whole and then cleaned.
  const struct {
    const char* text;
    const char* code;
    const char* type;
    const char* kind;
    uint32_t flags;
    const char* value;
  } cases[] = {
      {"EA#Work(ea)!=bob@example.com", "EA", "Work", "ea", 1, "bob@example.com"},
      {"NOTES=a=b=c", "NOTES", "", "", 0, "a=b=c"},
      {"NOTES(text)=x", "NOTES", "", "text", 0, "x"},
      {"ADDRPHONE#Home=+1 555", "ADDRPHONE", "Home", "", 0, "+1 555"},
      {"FULL", "FULL", "", "", 0, ""},
      {"ICONDATA#QZ#VCNT)(base#64)!=x", "ICONDATA", "QZVCNT", "base64", 1, "x"},
      {"ICON)DATA=y", "ICONDATA", "", "", 0, "y"},
      // What the value holds stays in the value, however it looks.
      {"NOTES=call #3 (after 5)!", "NOTES", "", "", 0, "call #3 (after 5)!"},
      {"NOTES(text)=\"two\\r\\nlines \\\"quoted\\\" \\\\\"", "NOTES", "", "text", 0,
       "two\r\nlines \"quoted\" \\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CContactField field;
    // Display-order bits are set beforehand to show that ParseText starts from cleared flags and
    // does not merely add the preferred bit.
    field.flags = 0xFF00;
    EXPECT_EQ(field.ParseText(c.text), 0);
    EXPECT_EQ(Text(field.code), c.code);
    EXPECT_EQ(Text(field.type), c.type);
    EXPECT_EQ(Text(field.kind), c.kind);
    EXPECT_EQ(field.flags, c.flags);
    EXPECT_EQ(Text(field.value), c.value);
  }
}

TEST(ContactFieldTest, EveryValueReadsBackFromItsTextForm) {
  for (const char* value : {"plain", "tab\there", "cr\rlf\nend", "\"quoted\"", "ends with \\",
                            "\\\"", "a=b", "#(!)", "\"", "x\r\n\r\nEND:VCARD"}) {
    SCOPED_TRACE(value);
    CContactField field("NOTES", value, "Home", "text", CContactField::kPreferred);
    CXStr line;
    field.WriteText(line, true, true, true);
    // A contact's text form holds one field per line, so a raw CR or LF inside a value would let
    // the rest of the value be read as further fields.
    EXPECT_EQ(Text(line).find_first_of("\r\n"), std::string::npos);
    CContactField back;
    back.ParseText(line.GetTextOrEmpty());
    EXPECT_EQ(Text(back.value), value);
    EXPECT_EQ(Text(back.type), "Home");
    EXPECT_TRUE(back.IsPreferred());
  }
  CContactField field("EA", "  bob@example.com ", "", "ea", CContactField::kPreferred);
  CXStr line;
  field.WriteText(line, false, false, false);
  // Writing trims the value, so outer blanks do not survive; with all three switches off only code
  // and value remain, even for a preferred field.
  EXPECT_EQ(Text(line), "EA=bob@example.com");
  // A type or kind taken from an upload loses the bytes that would end it early.
  CContactField odd("TEL", "5", "voi=ce(x)!#\r\n", "uri)=y", 0);
  line.Empty();
  odd.WriteText(line, true, true, true);
  // The constructor keeps the odd bytes and WriteText removes them from copies: "voi=ce(x)!#" with
  // its CR LF becomes "voicex", and "uri)=y" becomes "uriy".
  EXPECT_EQ(Text(line), "TEL#voicex(uriy)=5");
}

TEST(ContactTest, FindsFieldsByCodeTypeAndPreference) {
  CContact contact;
  contact.AddField("EA", "first@example.com", "Work", "ea", 0, false);
  contact.AddField("ea", "second@example.com", "", "ea", CContactField::kPreferred, false);
  contact.AddField("EA", "third@example.com", "home", "ea", 0, false);
  contact.AddField("BDAY", "19700517", "", "date", 0, false);
  // The index n counts matches from 0 and ignores the case of the code, so n = 2 is the third
  // address, at index 2.
  EXPECT_EQ(contact.FindFieldIndex("ea", nullptr, 2), 2);
  EXPECT_EQ(contact.FindFieldIndex("EA", "HOME", 0), 2);
  EXPECT_EQ(contact.FindFieldIndex("EA", "Other", 0), -1);
  // FindField picks the preferred match although it is second in the list, while GetFieldValue
  // below answers the first one in list order.
  EXPECT_EQ(Text(contact.FindField("EA", nullptr)->value), "second@example.com");
  EXPECT_EQ(Text(contact.FindField("EA", "Work")->value), "first@example.com");
  EXPECT_STREQ(contact.GetFieldValue("EA", nullptr, false), "first@example.com");
  EXPECT_EQ(contact.GetFieldValue("FULL", nullptr, false), nullptr);
  EXPECT_EQ(contact.CountFields("EA", nullptr), 3);
  EXPECT_EQ(contact.GetFieldNumber("BDAY", nullptr), 19700517);
  EXPECT_EQ(contact.GetFieldNumber("EA", nullptr), 0);  // not a number kind
  // With uniqueOnly set, the Work address is refused because that code and type exist already; the
  // type Other is new and is added.
  EXPECT_FALSE(contact.AddField("EA", "again@example.com", "Work", "ea", 0, true));
  EXPECT_TRUE(contact.AddField("EA", "other@example.com", "Other", "ea", 0, true));

  // An existing Work address gets the new value in its place at index 0, whereas FULL, which the
  // contact lacks, is added.
  contact.SetFieldText("EA", "new@example.com", "Work", "ea", CContactField::kPreferred);
  EXPECT_EQ(Text(contact.GetFieldAt(0)->value), "new@example.com");
  contact.SetFieldText("FULL", "Bob Smith", nullptr, "text", 0);
  EXPECT_STREQ(contact.GetFieldValue("FULL", nullptr, false), "Bob Smith");
  EXPECT_TRUE(contact.IsModified());

  // The type is matched ignoring case and only the fields that match are marked; index 2 is the
  // address typed "home".
  contact.SetMark("EA", "home", true);
  EXPECT_NE(contact.GetFieldAt(2)->flags & CContactField::kSelected, 0u);
  contact.SetMarkAll(false);
  EXPECT_EQ(contact.GetFieldAt(2)->flags & CContactField::kSelected, 0u);
  // RemoveField hands the field to the caller, who then owns it. There were four addresses (Work,
  // the untyped preferred one, home and Other), so three are left.
  std::unique_ptr<CContactField> removed = contact.RemoveField(contact.GetFieldAt(1));
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(Text(removed->value), "second@example.com");
  EXPECT_EQ(contact.CountFields("EA", nullptr), 3);
}

TEST(ContactTest, PreferredEmailAndDisplayName) {
  CContact twoAddresses;
  // The preferred mark outweighs list order: the second address wins over the first.
  twoAddresses.AddField("EA", "a@example.com", "", "ea", 0, false);
  twoAddresses.AddField("EA", "b@example.com", "", "ea", CContactField::kPreferred, false);
  CXStr email;
  EXPECT_TRUE(twoAddresses.GetPreferredEmail(email));
  EXPECT_EQ(Text(email), "b@example.com");

  CContact typed;
  // Without a preferred mark an untyped address beats a typed one, even when the typed one stands
  // first.
  typed.AddField("EA", "work@example.com", "Work", "ea", 0, false);
  typed.AddField("EA", "", "", "ea", 0, false);  // no value: not a candidate
  typed.AddField("EA", "plain@example.com", "", "ea", 0, false);
  EXPECT_TRUE(typed.GetPreferredEmail(email));
  EXPECT_EQ(Text(email), "plain@example.com");

  // The flag puts the nickname ahead of the full name. Without it the full name comes first, then
  // first and last name joined by a blank, then the nickname. Job and company serve only together:
  // a job alone gives no name.
  const struct {
    std::vector<std::pair<const char*, const char*>> fields;
    bool nicknameFirst;
    const char* name;
  } cases[] = {
      {{{"NICK", "Bobby"}, {"FULL", "Robert Smith"}}, true, "Bobby"},
      {{{"NICK", "Bobby"}, {"FULL", "Robert Smith"}}, false, "Robert Smith"},
      {{{"FIRST", "Robert"}, {"LAST", "Smith"}, {"NICK", "Bobby"}}, false, "Robert Smith"},
      {{{"LAST", "Smith"}}, false, "Smith"},
      {{{"NICK", "Bobby"}, {"JOB", "Engineer"}}, false, "Bobby"},
      {{{"JOB", "Engineer"}, {"CO", "Example Ltd"}}, false, "Engineer,Example Ltd"},
      {{{"JOB", "Engineer"}}, false, ""},
  };
  for (const auto& c : cases) {
    CContact contact;
    for (const auto& field : c.fields) contact.AddField(field.first, field.second, "", "text", 0, false);
    CXStr name;
    // The return value tells whether a name was found, so it must be false exactly where the
    // expected name is empty.
    EXPECT_EQ(contact.GetDisplayName(name, c.nicknameFirst), *c.name != 0);
    EXPECT_EQ(Text(name), c.name);
  }
  CXStr name;
  // This contact has no name field at all, so its e-mail address serves as the display name.
  EXPECT_TRUE(typed.GetDisplayName(name, false));
  EXPECT_EQ(Text(name), "plain@example.com");
}

TEST(ContactTest, DisplayAddressKeepsAnUploadedNameInsideItsQuotes) {
  CContact contact;
  contact.AddField("FULL", "Bob \"x\" <evil@example.net>, \"y\r\nBcc: z", "", "text", 0, false);
  contact.AddField("EA", "bob@example.com", "", "ea", 0, false);
  CXStr address;
  contact.GetDisplayAddress(address);
  // Quotes in the name are escaped with a backslash, and CR and LF each become a blank (hence two
  // blanks before "Bcc"). The whole name stays one quoted text on one line, and only the last
  // angle brackets hold the address.
  EXPECT_EQ(Text(address), "\"Bob \\\"x\\\" <evil@example.net>, \\\"y  Bcc: z\" <bob@example.com>");
  CContact onlyAddress;
  onlyAddress.AddField("EA", "ann@example.com", "", "ea", 0, false);
  address.Empty();
  onlyAddress.GetDisplayAddress(address);
  // Without a name the address takes the place of the name as well.
  EXPECT_EQ(Text(address), "\"ann@example.com\" <ann@example.com>");
  CContact empty;
  address.Empty();
  empty.GetDisplayAddress(address);
  EXPECT_EQ(Text(address), "");
}

TEST(ContactTest, SummaryAndDisplayOrder) {
  CContact contact;
  contact.AddField("NOTES", "likes tea", "", "text", 0, false);
  contact.AddField("ADDRLLOCAL", "Oslo", "Home", "addr", 0, false);
  contact.AddField("EA", "home@example.com", "Home", "ea", 0, false);
  contact.AddField("CO", "Example Ltd", "", "text", 0, false);
  contact.AddField("ADDRPHONE", "555", "Work", "phone", 0, false);
  contact.AddField("FULL", "Bob Smith", "", "text", 0, false);
  contact.AddField("EA", "work@example.com", "Work", "ea", 0, false);
  contact.AddField("NICK", "Bobby", "", "text", 0, false);
  CXStr summary;
  // The summary puts nickname and full name on one line, then company, notes and the address part
  // as code and value; e-mail addresses and phones are left out.
  contact.GetSummaryText(summary);
  EXPECT_EQ(Text(summary), "Bobby,Bob Smith\r\nExample Ltd\r\nlikes tea\r\nADDRLLOCAL=Oslo\r\n");

  contact.SortForDisplay();
  // FULL 3, CO 6, work e-mail 8, work phone 9, home e-mail 16, home city 16 + 9; the two
  // text fields (255) last, in either order.
  std::string order;
  for (int32_t i = 0; i < 6; ++i) order += Text(contact.GetFieldAt(i)->value) + "|";
  EXPECT_EQ(order, "Bob Smith|Example Ltd|work@example.com|555|home@example.com|Oslo|");
  // 255 is the highest order the eight display-order bits can hold, so fields carrying it sort
  // behind those with a lower order.
  EXPECT_EQ(contact.GetFieldAt(6)->GetDisplayOrder(), 255u);
}

TEST(ContactTest, DuplicatesMergesAndTypeRenames) {
  CContact contact;
  contact.AddField("EA", "a@example.com", "Work", "ea", 0, false);
  contact.AddField("EA", "a@example.com", "Work", "ea", 0, false);
  contact.AddField("EA", "A@example.com", "Work", "ea", 0, false);
  contact.AddField("FULL", "Ann", "", "text", 0, false);
  contact.RemoveDuplicates();
  EXPECT_EQ(contact.CountFields("EA", nullptr), 2);

  CContact other;
  other.AddField("EA", "b@example.com", "Work", "ea", 0, false);  // code and type present
  other.AddField("EA", "c@example.com", "Home", "ea", 0, false);
  other.AddField("NICK", "Annie", "", "text", 0, false);
  // A field is merged only if its code and type are not present yet. The Work address is left out,
  // while the Home address and the nickname are added, so two addresses become three.
  EXPECT_TRUE(contact.MergeFields(other));
  EXPECT_EQ(contact.CountFields("EA", nullptr), 3);
  EXPECT_STREQ(contact.GetFieldValue("NICK", nullptr, false), "Annie");
  // After the first merge each code and type of other is present, so a second merge adds nothing
  // and answers false.
  EXPECT_FALSE(contact.MergeFields(other));

  // Both remaining Work addresses are renamed, and the given flags are set on them along with the
  // new type.
  contact.SetTypeWhere("Work", "Office", CContactField::kPreferred);
  EXPECT_EQ(contact.CountFields("EA", "Office"), 2);
  EXPECT_TRUE(contact.FindField("EA", "Office")->IsPreferred());
  contact.SetTypeWhere("home", "Private", 0);  // case-sensitive: nothing renamed
  EXPECT_EQ(contact.CountFields("EA", "Home"), 1);
}

TEST(ContactTest, Base64IconBecomesThePictureAndAFileName) {
  // The picture's own bytes decide the extension first, then the label, and "jpg" is the fallback.
  // The three rows with the same unrecognised bytes differ only in their label.
  const struct {
    const char* base64;
    const char* label;
    const char* name;
  } cases[] = {
      {kPngBase64, "", "Bob_Smith.png"},
      {"AAECAw==", "TIFF", "Bob_Smith.tif"},
      {"AAECAw==", "GIF", "Bob_Smith.gif"},
      {"AAECAw==", "whatever", "Bob_Smith.jpg"},
      // A JPEG with an Exif marker is not recognised by its bytes; the label decides.
      {"/9j/4QAQRXhpZgAA", "", "Bob_Smith.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CContact contact;
    // The slash must not reach the file name, where it would separate folders; the expected names
    // hold an underscore instead.
    contact.AddField("FULL", "Bob/Smith", "", "text", 0, false);
    contact.AddField("ICON", c.base64, c.label, "base64", 0, false);
    const CContactField* icon = contact.FindField("ICON", nullptr);
    ASSERT_NE(icon, nullptr);
    // The base64 text moves out of the field: the field becomes a "string" holding a file name,
    // and the decoded bytes are reached through GetPicture.
    EXPECT_EQ(Text(icon->kind), "string");
    EXPECT_EQ(Text(icon->value), c.name);
    ASSERT_NE(contact.GetPicture(), nullptr);
  }
  CContact contact;
  contact.AddField("FULL", "Bob", "", "text", 0, false);
  contact.AddField("ICON", kPngBase64, "", "base64", 0, false);
  // The picture holds zero bytes, so both strings are built with an explicit length; the array's
  // length leaves out the terminating zero of the literal.
  EXPECT_EQ(std::string(contact.GetPicture()->GetTextOrEmpty(), contact.GetPicture()->GetLength()),
            std::string(kPngBytes, sizeof(kPngBytes) - 1));
}

TEST(ContactTest, OwnTextFormReadsBackWithFieldsMarksAndPicture) {
  CContact contact;
  contact.AddField("FULL", "Bob Smith", "", "text", 0, false);
  contact.AddField("EA", "bob@example.com", "Work", "ea", CContactField::kPreferred, false);
  contact.AddField("NOTES", "line one\r\nline \"two\" \\", "", "text", 0, false);
  contact.AddField("ICON", kPngBase64, "", "base64", 0, false);
  CXStr text;
  contact.WriteText(text);
  // The version line has 25 characters and its line feed makes 26; it has to come first in the
  // text.
  EXPECT_EQ(Text(text).substr(0, 26), "VERSION#QZVCNT(integer)=1\n");
  EXPECT_NE(Text(text).find("\r\nICONDATA#QZVCNT(base64)=" + std::string(kPngBase64) + "\n"),
            std::string::npos);

  CContact back;
  ASSERT_EQ(back.ParseText(text.GetTextOrEmpty()), 0);
  // NOTES holds a CR LF, quotes and a final backslash, so equal field lines also show that
  // escaping and unescaping undo each other across the whole contact.
  EXPECT_EQ(FieldLines(back), FieldLines(contact));
  // The ICONDATA line only carries the picture's bytes; on reading they become the picture again
  // and no field of that code is kept.
  EXPECT_EQ(back.CountFields("ICONDATA", nullptr), 0);
  ASSERT_NE(back.GetPicture(), nullptr);
  EXPECT_EQ(back.GetPicture()->GetLength(), contact.GetPicture()->GetLength());

  // Two picture lines (one with stray bytes in its type): the last is the picture, and
  // neither stays a field.
  CContact twoPictures;
  ASSERT_EQ(twoPictures.ParseText("VERSION#QZVCNT(integer)=1\nICONDATA#QZVCNT(base64)=AAEC\n"
                                  "FULL=Ann\r\nICONDATA#QZ#VCNT)=AQID\n"),
            0);
  EXPECT_EQ(FieldLines(twoPictures), "FULL=Ann\r\n");
  EXPECT_EQ(std::string(twoPictures.GetPicture()->GetTextOrEmpty(), 3), "\x01\x02\x03");

  CContact later;
  // A higher version number is accepted too. Lines may end in LF or CR LF, empty lines are skipped
  // and the last line needs no ending; FieldLines writes them all with CR LF.
  EXPECT_EQ(later.ParseText("VERSION#QZVCNT(integer)=2\nFULL=Ann\r\n\r\nEA(ea)!=ann@example.com"), 0);
  EXPECT_EQ(FieldLines(later), "FULL=Ann\r\nEA(ea)!=ann@example.com\r\n");
  EXPECT_EQ(later.GetPicture(), nullptr);
  CContact refused;
  // Three texts are refused: one whose first line is not the marker, one with the version line and
  // nothing behind it, and a null text.
  EXPECT_EQ(refused.ParseText("VERSION:3.0\nFULL=Ann"), CContact::kNotContactText);
  EXPECT_EQ(refused.ParseText("VERSION#QZVCNT(integer)=1"), CContact::kNotContactText);
  EXPECT_EQ(refused.ParseText(nullptr), CContact::kNotContactText);
}

TEST(ContactFormatTest, TextFormFormatDetectsReadsAndDoesNotWrite) {
  CContactFormat format;
  EXPECT_TRUE(format.Detect("friends.dat", nullptr));
  EXPECT_TRUE(format.Detect("friends.cnt", nullptr));
  EXPECT_FALSE(format.Detect("friends.DAT", nullptr));
  // With a text the marker is searched anywhere and without regard to case, so leading junk and
  // the foreign extension do not matter.
  EXPECT_TRUE(format.Detect("x.vcf", "junk\nversion#qzvcnt(INTEGER)=1\n"));
  EXPECT_FALSE(format.Detect("x.dat", "FULL=Ann"));
  std::unique_ptr<CContactList> list;
  EXPECT_EQ(format.TakeResults(&list), kContactNoResults);
  EXPECT_EQ(format.Read("FULL=Ann"), kContactWrongFormat);
  EXPECT_EQ(format.Read("VERSION#QZVCNT(integer)=1\nFULL=Ann\r\n"), 0);
  EXPECT_EQ(format.TakeResults(&list), 0);
  // The refused text read before added nothing to the results, so only the contact of the second
  // Read is in the list.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_STREQ((*list)[0]->GetFieldValue("FULL", nullptr, false), "Ann");
  EXPECT_EQ(format.TakeResults(&list), kContactNoResults);  // handed over already
  CStr out;
  EXPECT_EQ(format.Write(list.get(), &out), kContactWriteUnsupported);
}

}  // namespace
