// Text folded to the characters a reader takes it for, in place of Windows'
// NormalizeString with NormalizationKC: compatibility forms become their plain letters
// (full-width "ｈｔｔｐｓ：／／" becomes "https://", a ligature its letters) and the
// characters nobody sees (zero-width spaces and joiners, soft hyphens, direction marks,
// the byte-order mark) are dropped.
//
// Interface: FoldAsReaderSees(utf8) -> the folded text in UTF-8.
//
// Description: ICU's NFKC normaliser, then every default-ignorable code point removed.
// A byte sequence that is no UTF-8 becomes U+FFFD.
//
// Security: for text from strangers; time and output in proportion to the input (NFKC
// expands a character to at most a few dozen), nothing read beyond it.
#ifndef SHARED_PLATFORM_UNICODE_FOLD_H
#define SHARED_PLATFORM_UNICODE_FOLD_H

#include <string>
#include <string_view>

std::string FoldAsReaderSees(std::string_view utf8);

#endif  // SHARED_PLATFORM_UNICODE_FOLD_H
