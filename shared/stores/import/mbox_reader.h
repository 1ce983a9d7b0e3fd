// CMboxReader: an mbox file (IMail's .mbx files, the mbox files of Unix mail programs)
// cut into messages as its bytes stream past, never holding the file or a message whole.
// The archiver's IMail importer and the mailbox import source CMboxImport both read
// through it; each keeps its own use of the messages in a handler.
//
// Format: a message begins after a separator line, a line that begins with "From "
// ("From <sender> <date>"), at the start of the file or after a line feed. The message
// runs from the line after its separator up to the next separator line or the end of
// the file, the line feed before the next separator included (no byte is dropped).
// Bytes before the first separator belong to no message. Lines quoted as ">From " stay
// as they are (the quoting of the mboxo and mboxrd forms is not undone).
//
// Interface:
//   CMboxReader(handler); Feed(bytes, length) with the file's pieces in order; End() at
//   the end of the file (the last line and the last message); Abandon(): stopped, the
//   message in progress gets no end; Reset() to read another file. GetLastSeparatorTime(): the date of the last
//   separator line read (0 when it had none that could be read).
//   CMboxReader::CHandler:
//     OnSeparator(sender, date) -> true when the message that follows is wanted; the
//       sender is the separator's first word, cut at a blank or ">" and trimmed of "<",
//       ">", blanks, CR and LF; the date is the rest, read by ParseDateTime (seconds
//       since 1970, 0 when not readable);
//     OnContent(bytes, length, wholeLine): bytes of a wanted message in order; wholeLine
//       when they are one complete line with its line feed, false for a piece of a line
//       longer than the reader buffers (kMboxLineLimit), given on in bounded pieces;
//     OnMessageEnd(): a wanted message is complete;
//     IsHalted() -> true stops the reading of the current piece (the handler cannot
//       take more, e.g. its store is full).
//
// Security: the input is untrusted; lines of any length are passed on in pieces of at
// most kMboxLineLimit bytes, so a file without line feeds cannot grow memory.
#ifndef SHARED_STORES_IMPORT_MBOX_READER_H
#define SHARED_STORES_IMPORT_MBOX_READER_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

inline constexpr int32_t kMboxLineLimit = 1048576;

class CMboxReader {
 public:
  class CHandler {
   public:
    virtual ~CHandler() = default;
    virtual bool OnSeparator(const CStr& sender, TimeValue date) = 0;
    virtual void OnContent(const char* bytes, int32_t length, bool wholeLine) = 0;
    virtual void OnMessageEnd() = 0;
    virtual bool IsHalted() { return false; }
  };

  explicit CMboxReader(CHandler& owner) : handler(owner) {}

  void Feed(const char* bytes, int32_t length);
  void End();
  void Abandon() { inMessage = false; }
  // Back to the start of a file.
  void Reset() {
    line.Empty();
    midLine = inMessage = false;
    lastSeparatorTime = 0;
  }
  TimeValue GetLastSeparatorTime() const { return lastSeparatorTime; }

 private:
  bool MayBeSeparator() const;
  void Line();
  void Separator();
  void FinishMessage();

  CHandler& handler;
  CStr line;              // the line read so far (or the rest of a long one)
  bool midLine = false;   // `line` continues a line already passed on
  bool inMessage = false; // a wanted message is open
  TimeValue lastSeparatorTime = 0;
};

#endif  // SHARED_STORES_IMPORT_MBOX_READER_H
