// Splitting texts into CXSZLists: CXStr::Tokenize, TokenizeInto, SplitByString (xstr.h)
// and SplitStringIntoMb (mb_functions.h).
//
// The cutting itself is CStr's (str_split.cpp), the same algorithm over the same bytes:
// each routine here lets it cut into a scratch CSZList and hands the pieces on to the
// CXSZList, so that the rules live in one place.
#include <cstdint>
#include <cstring>
#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/mb_functions.h"
#include "shared/base/strings/xstr.h"

namespace {

// Moves every text of pieces to the end of list through AddOwned; false when one could
// not be stored (it is freed, the rest still moved).
bool MovePieces(CSZList& pieces, CXSZList& list) {
  bool stored = true;
  for (int32_t i = 0; i < pieces.GetCount(); ++i) {
    char* piece = pieces.Detach(i);
    if (list.AddOwned(&piece) < 0) stored = false;
  }
  return stored;
}

}  // namespace

std::unique_ptr<CXSZList> CXStr::Tokenize(const char* delimiters, int32_t initialCapacity,
                                          const char* quotes, bool stripQuotes,
                                          bool sameQuoteOnly, bool keepEmpty) const {
  if (length == 0 || delimiters == nullptr || *delimiters == 0) return nullptr;
  auto list = std::make_unique<CXSZList>(initialCapacity > 0 ? initialCapacity : 0);
  if (TokenizeInto(list.get(), delimiters, quotes, stripQuotes, sameQuoteOnly, keepEmpty) < 0) {
    return nullptr;
  }
  return list;
}

int32_t CXStr::TokenizeInto(CXSZList* list, const char* delimiters, const char* quotes,
                            bool stripQuotes, bool sameQuoteOnly, bool keepEmpty) const {
  if (list == nullptr || length == 0 || delimiters == nullptr || *delimiters == 0) return 0;
  CSZList pieces;
  int32_t cut = CStr::TokenizeInto(pieces, delimiters, quotes, false, sameQuoteOnly, keepEmpty);
  // Only a text with quote characters has quoted pieces to strip.
  bool unquote = stripQuotes && quotes != nullptr && *quotes != 0;
  int32_t added = 0;
  for (int32_t i = 0; i < pieces.GetCount(); ++i) {
    char* piece = pieces.GetAt(i);
    if (unquote && piece != nullptr) {
      int32_t pieceLength = static_cast<int32_t>(strlen(piece));
      piece[StrUnquoteUnescapeMb(pieceLength, piece)] = 0;
    }
    if (list->AddCopy(piece) < 0) return -1;
    ++added;
  }
  return cut < 0 ? -1 : added;
}

std::unique_ptr<CXSZList> CXStr::SplitByString(const char* separator,
                                               int32_t initialCapacity) const {
  std::unique_ptr<CSZList> pieces = CStr::SplitByString(separator, initialCapacity);
  if (pieces == nullptr) return nullptr;
  auto list = std::make_unique<CXSZList>(initialCapacity > 0 ? initialCapacity : 0);
  if (!MovePieces(*pieces, *list)) return nullptr;
  return list;
}

bool SplitStringIntoMb(const char* text, const char* separator, CXSZList* list) {
  if (list == nullptr) return false;
  CSZList pieces;
  bool complete = SplitStringInto(text, separator, &pieces);
  return MovePieces(pieces, *list) && complete;
}
