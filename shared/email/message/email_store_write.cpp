// CEmail, store record made and rewritten: a new record that a producer (the SMTP
// server, a built notice) fills with the raw message, and the envelope written again
// behind the raw message of the e-mail's own record. See email.h.
//
// A record file is only ever completed in one step: a record still being written is a
// temporary file that becomes the record when its envelope is written, and a finished
// record file is rewritten beside itself and then takes the old one's place. A crash or
// a full disk therefore never leaves a record whose envelope (its recipients above all)
// is cut off, and a queue's scan never meets a half-written one.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "shared/base/streams/byte_stream.h"
#include "shared/base/streams/file_stream.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/email/message/message_id.h"
#include "shared/platform/os_random.h"
#include "shared/storage/objects/object_file_writer.h"
#include "shared/storage/objects/object_queue.h"
#include "shared/storage/objects/qzml_header.h"
#include "shared/storage/objects/store_writer_pool.h"

namespace {

// A number that two records made in the same second do not share: their identifiers
// name their files, and a second file of the same name would replace the first.
uint32_t RecordRandom() { return NonSecretRandom(); }

}  // namespace

void CEmail::AttachRecord(std::unique_ptr<CByteStream> stream, int64_t length) {
  SetStream(nullptr);
  stream->SetBase(kQzmlHeaderSize);
  messageStream = std::move(stream);
  streamIsRecord = true;
  auto* raw = new CFileTextSpan(0, static_cast<int32_t>(length));
  SetRawSource(messageStream.get(), &raw);
}

int32_t CEmail::CreateInStore(CObjectQueue* store, const char* domain, int64_t time) {
  if (time == 0) time = GetCachedTime();
  char made[32];
  std::snprintf(made, sizeof made, "%x%x", static_cast<unsigned>(time), RecordRandom());
  SetId(made);
  SetMessageId(GenerateMessageId(domain, time).GetTextOrEmpty());

  std::unique_ptr<CByteStream> stream;
  SetPath(nullptr);
  if (store != nullptr) {
    std::unique_ptr<CFileStream> file = store->CreateItemFile(kQzmlEmailTypeWord, made);
    if (auto* writer = dynamic_cast<CObjectFileWriter*>(file.get())) SetPath(writer->GetFinalPath());
    stream = std::move(file);
  }
  if (!stream) {
    stream = std::make_unique<CMemoryStream>();
    if (WriteQzmlHeader(*stream, kQzmlEmailTypeWord, kQzmlLengthUnknown) != kStreamOk) return -2;
  }
  // The length field keeps its placeholder until the message is attached, so a record
  // whose producer gave up can never be completed as a whole one.
  recordStream = std::move(stream);
  SetRawContent(1);
  SetStored(1);
  SetDate(time);
  dateStamped = true;
  return 0;
}

int32_t CEmail::AttachWrittenStream(std::unique_ptr<CByteStream> stream) {
  if (!stream) stream = std::move(recordStream);
  if (!stream) return -3;
  const int64_t length = stream->GetLength() - kQzmlHeaderSize;
  if (length < 0 || length > INT32_MAX ||
      stream->WriteLengthField(kQzmlLengthOffset, length) != kStreamOk) {
    return -2;
  }
  AttachRecord(std::move(stream), length);
  // The Message-ID made with the record stands in for a message that brings none; a
  // message's own (received mail) stays its Message-ID, so that replies still refer to
  // it and the output never carries two.
  if (messageIdSet) {
    CStr own = BracketedHeaderValue("Message-ID:");
    if (own.GetLength() > 0) {
      messageId = own;
      messageIdSet = false;
      messageIdRead = true;
    }
  }
  // Likewise the time stamped with the record: it fills in for a message without a Date.
  // A message's own Date that parses is the date of the mail, for everything that reads
  // GetDate (the spam check's tokens among them) as for the output, which keeps the line.
  if (dateStamped) {
    const int64_t stamp = date;
    date = 0;
    if (GetDate(false) > 0) {
      dateStamped = false;
      dateEdited = false;
    } else {
      date = stamp;
    }
  }
  SetRawContent(1);
  SetModified(1);
  return 0;
}

int32_t CEmail::RewriteRecordFile(const char* path) {
  CObjectFileWriter writer;
  if (writer.Begin(path) != kStreamOk) return -2;
  if (WriteTo(writer, -1) == 0) {
    writer.Delete();
    return -2;
  }
  return writer.Close() == kStreamOk ? 0 : -2;
}

int32_t CEmail::SealRecord(CStoreCommit* commit) {
  const CFileTextSpan* raw = GetRawSource();
  auto* writer = dynamic_cast<CObjectFileWriter*>(messageStream.get());
  if (raw == nullptr || !streamIsRecord || writer == nullptr || !writer->IsWriting()) return -2;
  // The header block is split now, while the record still reads as it did.
  ParseHeaders();
  const int64_t envelopeStart = kQzmlHeaderSize + static_cast<int64_t>(raw->GetLength());
  CStr envelope;
  WriteEnvelope(envelope);
  if (writer->Truncate(envelopeStart) != kStreamOk ||
      writer->Write(envelope.GetLength(), envelope.GetData()) != kStreamOk ||
      writer->Seal(commit) != kStreamOk) {
    return -2;
  }
  // The file holds the whole e-mail now, so a queue move renames it rather than writing it
  // anew; the message is read on through the same open file, whatever its name. Its
  // recipients are in the order a reader of the file gets them.
  SortRecipientsByDomain();
  SetRawContent(0);
  SetModified(0);
  SetStored(0);
  return 0;
}

int32_t CEmail::WriteStoreFile(bool syncFolder) {
  const CFileTextSpan* raw = GetRawSource();
  // A bare message (an attached ".eml" file, a built message) has no record to write.
  if (!messageStream || raw == nullptr || !streamIsRecord) return -2;
  auto* writer = dynamic_cast<CObjectFileWriter*>(messageStream.get());
  if (writer != nullptr && writer->IsWriting()) {
    // A record still being written: the envelope completes it.
    CStoreCommit commit;
    if (SealRecord(&commit) != 0 || !RunStoreCommit(commit, syncFolder, nullptr)) return -2;
    SetPath(commit.to.c_str());
    return 0;
  }
  // The header block is split now, while the record still reads as it did.
  ParseHeaders();

  CStr path;
  int32_t result = 0;
  if (GetPath() != nullptr && *GetPath() != 0 &&
      dynamic_cast<CFileStream*>(messageStream.get()) != nullptr) {
    // The rewritten file gets its envelope from WriteTo: one written here too would be
    // thrown away, and for a message of many parts it costs as much as the rewrite.
    path.Append(GetPath());
    result = RewriteRecordFile(path.GetTextOrEmpty());
  } else {
    // A record in memory, or a file the e-mail was handed without a name.
    const int64_t envelopeStart = kQzmlHeaderSize + static_cast<int64_t>(raw->GetLength());
    CStr envelope;
    WriteEnvelope(envelope);
    if (messageStream->Truncate(envelopeStart) != kStreamOk ||
        messageStream->Write(envelope.GetLength(), envelope.GetData()) != kStreamOk) {
      return -2;
    }
  }
  if (result != 0) return result;
  if (path.GetLength() > 0) {
    // The message is read on from the completed file; its bytes and offsets are those of
    // the old stream, so the parsed structure stays valid.
    auto reopened = std::make_unique<CFileStream>();
    if (reopened->OpenPath(path.GetTextOrEmpty(), 0) == kStreamOk) {
      reopened->SetBase(kQzmlHeaderSize);
      SetStream(reopened.get());
      messageStream = std::move(reopened);
      SetPath(path.GetTextOrEmpty());
      // The file now holds the whole e-mail, so a queue move renames it rather than
      // writing it anew.
      SetStored(0);
    } else {
      ReleaseFile();
    }
  }
  SetRawContent(0);
  SetModified(0);
  return 0;
}

int32_t CEmail::ExportRecord(CMimePart& part, CObjectQueue* store, const char* id,
                             std::unique_ptr<CEmail>& newEmail) {
  if (store == nullptr || id == nullptr || *id == 0) return -4;
  if (!part.IsMessageRfc822()) return -21;
  std::unique_ptr<CFileStream> record = store->CreateItemFile(kQzmlEmailTypeWord, id);
  if (!record) return -7;
  constexpr int32_t kPiece = 64 * 1024;
  const int32_t total = part.GetContentLength();
  bool first = true;
  bool wrote = false;
  for (int32_t offset = 0; offset < total; offset += kPiece) {
    std::unique_ptr<CStr> piece = part.ReadContent(offset, std::min(kPiece, total - offset));
    if (!piece) break;
    const char* bytes = piece->GetData();
    int32_t length = piece->GetLength();
    if (first) {
      // The line break between the part's header and the forwarded message is no part
      // of that message.
      while (length > 0 && (*bytes == '\r' || *bytes == '\n')) {
        ++bytes;
        --length;
      }
      first = false;
    }
    if (length == 0) continue;
    if (record->Write(length, bytes) != kStreamOk) return -7;
    wrote = true;
  }
  // A dropped record stream abandons its file: nothing of it stays in the store.
  if (!wrote) return -3;
  auto email = std::make_unique<CEmail>();
  email->SetId(id);
  if (auto* writer = dynamic_cast<CObjectFileWriter*>(record.get())) email->SetPath(writer->GetFinalPath());
  std::unique_ptr<CByteStream> stream(record.release());
  if (email->AttachWrittenStream(std::move(stream)) != 0) return -7;
  email->SetModified(1);
  newEmail = std::move(email);
  return 0;
}

std::unique_ptr<CEmail> CEmail::CloneToStore(CObjectQueue* store, bool keepSender, bool keepRecipients) {
  if (store == nullptr) return nullptr;
  CStr id;
  id.Append(GetId());
  id.AppendFormat("%x%x", static_cast<unsigned>(GetCachedTime()), RecordRandom());
  std::unique_ptr<CFileStream> record = store->CreateItemFile(kQzmlEmailTypeWord, id.GetTextOrEmpty());
  if (!record) return nullptr;
  RewindOutput();
  while (std::unique_ptr<CStr> chunk = GetNextOutputChunk()) {
    // A record left unfinished is abandoned with its stream: the store never sees it.
    if (record->Write(chunk->GetLength(), chunk->GetData()) != kStreamOk) return nullptr;
  }
  auto copy = std::make_unique<CEmail>();
  copy->SetId(id.GetTextOrEmpty());
  if (auto* writer = dynamic_cast<CObjectFileWriter*>(record.get())) copy->SetPath(writer->GetFinalPath());
  std::unique_ptr<CByteStream> stream(record.release());
  if (copy->AttachWrittenStream(std::move(stream)) != 0) return nullptr;
  const int64_t sourceDate = GetDate(false);
  if (sourceDate > 0) {
    copy->SetDate(sourceDate);
    copy->dateStamped = dateStamped;
  }
  if (keepSender && GetSenderAddress() != nullptr) copy->SetSender(GetSenderAddress());
  if (keepRecipients) {
    for (int32_t i = 0; i < GetRecipientCount(); ++i) copy->AddRecipient(GetRecipient(i));
    copy->SetModified(1);
  }
  return copy;
}
