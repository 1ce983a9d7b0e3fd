// The e-mail's SMTP output checked by real readers: Python's email parser reads every
// message of the test_email data, edited and written out, with the same header fields
// (edited ones replaced, the Received line and a missing Message-ID added) and the same
// parts; and swaks delivers outputs to Postfix's smtp-sink on a loopback port, which
// receives the same bytes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_output_support.h"
#include "shared/email/message/testing/smtp_sink.h"
#include "shared/email/testing/python_email_oracle.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// The compare script repeats this number for the Date field and for the stamp of the Received
// line, so both places must change together.
constexpr int64_t kDate = 1700000000;

// Reads the manifest "<mode> <input> <output>" lines; mode "edited" expects the edits of
// EditForOutput, mode "attached" a message whose second part is the input's output.
// Prints "OK <output>" or "DIFF <output>: <reason>" per line.
constexpr char kCompareScript[] = R"PY(
import email, email.policy, email.utils, hashlib, re, sys

def parse(path):
    with open(path, "rb") as file:
        return email.message_from_binary_file(file, policy=email.policy.compat32)

def flat(value):
    return " ".join(str(value).split())

def tree(message, out):
    out.append((message.get_content_type(), message.get_filename(),
                flat(message.preamble or ""), [(k.lower(), flat(v)) for k, v in message.items()]))
    if message.is_multipart():
        for part in message.get_payload():
            tree(part, out)
    else:
        out.append(hashlib.sha256(message.get_payload(decode=True) or b"").hexdigest())
    return out

def stamp(value):
    return email.utils.parsedate_to_datetime(value).timestamp()

EDITED = {
    "subject": lambda v: v == "Edited subject",
    "from": lambda v: email.utils.getaddresses([v]) == [("Edited Sender", "edited@example.org")],
    "reply-to": lambda v: email.utils.getaddresses([v]) == [("", "replies@example.org")],
    "date": lambda v: stamp(v) == 1700000000,
}

def check_edited(original, written):
    got = written.items()
    if not got or got[0][0] != "Received":
        return "no Received line first"
    text = flat(got[0][1])
    head = "from client.example.net (192.0.2.25) by mx.example.org (qzv test);"
    if not text.startswith(head) or stamp(text[len(head):]) != 1700000000:
        return "Received line " + text
    got = got[1:]
    if original.get("Message-ID") is None:
        if not got or got[0][0] != "Message-ID" or not re.fullmatch(r"<[0-9a-f]+@[0-9a-f]+>", got[0][1]):
            return "no Message-ID made"
        got = got[1:]
    expected, replaced = [], set()
    for name, value in original.items():
        if name.lower() in EDITED:
            replaced.add(name.lower())
            expected.append((name.lower(), None))
        else:
            expected.append((name.lower(), flat(value)))
    for name in ("reply-to", "subject", "from", "date"):
        if name not in replaced:
            expected.append((name, None))
    if len(got) != len(expected):
        return "fields %r, expected %r" % ([n for n, v in got], [n for n, v in expected])
    for (name, value), (want, wanted) in zip(got, expected):
        if name.lower() != want:
            return "field %s where %s was expected" % (name, want)
        if wanted is None and not EDITED[want](value):
            return "edited %s is %r" % (name, value)
        if wanted is not None and flat(value) != wanted:
            return "%s is %r, expected %r" % (name, flat(value), wanted)
    original_tree, written_tree = tree(original, []), tree(written, [])
    # The top entity's fields were compared above; below it everything must be equal.
    if original_tree[0][:3] != written_tree[0][:3] or original_tree[1:] != written_tree[1:]:
        return "parts differ"
    return None

def check_attached(inner, outer):
    parts = outer.get_payload() if outer.is_multipart() else []
    if outer.get_content_type() != "multipart/mixed" or len(parts) != 2:
        return "not two parts"
    if parts[1].get_content_type() != "message/rfc822":
        return "second part is " + parts[1].get_content_type()
    return None if tree(parts[1].get_payload(0), []) == tree(inner, []) else "attached message differs"

for line in open(sys.argv[1]):
    mode, source, output = line.split()
    original, written = parse(source), parse(output)
    reason = check_edited(original, written) if mode == "edited" else check_attached(original, written)
    # Output may mend a defect of the message (a missing blank line), never add one.
    added = {type(d).__name__ for d in written.defects} - {type(d).__name__ for d in original.defects}
    if not reason and mode == "edited" and added:
        reason = "new defects %r" % sorted(added)
    print("OK " + output if reason is None else "DIFF %s: %s" % (output, reason))
)PY";

// The values set here are the ones the script's EDITED table and its expected Received text hold.
// To and Cc stay unedited, so the message's own lines for them must come through unchanged.
void EditForOutput(CEmail& email) {
  email.SetClientIp("192.0.2.25");
  email.SetHeloAndTime("client.example.net", kDate);
  email.BuildReceivedHeader("mx.example.org", "qzv test");
  email.SetSubject("Edited subject");
  email.SetFrom("Edited Sender <edited@example.org>");
  // An address without a display name is written as the bare address in angle brackets, so the
  // script expects an empty name for it.
  email.SetReplyTo("replies@example.org");
  email.SetDate(kDate);
}

// Both members are paths, not contents. They are written into manifest lines that the script
// splits at blanks, so neither path may contain one.
struct Written {
  std::string input;   // the message as loaded
  std::string output;  // its output file
};

// Every msg_*.txt of the test_email data, edited and written out into the folder; an
// mbox "From " separator line is no part of the message and is left out.
std::vector<Written> WriteEditedMessages(const ScopedTestFolder& folder) {
  std::vector<std::string> names;
  // A folder that cannot be opened leaves the list empty; the callers notice that by the number of
  // messages.
  if (DIR* dir = opendir(kPythonEmailTestData)) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // More than 8 characters means at least one between "msg_" and ".txt", as in "msg_01.txt"
      // with 10. The length test also runs before substr, so the subtraction of 4 cannot wrap
      // around.
      if (name.rfind("msg_", 0) == 0 && name.size() > 8 && name.substr(name.size() - 4) == ".txt") {
        names.push_back(name);
      }
    }
    closedir(dir);
  }
  // The order in which readdir gives names is unspecified. Sorting makes the messages that the
  // tests pick by position the same on each run.
  std::sort(names.begin(), names.end());
  std::vector<Written> written;
  for (const std::string& name : names) {
    std::string bytes = ReadTestFile(std::string(kPythonEmailTestData) + "/" + name);
    // Cuts up to and including the first line feed. If there is none, npos + 1 wraps to 0 and
    // nothing is erased.
    if (bytes.rfind("From ", 0) == 0) bytes.erase(0, bytes.find('\n') + 1);
    auto email = EmailOverBytes(bytes);
    EditForOutput(*email);
    Written item{folder.Join("in_" + name), folder.Join("out_" + name)};
    // The input is saved after the separator line is cut, so the script parses the same bytes that
    // the e-mail was made from.
    WriteTestFile(item.input, bytes);
    WriteTestFile(item.output, ChunkOutput(*email));
    written.push_back(item);
  }
  return written;
}

// A built message with the output of an edited real message attached.
Written WriteAttachedMessage(const ScopedTestFolder& folder, const Written& inner) {
  // Starts again from the saved input, because WriteEditedMessages keeps only paths and its e-mail
  // objects are gone.
  auto email = EmailOverBytes(ReadTestFile(inner.input));
  EditForOutput(*email);
  // Writing this file uses up the output once, and AttachEmailAsPart rewinds it and reads it
  // again. The comparison relies on both passes giving the same message; GetNextOutputChunk keeps
  // a Message-ID it had to make, so a second pass does not make a different one.
  WriteTestFile(folder.Join("inner.eml"), ChunkOutput(*email));
  CEmail outer;
  // The plain text is set before the attachment is added, as the script wants exactly two parts
  // with the message/rfc822 one second.
  outer.SetSimpleBody(kContentTextPlain, kEncoding7Bit, "The message is attached.");
  outer.SetFrom("Postmaster <postmaster@example.org>");
  outer.SetSubject("Attached");
  outer.AttachEmailAsPart(email.get());
  // Here the input is the edited inner message, not the message as loaded: the script compares it
  // with the second part of the outer one.
  Written item{folder.Join("inner.eml"), folder.Join("outer.eml")};
  WriteTestFile(item.output, ChunkOutput(outer));
  return item;
}

TEST(EmailOutputPeers, PythonReadsTheSameHeadersAndParts) {
  ScopedTestFolder folder;
  const std::vector<Written> messages = WriteEditedMessages(folder);
  // Too few files must stop the test: with none, the loops below would check nothing and front()
  // would be called on an empty vector.
  ASSERT_GE(messages.size(), 40u) << "the test_email data of libpython3.11-testsuite is missing";
  std::string manifest;
  for (const Written& item : messages) manifest += "edited " + item.input + " " + item.output + "\n";
  const Written attached = WriteAttachedMessage(folder, messages.front());
  manifest += "attached " + attached.input + " " + attached.output + "\n";
  WriteTestFile(folder.Join("manifest.txt"), manifest);
  WriteTestFile(folder.Join("compare.py"), kCompareScript);
  // Error output is merged into the report, so a Python traceback shows up in the failure text. A
  // script that dies half way also prints too few OK lines and fails the count.
  const std::string report =
      RunCommand("/usr/bin/python3 " + folder.Join("compare.py") + " " + folder.Join("manifest.txt") + " 2>&1");
  size_t ok = 0;
  // The first search finds the report's first OK; later ones need a line feed before it, so the
  // letters inside a reason are not counted. For "OK a\nOK b\n" the hits are at 0 and 4, and the
  // count is 2.
  for (size_t at = report.find("OK "); at != std::string::npos; at = report.find("\nOK ", at + 1)) ++ok;
  // One line for each edited message and one for the attached message.
  EXPECT_EQ(ok, messages.size() + 1) << report;
  EXPECT_EQ(report.find("DIFF"), std::string::npos) << report;
}

// Makes texts comparable whatever their line ends: "a\r\nb\r\n\r\n" becomes "a\nb". Differences in
// carriage returns or in line feeds at the very end therefore do not fail the delivery test.
std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(EmailOutputPeers, SwaksDeliversTheOutputToSmtpSink) {
  ScopedTestFolder folder;
  const std::string dumps = folder.Join("dumps");
  // The folder is made before its path goes to the sink, which leaves its dumps there.
  mkdir(dumps.c_str(), 0777);
  std::vector<Written> messages = WriteEditedMessages(folder);
  ASSERT_GE(messages.size(), 40u) << "the test_email data of libpython3.11-testsuite is missing";
  // A few of different kinds (plain, multipart, 8-bit, encoded words) and a built one.
  std::vector<std::string> sent;
  for (const char* name : {"msg_01.txt", "msg_02.txt", "msg_16.txt", "msg_35.txt", "msg_45.txt"}) {
    sent.push_back(folder.Join(std::string("out_") + name));
  }
  // Index 1 exists because of the size check above. The call adds inner.eml and outer.eml to the
  // folder, and the outer one is sent.
  sent.push_back(WriteAttachedMessage(folder, messages[1]).output);

  SmtpSink sink(folder, dumps);
  ASSERT_TRUE(sink.Started()) << "smtp-sink (package postfix) did not start";
  for (const std::string& path : sent) {
    // The redirection covers swaks alone, so the command's own output is just the exit status,
    // "0\n" on success. The log is overwritten by the next run, so it is read here while it still
    // belongs to this message.
    const std::string result = RunCommand("swaks --server 127.0.0.1:" + std::to_string(sink.Port()) +
                                          " --from sender@example.org --to rcpt@example.net --data @" + path +
                                          " >" + folder.Join("swaks.log") + " 2>&1; echo $?");
    EXPECT_EQ(result, "0\n") << path << "\n" << ReadTestFile(folder.Join("swaks.log"));
  }
  // smtp-sink puts its own lines before each message it received.
  std::vector<std::string> received;
  if (DIR* dir = opendir(dumps.c_str())) {
    while (dirent* entry = readdir(dir)) {
      // Skips "." and "..", which readdir lists along with the dumps.
      if (entry->d_name[0] != '.') received.push_back(WithoutCarriageReturns(ReadTestFile(dumps + "/" + entry->d_name)));
    }
    closedir(dir);
  }
  // Expects one dump for each message sent, so a lost or split message fails here even if its text
  // could be found.
  ASSERT_EQ(received.size(), sent.size());
  for (const std::string& path : sent) {
    const std::string output = WithoutCarriageReturns(ReadTestFile(path));
    // The dumps come in no known order, so each output is looked for in all of them. It must be
    // the tail of a dump: with 1000 characters of dump and 800 of output, the comparison starts at
    // 200. The size test comes first because the unsigned subtraction would wrap for a shorter
    // dump.
    const bool arrived = std::any_of(received.begin(), received.end(), [&](const std::string& dump) {
      return dump.size() >= output.size() && dump.compare(dump.size() - output.size(), output.size(), output) == 0;
    });
    EXPECT_TRUE(arrived) << path;
  }
}

}  // namespace
