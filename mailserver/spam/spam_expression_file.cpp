// The downloaded expression lists: their source, decoding and the check a download must
// pass before it replaces the list in use.
#include "mailserver/spam/spam_expression_file.h"

#include <cstdlib>
#include <strings.h>

#include "shared/base/ciphers/cipher.h"
#include "shared/base/ciphers/encrypted_file.h"
#include "shared/base/ciphers/xor_cipher.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/match_expr/match_expr.h"
#include "shared/base/strings/str_edit.h"

namespace {

// Downloaded files are recognised as enciphered by this marker alone.
constexpr char kEncryptedMarker[] = "ENCRYPTED";
// The nine letters without the closing null, so the comparison covers just the marker.
constexpr int32_t kEncryptedMarkerBytes = 9;

}  // namespace

int32_t DecodeSpamExpressionText(CStr& text) {
  // The length is tested first: a text under nine bytes counts as plain, and plain text returns 0
  // untouched. The marker matches in either letter case.
  if (text.GetLength() < kEncryptedMarkerBytes ||
      strncasecmp(text.GetTextOrEmpty(), kEncryptedMarker, kEncryptedMarkerBytes) != 0) {
    return 0;
  }
  const char* header = HeaderForKind(kCipherKindXor);
  // A text with the marker but without the full XOR header, cut short or going on differently, is
  // an error and is not taken as plain text.
  if (text.GetLength() < kEncryptedHeaderLength ||
      strncasecmp(text.GetTextOrEmpty(), header, kEncryptedHeaderLength) != 0) {
    return -1;
  }
  CXorCipher cipher;
  char* plain = nullptr;
  int32_t plainLength = 0;
  int32_t capacity = 0;
  if (cipher.Decrypt(text.GetLength() - kEncryptedHeaderLength, text.GetTextOrEmpty() + kEncryptedHeaderLength,
                     &capacity, &plainLength, &plain) != kCipherDone) {
    return -1;
  }
  // The text is replaced only here, once Decrypt has succeeded.
  text.Adopt(capacity, plainLength, &plain);
  return 0;
}

std::unique_ptr<CMatchExpr> BuildSpamExpressionList(int32_t kind, const CStr& text) {
  // The range test must come before the table lookup by kind.
  if (kind < 0 || kind >= kSpamExpressionFileCount || text.GetLength() == 0) return nullptr;
  const CSpamExpressionFileInfo& info = kSpamExpressionFiles[kind];
  std::unique_ptr<CSZList> lines = text.Tokenize("\r\n,", 256, "\"", false, true, false);
  if (lines == nullptr) return nullptr;
  // Unquoting works in place on each token, so it must run before Build reads them.
  if (info.unquoteLines) {
    for (int32_t i = 0; i < lines->GetCount(); i++) {
      char* line = lines->GetAt(i);
      if (line != nullptr) StrUnquoteUnescape(static_cast<int32_t>(strlen(line)), line);
    }
  }
  auto list = std::make_unique<CMatchExpr>();
  CStr errors;
  // One rejected line fails the whole list. The term count is tested as well, since a list without
  // terms would match nothing.
  if (list->Build(info.separator, lines.get(), errors) != 0 || list->GetTermCount() == 0) return nullptr;
  return list;
}

// kind must be 0 to 3, as it indexes the file table directly.
CSpamExpressionFile::CSpamExpressionFile(int32_t kind) : kind(kind) {
  const CSpamExpressionFileInfo& info = kSpamExpressionFiles[kind];
  SetupFromURL(nullptr, info.localFile, info.cacheFile, nullptr, kSpamExpressionCheckSeconds, 0, 1);
}

int32_t CSpamExpressionFile::SetUpdateSource(const char* host, int32_t port) {
  if (host == nullptr || *host == 0) return SetSourceURL(nullptr);
  CStr url;
  url.Format("https://%s:%ld%s", host, static_cast<long>(port), kSpamExpressionFiles[kind].urlPath);
  return SetSourceURL(url.GetTextOrEmpty());
}

int32_t CSpamExpressionFile::CheckData(CStr& body) {
  // The trailer belongs to the body as downloaded, so it is checked before decoding replaces the
  // text.
  if (CHTTPFileCacheEntry::CheckData(body) != 0) return -1;
  if (DecodeSpamExpressionText(body) != 0) return -1;
  // The list is built only as a test and dropped at once.
  return BuildSpamExpressionList(kind, body) != nullptr ? 0 : -1;
}
