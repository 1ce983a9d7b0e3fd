// CMboxReader: an mbox file cut into messages as it streams past (see mbox_reader.h).
#include "shared/stores/import/mbox_reader.h"

#include <cstring>

#include "shared/base/time/date_parse.h"

namespace {

constexpr char kSeparator[] = "From ";
constexpr int32_t kSeparatorLength = sizeof kSeparator - 1;

}  // namespace

void CMboxReader::Feed(const char* bytes, int32_t length) {
  int32_t from = 0;
  for (int32_t index = 0; index < length && !handler.IsHalted(); index++) {
    if (bytes[index] != '\n') continue;
    line.AppendBytes(index + 1 - from, bytes + from);
    Line();
    from = index + 1;
  }
  if (handler.IsHalted()) return;
  line.AppendBytes(length - from, bytes + from);
  if (line.GetLength() < kMboxLineLimit) return;
  if (MayBeSeparator()) {
    // A separator line is read for its sender and date only: what lies beyond the limit
    // is dropped, so that a file without line feeds cannot grow the line.
    line.KeepMid(0, kMboxLineLimit);
    return;
  }
  // A long line of a message goes on in pieces; its end comes with a later piece.
  if (inMessage) handler.OnContent(line.GetData(), line.GetLength(), false);
  line.Empty();
  midLine = true;
}

void CMboxReader::End() {
  if (line.GetLength() > 0 && !handler.IsHalted()) Line();
  FinishMessage();
}

bool CMboxReader::MayBeSeparator() const {
  const int32_t compared = line.GetLength() < kSeparatorLength ? line.GetLength() : kSeparatorLength;
  return !midLine && std::strncmp(line.GetTextOrEmpty(), kSeparator, static_cast<size_t>(compared)) == 0;
}

void CMboxReader::Line() {
  if (!midLine && std::strncmp(line.GetTextOrEmpty(), kSeparator, kSeparatorLength) == 0) {
    Separator();
  } else if (inMessage) {
    // The end of a long line is not a whole line of its own.
    handler.OnContent(line.GetData(), line.GetLength(), !midLine);
  }
  line.Empty();
  midLine = false;
}

void CMboxReader::Separator() {
  FinishMessage();
  CStr text(line.GetTextOrEmpty() + kSeparatorLength);
  text.TrimAny(" \t\r\n");
  CStr sender;
  CStr date;
  const char* blank = std::strchr(text.GetTextOrEmpty(), ' ');
  if (blank != nullptr) {
    date.AssignCString(blank + 1);
    sender.SetBytes(static_cast<int32_t>(blank - text.GetTextOrEmpty()), text.GetTextOrEmpty());
  } else {
    sender.AssignCString(text.GetTextOrEmpty());
  }
  sender.TruncateAtFirstAnyOf(" >");
  sender.TrimAny("<> \r\n");
  date.Trim();
  lastSeparatorTime = ParseDateTime(date.GetTextOrEmpty());
  inMessage = handler.OnSeparator(sender, lastSeparatorTime);
}

void CMboxReader::FinishMessage() {
  if (!inMessage) return;
  inMessage = false;
  handler.OnMessageEnd();
}
