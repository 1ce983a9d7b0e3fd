// Test helper: one request to a running kovra's index or query port through curl, as the
// mail server's archive client and an administrator make them.
//
// Interface: GetFromPort(program, port, target, encoded, lint) -> Reply (HTTP status,
// body, and, with lint, whether xmllint finds the body well-formed); the query values in
// `encoded` are URL-encoded by curl itself. PostToPort(program, port, target, encoded):
// the same as a POST (the archive client's method for what changes the archive).
// RequestToPort(program, port, target, curlOptions, lint): with curl options of the caller's. The body is kept in "reply.xml" of the
// program folder. ReplyAttribute(xml, name) -> the value of the first attribute of that
// name in a reply ("" when there is none).
#ifndef ARCHIVEINDEX_TESTING_PORT_CLIENT_H
#define ARCHIVEINDEX_TESTING_PORT_CLIENT_H

#include <filesystem>
#include <string>
#include <vector>

#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/run_program.h"

inline constexpr int32_t kPortClientTimeoutMs = 30000;

struct PortReply {
  std::string status;  // the HTTP status code
  std::string body;
  bool wellFormed = false;
};

inline PortReply RequestToPort(const ProgramUnderTest& program, int port, const std::string& target,
                               const std::vector<std::string>& curlOptions, bool lint = true) {
  const std::string bodyFile = program.Path("reply.xml");
  std::filesystem::remove(bodyFile);
  // -g: brackets in a target (the attachment search's "path=[...]") are sent as they are.
  std::vector<std::string> arguments{"/usr/bin/curl", "-sS", "-g", "-o", bodyFile, "-w", "%{http_code}"};
  arguments.insert(arguments.end(), curlOptions.begin(), curlOptions.end());
  arguments.push_back("http://127.0.0.1:" + std::to_string(port) + target);
  PortReply reply;
  reply.status = RunProgram(arguments, kPortClientTimeoutMs).output;
  reply.body = ReadTestFile(bodyFile);
  reply.wellFormed =
      lint && !reply.body.empty() && RunProgram({"/usr/bin/xmllint", "--noout", bodyFile}).exitCode == 0;
  return reply;
}

inline PortReply GetFromPort(const ProgramUnderTest& program, int port, const std::string& target,
                             const std::vector<std::string>& encoded = {}, bool lint = true) {
  std::vector<std::string> options;
  if (!encoded.empty()) options.push_back("-G");
  for (const std::string& value : encoded) {
    options.push_back("--data-urlencode");
    options.push_back(value);
  }
  return RequestToPort(program, port, target, options, lint);
}

// A POST with an empty form body, the values of `encoded` URL-encoded into the target's query.
inline PortReply PostToPort(const ProgramUnderTest& program, int port, const std::string& target,
                            const std::vector<std::string>& encoded = {}) {
  std::vector<std::string> options{"--data", ""};
  for (const std::string& value : encoded) {
    options.push_back("--url-query");
    options.push_back(value);
  }
  return RequestToPort(program, port, target, options);
}

inline std::string ReplyAttribute(const std::string& xml, const std::string& name) {
  const std::string start = " " + name + "=\"";
  const size_t at = xml.find(start);
  if (at == std::string::npos) return "";
  const size_t end = xml.find('"', at + start.size());
  return xml.substr(at + start.size(), end - at - start.size());
}

#endif  // ARCHIVEINDEX_TESTING_PORT_CLIENT_H
