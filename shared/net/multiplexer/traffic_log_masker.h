// CTrafficLogMasker: keeps credentials out of connection traffic logs. The log records
// every byte a connection sends and receives; this filter replaces the secret part of
// credential lines by "***" before the bytes reach the file.
//
// Interface: Mask(direction, bytes, count, out) appends the filtered bytes to out;
// Reset() forgets all line state (a new session). Directions are kSent and kReceived
// from the point of view of the connection that logs.
//
// What is masked (command words ASCII case-insensitive):
//   - "PASS <secret>" and "APOP <user> <digest>" (POP3): everything after the word;
//   - "AUTH <mechanism> <initial response>" (SMTP, POP3) and
//     "<tag> AUTHENTICATE <mechanism> <initial response>" (IMAP): everything after the
//     mechanism, and every following line in the same direction (the SASL responses)
//     until the other side answers with a line that is not a continuation ("334 ...",
//     "+ ..."; untagged "* ..." lines are passed over);
//   - "<tag> LOGIN <user> <password>" (IMAP): everything after the word; when a masked
//     line ends with a literal announcement ("{n}") the next line in that direction is
//     masked too, as it carries the rest of the command;
//   - the HTTP headers Authorization, Proxy-Authorization, Cookie, Set-Cookie and
//     X-Archive-Client-Key (the mail server's key to the archive index service): the
//     value after the colon, and folded continuation lines of such a header.
// Lines may arrive in any number of pieces (a CR LF split across reads, a command word
// split in two): the decision is made on the first bytes of the line as they accumulate,
// and it always falls before the first secret byte, so bytes written before it are
// never secret.
//
// Security: this is the only thing between peer credentials and a file on disk. It
// masks by protocol shape, not by session knowledge, so it errs towards masking (a
// message body line starting "PASS " is masked too).
#ifndef SHARED_NET_MULTIPLEXER_TRAFFIC_LOG_MASKER_H
#define SHARED_NET_MULTIPLEXER_TRAFFIC_LOG_MASKER_H

#include <cstdint>

class CStr;

class CTrafficLogMasker {
 public:
  static constexpr int kSent = 0;
  static constexpr int kReceived = 1;
  // Lines whose command is not recognised within this many bytes are logged as they are.
  static constexpr int32_t kDecisionBytes = 128;

  void Mask(int direction, const char* bytes, int32_t count, CStr& out);
  void Reset();

 private:
  enum class Mode { kUndecided, kClear, kMasking };

  struct LineState {
    char prefix[kDecisionBytes];  // the first bytes of the current line
    int32_t prefixLength = 0;
    bool started = false;            // the line's first byte has been seen
    Mode mode = Mode::kUndecided;
    bool markerWritten = false;
    bool saslAnswerChecked = false;  // this line was judged as an answer in a SASL exchange
    bool maskedHeader = false;       // the line is a masked HTTP header
    char lastContentByte = 0;        // last byte of the line other than CR
    bool maskNextLine = false;       // set at the end of a line for the line after it
    bool previousWasMaskedHeader = false;
  };

  void StartLine(int direction, char firstByte);
  void EndLine(int direction);
  void Decide(int direction);
  void CheckSaslAnswer(int direction);
  void StartMasking(LineState& line);

  LineState lines[2];
  int saslDirection = -1;  // the direction that sent AUTH/AUTHENTICATE, or -1
};

#endif  // SHARED_NET_MULTIPLEXER_TRAFFIC_LOG_MASKER_H
