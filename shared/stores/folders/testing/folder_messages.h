// Test helpers of the mail folders: messages made from a few header values and a body,
// e-mails over them, and a message read back from a folder record by record.
//
// Interface: FolderTestMessage(subject, body[, extraHeaders]); EmailOver(bytes, sender);
// ReadBack(folder, uid) the whole stored text ("<unreadable>" when a record fails).
#ifndef SHARED_STORES_FOLDERS_TESTING_FOLDER_MESSAGES_H
#define SHARED_STORES_FOLDERS_TESTING_FOLDER_MESSAGES_H

#include <memory>
#include <string>

#include "shared/email/message/testing/email_output_support.h"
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

#endif  // SHARED_STORES_FOLDERS_TESTING_FOLDER_MESSAGES_H
