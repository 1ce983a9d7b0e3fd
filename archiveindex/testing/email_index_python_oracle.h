// Test helper: Python's email package as the oracle of what the e-mail index keeps of a
// message (Message-ID, From address, recipients with their To/Cc flags, subject,
// attachments with name and type, threading references), and the same description read
// back from an index, by the e-mail's uid.
//
// Interface: PythonDescriptions(folder, files) -> Described by path (python3 runs from the
// temporary folder; a missing python3 gives none, which callers report as a failure);
// IndexedDescription(index, uid); LastEmailUid(index).
#ifndef ARCHIVEINDEX_TESTING_EMAIL_INDEX_PYTHON_ORACLE_H
#define ARCHIVEINDEX_TESTING_EMAIL_INDEX_PYTHON_ORACLE_H

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archiveindex/indexes/email_index.h"
#include "shared/email/testing/python_email_oracle.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/sql/sql_statement.h"

// One line per message: its path and six fields, each hex-encoded ("-" when empty).
// Texts are compared in the index's code page, Windows-1252; a subject that does not fit
// it is "?".
inline constexpr char kIndexOracleScript[] = R"PY(
import email, email.header, email.policy, email.utils, os, re, sys

def hexed(text):
    return text.encode("latin-1", errors="replace").hex() or "-"

def subject_of(message):
    raw = message.get("Subject")
    if raw is None:
        return ""
    raw = re.sub(r"\r?\n[ \t]+", " ", str(raw))
    try:
        text = str(email.header.make_header(email.header.decode_header(raw)))
        return " ".join(text.split()).encode("cp1252").decode("latin-1")
    except Exception:
        return "?"

# The first header line of each name, as the e-mail model reads it.
def addresses(message, name):
    value = message.get(name)
    return [a.lower() for _, a in email.utils.getaddresses([str(value)] if value else []) if "@" in a]

with open(sys.argv[1]) as listing:
    paths = listing.read().split()
for name in paths:
    with open(name, "rb") as file:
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

// Python's description of each file, by path; empty when python3 does not run.
inline std::map<std::string, Described> PythonDescriptions(const ScopedTestFolder& folder,
                                                           const std::vector<std::string>& files) {
  std::string listing;
  for (const std::string& file : files) listing += file + "\n";
  WriteTestFile(folder.Join("oracle-files.txt"), listing);
  WriteTestFile(folder.Join("oracle.py"), kIndexOracleScript);
  const ProgramRun run =
      RunProgram({"python3", folder.Join("oracle.py"), folder.Join("oracle-files.txt")}, 1800000);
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
// `separator`; the query's one parameter is the e-mail's uid.
inline std::string Rows(CEmailIndex& index, const char* sql, int64_t uid, const char* separator) {
  CSQLStatement statement;
  statement.SetText(sql);
  statement.Prepare(&index.GetDatabase(), false);
  statement.BindInt64(1, uid);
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

// What the index keeps of the e-mail with this uid.
inline Described IndexedDescription(CEmailIndex& index, int64_t uid) {
  Described d;
  d.messageId = Rows(
      index, "SELECT r.szID FROM tabEmail e JOIN tabRefs r ON r.uid=e.uidMsgID WHERE e.uid=?1",
      uid, ",");
  d.from = Rows(index,
                "SELECT a.szAddress FROM tabEmail e JOIN tabEmailAddress a ON a.uid=e.uidFrom "
                "WHERE e.uid=?1",
                uid, ",");
  d.recipients = Rows(index,
                      "SELECT a.szAddress || ':' || (r.nAFlag & 6) FROM tabRcptAddr r JOIN "
                      "tabEmailAddress a ON a.uid=r.uidAddr WHERE r.nAFlag & 6 AND r.uidEmail=?1",
                      uid, ",");
  d.subject = Rows(index, "SELECT szSubj FROM tabEmailFT WHERE rowid=?1", uid, ",");
  d.attachments = Rows(index,
                       "SELECT CASE c.szCType WHEN 'message/rfc822' THEN '*' ELSE t.szName END, "
                       "c.szCType FROM tabAttach t LEFT JOIN tabCType c ON c.uid=t.uidType "
                       "WHERE t.uidEmail=?1",
                       uid, "/");
  d.references = Rows(index,
                      "SELECT r.szID FROM tabRefMap m JOIN tabRefs r ON r.uid=m.uidRef "
                      "WHERE m.uidEmail=?1",
                      uid, ",");
  return d;
}

// The uid of the e-mail added last; 0 when the index holds none.
inline int64_t LastEmailUid(CEmailIndex& index) {
  CSQLStatement statement;
  statement.SetText("SELECT max(uid) FROM tabEmail");
  return statement.Execute(&index.GetDatabase(), false) == kSQLRow
             ? statement.GetFirstColumnInt64()
             : 0;
}

#endif  // ARCHIVEINDEX_TESTING_EMAIL_INDEX_PYTHON_ORACLE_H
