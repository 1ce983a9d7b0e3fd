// Tests of the vCard and xCard formats: the reader's parameters, structured values, group
// labels and card bounds; the writer's versions, escapes, addresses and repeated writes.
#include "shared/web/contacts/vcard_format.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/files/whole_files.h"
#include "shared/base/testing/unpacked_test_files.h"
#include "shared/web/contacts/testing/contact_test_text.h"
#include "shared/web/contacts/xcard_format.h"

namespace {

// The format lives only for this call, so the contacts handed back must not depend on it
// afterwards. The code of the read goes out through result, separately from the list, which can be
// null.
std::unique_ptr<CContactList> ReadCards(const char* text, int32_t* result) {
  CVCardFormat format;
  return ReadWith(format, text, result);
}

// Gives the field lines of the single contact in a card, or the result in angle brackets when
// there is not exactly one. A failed read thus gives "<-4>", and a card that wrongly yielded two
// contacts would give "<0>", so a test can compare either outcome as a string.
std::string ReadOne(const char* card) {
  int32_t result = 0;
  std::unique_ptr<CContactList> list = ReadCards(card, &result);
  if (result != 0 || list == nullptr || list->size() != 1) return "<" + std::to_string(result) + ">";
  return FieldLines(*list->front());
}

// The contacts are passed without const because writing sets marks on their fields. The check is
// an EXPECT since an ASSERT cannot be used in a function that returns a value; after a failure the
// text written so far is still returned.
std::string Written(CContactList& contacts, int32_t version) {
  CVCardFormat format;
  format.SetVersion(version);
  CStr out;
  EXPECT_EQ(format.Write(&contacts, &out), 0);
  return out.GetTextOrEmpty();
}

TEST(VCardFormatTest, DetectsByExtensionOrContent) {
  CVCardFormat format;
  EXPECT_TRUE(format.Detect("a.vcf", nullptr));
  EXPECT_TRUE(format.Detect("a.vcard", nullptr));
  // The extension is compared with its case, unlike the content below, where "begin:vcard" is
  // found in lower case and after other text.
  EXPECT_FALSE(format.Detect("a.VCF", nullptr));
  EXPECT_TRUE(format.Detect("a.txt", "x\nbegin:vcard\n"));
  // A text outweighs the name: the extension fits, but without BEGIN:VCARD in the text the answer
  // is no.
  EXPECT_FALSE(format.Detect("a.vcf", "FN:Ann"));
  CXCardFormat xml;
  EXPECT_TRUE(xml.Detect("a.xml", nullptr));
  EXPECT_TRUE(xml.Detect("a.xCard", nullptr));
  // The capital C counts here: "xCard" is accepted above and "xcard" is not.
  EXPECT_FALSE(xml.Detect("a.xcard", nullptr));
  EXPECT_TRUE(xml.Detect("a", "<?xml?><VCARD>"));
}

TEST(VCardFormatTest, ReadsPropertiesWithTheirParameters) {
  // Each row pairs one property line with the field lines expected from it. A field line is the
  // code, "#" and the type if there is one, the kind in parentheses, "!" if preferred, then the
  // value; values with line breaks or backslashes are shown quoted and escaped.
  const struct {
    // Bare parameters are normalised, so WORK becomes "Work", while values after TYPE= keep their
    // spelling. A preference leaves the type and becomes the mark: "pref,work" gives type "work"
    // and "!". PREF=2 and PREF=3 set the mark too, PREF=0 does not.
    const char* line;
    const char* fields;
  } cases[] = {
      {"TEL;WORK;VOICE:123", "ADDRPHONE#Work(phone)=123\r\n"},
      {"TEL;CELL;VOICE:1", "PHONEMOB(phone)=1\r\n"},
      {"TEL;TYPE=WORK,VOICE:123", "ADDRPHONE#WORK,VOICE(phone)=123\r\n"},
      {"TEL;TYPE=\"work,voice\";VALUE=uri:tel:+1-555", "ADDRPHONE#work,voice(uri)=tel:+1-555\r\n"},
      {"TEL;FAX:9", "ADDRFAX#voice(phone)=9\r\n"},
      {"TEL;PAGER;HOME:8", "PAGER#Home(phone)=8\r\n"},
      {"TEL:7", "ADDRPHONE#voice(phone)=7\r\n"},
      {"EMAIL;PREF:ann@example.com", "ADDREA(ea)!=ann@example.com\r\n"},
      {"EMAIL;INTERNET;PREF=3:ann@example.com", "ADDREA(ea)!=ann@example.com\r\n"},
      {"EMAIL;PREF=2:ann@example.com", "ADDREA(ea)!=ann@example.com\r\n"},
      {"EMAIL;PREF=0:ann@example.com", "ADDREA(ea)=ann@example.com\r\n"},
      {"EMAIL;TYPE=INTERNET,PREF:ann@example.com", "ADDREA#INTERNET(ea)!=ann@example.com\r\n"},
      {"EMAIL;TYPE=\"pref,work\":ann@example.com", "ADDREA#work(ea)!=ann@example.com\r\n"},
      {"TEL;TYPE=work;TYPE=pref:5", "ADDRPHONE#work(phone)!=5\r\n"},
      {"EMAIL;TYPE=home:ann@example.com", "ADDREA#home(ea)=ann@example.com\r\n"},
      {"N:Doe;John;;;", "LAST(text)=Doe\r\nFIRST(text)=John\r\n"},
      {"N:Doe;John;Q.;Dr.;Jr.", "LAST(text)=Doe\r\nFIRST(text)=John\r\nMID(text)=Q.\r\nTITLE(text)=Dr.\r\n"},
      {"N:O\\;Neil\\, Jr;Ann", "LAST(text)=O;Neil, Jr\r\nFIRST(text)=Ann\r\n"},
      {"ADR;HOME:;Flat 2;1 Main St\\, Rear;Oslo;;0150;Norway",
       "ADDR#Home(addr)=Flat 2\r\nADDRLST#Home(addr)=1 Main St, Rear\r\n"
       "ADDRLLOCAL#Home(addr)=Oslo\r\nADDRLPC#Home(addr)=0150\r\nADDRLCC#Home(addr)=Norway\r\n"},
      {"ADR:;;Line 1\\nLine 2;Town", "ADDRLST(addr)=\"Line 1\\nLine 2\"\r\nADDRLLOCAL(addr)=Town\r\n"},
      {"ORG:Example Ltd;Sales", "CO(text)=Example Ltd\r\n"},
      {"NOTE:a\\, b\\; c\\\\ d\\nnext \\: e", "NOTES(text)=\"a, b; c\\\\ d\\nnext : e\"\r\n"},
      {"NOTE;ENCODING=QUOTED-PRINTABLE:caf=E9=0D=0Ano", "NOTES(text)=\"caf\xe9\\r\\nno\"\r\n"},
      {"PHOTO;ENCODING=b;TYPE=JPEG:AAECAw==", "ICON#JPEG(string)=Ann.jpg\r\n"},
      {"X-UNKNOWN:skipped\r\nVERSION:3.0", "<-4>"},
      {"NICKNAME:  Annie \t", "NICK(text)=Annie\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The FN line gives each card a contact even if the tested line adds nothing, and its "Ann"
    // returns in the file name expected for the photo. Without a VERSION line all backslash
    // escapes are decoded, which the N, ADR and NOTE rows rely on.
    const std::string card = std::string("BEGIN:VCARD\r\nFN:Ann\r\n") + c.line + "\r\nEND:VCARD\r\n";
    std::string fields = ReadOne(card.c_str());
    // Takes off the FN's own field line, 14 characters plus CR LF, so that the rows need not
    // repeat it. It is cut only at the very start, so a FULL field in another place would fail the
    // comparison.
    if (fields.rfind("FULL(text)=Ann\r\n", 0) == 0) fields.erase(0, 16);
    // A row starting with "<" expects no field besides FULL. The FN makes that read succeed, so
    // the remainder must be empty; a read that really failed would leave "<-4>" here and not
    // match.
    EXPECT_EQ(fields, *c.fields == '<' ? "" : c.fields);
  }
}

// The preferred one of several values is the one marked so, not the first untyped one;
// the card from evolution-data-server's tests marks its work phone with TYPE=work,pref.
TEST(VCardFormatTest, MarkedValueIsThePreferredOne) {
  // Three spellings of the same mark: within a TYPE list, as a parameter with a number, and as the
  // only TYPE value. The unmarked address stands first in the card, so choosing by order would
  // give the wrong one.
  for (const char* marked : {"EMAIL;TYPE=INTERNET,PREF:", "EMAIL;PREF=1:", "EMAIL;TYPE=PREF:"}) {
    SCOPED_TRACE(marked);
    const std::string card = std::string("BEGIN:VCARD\r\nFN:Ann\r\nEMAIL:first@example.com\r\n") + marked +
                             "second@example.com\r\nEND:VCARD\r\n";
    int32_t result = 0;
    std::unique_ptr<CContactList> list = ReadCards(card.c_str(), &result);
    // These must be ASSERTs, because the list is dereferenced next and may be null after a failed
    // read. A failure ends the whole test, including the marks not yet tried.
    ASSERT_EQ(result, 0);
    ASSERT_EQ(list->size(), 1u);
    CXStr preferred;
    ASSERT_TRUE(list->front()->GetPreferredEmail(preferred));
    EXPECT_STREQ(preferred.GetTextOrEmpty(), "second@example.com");
  }

  const std::string path = std::string(kEvolutionTestFiles) + "vcards/custom-4.vcf";
  std::unique_ptr<CStr> text = ReadFileToStr(path.c_str(), nullptr, nullptr, nullptr);
  // A missing test file fails the test instead of skipping it, and the message says how to get the
  // file.
  ASSERT_NE(text, nullptr) << path << ": run scripts/install-deps.sh";
  int32_t result = 0;
  std::unique_ptr<CContactList> list = ReadCards(text->GetTextOrEmpty(), &result);
  ASSERT_EQ(result, 0);
  ASSERT_EQ(list->size(), 1u);
  // The null type does not restrict the search, so the phone is found although it has the type
  // "work".
  const CContactField* phone = list->front()->FindField("ADDRPHONE", nullptr);
  ASSERT_NE(phone, nullptr);
  EXPECT_STREQ(phone->value.GetTextOrEmpty(), "+9999999");
  // TYPE=work,pref has been divided: "work" alone stays as the type, and "pref" survives only as
  // the mark checked next.
  EXPECT_STREQ(phone->type.GetTextOrEmpty(), "work");
  EXPECT_TRUE(phone->IsPreferred());
}

TEST(VCardFormatTest, CardBoundsFoldsVersionsAndGroups) {
  int32_t result = 0;
  // A folded line is joined; the card without END stops the reading.
  std::unique_ptr<CContactList> list = ReadCards(
      "junk\nBEGIN:VCARD\nFN:Ann\n Smith\nEND:VCARD\nbegin:vcard\r\nFN:Bob\r\nend:vcard\r\n"
      "BEGIN:VCARD\nFN:Lost\nBEGIN:VCARD\nFN:Also lost\n",
      &result);
  // Two finished cards are enough for success, although the reading stopped at an unfinished one.
  // The "junk" before the first card is passed over.
  EXPECT_EQ(result, 0);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  // Unfolding removes the line break together with the one space after it, so "Ann" and " Smith"
  // join without a gap. A writer that wants a space there has to put it before the break.
  EXPECT_EQ(FieldLines(*(*list)[0]), "FULL(text)=AnnSmith\r\n");
  EXPECT_EQ(FieldLines(*(*list)[1]), "FULL(text)=Bob\r\n");
  // The end mark needs no line break after it, and further characters on its line do not matter.
  EXPECT_EQ(ReadOne("BEGIN:VCARD\nFN:Ann\nEND:VCARDX"), "FULL(text)=Ann\r\n");
  // END:VCARD counts only at the start of a line. Here it follows "X-", so the card has no end and
  // gives no contact.
  EXPECT_EQ(ReadOne("BEGIN:VCARD\nFN:Ann\nX-END:VCARD\n"), "<-4>");
  // A complete card that yields no field adds no contact, so the result is the same as for no card
  // at all.
  EXPECT_EQ(ReadOne("BEGIN:VCARD\nVERSION:2.1\nEND:VCARD"), "<-4>");
  // Version 2.1 knows no backslash escapes but "\;".
  EXPECT_EQ(ReadOne("BEGIN:VCARD\nVERSION:2.1\nNOTE:C:\\new\\, \\;x\nEND:VCARD"),
            "NOTES(text)=\"C:\\\\new\\\\, ;x\"\r\n");
  // Grouped properties take their group's label as type; a group without label none.
  EXPECT_EQ(ReadOne("BEGIN:VCARD\nVERSION:3.0\n"
                    "item1.EMAIL;type=INTERNET:a@example.com\n"
                    "item1.X-ABLabel:_$!<Other>!$_\n"
                    "item2.URL:http://example.com\n"
                    "item3.TEL;TYPE=CELL:5\n"
                    "item3.X-ABLabel:Custom\n"
                    "END:VCARD"),
            "ADDREA#Other(ea)=a@example.com\r\nLABELS#Other(text)=Other\r\n"
            "URL(url)=http://example.com\r\nADDRPHONE#CELL(phone)=5\r\nLABELS(text)=Custom\r\n");
  // The call must also overwrite result, which still holds 0 from the first read; the next line
  // depends on that.
  EXPECT_EQ(ReadCards(nullptr, &result), nullptr);
  EXPECT_EQ(result, kContactNothing);
}

// The contact shared by the writing tests. Its order is deliberately awkward for a writer: the
// Home address is interrupted by the Work one, and the middle name comes last though it belongs in
// the N line.
CContactList SampleContacts() {
  CContactList contacts;
  auto ann = std::make_unique<CContact>();
  ann->AddField("FULL", "Ann Smith", "", "text", 0, false);
  ann->AddField("LAST", "Smith", "", "text", 0, false);
  ann->AddField("FIRST", "Ann", "", "text", 0, false);
  ann->AddField("JOB", "Engineer", "", "text", 0, false);
  ann->AddField("ADDRPHONE", "555", "Home,Voice", "phone", 0, false);
  ann->AddField("ADDRLST", "1 Main St", "Home", "addr", 0, false);
  ann->AddField("ADDRLLOCAL", "Oslo", "Home", "addr", 0, false);
  ann->AddField("ADDRLST", "2 Work Rd", "Work", "addr", 0, false);
  ann->AddField("ADDRLCC", "Norway", "Home", "addr", 0, false);
  // The value holds a comma, a semicolon and a backslash directly before a line break, then lines
  // that would end the card and start another if they were written as they are.
  ann->AddField("NOTES", "one, two; three\\\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Mallory", "", "text",
                0, false);
  ann->AddField("URL", "http://example.com/a,b", "", "url", 0, false);
  ann->AddField("MID", "B.", "", "text", 0, false);
  contacts.push_back(std::move(ann));
  return contacts;
}

TEST(VCardFormatTest, WritesEachVersionAndReadsItBack) {
  CContactList contacts = SampleContacts();
  // The country added after the Work address still lands in the Home line, so parts are gathered
  // by type. The second TYPE=voice is not in the contact's type "Home,Voice"; the writer adds it
  // for this phone field. Each CR LF of the note becomes a single "\n", and the comma in the URL
  // stays unescaped.
  EXPECT_EQ(Written(contacts, CVCardFormat::kVersion40),
            "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Smith;Ann;B.;\r\n"
            "ADR;TYPE=home:;;1 Main St;Oslo;;;Norway\r\nADR;TYPE=work:;;2 Work Rd;;;;\r\n"
            "FN:Ann Smith\r\nTITLE:Engineer\r\nTEL;TYPE=\"home,voice\";TYPE=voice:555\r\n"
            "NOTE:one\\, two\\; three\\\\\\nEND:VCARD\\nBEGIN:VCARD\\nFN:Mallory\r\n"
            "URL:http://example.com/a,b\r\nEND:VCARD\r\n");
  // Only the start is compared, up to the country of the first address. It is enough to show the
  // version line and that 3.0 writes types in capitals, where 4.0 uses small letters.
  const std::string version30Start =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;Ann;B.;\r\nADR;TYPE=HOME:;;1 Main St;Oslo;;;";
  EXPECT_EQ(Written(contacts, CVCardFormat::kVersion30).substr(0, version30Start.size()),
            version30Start);
  const std::string version21 = Written(contacts, CVCardFormat::kVersion21);
  EXPECT_NE(version21.find("TEL;HOME;VOICE;VOICE:555\r\n"), std::string::npos);
  // In 2.1 commas, semicolons and the backslash stay as they are, and the line breaks become
  // =0D=0A. END:VCARD therefore never begins a line inside the note.
  EXPECT_NE(version21.find("NOTE;ENCODING=QUOTED-PRINTABLE:one, two; three\\=0D=0AEND:VCARD=0D=0A"),
            std::string::npos);

  for (int32_t version : {CVCardFormat::kVersion21, CVCardFormat::kVersion30, CVCardFormat::kVersion40}) {
    SCOPED_TRACE(version);
    const std::string text = Written(contacts, version);
    // Written twice, the card is the same: every write starts with clear marks.
    EXPECT_EQ(Written(contacts, version), text);
    int32_t result = 0;
    std::unique_ptr<CContactList> back = ReadCards(text.c_str(), &result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(back->size(), 1u);  // the note's line breaks did not end the card
    // A reference into the list, so back has to outlive the checks below.
    const CContact& read = *back->front();
    // 2.1 keeps the line breaks as they were; 3.0 and 4.0 know only the line feed.
    EXPECT_STREQ(read.GetFieldValue("NOTES", nullptr, false),
                 version == CVCardFormat::kVersion21
                     ? "one, two; three\\\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Mallory"
                     : "one, two; three\\\nEND:VCARD\nBEGIN:VCARD\nFN:Mallory");
    // The type returns as "HOME" from 3.0 and "home" from 4.0, so this lookup works for all
    // versions only because it ignores case.
    EXPECT_STREQ(read.GetFieldValue("ADDRLLOCAL", "Home", false), "Oslo");
    EXPECT_STREQ(read.GetFieldValue("ADDRLST", "Work", false), "2 Work Rd");
    EXPECT_STREQ(read.GetFieldValue("MID", nullptr, false), "B.");
    EXPECT_STREQ(read.GetFieldValue("URL", nullptr, false), "http://example.com/a,b");
  }
}

// Cards the fuzzer found: whatever a card holds, the contact read from it writes its own
// text form stably.
TEST(VCardFormatTest, ReadContactsKeepAStableOwnTextForm) {
  const char* const cards[] = {
      "BEGIN:VCARD\r\nVERSION:4.0\r\nTEL;VALUE=uri;TYPE=\"voiYPE=\"voice,he\":tel:+47\r\n"
      "END:VCARD\r\n",
  };
  for (const char* card : cards) {
    SCOPED_TRACE(card);
    int32_t result = 0;
    std::unique_ptr<CContactList> list = ReadCards(card, &result);
    ASSERT_EQ(result, 0);
    for (const auto& contact : *list) {
      CXStr first;
      // The contact is written, parsed into a fresh one and written again. Only the two texts are
      // compared: the demand is that a second pass changes nothing, not that the text mirrors the
      // card. A stray quote in a type, as in this card, is the kind of value that can upset it.
      contact->WriteText(first);
      CContact again;
      ASSERT_EQ(again.ParseText(first.GetTextOrEmpty()), 0);
      CXStr second;
      again.WriteText(second);
      EXPECT_STREQ(second.GetTextOrEmpty(), first.GetTextOrEmpty());
    }
  }
}

TEST(VCardFormatTest, TypeParametersByVersionNeverEndTheParameter) {
  // 2.1 writes a bare parameter per type, 3.0 one TYPE list, and 4.0 puts quotes around the list
  // only when it has several types. The empty part after the last comma of "home,voice," adds
  // nothing. Colon, semicolon, quote, CR and LF are dropped, which turns the sixth type into
  // "abcde".
  const struct {
    int32_t version;
    const char* type;
    const char* parameters;
  } cases[] = {
      {CVCardFormat::kVersion21, "Home", ";HOME"},
      {CVCardFormat::kVersion21, "home,voice,", ";HOME;VOICE"},
      {CVCardFormat::kVersion30, "Home,Voice", ";TYPE=HOME,VOICE"},
      {CVCardFormat::kVersion40, "Home", ";TYPE=home"},
      {CVCardFormat::kVersion40, "Home,Voice", ";TYPE=\"home,voice\""},
      {CVCardFormat::kVersion40, "a:b;c\"d\r\ne", ";TYPE=abcde"},
      {CVCardFormat::kVersion30, "", ""},
  };
  for (const auto& c : cases) {
    CVCardFormat format;
    format.SetVersion(c.version);
    CStr out;
    format.WriteTypeParameters(c.type, out);
    EXPECT_STREQ(out.GetTextOrEmpty(), c.parameters) << c.version << " " << c.type;
  }
}

TEST(XCardFormatTest, WritesOneOrSeveralContacts) {
  CContactList contacts;
  auto ann = std::make_unique<CContact>();
  ann->AddField("FULL", "Ann & <Co>", "", "text", 0, false);
  ann->AddField("PHONEMOB", "555", "Work", "phone", 0, false);
  ann->AddField("BDAY", "19700517", "", "date", 0, false);
  // An address field that this writer leaves out; the exact comparison below would show it if it
  // appeared.
  ann->AddField("ADDRLST", "not written", "", "addr", 0, false);
  contacts.push_back(std::move(ann));
  CXCardFormat format;
  CStr out;
  ASSERT_EQ(format.Write(&contacts, &out), 0);
  // A single contact is written as a bare vcard element without the vcards wrapper. The mobile
  // phone gets its own type in small letters first, then the "cell" that belongs to its field
  // code, and its number becomes a tel: URI.
  EXPECT_STREQ(out.GetTextOrEmpty(),
               "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
               "<vcard><FN><parameters><type></type>\r\n</parameters>\r\n"
               "<text>Ann &amp; &lt;Co&gt;</text>\r\n</FN>\r\n"
               "<TEL><parameters><type><text>work</text>\r\n<text>cell</text>\r\n</type>\r\n"
               "</parameters>\r\n<uri>tel:555</uri>\r\n</TEL>\r\n"
               "<BDAY><parameters><type></type>\r\n</parameters>\r\n<date>19700517</date>\r\n"
               "</BDAY>\r\n</vcard>\r\n");
  // The second contact has no fields. It brings the list to two, which calls for the vcards
  // wrapper with its namespace, and it must still be written, as an empty vcard element.
  contacts.push_back(std::make_unique<CContact>());
  out.Empty();
  ASSERT_EQ(format.Write(&contacts, &out), 0);
  EXPECT_NE(std::string(out.GetTextOrEmpty())
                .find("<vcards xmlns=\"urn:ietf:params:xml:ns:vcard-4.0\"><vcard>"),
            std::string::npos);
  EXPECT_NE(std::string(out.GetTextOrEmpty()).find("<vcard></vcard>\r\n</vcards>\r\n"),
            std::string::npos);
  CContactList none;
  EXPECT_EQ(format.Write(&none, &out), kContactNothing);
  EXPECT_EQ(format.Write(&contacts, nullptr), kContactNothing);

  EXPECT_EQ(format.Read(out.GetTextOrEmpty()), kContactNothing);
  // Elements left open are reported as a wrong format, distinct from an empty text, which is
  // merely nothing to read.
  EXPECT_EQ(format.Read("<vcards><vcard>"), kContactWrongFormat);
  EXPECT_EQ(format.Read(""), kContactNothing);
}

}  // namespace
