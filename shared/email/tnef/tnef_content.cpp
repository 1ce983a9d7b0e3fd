// TNEF content and its wire form (see tnef_content.h).
#include "shared/email/tnef/tnef_content.h"

#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Turns a message's texts and attachments into one run of bytes and back. Writer and reader share
// the record head and the tag numbers, so a change to either must be made on both sides. The
// writer leaves out absent texts but gives present empty ones a record of length 0, which keeps
// the two apart. The reader clears the content first and ends with either a complete content or a
// cleared one.
constexpr char kWireMagic[] = "QZVTNEF1";
constexpr int32_t kWireMagicLength = 8;
constexpr int32_t kRecordHead = 5;  // tag byte and 32-bit length

// The reader uses the text tags 1 to 6 as indexes into its table of members, so renumbering them
// means reordering that table too.
enum WireTag : uint8_t {
  kTagEnd = 0,
  kTagSubject = 1,
  kTagBody = 2,
  kTagMeetingLocation = 3,
  kTagAttendees = 4,
  kTagMessageClass = 5,
  kTagRtfBody = 6,
  kTagAttachmentTitle = 7,
  kTagAttachmentData = 8,
};

// The length goes out low byte first: 258 becomes 2, 1, 0, 0. AppendBytes is expected to answer
// the new total length, and any other number counts as a failed append.
bool AppendRecord(CStr& out, uint8_t tag, const CStr& bytes) {
  const uint32_t length = static_cast<uint32_t>(bytes.GetLength());
  const unsigned char head[kRecordHead] = {
      tag, static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
      static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
  const int32_t before = out.GetLength();
  if (out.AppendBytes(kRecordHead, head) != before + kRecordHead) return false;
  return bytes.GetLength() == 0 ||
         out.AppendBytes(bytes.GetLength(), bytes.GetData()) == before + kRecordHead + bytes.GetLength();
}

}  // namespace

void CTnefContent::Clear() {
  for (CTnefText* text : {&subject, &body, &meetingLocation, &attendees, &messageClass, &rtfBody}) {
    text->present = false;
    text->bytes.Empty();
  }
  attachments.clear();
}

bool CTnefContent::AppendWireForm(CStr& out) const {
  const int32_t before = out.GetLength();
  if (out.AppendBytes(kWireMagicLength, kWireMagic) != before + kWireMagicLength) return false;
  const std::pair<uint8_t, const CTnefText*> texts[] = {
      {kTagSubject, &subject},       {kTagBody, &body},
      {kTagMeetingLocation, &meetingLocation}, {kTagAttendees, &attendees},
      {kTagMessageClass, &messageClass}, {kTagRtfBody, &rtfBody}};
  for (const auto& [tag, text] : texts) {
    if (text->present && !AppendRecord(out, tag, text->bytes)) return false;
  }
  for (const CTnefAttachment& attachment : attachments) {
    // Both records are written even when empty, because the reader insists on a data record after
    // each title.
    if (!AppendRecord(out, kTagAttachmentTitle, attachment.title) ||
        !AppendRecord(out, kTagAttachmentData, attachment.data)) {
      return false;
    }
  }
  return AppendRecord(out, kTagEnd, CStr());
}

bool CTnefContent::ReadWireForm(const char* bytes, int64_t size) {
  Clear();
  if (bytes == nullptr || size < kWireMagicLength ||
      std::memcmp(bytes, kWireMagic, kWireMagicLength) != 0) {
    return false;
  }
  CTnefText* const texts[] = {nullptr,     &subject,      &body,   &meetingLocation,
                              &attendees, &messageClass, &rtfBody};
  int64_t position = kWireMagicLength;
  // True between a title and its data. In that state any record other than the data ends the
  // reading as a failure.
  bool dataExpected = false;
  try {
    while (size - position >= kRecordHead) {
      const unsigned char* head = reinterpret_cast<const unsigned char*>(bytes + position);
      const uint8_t tag = head[0];
      const uint32_t length = static_cast<uint32_t>(head[1]) | static_cast<uint32_t>(head[2]) << 8 |
                              static_cast<uint32_t>(head[3]) << 16 |
                              static_cast<uint32_t>(head[4]) << 24;
      position += kRecordHead;
      // The length is checked before the value is touched. With 7 bytes left, a length of
      // 0xFFFFFFFF stops here; the second bound keeps the casts to int32_t below from going
      // negative.
      if (length > static_cast<uint64_t>(size - position) || length > INT32_MAX - 2) break;
      const char* value = bytes + position;
      position += length;
      if (tag == kTagEnd) {
        if (length == 0 && position == size && !dataExpected) return true;
        break;
      }
      if (tag >= kTagSubject && tag <= kTagRtfBody) {
        CTnefText* text = texts[tag];
        // The flags were cleared at the start, so a text already present means a repeated record.
        if (text->present || dataExpected) break;
        text->Set(static_cast<int32_t>(length), value);
        if (text->bytes.GetLength() != static_cast<int32_t>(length)) break;
      } else if (tag == kTagAttachmentTitle && !dataExpected) {
        attachments.emplace_back();
        attachments.back().title.SetBytes(static_cast<int32_t>(length), value);
        if (attachments.back().title.GetLength() != static_cast<int32_t>(length)) break;
        dataExpected = true;
      } else if (tag == kTagAttachmentData && dataExpected) {
        attachments.back().data.SetBytes(static_cast<int32_t>(length), value);
        if (attachments.back().data.GetLength() != static_cast<int32_t>(length)) break;
        dataExpected = false;
      } else {
        break;
      }
    }
  } catch (const std::bad_alloc&) {
  }
  // Every break, a missing end record and a bad_alloc arrive here, so a half-filled content is not
  // handed out.
  Clear();
  return false;
}
