// The e-mail index against Python's email package: each message of Python's test_email
// set (libpython3.11-testsuite) is indexed on its own, and what the database keeps of it
// (Message-ID, From address, recipients with their To/Cc flags, subject, attachments with
// name and type, threading references) must match what Python reads from the same bytes;
// the stored message decompresses to the file's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archiveindex/indexes/content_entry.h"
#include "archiveindex/indexes/email_index.h"
#include "shared/email/message/queued_email.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/email/testing/python_email_oracle.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/sql/sql_statement.h"

namespace {

// One line per message: the file name and six fields, each hex-encoded ("-" when empty).
// Texts are compared in the index's code page, Windows-1252; a subject that does not fit
// it is "?".
constexpr char kIndexOracleScript[] = R"PY(
import email, email.header, email.policy, email.utils, os, re, sys

def hexed(text):
    return text.encode("latin-1").hex() or "-"

def subject_of(message):
    raw = message.get("Subject")
    if raw is None:
        return ""
    raw = re.sub(r"[\r\n\t]", "", str(raw))
    try:
        text = str(email.header.make_header(email.header.decode_header(raw)))
        return " ".join(text.split()).encode("cp1252").decode("latin-1")
    except Exception:
        return "?"

# The first header line of each name, as the e-mail model reads it.
def addresses(message, name):
    value = message.get(name)
    return [a.lower() for _, a in email.utils.getaddresses([str(value)] if value else []) if "@" in a]

folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    if not (name.startswith("msg_") and name.endswith(".txt")):
        continue
    with open(os.path.join(folder, name), "rb") as file:
        message = email.message_from_binary_file(file, policy=email.policy.compat32)
    ids = re.findall(r"<([^<>]*)>", str(message.get("Message-ID", "")))
    sender = email.utils.parseaddr(str(message.get("From", "")))[1].lower()
    flags = {}
    for address in addresses(message, "To"):
        flags[address] = flags.get(address, 0) | 4
    for address in addresses(message, "Cc"):
        flags[address] = flags.get(address, 0) | 2
    recipients = ",".join(sorted(f"{a}:{f}" for a, f in flags.items()))
    # The archive lists parts sent as attachments and forwarded messages, whose name it
    # makes from their subject; inline parts are body text.
    attachments = []
    for part in message.walk():
        if part.get_content_type() == "message/rfc822":
            attachments.append("*|message/rfc822")
        elif not part.is_multipart() and part.get_content_disposition() == "attachment":
            attachments.append(f"{part.get_filename() or 'noname'}|{part.get_content_type()}")
    references = []
    for header in ("References", "In-Reply-To"):
        for ref in re.findall(r"<([^<>]*)>", " ".join(str(v) for v in message.get_all(header, []))):
            if ref not in references:
                references.append(ref)
    fields = [ids[0] if ids else "", sender, recipients, subject_of(message),
              "/".join(sorted(attachments)), ",".join(sorted(references))]
    print(name, " ".join(hexed(field) for field in fields))
)PY";

struct Described {
  std::string messageId, from, recipients, subject, attachments, references;
};

std::map<std::string, Described> PythonDescriptions(const ScopedTestFolder& folder) {
  WriteTestFile(folder.Join("oracle.py"), kIndexOracleScript);
  const ProgramRun run = RunProgram({"python3", folder.Join("oracle.py"), kPythonEmailTestData});
  std::map<std::string, Described> described;
  std::istringstream lines(run.output);
  std::string name;
  std::string fields[6];
  while (lines >> name >> fields[0] >> fields[1] >> fields[2] >> fields[3] >> fields[4] >>
         fields[5]) {
    described[name] = {OracleUnhex(fields[0]), OracleUnhex(fields[1]), OracleUnhex(fields[2]),
                       OracleUnhex(fields[3]), OracleUnhex(fields[4]), OracleUnhex(fields[5])};
  }
  return described;
}

// The rows of a query as text, each row's columns joined by "|", sorted and joined by
// `separator`.
std::string Rows(CEmailIndex& index, const char* sql, const char* separator) {
  CSQLStatement statement;
  statement.SetText(sql);
  std::vector<std::string> rows;
  for (int32_t code = statement.Execute(&index.GetDatabase(), false); code == kSQLRow;
       code = statement.Step(true)) {
    std::string row;
    for (int32_t column = 0; column < statement.GetColumnCount(); column++) {
      if (column > 0) row += "|";
      const char* text = statement.GetColumnText(column);
      row += text != nullptr ? text : "NULL";
    }
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  std::string joined;
  for (const std::string& row : rows) joined += (joined.empty() ? "" : separator) + row;
  return joined;
}

Described IndexedDescription(CEmailIndex& index) {
  Described d;
  d.messageId =
      Rows(index, "SELECT r.szID FROM tabEmail e JOIN tabRefs r ON r.uid=e.uidMsgID", ",");
  d.from = Rows(
      index, "SELECT a.szAddress FROM tabEmail e JOIN tabEmailAddress a ON a.uid=e.uidFrom", ",");
  d.recipients = Rows(index,
                      "SELECT a.szAddress || ':' || (r.nAFlag & 6) FROM tabRcptAddr r JOIN "
                      "tabEmailAddress a ON a.uid=r.uidAddr WHERE r.nAFlag & 6",
                      ",");
  d.subject = Rows(index, "SELECT szSubj FROM tabEmailFT", ",");
  d.attachments = Rows(index,
                       "SELECT CASE c.szCType WHEN 'message/rfc822' THEN '*' ELSE t.szName END, "
                       "c.szCType FROM tabAttach t LEFT JOIN tabCType c ON c.uid=t.uidType",
                       "/");
  d.references =
      Rows(index, "SELECT r.szID FROM tabRefMap m JOIN tabRefs r ON r.uid=m.uidRef", ",");
  return d;
}

// Where the archive's attachment rules and Python's disposition-based view part ways:
// what the index lists instead, and why.
struct AttachmentDifference {
  const char* file;
  const char* indexed;
  const char* reason;
};
constexpr AttachmentDifference kAttachmentDifferences[] = {
    {"msg_02.txt", "", "digest entries without a Content-Type of their own are body parts"},
    {"msg_30.txt", "", "digest entries without a Content-Type of their own are body parts"},
    {"msg_34.txt", "", "digest entries without a Content-Type of their own are body parts"},
    {"msg_26.txt", "clock.bmp,69c|application/riscos", "the Content-Type name comes first"},
    {"msg_44.txt", "msg.txt|text/plain/msg.txt|text/plain", "a named part is an attachment"},
    {"msg_45.txt", "", "a signature is not an attachment"},
};

TEST(EmailIndexPython, WhatTheIndexKeepsOfEachMessageMatchesPythonsEmailPackage) {
  ScopedTestFolder folder;
  const std::map<std::string, Described> python = PythonDescriptions(folder);
  ASSERT_GE(python.size(), 40u) << "python3 or libpython3.11-testsuite is missing";
  RegisterEmailObjectType();
  CMimeEntity::SetArchiveAttachmentRules(true);  // as kovra indexes
  for (const auto& [name, expected] : python) {
    SCOPED_TRACE(name);
    const std::string original = ReadTestFile(std::string(kPythonEmailTestData) + "/" + name);
    const std::string copy = folder.Join(name + ".eml");
    ASSERT_TRUE(WriteTestFile(copy, original));
    CEmailIndex index;
    ASSERT_EQ(index.Open("emlindexer", folder.Join("index-" + name).c_str(), 0x800000), 0);
    int32_t count = 0;
    ASSERT_EQ(index.AddFile(copy.c_str(), nullptr, &count), 0) << index.GetLastErrorText();
    index.Commit();

    const Described indexed = IndexedDescription(index);
    // A message without a Message-ID gets one made from its sender, recipient and date.
    if (!expected.messageId.empty()) {
      EXPECT_EQ(indexed.messageId, expected.messageId);
    }
    if (!expected.from.empty()) {
      EXPECT_EQ(indexed.from, expected.from);
    }
    EXPECT_EQ(indexed.recipients, expected.recipients);
    if (expected.subject != "?") {
      EXPECT_EQ(indexed.subject, expected.subject);
    }
    const auto* difference =
        std::find_if(std::begin(kAttachmentDifferences), std::end(kAttachmentDifferences),
                     [&](const AttachmentDifference& known) { return name == known.file; });
    if (difference != std::end(kAttachmentDifferences)) {
      EXPECT_EQ(indexed.attachments, difference->indexed) << difference->reason;
    } else {
      EXPECT_EQ(indexed.attachments, expected.attachments);
    }
    EXPECT_EQ(indexed.references, expected.references);

    CContentEntry* entry = index.GetContent(index.GetHeader().nextRecordId);
    ASSERT_NE(entry, nullptr);
    CCompressedStr stored;
    stored.SetBytes(entry->GetContent()->GetLength(), entry->GetContent()->GetData());
    index.ReleaseContent(entry);
    ASSERT_EQ(stored.Decompress(), 0);
    EXPECT_TRUE(std::string(stored.GetData(), stored.GetLength()) == original);
  }
  CMimeEntity::SetArchiveAttachmentRules(false);
}

}  // namespace
