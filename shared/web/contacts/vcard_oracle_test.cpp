// The vCard and xCard formats against outside readers: the vCard files of
// evolution-data-server's tests give the names and phones that python3-vobject reads from
// them; our 3.0 and 4.0 output of those contacts and of a contact with addresses reads
// back in vobject with the fields we hold; our xCard output is well-formed for xmllint.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "shared/base/files/whole_files.h"
#include "shared/base/testing/unpacked_test_files.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/contacts/vcard_format.h"
#include "shared/web/contacts/xcard_format.h"

namespace {

constexpr char kPython[] = "/usr/bin/python3";

// One line per card of each file: the names, address parts and phones vobject reads, as
// CODE=value, sorted and joined by tabs.
constexpr char kVobjectScript[] = R"(
import sys, vobject
def text(value):
    return (','.join(value) if isinstance(value, list) else value or '').strip()
for path in sys.argv[1:]:
    for card in vobject.readComponents(open(path, encoding='utf-8').read()):
        fields = ['FULL=' + text(fn.value) for fn in card.contents.get('fn', [])]
        for n in card.contents.get('n', []):
            for code, part in (('LAST', n.value.family), ('FIRST', n.value.given),
                               ('MID', n.value.additional), ('TITLE', n.value.prefix)):
                fields.append(code + '=' + text(part))
        for adr in card.contents.get('adr', []):
            v = adr.value
            for code, part in (('ADDR', v.extended), ('ADDRLST', v.street),
                               ('ADDRLLOCAL', v.city), ('ADDRLREG', v.region),
                               ('ADDRLPC', v.code), ('ADDRLCC', v.country)):
                fields.append(code + '=' + text(part))
        fields += ['TEL=' + text(tel.value) for tel in card.contents.get('tel', [])]
        print('\t'.join(sorted(f for f in fields if not f.endswith('='))).replace('\n', '\\n'))
)";

// The same fields of our contact, in the same form.
std::string NamesAddressesPhones(const CContact& contact) {
  static const char* const kCodes[] = {"FULL", "LAST", "FIRST", "MID", "TITLE", "ADDR", "ADDRLST",
                                       "ADDRLLOCAL", "ADDRLREG", "ADDRLPC", "ADDRLCC"};
  std::vector<std::string> fields;
  for (int32_t index = 0; index < contact.count; ++index) {
    const CContactField& field = *contact.items[index];
    std::string code;
    for (const char* known : kCodes) {
      if (field.code.CompareNoCase(known) == 0) code = known;
    }
    if (code.empty() && field.kind.CompareNoCase("phone") == 0) code = "TEL";
    if (!code.empty()) fields.push_back(code + "=" + field.value.GetTextOrEmpty());
  }
  std::sort(fields.begin(), fields.end());
  std::string line;
  for (const std::string& field : fields) line += (line.empty() ? "" : "\t") + field;
  std::string escaped;
  for (char c : line) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  return escaped;
}

std::string VobjectFields(const std::vector<std::string>& paths) {
  std::vector<std::string> arguments = {kPython, "-c", kVobjectScript};
  arguments.insert(arguments.end(), paths.begin(), paths.end());
  const ProgramRun oracle = RunProgram(arguments);
  EXPECT_EQ(oracle.exitCode, 0) << oracle.errors;
  return oracle.output;
}

std::string OurFields(const CContactList& contacts) {
  std::string lines;
  for (const auto& contact : contacts) lines += NamesAddressesPhones(*contact) + "\n";
  return lines;
}

TEST(VCardOracle, EvolutionCardsReadAsVobjectReadsThemAndOurOutputReadsBack) {
  const std::vector<std::string> paths =
      ListTestFiles(std::string(kEvolutionTestFiles) + "vcards", ".vcf");
  ASSERT_EQ(paths.size(), 40u) << "run scripts/install-deps.sh";
  CContactList contacts;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::unique_ptr<CStr> text = ReadFileToStr(path.c_str(), nullptr, nullptr, nullptr);
    CVCardFormat format;
    ASSERT_TRUE(format.Detect(path.c_str(), text->GetTextOrEmpty()));
    ASSERT_EQ(format.Read(text->GetTextOrEmpty()), 0);
    std::unique_ptr<CContactList> read;
    ASSERT_EQ(format.TakeResults(&read), 0);
    for (auto& contact : *read) contacts.push_back(std::move(contact));
  }
  ASSERT_EQ(contacts.size(), 40u);
  EXPECT_EQ(OurFields(contacts), VobjectFields(paths));
  // Every evolution card has a name and most a phone: the comparison saw both.
  EXPECT_NE(OurFields(contacts).find("TEL="), std::string::npos);

  // Our output, with a contact whose parts need escaping and whose addresses are whole.
  auto ann = std::make_unique<CContact>();
  ann->AddField("FULL", "Smith, Ann; \"Annie\"", "", "text", 0, false);
  ann->AddField("LAST", "Smith", "", "text", 0, false);
  ann->AddField("FIRST", "Ann;Marie", "", "text", 0, false);
  ann->AddField("ADDRLPOBOX", "PO 7", "Home", "addr", 0, false);
  ann->AddField("ADDRLST", "1 Main St\nFlat 2, rear", "Home", "addr", 0, false);
  ann->AddField("ADDRLLOCAL", "Oslo", "Home", "addr", 0, false);
  ann->AddField("ADDRLPC", "0150", "Home", "addr", 0, false);
  ann->AddField("ADDRLCC", "Norway", "Home", "addr", 0, false);
  ann->AddField("ADDRLLOCAL", "Bergen", "Work", "addr", 0, false);
  ann->AddField("PHONEMOB", "+47 555 1", "", "phone", 0, false);
  ann->AddField("ADDRPHONE", "+47 555 2", "Work", "phone", 0, false);
  contacts.push_back(std::move(ann));
  ScopedTestFolder folder;
  for (int32_t version : {CVCardFormat::kVersion30, CVCardFormat::kVersion40}) {
    SCOPED_TRACE(version);
    CVCardFormat format;
    format.SetVersion(version);
    CStr out;
    ASSERT_EQ(format.Write(&contacts, &out), 0);
    const std::string path = folder.Join("ours" + std::to_string(version) + ".vcf");
    ASSERT_TRUE(WriteTestFile(path, out.GetTextOrEmpty()));
    EXPECT_EQ(VobjectFields({path}), OurFields(contacts));
  }
  CXCardFormat xcard;
  CStr xml;
  ASSERT_EQ(xcard.Write(&contacts, &xml), 0);
  const std::string xmlPath = folder.Join("ours.xml");
  ASSERT_TRUE(WriteTestFile(xmlPath, xml.GetTextOrEmpty()));
  const ProgramRun lint = RunProgram({"xmllint", "--noout", xmlPath});
  EXPECT_EQ(lint.exitCode, 0) << lint.errors;
}

}  // namespace
