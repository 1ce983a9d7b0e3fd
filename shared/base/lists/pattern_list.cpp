// Pattern lists: adding entries, keeping the side tables in step, and the searches (see
// pattern_list.h).
#include "shared/base/lists/pattern_list.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"

namespace {

// Bytes that word lists turn into blanks: punctuation, including the code-page bytes
// 0x92 (right quote), 0xA3 (pound sign), 0x80 (euro sign) and 0xAC (not sign).
constexpr char kWordPunctuation[] =
    ".!\"'`\x92\xA3\x80$;:,(){}[]<>\xAC%^+=@~#/|\\_";
// Runs of these become one blank in word entries and in searched texts, so a line break between
// two words counts as a single space.
constexpr char kWhitespace[] = " \r\n\t";

// A null text has no wildcard, which lets Sync pass empty slots straight in.
bool HasWildcard(const char* text) {
  return text != nullptr && std::strpbrk(text, "*?") != nullptr;
}

// Null and empty texts both give 0, the length that makes FindWith skip a slot.
int32_t LengthOf(const char* text) {
  return text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
}

void LowerInPlace(char* text) {
  for (; text != nullptr && *text != 0; ++text) *text = static_cast<char>(AsciiToLower(*text));
}

// Replaces *text by a heap copy of `replacement` (keeps it when memory runs out).
void ReplaceText(char** text, const std::string& replacement) {
  // The copy is made before the old text is freed, so a failed strdup leaves the entry usable.
  char* copy = strdup(replacement.c_str());
  if (copy == nullptr) return;
  free(*text);
  *text = copy;
}

// A lower-cased copy of the first length bytes, for case-insensitive searches.
std::string Folded(int32_t length, const char* text) {
  // The length bounds the copy, so the result covers just the counted part of a longer text.
  std::string folded(text, static_cast<size_t>(length));
  for (char& c : folded) c = static_cast<char>(AsciiToLower(c));
  return folded;
}

// "*%s*" around an entry, but no second '*' where it already begins or ends with one.
std::string WrapInStars(const char* text) {
  // The stars let a pattern that must fit the whole text match anywhere in it: "*tail" becomes
  // "*tail*". A lone "*" counts as both leading and trailing and stays as it is.
  const size_t length = std::strlen(text);
  const bool leading = length > 0 && text[0] == '*';
  const bool trailing = length > 0 && text[length - 1] == '*';
  if (leading && trailing) return text;
  if (leading) return std::string(text) + "*";
  if (trailing) return "*" + std::string(text);
  return "*" + std::string(text) + "*";
}

void PunctuationToSpace(char* text) {
  // The loop must stop at the terminator: strchr also finds the zero that ends the set, so testing
  // that byte would overwrite it.
  for (; *text != 0; ++text) {
    if (std::strchr(kWordPunctuation, *text) != nullptr) *text = ' ';
  }
}

}  // namespace

// --- CPatternList ----------------------------------------------------------------------

CPatternList::CPatternList(int32_t initialCapacity, bool sensitive)
    : CSZList(initialCapacity), caseSensitive(sensitive ? 1 : 0) {}

// Null texts are refused by Add and take no index, so later entries move down. Virtual calls made
// here stay in CPatternList, so the hooks of a derived list do not run for these texts.
CPatternList::CPatternList(int32_t textCount, const char* const* texts, bool sensitive)
    : CSZList(textCount > 0 ? textCount : 0), caseSensitive(sensitive ? 1 : 0) {
  for (int32_t i = 0; texts != nullptr && i < textCount; ++i) Add(texts[i]);
}

CPatternList::~CPatternList() = default;

// Only the sizes are compared. An operation that changes texts but keeps the count must therefore
// clear both tables, as SortWith does, or stale flags would pass as current.
void CPatternList::Sync() {
  if (wildcard.size() == static_cast<size_t>(count) &&
      lengths.size() == static_cast<size_t>(count)) {
    return;
  }
  wildcard.resize(static_cast<size_t>(count));
  lengths.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    wildcard[static_cast<size_t>(i)] = HasWildcard(texts[i]) ? 1 : 0;
    lengths[static_cast<size_t>(i)] = LengthOf(texts[i]);
  }
}

void CPatternList::OnAddWildcard(char** /*text*/) {}
void CPatternList::OnAddPlain(char** /*text*/) {}

// Lower-casing comes first, so the hooks work on the text in its final case. They get the address
// of the pointer because they may free the text and put a longer one in its place; callers must go
// on with the pointer as it is afterwards.
void CPatternList::PrepareEntry(char** text) {
  if (text == nullptr || *text == nullptr) return;
  if (!caseSensitive) LowerInPlace(*text);
  if (HasWildcard(*text)) {
    OnAddWildcard(text);
  } else {
    OnAddPlain(text);
  }
}

int32_t CPatternList::Add(const char* text) {
  if (text == nullptr) return -1;
  char* copy = strdup(text);
  if (copy == nullptr) return -1;
  return AddOwned(&copy);
}

int32_t CPatternList::AddOwned(char** text) { return SetOwnedAt(-1, text); }

// Sync has to run before the store: the resizing below makes the table sizes equal the count,
// after which Sync could no longer notice flags that were already out of date.
int32_t CPatternList::SetOwnedAt(int32_t index, char** text) {
  Sync();
  PrepareEntry(text);
  const int32_t stored = CSZList::SetOwnedAt(index, text);
  if (stored < 0) return stored;
  // Slots between the old count and the stored one stay empty.
  wildcard.resize(static_cast<size_t>(count), 0);
  lengths.resize(static_cast<size_t>(count), 0);
  // Both values are read from the stored text, not the caller's, since a hook may have changed it:
  // a word entry "free!" is kept as " free " with length 6.
  wildcard[static_cast<size_t>(stored)] = HasWildcard(texts[stored]) ? 1 : 0;
  lengths[static_cast<size_t>(stored)] = LengthOf(texts[stored]);
  return stored;
}

bool CPatternList::ReplaceTextAt(int32_t index, const char* text) {
  if (!CSZList::ReplaceTextAt(index, text)) return false;
  wildcard.clear();  // caught up with by the next Sync
  lengths.clear();
  return true;
}

char* CPatternList::Detach(int32_t index) {
  Sync();
  char* text = CSZList::Detach(index);
  // The slot remains, so later indexes do not change. Length 0 alone takes it out of both passes
  // of FindWith.
  if (text != nullptr) lengths[static_cast<size_t>(index)] = 0;
  return text;
}

// The tables must match the slots before the erase, and the range test must precede it, because
// erasing outside a vector is undefined. The caller receives the text and frees it.
char* CPatternList::RemoveAt(int32_t index) {
  Sync();
  if (index < 0 || index >= count) return nullptr;
  char* text = CSZList::RemoveAt(index);
  wildcard.erase(wildcard.begin() + index);
  lengths.erase(lengths.begin() + index);
  return text;
}

void CPatternList::SortWith(SZSlotCompare compare) {
  CSZList::SortWith(compare);
  wildcard.clear();
  lengths.clear();
  Sync();
}

// Handing a list to itself does nothing; otherwise DeleteAll would destroy the very texts to be
// moved.
void CPatternList::TakeList(CSZList** otherList) {
  if (otherList == nullptr || *otherList == nullptr || *otherList == this) return;
  CSZList* other = *otherList;
  *otherList = nullptr;
  DeleteAll();
  wildcard.clear();
  lengths.clear();
  for (int32_t i = 0; i < other->GetCount(); ++i) {
    // Detaching takes the text out of the source, so deleting the source afterwards does not free
    // it.
    char* text = other->Detach(i);
    // The base version is called directly because a null text has to go through as an empty slot,
    // keeping the indexes of the texts behind it. The hooks then run on the slot just filled.
    CSZList::SetOwnedAt(-1, &text);  // an empty slot stays in place
    if (texts != nullptr && count > 0 && texts[count - 1] != nullptr) {
      char* stored = texts[count - 1];
      // The slot is emptied while the hooks run, as they may free the text it pointed to.
      texts[count - 1] = nullptr;
      PrepareEntry(&stored);
      texts[count - 1] = stored;
    }
  }
  delete other;
  Sync();
}

bool CPatternList::IsWildcardAt(int32_t index) {
  Sync();
  return index >= 0 && index < count && wildcard[static_cast<size_t>(index)] != 0;
}

// Two passes give plain entries precedence: with "ni*" at 0 and "nine" at 1, the text "nine"
// answers 1. Within a pass the lowest index wins. The caller's test supplies the plain comparison,
// so whole-text, prefix and substring searches share this loop.
template <class PlainTest>
int32_t CPatternList::FindWith(const char* text, PlainTest matches) {
  Sync();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t entryLength = lengths[static_cast<size_t>(i)];
    if (entryLength > 0 && !wildcard[static_cast<size_t>(i)] && matches(texts[i], entryLength)) {
      return i;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    if (lengths[static_cast<size_t>(i)] > 0 && wildcard[static_cast<size_t>(i)] &&
        WildcardMatchAll(texts[i], text, caseSensitive != 0)) {
      return i;
    }
  }
  return -1;
}

int32_t CPatternList::Find(int32_t length, const char* text) {
  if (length <= 0 || text == nullptr || *text == 0) return -1;
  if (caseSensitive) {
    return FindWith(text, [&](const char* entry, int32_t entryLength) {
      // Equal lengths are required first, which also keeps memcmp inside the entry.
      return entryLength == length && std::memcmp(entry, text, static_cast<size_t>(length)) == 0;
    });
  }
  // Only the text is folded here, once per search; entries were lower-cased when they were added.
  const std::string folded = Folded(length, text);
  return FindWith(text, [&](const char* entry, int32_t entryLength) {
    // A prefix test: entry "nine" (4) against "nineteen" (8) compares four bytes and matches,
    // while "hell" is too short for "hello".
    return entryLength <= length && std::memcmp(folded.data(), entry, entryLength) == 0;
  });
}

int32_t CPatternList::FindText(const char* text) {
  return text != nullptr ? Find(LengthOf(text), text) : -1;
}

bool CPatternList::IsUsefulPattern(const char* text) {
  if (text == nullptr) return false;
  const size_t length = std::strlen(text);
  size_t others = 0;
  // Only characters other than wildcards count: "*a*b?" has five characters but just two of these,
  // so it is refused.
  for (const char* c = text; *c != 0; ++c) others += (*c != '*' && *c != '?') ? 1 : 0;
  return length > 1 && others > 2;
}

// --- CSubstringPatternList -------------------------------------------------------------

void CSubstringPatternList::OnAddWildcard(char** text) { ReplaceText(text, WrapInStars(*text)); }

int32_t CSubstringPatternList::FindInside(int32_t length, const char* text) {
  if (length <= 0 || text == nullptr || *text == 0) return -1;
  const std::string subject = caseSensitive ? std::string(text, static_cast<size_t>(length))
                                            : Folded(length, text);
  // Empty entries never reach this test, which matters because memmem finds an empty needle in any
  // text.
  return FindWith(text, [&](const char* entry, int32_t entryLength) {
    return memmem(subject.data(), subject.size(), entry, static_cast<size_t>(entryLength)) !=
           nullptr;
  });
}

int32_t CSubstringPatternList::FindTextInside(const char* text) {
  return text != nullptr ? FindInside(LengthOf(text), text) : -1;
}

// --- CWordPatternList ------------------------------------------------------------------

void CWordPatternList::OnAddPlain(char** text) {
  // Punctuation is replaced before collapsing, so the blanks it leaves merge with their
  // neighbours.
  if (punctuationToSpace) PunctuationToSpace(*text);
  StrCollapseChars(*text, kWhitespace, ' ');
  const size_t length = std::strlen(*text);
  // A single blank is both leading and trailing, so a text of nothing but whitespace stays one
  // blank.
  const bool leading = length > 0 && (*text)[0] == ' ';
  const bool trailing = length > 0 && (*text)[length - 1] == ' ';
  if (leading && trailing) return;
  if (leading) {
    ReplaceText(text, std::string(*text) + " ");
  } else if (trailing) {
    ReplaceText(text, " " + std::string(*text));
  } else {
    // The outer blanks act as word boundaries: " free " occurs in " it is free " but not in "
    // freedom ".
    ReplaceText(text, " " + std::string(*text) + " ");
  }
}

void CWordPatternList::OnAddWildcard(char** text) {
  if (punctuationToSpace) PunctuationToSpace(*text);
  // Outer blanks would end up inside the stars and be demanded of the text; trimmed, "  cheap*meds
  // " becomes "*cheap*meds*".
  const int32_t trimmed = MemTrimWhitespace(LengthOf(*text), *text);
  (*text)[trimmed] = 0;
  CSubstringPatternList::OnAddWildcard(text);
}

void CWordPatternList::TakeList(CSZList** otherList) {
  CSubstringPatternList::TakeList(otherList);
  // Entries that normalise to nothing are no words: drop them and close the gaps.
  for (int32_t i = count - 1; i >= 0; --i) {
    const char* text = texts[i];
    bool blank = text == nullptr;
    // An empty text was padded to two blanks by OnAddPlain, so blankness is tested rather than
    // length 0.
    if (!blank) blank = std::strspn(text, " ") == std::strlen(text);
    if (blank) free(RemoveAt(i));
  }
}

int32_t CWordPatternList::FindInside(int32_t length, const char* text) {
  if (length <= 0 || text == nullptr || *text == 0) return -1;
  // The copy must come from malloc, since OnAddPlain may free it and put another heap text in its
  // place.
  char* normalised = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (normalised == nullptr) return -1;
  std::memcpy(normalised, text, static_cast<size_t>(length));
  normalised[length] = 0;
  // The hook is called directly, not through PrepareEntry: a '*' or '?' in the searched text is
  // ordinary data and must not turn it into a pattern.
  OnAddPlain(&normalised);
  // The length is measured again because normalising can shorten or lengthen the text.
  const int32_t found = CSubstringPatternList::FindInside(LengthOf(normalised), normalised);
  free(normalised);
  return found;
}
