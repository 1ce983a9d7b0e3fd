// libFuzzer target: a store record as a queue reads it at start or after a crash: the
// 26-byte header, the raw message and the XML envelope of a queued e-mail (sender,
// recipients, properties, delivery results, the stored MIME structure that points into
// the message), loaded by the object factory through a folder queue.
//
// Input: byte 0 chooses whether the queue loads the object at once (bit 0; otherwise the
// e-mail takes the open file) and whether the file is a raw message (".eml", bit 1)
// rather than a record; the rest is the file.
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - a file the queue cannot load is set aside (moved out of the queue's folder), never
//     left to be tried for ever and never deleted;
//   - a loaded e-mail written as a record again and read back has the same identifier,
//     envelope sender (a missing one stays missing, a valid one the same), recipients
//     (in any order), properties and delivery results (as far as XML can hold them: a
//     control byte of a value is written as a blank).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_folder.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/queued_email.h"
#include "shared/storage/objects/folder_object_queue.h"
#include "shared/storage/objects/qzml_header.h"

namespace {

std::string queueFolder;
std::string badFolder;

constexpr char kNoValidSender[] = "(no valid address)";

// What a record says about its e-mail, for the comparison after a round trip.
struct Facts {
  std::string id;
  std::string sender;
  std::vector<std::string> recipients;
  std::vector<std::string> properties;
  std::vector<std::string> results;
  bool operator==(const Facts&) const = default;
};

// A value as the envelope can hold it: XML has no control bytes, so the writer puts a
// blank in their place, and values are read back without blanks around them.
std::string Text(const char* text) {
  std::string value = text != nullptr ? text : "";
  for (char& c : value) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  const size_t first = value.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return value.substr(first, value.find_last_not_of(' ') - first + 1);
}

Facts FactsOf(CQueuedEmail& email) {
  Facts facts;
  facts.id = Text(email.GetIdOrNull());
  // A sender text that is no valid address (an imported message's header junk) is parsed
  // again when read and may come back cleaned; one that is missing must stay missing.
  const std::string sender = Text(email.GetSenderAddress());
  if (IsValidAddressText(sender.c_str(), true) || sender.empty()) {
    facts.sender = sender;
  } else {
    facts.sender = kNoValidSender;
  }
  // Recipients are sorted by domain when an envelope is read.
  for (int32_t i = 0; i < email.GetRecipientCount(); ++i) {
    facts.recipients.push_back(Text(email.GetRecipient(i)));
  }
  std::sort(facts.recipients.begin(), facts.recipients.end());
  for (int32_t i = 0; i < email.GetPropertyCount(); ++i) {
    const CNameValuePair* pair = email.GetPropertyAt(i);
    if (pair != nullptr) {
      facts.properties.push_back(Text(pair->name.GetTextOrEmpty()) + "=" +
                                 Text(pair->value.GetTextOrEmpty()));
    }
  }
  for (int32_t i = 0; i < email.GetResultCount(); ++i) {
    const CSmtpRcptStatus* result = email.GetResultAt(i);
    if (result != nullptr) {
      facts.results.push_back(Text(result->GetRecipient()) + "|" + Text(result->GetError()) +
                              "|" + std::to_string(result->GetStatus()));
    }
  }
  return facts;
}

// For the report of a failed round trip; bytes outside printable ASCII as "\xNN".
void PrintFacts(const char* title, const Facts& facts) {
  auto shown = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, c < 0x20 || c >= 0x7f ? "\\x%02x" : "%c", c);
      out += escaped;
    }
    return out;
  };
  std::fprintf(stderr, "%s: id [%s] sender [%s]\n", title, shown(facts.id).c_str(),
               shown(facts.sender).c_str());
  for (const std::vector<std::string>* list : {&facts.recipients, &facts.properties, &facts.results}) {
    for (const std::string& entry : *list) std::fprintf(stderr, "  [%s]\n", shown(entry).c_str());
  }
}

// Everything a component reads of a queued e-mail, for the sanitizers.
void ReadEverything(CQueuedEmail& email) {
  email.GetFrom();
  email.GetSubject();
  email.GetDecodedSubject();
  email.GetToCcCount();
  email.GetDate(true);
  email.GetMessageId();
  for (CMimePart* part = email.GetFirstSubPart(kWalkMessages); part != nullptr;
       part = email.GetNextSubPart(part, kWalkMessages)) {
    part->GetCharset();
    part->ReadContent(0, -1);
  }
}

int32_t FilesIn(const std::string& folder) {
  int32_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    (void)entry;
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  (void)argc;
  (void)argv;
  RegisterEmailObjectType();
  queueFolder = FuzzProcessFolder("fuzz-store") + "queue/";
  std::filesystem::create_directories(queueFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const int32_t loadNow = data[0] & 1;
  const char* name = (data[0] & 2) != 0 ? "q_record.eml" : "q_record.qzml";
  {
    std::ofstream file(queueFolder + name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }

  CFolderObjectQueue queue("q", queueFolder.c_str(), 0);
  queue.SetBadFileFlag(1);
  CXStr bad;
  queue.GetBadFileFolder(bad);
  badFolder = bad.GetTextOrEmpty();
  std::unique_ptr<CStoredObject> object = queue.GetFirst(loadNow);
  auto* email = dynamic_cast<CQueuedEmail*>(object.get());
  if (email == nullptr) {
    Check(object != nullptr || FilesIn(queueFolder) == 0, "a file that cannot load is set aside");
  } else {
    ReadEverything(*email);
    const Facts before = FactsOf(*email);
    CMemoryStream record;
    if (email->WriteTo(record, -1) == 1) {
      record.Rewind();
      CQueuedEmail again;
      auto copy = std::make_unique<CMemoryStream>();
      CStr all;
      record.ReadAll(all);
      copy->Write(all.GetLength(), all.GetData());
      copy->Rewind();
      Check(QzmlHeaderHasTypeWord(all.GetData(), all.GetLength(), kQzmlEmailTypeWord),
            "a written record is an e-mail record");
      Check(again.StoreReadRecordHeader(std::move(copy)), "a written record reads back");
      Facts after = FactsOf(again);
      // A record without an envelope has no identifier; its envelope, once written, gets
      // one made when it is read.
      if (before.id.empty()) after.id.clear();
      if (before.sender == kNoValidSender) after.sender = kNoValidSender;
      if (!(after == before)) {
        PrintFacts("as loaded", before);
        PrintFacts("as read back", after);
      }
      Check(after == before, "a record reads back as it was written");
      ReadEverything(again);
    }
  }
  object.reset();
  std::error_code error;
  std::filesystem::remove_all(queueFolder, error);
  if (!badFolder.empty()) std::filesystem::remove_all(badFolder, error);
  std::filesystem::create_directories(queueFolder, error);
  return 0;
}
