// libFuzzer target: the address-book readers that take uploaded files: CSV, vCard and the
// contact's own text form, and the writers over what they read.
//
// Input: the file's text (up to 256 KB; a zero byte ends it, as it would a C text).
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - the contacts read, written as vCards of each version, read back as at most as many
//     contacts: no value can start a card of its own;
//   - a contact's own text form is stable: written, read and written again it is the
//     same text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "shared/web/contacts/contact_csv_format.h"
#include "shared/web/contacts/vcard_format.h"
#include "shared/web/contacts/xcard_format.h"

namespace {

void CheckWriters(CContactList& contacts) {
  for (int32_t version : {CVCardFormat::kVersion21, CVCardFormat::kVersion30, CVCardFormat::kVersion40}) {
    CVCardFormat writer;
    writer.SetVersion(version);
    CStr out;
    writer.Write(&contacts, &out);
    CVCardFormat reader;
    reader.Read(out.GetTextOrEmpty());
    std::unique_ptr<CContactList> back;
    reader.TakeResults(&back);
    Check(back == nullptr || back->size() <= contacts.size(), "a written card reads back as one card");
  }
  CXCardFormat xcard;
  CStr xml;
  xcard.Write(&contacts, &xml);
  for (const auto& contact : contacts) {
    CXStr first;
    contact->WriteText(first);
    CContact again;
    Check(again.ParseText(first.GetTextOrEmpty()) == 0, "the own text form reads back");
    CXStr second;
    again.WriteText(second);
    Check(first.Compare(second.GetTextOrEmpty()) == 0, "the own text form is stable");
  }
}

template <class Format>
void ReadWith(const char* text) {
  Format format;
  format.Detect("upload", text);
  format.Read(text);
  std::unique_ptr<CContactList> contacts;
  if (format.TakeResults(&contacts) == 0) CheckWriters(*contacts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReadWith<CVCardFormat>(text.c_str());
  ReadWith<CContactCSVFormat>(text.c_str());
  ReadWith<CContactFormat>(text.c_str());
  return 0;
}
