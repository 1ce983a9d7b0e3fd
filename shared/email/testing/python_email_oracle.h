// Test helper: Python's email package (email.utils.getaddresses and
// email.header.decode_header) as the oracle of the address and encoded-word tests.
//
// Interface: RunEmailOracleOnValues(values) and RunEmailOracleOnMessages(folder) ->
// one OracleLine per header value: the raw value, decode_header's parts joined as UTF-8
// (bytes in their charset, Latin-1 when none), the charsets of the encoded words, and
// getaddresses' (name, address) pairs. The messages form reads the From, To and Subject
// lines of every msg_*.txt of a folder (the test_email data of libpython3.11-testsuite:
// kPythonEmailTestData; read once, the first caller's folder counts). The script runs as python3 from a temporary folder; a missing
// python3 gives no lines, which the tests report as a failure.
#ifndef SHARED_EMAIL_TESTING_PYTHON_EMAIL_ORACLE_H
#define SHARED_EMAIL_TESTING_PYTHON_EMAIL_ORACLE_H

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"

inline constexpr char kPythonEmailTestData[] = "/usr/lib/python3.11/test/test_email/data";

struct OracleLine {
  std::string raw;
  std::string decoded;
  std::vector<std::string> charsets;
  std::vector<std::pair<std::string, std::string>> addresses;  // (name, address)
};

inline constexpr char kEmailOracleScript[] = R"PY(
import email, email.header, email.policy, email.utils, os, sys

def decode(value):
    text, charsets = "", []
    for part, charset in email.header.decode_header(value):
        if isinstance(part, str):
            text += part
            continue
        if charset:
            charsets.append(charset)
        try:
            text += part.decode(charset or "latin-1", errors="replace")
        except LookupError:
            text += part.decode("latin-1")
    return text, charsets

def line(raw):
    value = raw.decode("latin-1")
    text, charsets = decode(value)
    pairs = email.utils.getaddresses([value])
    addresses = "\x02".join(name + "\x01" + address for name, address in pairs)
    fields = [raw, text.encode("utf-8"), ",".join(charsets).encode("latin-1"),
              addresses.encode("utf-8", errors="replace")]
    print(" ".join(field.hex() or "-" for field in fields))

mode, path = sys.argv[1], sys.argv[2]
if mode == "values":
    with open(path, "rb") as file:
        for hexed in file.read().split():
            line(bytes.fromhex(hexed.decode("ascii")))
else:
    for name in sorted(os.listdir(path)):
        if not (name.startswith("msg_") and name.endswith(".txt")):
            continue
        with open(os.path.join(path, name), "rb") as file:
            message = email.message_from_binary_file(file, policy=email.policy.compat32)
        for header in ("From", "To", "Subject"):
            for value in message.get_all(header, []):
                if isinstance(value, str):
                    line(value.encode("latin-1", errors="replace"))
)PY";

inline std::string OracleHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex.empty() ? "-" : hex;
}

inline std::string OracleUnhex(const std::string& hex) {
  std::string bytes;
  if (hex == "-") return bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

inline std::vector<std::string> OracleSplit(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  std::string piece;
  std::istringstream stream(text);
  while (std::getline(stream, piece, separator)) pieces.push_back(piece);
  return pieces;
}

inline std::vector<OracleLine> RunEmailOracle(const std::string& mode, const std::string& path,
                                              const ScopedTestFolder& folder) {
  WriteTestFile(folder.Join("email_oracle.py"), kEmailOracleScript);
  const std::string output =
      RunCommand("python3 " + folder.Join("email_oracle.py") + " " + mode + " " + path);
  std::vector<OracleLine> lines;
  for (const std::string& text : OracleSplit(output, '\n')) {
    const std::vector<std::string> fields = OracleSplit(text, ' ');
    if (fields.size() != 4) continue;
    OracleLine line;
    line.raw = OracleUnhex(fields[0]);
    line.decoded = OracleUnhex(fields[1]);
    line.charsets = OracleSplit(OracleUnhex(fields[2]), ',');
    for (const std::string& pair : OracleSplit(OracleUnhex(fields[3]), '\x02')) {
      const size_t separator = pair.find('\x01');
      line.addresses.emplace_back(pair.substr(0, separator),
                                  separator == std::string::npos ? "" : pair.substr(separator + 1));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

inline std::vector<OracleLine> RunEmailOracleOnValues(const std::vector<std::string>& values) {
  ScopedTestFolder folder;
  std::string hexed;
  for (const std::string& value : values) hexed += OracleHex(value) + "\n";
  WriteTestFile(folder.Join("values.txt"), hexed);
  return RunEmailOracle("values", folder.Join("values.txt"), folder);
}

// Python starts slowly; the messages are read once per test binary.
inline const std::vector<OracleLine>& RunEmailOracleOnMessages(const std::string& messages) {
  static const std::vector<OracleLine> lines = [&messages] {
    ScopedTestFolder folder;
    return RunEmailOracle("messages", messages, folder);
  }();
  return lines;
}

#endif  // SHARED_EMAIL_TESTING_PYTHON_EMAIL_ORACLE_H
