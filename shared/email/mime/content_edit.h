// CContentEdit and CContentEditList: pending edits of a MIME body (insert a text at a
// body offset, replacing a number of body bytes), applied on output and on content reads
// so that a stored message is never rewritten in place.
//
// Interface: CContentEdit(text, offset, overwrite) normalises the text (a line holding a
// single "." becomes ". ", lines over 1000 characters are broken);
// CContentEditList: Add (takes ownership), GetCount, GetAt, Sort (ascending offset, once
// per change), DeleteAll; ApplyContentEdits copies a range of body bytes with the edits
// that fall into it.
#ifndef SHARED_EMAIL_MIME_CONTENT_EDIT_H
#define SHARED_EMAIL_MIME_CONTENT_EDIT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"

class CContentEdit {
 public:
  CContentEdit(const char* insertText, int32_t bodyOffset, int32_t overwriteCount);
  CContentEdit(int32_t count, const char* insertBytes, int32_t bodyOffset, int32_t overwriteCount);

  CStr text;
  int32_t offset = 0;
  int32_t overwrite = 0;

 private:
  void Normalise();
};

class CContentEditList {
 public:
  void Add(std::unique_ptr<CContentEdit> edit);
  int32_t GetCount() const { return static_cast<int32_t>(edits.size()); }
  CContentEdit* GetAt(int32_t index) const;
  void Sort();
  void DeleteAll() { edits.clear(); }

 private:
  std::vector<std::unique_ptr<CContentEdit>> edits;
  bool sorted = true;
};

// Cursor of the edits over consecutive ranges of one body: skip holds the body bytes
// still to be dropped because an earlier edit overwrote them.
struct ContentEditCursor {
  int64_t skip = 0;
};

// Appends to out the n body bytes that start at body offset start, with every edit whose
// offset lies in [start, start + n) applied (and, when endsBody, also an edit at start +
// n). Overwritten bytes that run on past the range are remembered in the cursor.
void ApplyContentEdits(CContentEditList* edits, int64_t start, int32_t n, const char* bytes,
                       bool endsBody, ContentEditCursor& cursor, CStr& out);

#endif  // SHARED_EMAIL_MIME_CONTENT_EDIT_H
