// CTrafficLogMasker: line tracking and the credential rules.
#include "shared/net/multiplexer/traffic_log_masker.h"

#include <cstring>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"

namespace {

constexpr char kMarker[] = "***";

bool EndsWord(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The words of a line prefix: start and length of each, and whether it is followed by
// the separator that completes it.
struct PrefixWords {
  int32_t count = 0;
  int32_t start[3] = {};
  int32_t length[3] = {};
  bool complete[3] = {};
};

PrefixWords SplitPrefix(const char* prefix, int32_t length) {
  PrefixWords words;
  int32_t i = 0;
  while (words.count < 3 && i < length) {
    const int32_t start = i;
    while (i < length && !EndsWord(prefix[i])) ++i;
    words.start[words.count] = start;
    words.length[words.count] = i - start;
    words.complete[words.count] = i < length && prefix[i] == ' ';
    ++words.count;
    if (i >= length || prefix[i] != ' ') break;
    ++i;
  }
  return words;
}

bool WordIs(const char* prefix, const PrefixWords& words, int32_t index, const char* word) {
  const int32_t wordLength = static_cast<int32_t>(strlen(word));
  return index < words.count && words.length[index] == wordLength &&
         AsciiMemEqualNoCase(prefix + words.start[index], word, wordLength);
}

bool IsSecretHeader(const char* name, int32_t length) {
  static const char* const kHeaders[] = {"Authorization", "Proxy-Authorization", "Cookie",
                                         "Set-Cookie", "X-Archive-Client-Key"};
  for (const char* header : kHeaders) {
    if (static_cast<int32_t>(strlen(header)) == length &&
        AsciiMemEqualNoCase(name, header, length)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void CTrafficLogMasker::Reset() {
  lines[0] = LineState();
  lines[1] = LineState();
  saslDirection = -1;
}

void CTrafficLogMasker::StartMasking(LineState& line) {
  line.mode = Mode::kMasking;
  line.markerWritten = false;
}

void CTrafficLogMasker::StartLine(int direction, char firstByte) {
  LineState& line = lines[direction];
  if (line.maskNextLine || saslDirection == direction) {
    StartMasking(line);
  } else if (line.previousWasMaskedHeader && (firstByte == ' ' || firstByte == '\t')) {
    // A folded header line continues the masked value; keep the folding blank.
    line.maskedHeader = true;
  }
}

void CTrafficLogMasker::EndLine(int direction) {
  LineState& line = lines[direction];
  if (line.mode == Mode::kUndecided) Decide(direction);
  const bool masked = line.mode == Mode::kMasking;
  const bool continues = masked && line.lastContentByte == '}';
  const bool header = line.maskedHeader;
  line = LineState();
  line.maskNextLine = continues;
  line.previousWasMaskedHeader = header;
}

// When the other side began a SASL exchange, a line from this side either continues it
// or ends it.
void CTrafficLogMasker::CheckSaslAnswer(int direction) {
  LineState& line = lines[direction];
  if (line.saslAnswerChecked || saslDirection < 0 || saslDirection == direction) return;
  const char* p = line.prefix;
  const int32_t n = line.prefixLength;
  if (n == 0) return;
  if (p[0] == '*') {
    line.saslAnswerChecked = true;  // untagged IMAP data, no answer yet
    return;
  }
  if (p[0] == '+') {
    if (n < 2) return;
    line.saslAnswerChecked = true;
    if (!EndsWord(p[1])) saslDirection = -1;  // "+OK" ends a POP3 exchange
    return;
  }
  if (p[0] >= '0' && p[0] <= '9') {
    if (n < 3) return;
    line.saslAnswerChecked = true;
    if (memcmp(p, "334", 3) != 0) saslDirection = -1;
    return;
  }
  line.saslAnswerChecked = true;
  saslDirection = -1;
}

void CTrafficLogMasker::Decide(int direction) {
  LineState& line = lines[direction];
  CheckSaslAnswer(direction);
  const char* p = line.prefix;
  const int32_t n = line.prefixLength;
  if (line.maskedHeader) {
    // The folding blank has been written; the rest of the line is the header's value.
    StartMasking(line);
    return;
  }
  // An HTTP header: the value starts behind the colon that ends the name.
  if (n > 0 && p[n - 1] == ':' && memchr(p, ' ', static_cast<size_t>(n)) == nullptr &&
      IsSecretHeader(p, n - 1)) {
    line.maskedHeader = true;
    StartMasking(line);
    return;
  }
  const PrefixWords words = SplitPrefix(p, n);
  // Only a separator just written can complete a word, and decisions fall right behind it.
  const bool atSeparator = n > 0 && p[n - 1] == ' ';
  if ((WordIs(p, words, 0, "PASS") || WordIs(p, words, 0, "APOP")) && words.complete[0]) {
    StartMasking(line);
    return;
  }
  if (WordIs(p, words, 0, "AUTH") && words.complete[0]) {
    saslDirection = direction;
    if (words.count >= 2 && words.complete[1] && atSeparator) StartMasking(line);
    return;
  }
  if (words.count >= 2 && words.complete[1]) {
    if (WordIs(p, words, 1, "LOGIN")) {
      StartMasking(line);
      return;
    }
    if (WordIs(p, words, 1, "AUTHENTICATE")) {
      saslDirection = direction;
      if (words.count >= 3 && words.complete[2] && atSeparator) StartMasking(line);
      return;
    }
    line.mode = Mode::kClear;
    return;
  }
  if (n >= kDecisionBytes) line.mode = Mode::kClear;
}

void CTrafficLogMasker::Mask(int direction, const char* bytes, int32_t count, CStr& out) {
  if (direction != kSent && direction != kReceived) direction = kReceived;
  if (bytes == nullptr || count <= 0) return;
  int32_t i = 0;
  while (i < count) {
    LineState& line = lines[direction];
    if (bytes[i] == '\n') {
      out.AppendChar('\n');
      ++i;
      EndLine(direction);
      continue;
    }
    if (!line.started) {
      line.started = true;
      StartLine(direction, bytes[i]);
    }
    const void* found = memchr(bytes + i, '\n', static_cast<size_t>(count - i));
    const int32_t lineEnd =
        found != nullptr ? static_cast<int32_t>(static_cast<const char*>(found) - bytes)
                         : count;
    if (line.mode == Mode::kClear) {
      out.AppendBytes(lineEnd - i, bytes + i);
      i = lineEnd;
    } else if (line.mode == Mode::kMasking) {
      // The secret bytes become one marker; CRs stay so that line ends look as they were.
      for (; i < lineEnd; ++i) {
        if (bytes[i] == '\r') {
          out.AppendChar('\r');
          continue;
        }
        line.lastContentByte = bytes[i];
        if (!line.markerWritten) {
          out.Append(kMarker);
          line.markerWritten = true;
        }
      }
    } else {
      // One byte at a time until the line's kind is known; only a word end, a colon or
      // the first bytes (an answer code) can change the decision.
      const char c = bytes[i++];
      out.AppendChar(c);
      if (line.prefixLength < kDecisionBytes) line.prefix[line.prefixLength++] = c;
      if (c != '\r') line.lastContentByte = c;
      if (EndsWord(c) || c == ':' || line.prefixLength <= 3 ||
          line.prefixLength == kDecisionBytes) {
        Decide(direction);
      }
    }
  }
}
