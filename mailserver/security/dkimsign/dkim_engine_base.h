// CDkimEngineBase: the message intake both DKIM engines share, and the canonical forms
// of headers and body lines.
//
// Interface: Process(text, length) takes message text in chunks of any size, collects
//   the header block and hands every body line (without its CRLF) to ProcessBody;
//   ProcessFinal() completes an unterminated last line (with the end-of-data flag) or a
//   message that never left its header block. Derived engines override ProcessHeaders
//   (once, at the end of the header block) and ProcessBody. Canonical forms:
//   DkimRelaxHeader, DkimNoWspHeader, DkimRemoveWhitespace, DkimCompactWhitespace.
//
// A line ends only at CR LF; a lone CR or LF stays part of the line, so a message fed one
// byte at a time gives exactly the lines of the message fed in one piece. Header texts
// keep their continuation lines joined by CRLF, without the final CRLF.
//
// Standards: RFC 6376 section 3.4 (canonicalisation).
#ifndef MAILSERVER_SECURITY_DKIMSIGN_DKIM_ENGINE_BASE_H
#define MAILSERVER_SECURITY_DKIMSIGN_DKIM_ENGINE_BASE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CDkimEngineBase {
 public:
  virtual ~CDkimEngineBase() = default;

  int Process(const char* text, int32_t length);
  int ProcessFinal();

  const std::vector<std::string>& Headers() const { return headers; }

 protected:
  virtual int ProcessHeaders() { return 0; }
  virtual int ProcessBody(const char* line, int32_t length, bool endOfData) {
    (void)line;
    (void)length;
    (void)endOfData;
    return 0;
  }

 private:
  int CompleteLine(bool endOfData);

  std::string lineBuffer;
  bool inHeaders = true;
  std::vector<std::string> headers;
};

inline bool DkimIsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Relaxed header: whitespace runs become one SP, a run at the end goes, the name is
// lower-cased and the blanks around the first colon are removed. Appends to out.
void DkimRelaxHeader(std::string_view header, std::string& out);
// Old-style "nowsp" header: every whitespace byte removed, the name lower-cased.
void DkimNoWspHeader(std::string_view header, std::string& out);
// Body line forms: all whitespace removed (nowsp); runs made one SP, a final run removed
// (relaxed). Both append to out.
void DkimRemoveWhitespace(std::string_view line, std::string& out);
void DkimCompactWhitespace(std::string_view line, std::string& out);

#endif  // MAILSERVER_SECURITY_DKIMSIGN_DKIM_ENGINE_BASE_H
