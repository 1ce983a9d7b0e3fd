// CContentEdit and CContentEditList: see content_edit.h.
#include "shared/email/mime/content_edit.h"

#include <algorithm>
#include <cstring>

namespace {
// The longest line SMTP lets through is 1000 characters with its line break.
constexpr int32_t kLongestLine = 1000;
}  // namespace

CContentEdit::CContentEdit(const char* insertText, int32_t bodyOffset, int32_t overwriteCount)
    : text(insertText != nullptr ? insertText : ""), offset(bodyOffset), overwrite(overwriteCount) {
  Normalise();
}

CContentEdit::CContentEdit(int32_t count, const char* insertBytes, int32_t bodyOffset,
                           int32_t overwriteCount)
    : text(count, insertBytes), offset(bodyOffset), overwrite(overwriteCount) {
  Normalise();
}

void CContentEdit::Normalise() {
  // A line of a lone "." would end the SMTP DATA phase early.
  text.ReplaceAll("\r\n.\r\n", "\r\n. \r\n");
  text.WrapLinesCrlf(kLongestLine, " \r\n\t");
  // A negative offset becomes an insertion at the start of the body. A negative overwrite becomes
  // 0, because it would otherwise lower the skip count in the cursor.
  if (offset < 0) offset = 0;
  if (overwrite < 0) overwrite = 0;
}

void CContentEditList::Add(std::unique_ptr<CContentEdit> edit) {
  if (!edit) return;
  edits.push_back(std::move(edit));
  sorted = false;
}

CContentEdit* CContentEditList::GetAt(int32_t index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return edits[static_cast<size_t>(index)].get();
}

void CContentEditList::Sort() {
  if (sorted) return;
  // The sort is stable, so edits at the same offset keep the order in which they were added and
  // their texts come out in that order.
  std::stable_sort(edits.begin(), edits.end(),
                   [](const auto& a, const auto& b) { return a->offset < b->offset; });
  sorted = true;
}

// With the body "abcdef" in one range, an edit at offset 2 with text "X" and overwrite 3 copies
// "ab", appends "X", drops "cde" and copies "f", giving "abXf".
void ApplyContentEdits(CContentEditList* edits, int64_t start, int32_t n, const char* bytes,
                       bool endsBody, ContentEditCursor& cursor, CStr& out) {
  int64_t end = start + n;
  int64_t at = start;  // next body byte not yet consumed
  auto copyUpTo = [&](int64_t limit) {
    if (cursor.skip > 0) {
      int64_t dropped = std::min(cursor.skip, limit - at);
      at += dropped;
      cursor.skip -= dropped;
    }
    if (limit > at) out.AppendBytes(static_cast<int32_t>(limit - at), bytes + (at - start));
    at = std::max(at, limit);
  };
  if (edits != nullptr) {
    edits->Sort();
    for (int32_t i = 0; i < edits->GetCount(); ++i) {
      CContentEdit* edit = edits->GetAt(i);
      int64_t o = edit->offset;
      // An edit exactly at the end of this range is left to the range that starts there, so that
      // it is not applied twice. The range that ends the body has no successor and takes it
      // itself.
      if (o < start || o > end || (o == end && !endsBody)) continue;
      copyUpTo(std::max(o, at));
      out.AppendCStr(edit->text);
      cursor.skip += edit->overwrite;
    }
  }
  copyUpTo(end);
}
