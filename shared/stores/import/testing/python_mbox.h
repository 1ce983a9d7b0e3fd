// Test helper: an mbox file written by Python's mailbox.mbox (Debian's python3, its
// "From " quoting on), with what mailbox.mbox itself reads back from it as the expected
// messages. The folder of the file is made when missing.
//
// Interface: WritePythonMbox(path, count, firstDate, &messages) -> "" or what failed;
//   messages: those mailbox.mbox lists in the file, each with its get_bytes(key) and the
//   date of its separator line. The file holds `count` mails: the messages of the
//   test_email data of libpython3.11-testsuite (those with a header and a body) in turn
//   with MIME messages made by Python's email package (text with lines that begin
//   "From " and ">From ", an attachment), the n-th dated firstDate + 60 n seconds; among
//   them fillers that put a separator ("\nFrom ") across each of the first six 1 MB
//   boundaries of the file, each cut at another place, and one line longer than 1 MB.
//   The last mail has no final line feed.
#ifndef SHARED_STORES_IMPORT_TESTING_PYTHON_MBOX_H
#define SHARED_STORES_IMPORT_TESTING_PYTHON_MBOX_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/net/socket/testing/python_script_peer.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/testing/folder_messages.h"

struct PythonMboxMessage {
  std::string bytes;  // get_bytes(key): line feeds, quoting as stored
  int64_t date = 0;   // of the separator line, seconds since 1970
};

inline std::string WritePythonMbox(const std::string& path, int count, int64_t firstDate,
                                   std::vector<PythonMboxMessage>& messages) {
  static constexpr char kScript[] = R"PY(
import calendar, glob, mailbox, os, sys, time
from email.message import EmailMessage
path, out, count, first = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
MB = 1048576
corpus = []
for name in sorted(glob.glob("/usr/lib/python3.11/test/test_email/data/msg_*.txt")):
    data = open(name, "rb").read().replace(b"\r\n", b"\n")
    if data.startswith(b"From "):  # its own envelope line: the mbox gives one
        data = data[data.find(b"\n") + 1:]
    # A few files of the set are bodies without a header or headers without a body.
    head = data.split(b"\n", 1)[0]
    if b"\n\n" in data and b":" in head and b" " not in head.split(b":", 1)[0]:
        corpus.append(data)
if len(corpus) < 40:
    sys.exit("libpython3.11-testsuite is not installed")

def separator(n):
    return b"From sender%d@example.org %s\n" % (n, time.asctime(time.gmtime(first + 60 * n)).encode())

def mime(n):
    m = EmailMessage()
    m["From"] = "Sender %d <sender%d@example.org>" % (n, n)
    m["To"] = "bob@example.org"
    m["Subject"] = "mime %d" % n
    m["Message-ID"] = "<mime-%d@example.org>" % n
    m.set_content("Message %d.\nFrom here on a line that begins with From.\n>From a quoted one.\n\n" % n)
    m.add_attachment(bytes(range(256)) * (1 + n % 7), maintype="application", subtype="octet-stream",
                     filename="part%d.bin" % n)
    return m.as_bytes()

if os.path.exists(path):
    os.remove(path)
box = mailbox.mbox(path)
boundary = 1
for n in range(count):
    if n % 2 == 0:
        body = corpus[(n // 2) % len(corpus)]
    else:
        body = mime(n)
    if n == count // 2:
        body = b"Subject: long line %d\n\n" % n + b"x" * (MB + 4321) + b"\n"
    if n % 100 == 50 and boundary <= 6:
        # A filler whose end puts the next separator's "\nFrom " across the boundary:
        # `boundary` bytes of it before, the rest after.
        box.flush()
        size = os.path.getsize(path)
        while boundary * MB - size < 4096:
            boundary += 1
        if boundary <= 6:
            head = b"Subject: filler %d\n\n" % n
            fill = boundary * MB - boundary - size - len(separator(n)) - len(head)
            body = head + b"f" * (fill - 1) + b"\n"
            boundary += 1
    box.add(separator(n) + body)
box.flush()
box.close()
# The last mail without its final line feed.
with open(path, "r+b") as f:
    f.seek(0, 2)
    f.truncate(f.tell() - 2)
box = mailbox.mbox(path)
with open(out, "wb") as f:
    for key in box.keys():
        data = box.get_bytes(key)
        date = calendar.timegm(time.strptime(box.get_message(key).get_from().split(" ", 1)[1]))
        f.write(b"%d %d\n" % (date, len(data)) + data)
)PY";
  messages.clear();
  ScopedTestFolder folder;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string out = folder.Join("expected");
  const ProgramRun run =
      RunProgram({kPython3Program, "-c", kScript, path, out, std::to_string(count), std::to_string(firstDate)}, 600000);
  if (run.exitCode != 0) return "python failed: " + run.errors;
  const std::string expected = ReadTestFile(out);
  for (size_t at = 0; at < expected.size();) {
    const size_t end = expected.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = expected.substr(at, end - at);
    const size_t blank = line.find(' ');
    PythonMboxMessage message;
    message.date = std::stoll(line.substr(0, blank));
    const size_t length = std::stoul(line.substr(blank + 1));
    message.bytes = expected.substr(end + 1, length);
    messages.push_back(std::move(message));
    at = end + 1 + length;
  }
  return messages.empty() ? "mailbox.mbox lists no message" : "";
}

#endif  // SHARED_STORES_IMPORT_TESTING_PYTHON_MBOX_H
