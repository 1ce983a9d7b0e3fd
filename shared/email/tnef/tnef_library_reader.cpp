// The TNEF library bound to CTnefContent (see tnef_library_reader.h).
#include "shared/email/tnef/tnef_library_reader.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "shared/email/tnef/tnef_text.h"

extern "C" {
#include <ytnef.h>
}

namespace {

// MAPI property identifiers and types read here.
constexpr uint32_t kPropConversationTopic = 0x0070;
// Copies what the library parsed from a TNEF stream into a CTnefContent. The texts are looked up
// in the library's property list, some with a second identifier to try when the first gives no
// text; then come the RTF body and the linked list of attachments. The library's structure lives
// for one call, so whatever is kept has to be in the content before the reader returns.
constexpr uint32_t kPropSubject = 0x0037;
constexpr uint32_t kPropBody = 0x1000;
constexpr uint32_t kPropMessageClass = 0x001A;
constexpr uint32_t kPropRtfCompressed = 0x1009;
// Named: the meeting's place (Meeting and Appointment property sets), all attendees.
constexpr uint32_t kNamedWhere = 0x0002;
constexpr uint32_t kNamedLocation = 0x8208;
constexpr uint32_t kNamedAllAttendees = 0x8238;

constexpr uint32_t kTypeString8 = 0x001E;
constexpr uint32_t kTypeUnicode = 0x001F;
constexpr uint32_t kTypeBinary = 0x0102;

// Compressed RTF: a 16-byte header (size of the rest, raw size, kind, CRC), then data.
constexpr int32_t kRtfHeaderSize = 16;
constexpr uint32_t kRtfUncompressed = 0x414C454D;  // "MELA"

// Ties TNEFInitialize and TNEFFree to a scope, so the structure is freed on each way out of the
// reader, also when copying a value throws.
struct LibraryMessage {
  TNEFStruct structure;
  LibraryMessage() { TNEFInitialize(&structure); }
  ~LibraryMessage() { TNEFFree(&structure); }
};

// Put together byte by byte, so neither alignment nor the machine's byte order matters: the bytes
// 4D 45 4C 41 ("MELA") give 0x414C454D.
uint32_t ReadLittleEndian32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The first value of the first property with the identifier, named flag and type.
const variableLength* FindValue(const MAPIProps& properties, uint32_t identifier, bool named,
                                uint32_t type) {
  for (DWORD i = 0; i < properties.count; ++i) {
    const MAPIProperty& property = properties.properties[i];
    // The id holds the identifier in its upper 16 bits and the type in its lower 16: 0x10090102 is
    // identifier 0x1009 with type 0x0102.
    if (PROP_ID(property.id) == identifier && (property.custom == 1) == named &&
        PROP_TYPE(property.id) == type && property.count >= 1 && property.data != nullptr) {
      return &property.data[0];
    }
  }
  return nullptr;
}

// The first text property with the identifier and named flag, in the ANSI code page.
bool FindText(const MAPIProps& properties, uint32_t identifier, bool named, CTnefText& text) {
  for (DWORD i = 0; i < properties.count; ++i) {
    const MAPIProperty& property = properties.properties[i];
    if (PROP_ID(property.id) != identifier || (property.custom == 1) != named ||
        property.count < 1 || property.data == nullptr) {
      continue;
    }
    const variableLength& value = property.data[0];
    const uint32_t type = PROP_TYPE(property.id);
    bool found = false;
    if (type == kTypeString8) {
      found = TnefString8Text(value.data, value.size, text.bytes);
    } else if (type == kTypeUnicode) {
      found = TnefUnicodeText(value.data, value.size, text.bytes);
    } else {
      // A property with the right identifier but no text type is passed over, and the search goes
      // on.
      continue;
    }
    // The first property of a text type decides: if its conversion fails, no later one is tried
    // and the caller sees false.
    text.present = found;
    return found;
  }
  return false;
}

void ReadRtfBody(const MAPIProps& properties, CTnefText& rtf) {
  const variableLength* value =
      FindValue(properties, kPropRtfCompressed, false, kTypeBinary);
  // The whole header must be there before the fields at offsets 4 and 8 are read.
  if (value == nullptr || value->data == nullptr || value->size < kRtfHeaderSize) return;
  if (ReadLittleEndian32(value->data + 8) == kRtfUncompressed) {
    const uint32_t rawSize = ReadLittleEndian32(value->data + 4);
    const uint32_t available = static_cast<uint32_t>(value->size - kRtfHeaderSize);
    // The raw size is the stream's own claim, so the bytes present cap it. A claim of 1000 in a
    // value of 36 bytes copies the 20 that follow the header.
    rtf.Set(static_cast<int32_t>(rawSize < available ? rawSize : available),
            value->data + kRtfHeaderSize);
    return;
  }
  int size = 0;
  // The library wants a pointer to a non-const value. This copies only the descriptor; the bytes
  // are still those of the property.
  variableLength copy = *value;
  BYTE* decompressed = DecompressRTF(&copy, &size);
  if (decompressed == nullptr) return;
  if (size > 0) rtf.Set(size, decompressed);
  // The decompressed buffer belongs to the caller, so it is freed after the copy, also when its
  // size was 0.
  std::free(decompressed);
}

}  // namespace

void ReadTnefWithLibrary(const unsigned char* bytes, int32_t size, CTnefContent& content) {
  content.Clear();
  if (bytes == nullptr || size <= 0) return;
  auto message = std::make_unique<LibraryMessage>();
  TNEFStruct& tnef = message->structure;
  tnef.Debug = 0;
  // Whatever was read counts, also when the stream breaks off later.
  TNEFParseMemory(const_cast<BYTE*>(bytes), size, &tnef);

  const MAPIProps& properties = tnef.MapiProperties;
  if (!FindText(properties, kPropConversationTopic, false, content.subject)) {
    FindText(properties, kPropSubject, false, content.subject);
  }
  FindText(properties, kPropBody, false, content.body);
  if (!FindText(properties, kNamedWhere, true, content.meetingLocation)) {
    FindText(properties, kNamedLocation, true, content.meetingLocation);
  }
  FindText(properties, kNamedAllAttendees, true, content.attendees);
  FindText(properties, kPropMessageClass, false, content.messageClass);
  ReadRtfBody(properties, content.rtfBody);

  // The list proper begins behind starting_attach, which is itself passed over.
  for (Attachment* attachment = tnef.starting_attach.next; attachment != nullptr;
       attachment = attachment->next) {
    CStr title;
    if (!TnefString8Text(attachment->Title.data, attachment->Title.size, title) ||
        title.GetLength() == 0) {
      // Leaves the loop instead of skipping one entry: of the titles a, empty, c only a is kept.
      break;
    }
    content.attachments.emplace_back();
    content.attachments.back().title.TakeBuffer(title);
    // An attachment with a title but no data stays in the list with empty data, so it still
    // counts.
    if (attachment->FileData.data != nullptr && attachment->FileData.size > 0) {
      content.attachments.back().data.SetBytes(attachment->FileData.size, attachment->FileData.data);
    }
  }
}
