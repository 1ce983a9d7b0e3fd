// CSpamExpressionFile: one of the four downloaded expression lists of the spam filter
// (content, subject, sender and link phrases), kept current by the file-cache updater
// from "https://<updatehost>:<updateport>/antispamupdates/<name>.dat".
//
// Interface:
//   kSpamExpressionFiles: the four files in the order the configuration reads them;
//   CSpamExpressionFile(kind): an entry without a source (nothing is fetched);
//   SetUpdateSource(host, port) -> 0, or -1 when no https address results (no source);
//   CheckData(body): the CRC trailer, then the text must decode and build a list with at
//     least one term; only then may it replace the local file (stored decoded);
//   DecodeSpamExpressionText(text) -> 0 and the plain text (a text that begins with the
//     "ENCRYPTED" marker is XOR-deciphered), -1 for a damaged container;
//   BuildSpamExpressionList(kind, text) -> the compiled list, null when the text yields
//     no term or a line is rejected.
//
// Security: the lists decide what gets blocked or deleted, so they come only over
// verified HTTPS, must carry their checksum trailer and must parse before they replace
// the file in use; the XOR wrapper only obscures. The lines are data for the matcher,
// never run.
#ifndef MAILSERVER_SPAM_SPAM_EXPRESSION_FILE_H
#define MAILSERVER_SPAM_SPAM_EXPRESSION_FILE_H

#include <cstdint>
#include <memory>

#include "shared/web/client/http_file_cache_entry.h"

class CMatchExpr;

inline constexpr int32_t kSpamExpressionContent = 0;
inline constexpr int32_t kSpamExpressionSubject = 1;
inline constexpr int32_t kSpamExpressionSender = 2;
inline constexpr int32_t kSpamExpressionUrl = 3;
inline constexpr int32_t kSpamExpressionFileCount = 4;
inline constexpr int32_t kSpamExpressionCheckSeconds = 3600;

struct CSpamExpressionFileInfo {
  const char* localFile;
  const char* cacheFile;
  const char* urlPath;
  char separator;      // the default term kind of the lines
  bool unquoteLines;   // lines in double quotes lose them and have \n \r \t resolved
};

inline constexpr CSpamExpressionFileInfo kSpamExpressionFiles[kSpamExpressionFileCount] = {
    {"./data/sbcexp.dat", "./data/cache/sbcexp.dat", "/antispamupdates/sbcexp.dat", '_', true},
    {"./data/sbsexp.dat", "./data/cache/sbsexp.dat", "/antispamupdates/sbsexp.dat", '_', false},
    {"./data/sbsndrexp.dat", "./data/cache/sbsndrexp.dat", "/antispamupdates/sbsndrexp.dat", '_', false},
    {"./data/sbuexp.dat", "./data/cache/sbuexp.dat", "/antispamupdates/sbuexp.dat", '*', false},
};

int32_t DecodeSpamExpressionText(CStr& text);
std::unique_ptr<CMatchExpr> BuildSpamExpressionList(int32_t kind, const CStr& text);

class CSpamExpressionFile : public CHTTPFileCacheEntry {
 public:
  explicit CSpamExpressionFile(int32_t kind);

  int32_t SetUpdateSource(const char* host, int32_t port);
  int32_t CheckData(CStr& body) override;
  int32_t GetKind() const { return kind; }

 private:
  int32_t kind;
};

#endif  // MAILSERVER_SPAM_SPAM_EXPRESSION_FILE_H
