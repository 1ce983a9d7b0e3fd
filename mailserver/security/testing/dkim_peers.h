// Test helper: the outside DKIM peers. Key pairs come from opendkim-genkey, signatures
// from opendkim-testmsg and python3-dkim's dkim.sign, and a second verdict from
// python3-dkim's dkim.verify with a dnsfunc that answers from the test's own zone (so
// no DNS is asked).
//
// Interface:
//   DkimPeers peers;  peers.MakeKey(selector, domain, bits, &key) -> "" or what failed;
//   peers.SignOpendkim(message, key) / peers.SignPython(message, key, canonicalization,
//     algorithm, extra) -> the signed message ("" on failure; LastError() says why);
//   peers.PythonVerify(message, zone) -> 1 verified, 0 not, -1 the oracle failed;
//   DkimKeyRecordText(key) "v=DKIM1; k=rsa; p=..." without a hash restriction;
//   ReplaceFirst(text, from, to) for tampering.
// /usr/bin/python3 is used, the one that sees Debian's python3-dkim.
#ifndef MAILSERVER_SECURITY_TESTING_DKIM_PEERS_H
#define MAILSERVER_SECURITY_TESTING_DKIM_PEERS_H

#include <map>
#include <string>

#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

inline constexpr const char* kDkimPython = "/usr/bin/python3";

struct DkimTestKey {
  std::string selector;
  std::string domain;
  std::string privateKeyPath;
  std::string publicKey;  // the base64 text of p=
};

// The text with the first `from` replaced (unchanged when there is none): tampering.
inline std::string ReplaceFirst(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

inline std::string DkimKeyRecordText(const DkimTestKey& key) {
  return "v=DKIM1; k=rsa; p=" + key.publicKey;
}

class DkimPeers {
 public:
  DkimPeers() {
    WriteTestFile(folder.Join("peer.py"), R"PY(
import sys, json, dkim
mode = sys.argv[1]
message = open(sys.argv[2], 'rb').read()
if mode == 'sign':
    key = open(sys.argv[3], 'rb').read()
    options = json.loads(sys.argv[4])
    header = dkim.sign(message, options['selector'].encode(), options['domain'].encode(), key,
                       canonicalize=tuple(c.encode() for c in options['c'].split('/')),
                       signature_algorithm=options['a'].encode(),
                       include_headers=[h.encode() for h in options['h']] if options.get('h') else None,
                       length=options.get('l', False))
    sys.stdout.buffer.write(header + message)
else:
    zone = json.load(open(sys.argv[3]))
    def lookup(name, timeout=5):
        text = zone.get(name.decode().rstrip('.').lower())
        return text.encode() if text is not None else None
    print('1' if dkim.verify(message, dnsfunc=lookup, minkey=1024) else '0')
)PY");
  }

  const std::string& LastError() const { return lastError; }

  std::string MakeKey(const std::string& selector, const std::string& domain, int bits,
                      DkimTestKey* key) {
    ProgramRun run = RunProgram({"/usr/sbin/opendkim-genkey", "-b", std::to_string(bits), "-d",
                                 domain, "-s", selector, "-D", folder.Path()},
                                60000);
    if (run.exitCode != 0) return "opendkim-genkey failed: " + run.errors;
    const std::string text = ReadTestFile(folder.Join(selector + ".txt"));
    const size_t start = text.find("p=");
    if (start == std::string::npos) return "no p= in " + text;
    std::string publicKey;
    bool inQuotes = true;
    for (size_t i = start + 2; i < text.size() && text[i] != ')'; i++) {
      if (text[i] == '"') {
        inQuotes = !inQuotes;
      } else if (inQuotes && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') {
        publicKey.push_back(text[i]);
      }
    }
    key->selector = selector;
    key->domain = domain;
    key->privateKeyPath = folder.Join(selector + ".private");
    key->publicKey = publicKey;
    return publicKey.size() > 100 ? "" : "short p= in " + text;
  }

  // opendkim-testmsg signs with rsa-sha1 and relaxed/simple.
  std::string SignOpendkim(const std::string& message, const DkimTestKey& key) {
    const std::string input = NextFile();
    WriteTestFile(input, message);
    ProgramRun run = RunProgram({"/bin/sh", "-c",
                                 "exec /usr/sbin/opendkim-testmsg -C -d \"$1\" -k \"$2\" -s "
                                 "\"$3\" -t \"$4\" < \"$5\"",
                                 "sign", key.domain, key.privateKeyPath, key.selector,
                                 folder.Path(), input},
                                60000);
    if (run.exitCode != 0) {
      lastError = "opendkim-testmsg failed: " + run.errors;
      return "";
    }
    return run.output;
  }

  // extra: JSON members such as "\"h\": [\"From\"]" or "\"l\": true".
  std::string SignPython(const std::string& message, const DkimTestKey& key,
                         const std::string& canonicalization, const std::string& algorithm,
                         const std::string& extra = "") {
    const std::string input = NextFile();
    WriteTestFile(input, message);
    std::string options = "{\"selector\": \"" + key.selector + "\", \"domain\": \"" + key.domain +
                          "\", \"c\": \"" + canonicalization + "\", \"a\": \"" + algorithm + "\"";
    if (!extra.empty()) options += ", " + extra;
    options += "}";
    ProgramRun run = RunProgram(
        {kDkimPython, folder.Join("peer.py"), "sign", input, key.privateKeyPath, options}, 60000);
    if (run.exitCode != 0) {
      lastError = "dkim.sign failed: " + run.errors;
      return "";
    }
    return run.output;
  }

  int PythonVerify(const std::string& message, const std::map<std::string, std::string>& zone) {
    const std::string input = NextFile();
    WriteTestFile(input, message);
    std::string json = "{";
    for (const auto& [name, text] : zone) {
      if (json.size() > 1) json += ", ";
      json += "\"" + name + "\": \"" + text + "\"";
    }
    json += "}";
    const std::string zoneFile = NextFile();
    WriteTestFile(zoneFile, json);
    ProgramRun run =
        RunProgram({kDkimPython, folder.Join("peer.py"), "verify", input, zoneFile}, 60000);
    if (run.exitCode != 0) {
      lastError = "dkim.verify failed: " + run.errors;
      return -1;
    }
    return run.output.rfind("1", 0) == 0 ? 1 : 0;
  }

 private:
  std::string NextFile() { return folder.Join("file" + std::to_string(fileCount++)); }

  ScopedTestFolder folder;
  int fileCount = 0;
  std::string lastError;
};

#endif  // MAILSERVER_SECURITY_TESTING_DKIM_PEERS_H
