// Test helpers of the mail folders: messages made from a few header values and a body,
// e-mails over them, and a message read back from a folder record by record.
//
// Interface: FolderTestMessage(subject, body[, extraHeaders]); EmailOver(bytes, sender);
// ReadBack(folder, uid) the whole stored text ("<unreadable>" when a record fails);
// LineFeedsToCrLf(text) line feeds made CR LF;
// PythonCorpusMessages() the messages of Python's test_email set (libpython3.11-testsuite).
#ifndef SHARED_STORES_FOLDERS_TESTING_FOLDER_MESSAGES_H
#define SHARED_STORES_FOLDERS_TESTING_FOLDER_MESSAGES_H

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shared/email/message/testing/email_output_support.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/mail_folder.h"

inline std::string FolderTestMessage(const std::string& subject, const std::string& body,
                                     const std::string& extraHeaders = "") {
  return "From: Ann <ann@example.org>\r\nTo: bob@example.net\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + std::to_string(std::hash<std::string>()(subject + body)) +
         "@example.org>\r\nDate: Thu, 01 Jan 2015 00:01:40 +0000\r\n" + extraHeaders + "\r\n" + body;
}

inline std::unique_ptr<CEmail> EmailOver(const std::string& bytes, const char* sender = nullptr) {
  std::unique_ptr<CEmail> email = EmailOverBytes(bytes);
  if (sender != nullptr) email->SetSender(sender);
  return email;
}

inline std::string ReadBack(CMailFolder& folder, uint32_t uid) {
  CMailFolderMessage* first = nullptr;
  if (folder.GetMessageByUID(uid, first) != kFolderOk) return "<unreadable>";
  std::string all;
  CStr text;
  bool readable = first->GetText(text) >= 0;
  all.append(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
  CMailFolderMessage* part = nullptr;
  uint64_t distance = first->key;  // of the record read last: 0 when it ended the chain
  while (readable && distance != 0) {
    if (folder.GetNextPart(first, part) != kFolderOk) {
      readable = false;  // the chain broke off before its last record
      break;
    }
    distance = part->key;
    readable = part->GetText(text) >= 0;
    all.append(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
  }
  if (part != nullptr) folder.ReleaseMessage(part);
  folder.ReleaseMessage(first);
  return readable ? all : "<unreadable>";
}

// Line feeds made CR LF (a CR LF stays).
inline std::string LineFeedsToCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

inline constexpr char kPythonTestEmails[] = "/usr/lib/python3.11/test/test_email/data";

// The corpus messages (those with a header and a body) with CR LF line ends (the form both stores count sizes in), each
// with a Message-ID: our e-mail output gives a message without one an id of its own.
inline std::vector<std::string> PythonCorpusMessages() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(kPythonTestEmails)) {
    if (entry.path().filename().string().rfind("msg_", 0) == 0) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> messages;
  for (const std::string& file : files) {
    const std::string raw = ReadTestFile(file);
    // A few files of the set are bodies without a header or headers without a body.
    const size_t colon = raw.find(':');
    if (colon == std::string::npos || raw.find_first_of(" \t\r\n") < colon) continue;
    if (raw.find("\n\n") == std::string::npos) continue;
    std::string crlf = LineFeedsToCrLf(raw);
    const size_t headerEnd = crlf.find("\r\n\r\n");
    std::string header = crlf.substr(0, headerEnd);
    for (char& c : header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (header.rfind("message-id:", 0) != 0 && header.find("\nmessage-id:") == std::string::npos) {
      crlf = "Message-ID: <corpus" + std::to_string(messages.size()) + "@example.org>\r\n" + crlf;
    }
    messages.push_back(crlf);
  }
  return messages;
}

#endif  // SHARED_STORES_FOLDERS_TESTING_FOLDER_MESSAGES_H
