// The DKIM engines' shared message intake and canonical forms.
#include "mailserver/security/dkimsign/dkim_engine_base.h"

#include <cstring>

#include "shared/base/strings/ascii_case.h"

// Cuts the input at each LF and collects the pieces in lineBuffer, where an unfinished line waits
// for the next call. A nonzero status from a handler ends the call at once, and the rest of that
// chunk is not taken in.
int CDkimEngineBase::Process(const char* text, int32_t length) {
  if (text == nullptr || length <= 0) return 0;
  int32_t position = 0;
  while (position < length) {
    const void* found = memchr(text + position, '\n', static_cast<size_t>(length - position));
    const int32_t end =
        found ? static_cast<int32_t>(static_cast<const char*>(found) - text) + 1 : length;
    lineBuffer.append(text + position, static_cast<size_t>(end - position));
    position = end;
    if (found == nullptr) break;
    const size_t size = lineBuffer.size();
    // The CR is looked for in lineBuffer, not in text, so a CR LF split between two chunks is
    // still found. "a\nb\r\n" becomes the one line "a\nb".
    if (size < 2 || lineBuffer[size - 2] != '\r') continue;  // a lone LF stays in the line
    lineBuffer.resize(size - 2);
    const int status = CompleteLine(false);
    if (status != 0) return status;
  }
  return 0;
}

int CDkimEngineBase::CompleteLine(bool endOfData) {
  std::string line;
  // Takes the line out first, so lineBuffer is already empty while the handlers run.
  line.swap(lineBuffer);
  if (!inHeaders) {
    const int status = ProcessBody(line.data(), static_cast<int32_t>(line.size()), endOfData);
    lineBuffer.swap(line);  // keeps the buffer's capacity for the next line
    lineBuffer.clear();
    return status;
  }
  // The first empty line ends the header block; from then on every line goes to ProcessBody.
  if (line.empty()) {
    inHeaders = false;
    return ProcessHeaders();
  }
  if (line[0] == ' ' || line[0] == '\t') {
    // A continuation line before any header has nothing to join and is dropped.
    if (!headers.empty()) {
      headers.back().append("\r\n");
      headers.back().append(line);
    }
    return 0;
  }
  headers.push_back(std::move(line));
  return 0;
}

// An unterminated header line is completed first and leaves inHeaders set, so the block below then
// closes the headers and sends one empty body line with the end-of-data flag. A body that ended
// with CR LF gets no end-of-data call, so derived engines cannot rely on seeing that flag.
int CDkimEngineBase::ProcessFinal() {
  if (!lineBuffer.empty()) {
    if (inHeaders) {
      int status = CompleteLine(true);
      if (status != 0) return status;
    } else {
      return CompleteLine(true);
    }
  }
  if (inHeaders) {
    inHeaders = false;
    const int status = ProcessHeaders();
    if (status != 0) return status;
    return ProcessBody("", 0, true);
  }
  return 0;
}

// For example "Subject :  A\r\n\tB " becomes "subject:A B": runs shrink to one space first, then
// the blanks beside the colon go. Text already in out before start is left alone.
void DkimRelaxHeader(std::string_view header, std::string& out) {
  const size_t start = out.size();
  bool pendingSpace = false;
  for (char c : header) {
    if (DkimIsWhitespace(c)) {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace && out.size() > start) out.push_back(' ');
    pendingSpace = false;
    out.push_back(c);
  }
  const size_t colon = out.find(':', start);
  const size_t nameEnd = colon == std::string::npos ? out.size() : colon;
  for (size_t i = start; i < nameEnd; i++) {
    out[i] = static_cast<char>(AsciiToLower(static_cast<unsigned char>(out[i])));
  }
  if (colon == std::string::npos) return;
  size_t at = colon;
  // The blank after the colon goes first; erasing the one before it would shift the colon away
  // from at.
  if (at + 1 < out.size() && out[at + 1] == ' ') out.erase(at + 1, 1);
  if (at > start && out[at - 1] == ' ') out.erase(at - 1, 1);
}

void DkimNoWspHeader(std::string_view header, std::string& out) {
  const size_t start = out.size();
  DkimRemoveWhitespace(header, out);
  for (size_t i = start; i < out.size() && out[i] != ':'; i++) {
    out[i] = static_cast<char>(AsciiToLower(static_cast<unsigned char>(out[i])));
  }
}

void DkimRemoveWhitespace(std::string_view line, std::string& out) {
  for (char c : line) {
    if (!DkimIsWhitespace(c)) out.push_back(c);
  }
}

// Unlike the header form, a run at the start of the line is kept as one space: "  a  b " becomes "
// a b". A line of blanks alone adds nothing, which lets the signing engine count it as empty.
void DkimCompactWhitespace(std::string_view line, std::string& out) {
  bool pendingSpace = false;
  for (char c : line) {
    if (DkimIsWhitespace(c)) {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    out.push_back(c);
  }
}
