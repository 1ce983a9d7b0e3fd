// Test helper: messages for the webmail message list, written by Python's email package
// (CR LF line ends), and a private Dovecot holding the same bytes in the same order.
//
// Interface:
//   ListTestMessages(count, to) -> count messages with distinct display names (letters
//     and one blank; every ninth without a name), subjects of distinct base words behind
//     "", "Re: ", "Fwd: ", "Fw: ", "RE: " or "Re: Fwd: ", distinct sizes in no order,
//     importance (none, high, low), sensitivity (none, Personal, Private,
//     Company-Confidential) and an attachment on every fifth; Message-ID
//     "<list-<n>@client.example>".
//   HostileListMessages(to) -> messages whose display names, addresses, subjects, To
//     headers and attachment names hold markup, quotes and entities that would run
//     "window.ranScript" if a page wrote them as markup.
//   DovecotSortedUIDs(peer, files, criteria) -> the files (read in name order) appended
//     to the peer's INBOX (their UIDs 1..n), then one line "<criterion>:<uid> <uid>..."
//     per SORT criterion ("REVERSE SIZE", "DISPLAYFROM", ...); empty when the peer
//     failed.
#ifndef MAILSERVER_WEBAPPS_WEBMAIL_TESTING_LIST_MESSAGES_H
#define MAILSERVER_WEBAPPS_WEBMAIL_TESTING_LIST_MESSAGES_H

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shared/platform/testing/run_program.h"
#include "shared/stores/folders/testing/dovecot_peer.h"
#include "shared/web/interface/testing/python_script.h"

inline std::vector<std::string> SplitPythonMessages(const std::string& output) {
  std::vector<std::string> messages;
  for (size_t start = 0, end; (end = output.find('\0', start)) != std::string::npos; start = end + 1) {
    messages.push_back(output.substr(start, end - start));
  }
  return messages;
}

inline std::vector<std::string> ListTestMessages(int count, const std::string& to) {
  static constexpr char kScript[] = R"PY(
import sys
from email import policy
from email.message import EmailMessage
from email.utils import formatdate
count, to = int(sys.argv[1]), sys.argv[2]
first = ["Ann", "Bert", "Cora", "Dirk", "Edna", "Finn", "Gail", "Hugo", "Iris", "Jack", "Kira", "Liam", "Mona",
         "Nils", "Olga", "Piet", "Quin", "Rosa", "Sven", "Tara", "Ugo", "Vera", "Walt", "Xena", "Yves", "Zoe"]
last = ["Lee", "Moss", "Hart", "Dale", "Kent", "Vance", "Ford", "Nash", "Bell"]
words = ["apple", "bramble", "cobalt", "dune", "ember", "fjord", "grove", "harbor", "islet", "juniper", "kelp",
         "lagoon", "meadow", "nectar", "orchid", "pebble", "quartz", "ridge", "saffron", "tundra", "umber", "valley",
         "willow", "xenon", "yarrow", "zephyr"]
prefixes = ["", "Re: ", "Fwd: ", "Fw: ", "RE: ", "Re: Fwd: "]
for n in range(count):
    m = EmailMessage()
    name = first[n % 26] + ("e" if n >= 26 else "") + " " + last[n % 9]
    address = "%s.%d@outside.example" % (first[n % 26].lower(), n)
    m["From"] = address if n % 9 == 4 else "%s <%s>" % (name, address)
    m["To"] = "%s <%s>" % (last[(n * 4) % 9] + " " + first[(n * 11) % 26], to)
    subject = words[n % 26] if n < 26 else words[n % 26] + " " + words[(n * 5 + 1) % 26]
    m["Subject"] = prefixes[n % 6] + subject
    m["Date"] = formatdate(1767261600 + ((n * 29) % 45) * 3600)
    m["Message-ID"] = "<list-%d@client.example>" % n
    if n % 3 == 1:
        m["Importance"] = "high"
    elif n % 3 == 2:
        m["Importance"] = "low"
    sensitivity = ["", "Personal", "Private", "Company-Confidential"][n % 4]
    if sensitivity:
        m["Sensitivity"] = sensitivity
    m.set_content("Message %d of the list.\n" % n + ("filler text " * (20 + ((n * 17) % 45) * 9)) + "\n")
    if n % 5 == 0:
        m.add_attachment(b"attachment %d" % n, maintype="application", subtype="octet-stream",
                         filename=words[n % 26] + [".pdf", ".zip", ".txt", ".docx"][(n // 5) % 4])
    sys.stdout.buffer.write(m.as_bytes(policy=policy.SMTP) + b"\x00")
)PY";
  std::string output;
  if (!RunPythonScript(kScript, {std::to_string(count), to}, &output)) return {};
  return SplitPythonMessages(output);
}

inline std::vector<std::string> HostileListMessages(const std::string& to) {
  static constexpr char kScript[] = R"PY(
import sys
from email import policy
from email.message import EmailMessage
to = sys.argv[1]
hostile = [
    ("\"<img src=x onerror=window.ranScript='name'>\" <n@x.example>", "plain", "x.pdf"),
    ("Quote \"&amp;\" Name <q@x.example>", "<script>window.ranScript='subject'</script>", "y.pdf"),
    ("\"O'Brien &quot;x&quot; <svg onload=window.ranScript=3>\" <ob@x.example>",
     "'\"><svg onload=window.ranScript='subject2'>", "z.pdf"),
    ("Amp &lt;b&gt; <e@x.example>", "&lt;script&gt;entity&#39;s", "<img src=x onerror=window.ranScript='file'>.pdf"),
]
for n, (sender, subject, filename) in enumerate(hostile):
    m = EmailMessage(policy=policy.SMTP.clone(refold_source="none"))
    m["From"] = sender
    m["To"] = "\"<img src=x onerror=window.ranScript='to'>\" <%s>" % to
    m["Subject"] = subject
    m["Message-ID"] = "<hostile-%d@client.example>" % n
    m.set_content("Body with <b>markup</b> and 'quotes' %d.\n" % n)
    m.add_attachment(b"data", maintype="application", subtype="pdf", filename=filename)
    sys.stdout.buffer.write(m.as_bytes(policy=policy.SMTP) + b"\x00")
# An address that no parser would write: the header as a client could send it.
raw = ("From: <a\"onmouseover=\"window.ranScript='addr'\"@x.example>\r\nTo: %s\r\n"
       "Subject: address\r\nMessage-ID: <hostile-raw@client.example>\r\n\r\nraw\r\n" % to)
sys.stdout.buffer.write(raw.encode() + b"\x00")
)PY";
  std::string output;
  if (!RunPythonScript(kScript, {to}, &output)) return {};
  return SplitPythonMessages(output);
}

inline std::map<std::string, std::vector<uint32_t>> DovecotSortedUIDs(const DovecotPeer& peer, const std::string& files,
                                                                      const std::vector<std::string>& criteria) {
  static constexpr char kScript[] = R"PY(
import imaplib, os, sys
imap = imaplib.IMAP4_stream(sys.argv[1])
folder = sys.argv[2]
for name in sorted(os.listdir(folder)):
    with open(os.path.join(folder, name), "rb") as f:
        typ, answer = imap.append("INBOX", None, None, f.read())
        assert typ == "OK", answer
imap.select("INBOX")
for criterion in sys.argv[3:]:
    typ, data = imap.uid("SORT", "(" + criterion + ")", "UTF-8", "ALL")
    assert typ == "OK", data
    print(criterion + ":" + data[0].decode())
imap.logout()
)PY";
  std::vector<std::string> argv = {"python3", "-c", kScript, peer.ImapShellCommand(), files};
  argv.insert(argv.end(), criteria.begin(), criteria.end());
  const ProgramRun run = RunProgram(argv);
  std::map<std::string, std::vector<uint32_t>> sorted;
  if (run.exitCode != 0) return sorted;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::vector<uint32_t>& uids = sorted[line.substr(0, colon)];
    std::istringstream words(line.substr(colon + 1));
    for (uint32_t uid = 0; words >> uid;) uids.push_back(uid);
  }
  return sorted;
}

#endif  // MAILSERVER_WEBAPPS_WEBMAIL_TESTING_LIST_MESSAGES_H
