// Preparing an e-mail for the index: loading its file and describing it (see
// prepared_email.h).
#include "archiveindex/indexes/prepared_email.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "archiveindex/indexes/content_entry.h"
#include "archiveindex/indexes/email_index.h"
#include "archiveindex/indexes/email_text_utf8.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/streams/file_stream.h"
#include "shared/email/message/email.h"
#include "shared/storage/objects/object_factory.h"

namespace {

constexpr char kBlanks[] = " \r\n\t";
constexpr char kRawMessageType[] = "eml";

void CollapseBlanks(CStr& text) {
  text.CollapseChars(kBlanks, ' ');
  text.Trim();
}

// The first 10 MiB of a file, as much as the index keeps of a message; null when the file
// cannot be read.
std::unique_ptr<CCompressedStr> ReadMessageBytes(const char* path) {
  std::unique_ptr<CStr> bytes = ReadFileToStr(path, nullptr, nullptr, "rb");
  if (bytes == nullptr) return nullptr;
  auto content = std::make_unique<CCompressedStr>();
  content->SetBytes(std::min(bytes->GetLength(), kContentEntryMaxMessageBytes), bytes->GetData());
  return content;
}

std::unique_ptr<CPreparedEmail> Failed(std::unique_ptr<CPreparedEmail> prepared, const char* text) {
  prepared->result = kEmailIndexFileFailed;
  prepared->errorText.AssignCString(text);
  return prepared;
}

}  // namespace

std::unique_ptr<CPreparedEmail> PrepareEmailFile(const char* path) {
  auto prepared = std::make_unique<CPreparedEmail>();
  prepared->path.SetText(path);
  StatPath(path, &prepared->file);
  auto stream = std::make_unique<CFileStream>();
  if (stream->OpenPath(path, 0) != 0) return Failed(std::move(prepared), "Couldn't open file");
  const char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  const char* extension = dot != nullptr && (slash == nullptr || dot > slash) ? dot + 1 : nullptr;
  // A message file is a raw message whatever its extension; a record holds one inside.
  const bool rawMessage = extension != nullptr && (strcasecmp(extension, kRawMessageType) == 0 ||
                                                   strcasecmp(extension, "mime") == 0);
  LoadQZVMLObject(stream, prepared->object, rawMessage ? kRawMessageType : extension, 1);
  prepared->email = dynamic_cast<CEmail*>(prepared->object.get());
  if (prepared->email == nullptr) return Failed(std::move(prepared), "Couldn't create object");
  // The archive keeps a message file's own bytes, not the model's rewrite of them (which
  // ends every line with CR LF, for one).
  if (rawMessage) prepared->content = ReadMessageBytes(path);
  return prepared;
}

void DescribeEmail(CPreparedEmail& prepared) {
  if (prepared.described || prepared.email == nullptr) return;
  CEmail& email = *prepared.email;
  prepared.described = true;
  prepared.content = MakeStoredContent(email, std::move(prepared.content));

  const char* property = email.GetProperty("ArchiveBits");
  if (property != nullptr && *property != 0) prepared.flags |= (std::atoi(property) & 0xFFF) << 4;
  const int32_t importance = email.GetImportance();
  if (importance == 1) prepared.flags |= kEmailFlagHighImportance;
  if (importance == -1) prepared.flags |= kEmailFlagLowImportance;

  // The body becomes UTF-8 here, each part read in its own charset, as the decoded
  // subject is: the full-text row and the listings hold UTF-8 only.
  CStr& body = prepared.body;
  AppendBodyTextUtf8(email, kContentEntryMaxMessageBytes, body);
  const char* decodedSubject = email.GetDecodedSubject();
  prepared.hasSubject = decodedSubject != nullptr;
  if (decodedSubject != nullptr) {
    if (IsReplySubject(decodedSubject) != 0) {
      prepared.flags |= kEmailFlagReply;
    } else if (IsForwardSubject(decodedSubject) != 0) {
      prepared.flags |= kEmailFlagForward;
    }
    prepared.subject.SetBytes(static_cast<int32_t>(std::strlen(decodedSubject)), decodedSubject);
    CollapseBlanks(prepared.subject);
  }

  CollapseBlanks(body);
  body.CollapseChars("-", '-');
  body.CollapseChars("_", '_');
  body.Trim();
}

bool IsPreparedFrom(const CPreparedEmail& prepared, const char* path) {
  FileStatus now;
  if (path == nullptr || std::strcmp(prepared.path.GetTextOrEmpty(), path) != 0 ||
      StatPath(path, &now) != 0) {
    return false;
  }
  const FileStatus& then = prepared.file;
  return now.device == then.device && now.inode == then.inode && now.size == then.size &&
         now.modifiedTime == then.modifiedTime &&
         now.modifiedNanoseconds == then.modifiedNanoseconds;
}
