// CMimePart, spam-filter tokens: a part's decoded text fed to the word tokenizer in
// bounded pieces. See mime_part.h.
//
// Security: the part is hostile input; a base64 part is decoded whole only below 128 KB,
// every other part is read 128 KB at a time, so memory stays bounded by the window.
#include <memory>

#include "shared/base/tokens/token_table.h"
#include "shared/email/mime/content_decoder.h"
#include "shared/email/mime/mime_part.h"

namespace {

// Markup is stripped, each token counts once, all-capital tokens count as "_C" tokens.
constexpr bool kStripMarkup = true;
constexpr int32_t kTokenCount = 1;
constexpr uint32_t kPartOptions = CTokenTable::kTokenizeCapitals;

// The length of a full piece up to and including its last blank, so that the word before
// the blank is still ended by a delimiter and the next piece starts with a whole word.
// The whole piece when it has no blank after its first byte.
int32_t PieceUpToLastBlank(const CStr& piece) {
  const char* data = piece.GetData();
  for (int32_t i = piece.GetLength() - 1; i > 0; --i) {
    if (data[i] == ' ') return i + 1;
  }
  return piece.GetLength();
}

}  // namespace

int32_t CMimePart::CollectFilterTokens(CTokenTable& table, const CWordLookup* stopSet,
                                       const CWordLookup* exclusionSet, int32_t fixedLength) {
  auto tokenize = [&](const char* text, int32_t n) {
    table.Tokenize(text, n, kFilterTokenDelimiters, stopSet, exclusionSet, kStripMarkup, kTokenCount,
                   kPartOptions, fixedLength);
    return n;
  };
  const int32_t encoding = ClassifyTransferEncoding();
  if (encoding == kEncodingBase64) {
    if (GetContentLength() >= kMimeWindow) return 0;
    CStr decoded;
    DecodeContentTo(decoded);
    return decoded.GetLength() > 0 ? tokenize(decoded.GetData(), decoded.GetLength()) : 0;
  }
  const bool quotedPrintable = encoding == kEncodingQuotedPrintable;
  CContentDecoder decoder(kEncodingQuotedPrintable);
  int32_t fed = 0;
  CStr text;
  for (int32_t offset = 0;;) {
    std::unique_ptr<CStr> piece = ReadContent(offset, kMimeWindow);
    if (!piece || piece->GetLength() == 0) break;
    const int32_t used = piece->GetLength() == kMimeWindow ? PieceUpToLastBlank(*piece) : piece->GetLength();
    offset += used;
    if (!quotedPrintable) {
      fed += tokenize(piece->GetData(), used);
      continue;
    }
    text.Empty();
    decoder.Feed(used, piece->GetData(), text);
    if (text.GetLength() > 0) fed += tokenize(text.GetData(), text.GetLength());
  }
  text.Empty();
  decoder.Finish(text);
  if (text.GetLength() > 0) fed += tokenize(text.GetData(), text.GetLength());
  return fed;
}
