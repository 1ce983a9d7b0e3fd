// Test helper: Python's email package as the oracle of the MIME parser. For each message
// file it prints the tree in the line format of DescribeMimeTree (mime_tree_report.h):
// depth, media type, charset, file name, decoded length and SHA-256 of the decoded
// payload ("-" for containers).
//
// Interface: RunMimeOracle(files) -> the lines for each file, in the order given;
// RunMimeOracleWithoutClosingLineEnds(files) the same with each payload's closing line
// ends left out;
// RunPerFileOracle(script, files) runs another script of the same output form;
// OracleMessageFiles(pythonData, saved) lists the messages to compare;
// LineFeedCopies(files, folder) writes LF-only copies of those with CR LF line ends. The
// script runs as python3 from a temporary folder; a missing python3 gives no lines,
// which the tests report as a failure.
#ifndef SHARED_EMAIL_TESTING_PYTHON_MIME_ORACLE_H
#define SHARED_EMAIL_TESTING_PYTHON_MIME_ORACLE_H

#include <dirent.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"

inline constexpr char kMimeOracleScript[] = R"PY(
import email, email.policy, hashlib, sys
STRIP = "--strip-line-ends"

def walk(message, depth, out):
    fields = [str(depth), message.get_content_type(), message.get_content_charset() or "",
              message.get_filename() or ""]
    if message.is_multipart():
        out.append("\t".join(fields + ["-", "-"]))
        for part in message.get_payload():
            walk(part, depth + 1, out)
        return
    payload = message.get_payload(decode=True) or b""
    if strip:
        payload = payload.rstrip(b"\r\n")
    out.append("\t".join(fields + [str(len(payload)), hashlib.sha256(payload).hexdigest()]))

strip = sys.argv[1:2] == [STRIP]
for path in sys.argv[2 if strip else 1:]:
    with open(path, "rb") as file:
        message = email.message_from_binary_file(file, policy=email.policy.compat32)
    out = []
    walk(message, 0, out)
    print("FILE " + path)
    for line in out:
        print(line)
)PY";

// Runs a script that prints "FILE <path>" and then its lines for each file given:
// file -> its lines, each ending in "\n".
inline std::map<std::string, std::string> RunPerFileOracle(const char* script, const std::vector<std::string>& files) {
  ScopedTestFolder folder;
  WriteTestFile(folder.Join("oracle.py"), script);
  std::string command = "python3 " + folder.Join("oracle.py");
  for (const std::string& file : files) command += " " + file;
  const std::string output = RunCommand(command);
  std::map<std::string, std::string> trees;
  std::string current;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    if (line.rfind("FILE ", 0) == 0) {
      current = line.substr(5);
      trees[current];
    } else if (!current.empty()) {
      trees[current] += line + "\n";
    }
  }
  return trees;
}

// The msg_*.txt files of the test_email data and the *.eml files of the saved folder,
// sorted.
inline std::vector<std::string> OracleMessageFiles(const std::string& pythonData, const std::string& saved) {
  std::vector<std::string> files;
  for (const std::string& folder : {pythonData, saved}) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      const bool pythonMessage = name.rfind("msg_", 0) == 0 && name.find(".txt") == name.size() - 4;
      const bool savedMessage = name.size() > 4 && name.find(".eml") == name.size() - 4;
      if (pythonMessage || savedMessage) files.push_back(folder + "/" + name);
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Copies of those files that hold a CR LF, each CR LF turned into LF (as .eml, Maildir
// and mbox files are often stored), written into folder as "lf-<name>"; their paths, in
// the order of files.
inline std::vector<std::string> LineFeedCopies(const std::vector<std::string>& files,
                                               const ScopedTestFolder& folder) {
  std::vector<std::string> copies;
  for (const std::string& file : files) {
    std::string text = ReadTestFile(file);
    if (text.find("\r\n") == std::string::npos) continue;
    std::string converted;
    for (size_t at = 0; at < text.size(); at++) {
      if (text[at] != '\r' || at + 1 >= text.size() || text[at + 1] != '\n') converted += text[at];
    }
    copies.push_back(folder.Join("lf-" + file.substr(file.rfind('/') + 1)));
    WriteTestFile(copies.back(), converted);
  }
  return copies;
}

// file -> its tree lines, each ending in "\n".
inline std::map<std::string, std::string> RunMimeOracle(const std::vector<std::string>& files) {
  return RunPerFileOracle(kMimeOracleScript, files);
}

// The same, each payload without the line ends that close it (a body's last line end
// belongs to the delimiter behind it once the body is a part of a multipart).
inline std::map<std::string, std::string> RunMimeOracleWithoutClosingLineEnds(const std::vector<std::string>& files) {
  std::vector<std::string> arguments = {"--strip-line-ends"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  std::map<std::string, std::string> trees = RunPerFileOracle(kMimeOracleScript, arguments);
  trees.erase("--strip-line-ends");
  return trees;
}

#endif  // SHARED_EMAIL_TESTING_PYTHON_MIME_ORACLE_H
