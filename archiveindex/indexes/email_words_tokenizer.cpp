// The e-mail index's words and their SQLite tokenizer (see email_words_tokenizer.h).
#include "archiveindex/indexes/email_words_tokenizer.h"

#include <sqlite3.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// SQLite's full-text tokenizer interface, version 0, as its fts3_tokenizer.h declares it
// (the header is part of SQLite's sources, not of its development package).
struct TokenizerModule;
struct Tokenizer {
  const TokenizerModule* module;
};
struct TokenizerCursor {
  Tokenizer* tokenizer;  // set by SQLite
};
struct TokenizerModule {
  int version;
  int (*create)(int argc, const char* const* argv, Tokenizer** tokenizer);
  int (*destroy)(Tokenizer* tokenizer);
  int (*open)(Tokenizer* tokenizer, const char* input, int bytes, TokenizerCursor** cursor);
  int (*close)(TokenizerCursor* cursor);
  int (*next)(TokenizerCursor* cursor, const char** token, int* bytes, int* start, int* end, int* position);
};

// How a script is cut inside a run of word characters.
enum class Cut { kWholeRun, kPairs, kDictionary };

struct CodePoint {
  UChar32 value;
  int32_t byte;  // the offset of its first byte in the text
};

// What a character is to the words: part of a word (a letter, digit or private-use
// character), a combining mark (part of the word before it), or neither.
enum class Kind { kOther, kLetter, kMark };

Kind KindOf(UChar32 c) {
  // ASCII, most of every mail's text, without a look at the character tables.
  if (c < 0x80) {
    const UChar32 lower = c | 0x20;
    return (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'z') ? Kind::kLetter : Kind::kOther;
  }
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER: case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER:
    case U_PRIVATE_USE_CHAR:
      return Kind::kLetter;
    case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK:
      return Kind::kMark;
    default:
      return Kind::kOther;
  }
}

// Below Thai no script is cut inside its runs.
constexpr UChar32 kFirstCutCharacter = 0x0E00;

Cut CutOf(UChar32 c) {
  if (c < kFirstCutCharacter) return Cut::kWholeRun;
  // By script extensions, so that the Japanese long vowel mark and the iteration marks
  // stay inside their words.
  for (const UScriptCode script : {USCRIPT_HAN, USCRIPT_HIRAGANA, USCRIPT_KATAKANA, USCRIPT_HANGUL, USCRIPT_BOPOMOFO}) {
    if (uscript_hasScript(c, script)) return Cut::kPairs;
  }
  UErrorCode error = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(c, &error);
  if (script == USCRIPT_THAI || script == USCRIPT_LAO || script == USCRIPT_KHMER || script == USCRIPT_MYANMAR) {
    return Cut::kDictionary;
  }
  return Cut::kWholeRun;
}

void AppendUtf16(UChar32 c, std::u16string& out) {
  if (U_IS_BMP(c)) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    out.push_back(static_cast<char16_t>(U16_LEAD(c)));
    out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
  }
}

// A text with more combining marks (non-starters) in a row is brought to NFC in pieces of
// at most this many of them, as Unicode's stream-safe text format cuts such runs: NFC
// reorders a run of marks by insertion, which costs the square of the run's length, and no
// script writes more than a few marks on one letter. A piece's marks are not reordered
// with the next piece's; the text itself stays as it was written.
constexpr int32_t kMaxNonStartersInARow = 30;

// Appends the NFC of text[from, to) (that text unchanged when ICU refuses it).
void AppendNfc(const UNormalizer2* nfc, const std::u16string& text, int32_t from, int32_t to,
               std::u16string& out) {
  const UChar* source = text.data() + from;
  const int32_t length = to - from;
  UErrorCode error = U_ZERO_ERROR;
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(length));
  const int32_t needed = unorm2_normalize(nfc, source, length, out.data() + at, length, &error);
  if (error == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(at + static_cast<size_t>(needed));
    error = U_ZERO_ERROR;
    unorm2_normalize(nfc, source, length, out.data() + at, needed, &error);
  }
  if (U_FAILURE(error)) {
    out.replace(at, std::u16string::npos, text, static_cast<size_t>(from), static_cast<size_t>(length));
  } else {
    out.resize(at + static_cast<size_t>(needed));
  }
}

// ICU's NFC normalizer, looked up once (null when ICU has no data for it).
const UNormalizer2* NfcNormalizer() {
  static const UNormalizer2* const normalizer = [] {
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&error);
    return U_SUCCESS(error) ? nfc : nullptr;
  }();
  return normalizer;
}

// Sets out (not text itself) to the NFC of the text.
void NfcInto(const std::u16string& text, std::u16string& out) {
  const UNormalizer2* nfc = NfcNormalizer();
  const int32_t length = static_cast<int32_t>(text.size());
  UErrorCode error = U_ZERO_ERROR;
  if (nfc == nullptr || (unorm2_quickCheck(nfc, text.data(), length, &error) == UNORM_YES && U_SUCCESS(error))) {
    out.assign(text);
    return;
  }
  out.clear();
  int32_t pieceStart = 0;
  int32_t nonStarters = 0;
  for (int32_t at = 0; at < length;) {
    const int32_t start = at;
    UChar32 c = 0;
    U16_NEXT(text.data(), at, length, c);
    if (u_getCombiningClass(c) == 0) {
      nonStarters = 0;
    } else if (++nonStarters > kMaxNonStartersInARow) {
      AppendNfc(nfc, text, pieceStart, start, out);
      pieceStart = start;
      nonStarters = 1;
    }
  }
  AppendNfc(nfc, text, pieceStart, length, out);
}

UChar32 Folded(UChar32 c) {
  // Default folding makes the dotted capital I an "i" with a combining dot, which no one
  // types: it is the Turkish capital of the plain "i".
  return c == 0x130 ? 'i' : u_foldCase(c, U_FOLD_CASE_DEFAULT);
}

std::string Utf8Of(const std::u16string& text, size_t from, size_t to) {
  std::string out;
  for (int32_t at = static_cast<int32_t>(from); at < static_cast<int32_t>(to);) {
    UChar32 c = 0;
    U16_NEXT(text.data(), at, static_cast<int32_t>(to), c);
    char bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    out.append(bytes, static_cast<size_t>(length));
  }
  return out;
}

// A run of ASCII letters and digits is its own NFC: only its case is folded.
bool AddAsciiRun(const char* text, const std::vector<CodePoint>& run, int32_t end, std::vector<EmailWord>& words) {
  for (const CodePoint& point : run) {
    if (point.value >= 0x80) return false;
  }
  EmailWord& word = words.emplace_back();
  word.start = run.front().byte;
  word.end = end;
  word.text.assign(text + word.start, static_cast<size_t>(end - word.start));
  for (char& c : word.text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return true;
}

// Cuts runs of word characters that are all cut the same way into their words, one run
// after another: its buffers and its dictionary break iterator serve every run, since
// making them anew for each run of a CJK text cost more than cutting it.
class CRunCutter {
 public:
  CRunCutter() = default;
  CRunCutter(const CRunCutter&) = delete;
  CRunCutter& operator=(const CRunCutter&) = delete;
  ~CRunCutter() {
    if (breaks != nullptr) ubrk_close(breaks);
  }

  // Appends the words of the run; `runEnd` is the byte offset just past it.
  void CutRun(const char* source, const std::vector<CodePoint>& characters, Cut cut, int32_t runEnd,
           std::vector<EmailWord>& out) {
    if (characters.empty()) return;
    if (cut == Cut::kWholeRun && AddAsciiRun(source, characters, runEnd, out)) return;
    run = &characters;
    end = runEnd;
    words = &out;
    Prepare();
    switch (cut) {
      case Cut::kPairs: return Pairs();
      case Cut::kDictionary: return AtDictionaryBreaks();
      case Cut::kWholeRun: return WholeRun();
    }
  }

 private:
  // The run folded and in NFC, the start of each of its characters, and whether the
  // characters map one to one onto the run's.
  void Prepare() {
    original.clear();
    for (const CodePoint& point : *run) AppendUtf16(point.value, original);
    NfcInto(original, composed);
    folded.clear();
    for (int32_t at = 0; at < static_cast<int32_t>(composed.size());) {
      UChar32 c = 0;
      U16_NEXT(composed.data(), at, static_cast<int32_t>(composed.size()), c);
      AppendUtf16(Folded(c), folded);
    }
    NfcInto(folded, text);
    // Offsets map character by character while NFC leaves the run as it is (folding
    // changes no character count).
    starts.clear();
    const int32_t units = static_cast<int32_t>(text.size());
    for (int32_t at = 0; at < units;) {
      starts.push_back(static_cast<size_t>(at));
      U16_FWD_1(text.data(), at, units);
    }
    exact = starts.size() == run->size() && composed == original;
  }

  void WholeRun() { Add(0, starts.size()); }

  void Pairs() {
    if (starts.size() == 1) return Add(0, 1);
    for (size_t first = 0; first + 1 < starts.size(); first++) Add(first, first + 2);
  }

  void AtDictionaryBreaks() {
    UErrorCode error = U_ZERO_ERROR;
    if (breaks == nullptr) breaks = ubrk_open(UBRK_WORD, "", nullptr, 0, &error);
    if (breaks != nullptr && U_SUCCESS(error)) {
      ubrk_setText(breaks, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &error);
    }
    if (U_FAILURE(error) || breaks == nullptr) return WholeRun();
    size_t from = 0;
    for (int32_t at = ubrk_next(breaks); at != UBRK_DONE; at = ubrk_next(breaks)) {
      const size_t to = CharacterIndex(static_cast<size_t>(at), from);
      if (to > from) Add(from, to);
      from = to;
    }
  }

  // The character of the folded text that starts at a UTF-16 index (or the count at its
  // end), looked for from character `from` on: the breaks come in order, so the run is
  // walked once.
  size_t CharacterIndex(size_t unit, size_t from) const {
    size_t index = from;
    while (index < starts.size() && starts[index] < unit) index++;
    return index;
  }

  // The word of the characters [from, to) of the folded text.
  void Add(size_t from, size_t to) {
    EmailWord& word = words->emplace_back();
    word.text = Utf8Of(text, starts[from], to < starts.size() ? starts[to] : text.size());
    word.start = exact ? (*run)[from].byte : run->front().byte;
    word.end = exact && to < run->size() ? (*run)[to].byte : end;
  }

  // The run being cut and where its words go (set by Cut).
  const std::vector<CodePoint>* run = nullptr;
  int32_t end = 0;
  std::vector<EmailWord>* words = nullptr;
  std::u16string original;
  std::u16string composed;  // original in NFC
  std::u16string folded;
  std::u16string text;      // folded in NFC: the words' text
  std::vector<size_t> starts;  // the UTF-16 index of each character of text
  bool exact = false;
  UBreakIterator* breaks = nullptr;  // made for the first run that needs it
};

// Walks a text and cuts it run by run, so that the tokenizer's cursor holds the words of
// one run at a time, however long the text; with seams, a seam word stands between two
// runs that touch.
class CWordCutter {
 public:
  CWordCutter(const char* text, int32_t length, bool seams)
      : text(text), length(text != nullptr ? length : 0), seams(seams) {}

  // Appends the words of the next run that has any: false once the text is done.
  bool AppendNextWords(std::vector<EmailWord>& words) {
    const size_t before = words.size();
    while (words.size() == before && !done) {
      if (at >= length) {
        EndRun(length, words);
        done = true;
        break;
      }
      const int32_t start = at;
      UChar32 c = 0;
      U8_NEXT(text, at, length, c);
      const Kind kind = c < 0 ? Kind::kOther : KindOf(c);
      if (kind == Kind::kOther) {
        EndRun(start, words);
        continue;
      }
      // A combining mark belongs to the character before it.
      const Cut cut = kind == Kind::kMark && !run.empty() ? runCut : CutOf(c);
      if (!run.empty() && cut != runCut) {
        // Two runs with nothing between them ("3시", "iPhone用").
        EndRun(start, words);
        if (seams) words.push_back(EmailWord{kEmailWordSeam, start, start});
      }
      runCut = cut;
      run.push_back({c, start});
    }
    return words.size() > before;
  }

 private:
  void EndRun(int32_t end, std::vector<EmailWord>& words) {
    cutter.CutRun(text, run, runCut, end, words);
    run.clear();
  }

  const char* text;
  const int32_t length;
  const bool seams;
  int32_t at = 0;
  bool done = false;
  std::vector<CodePoint> run;
  Cut runCut = Cut::kWholeRun;
  CRunCutter cutter;
};

// The tokenizer of one table: whether its words have seams (its definition's argument).
struct WordsTokenizer : Tokenizer {
  bool seams = false;
};

// The tokenizer's cursor: the words of its text, cut a run at a time as SQLite asks.
struct WordCursor : TokenizerCursor {
  WordCursor(const char* text, int32_t length, bool seams) : TokenizerCursor{}, cutter(text, length, seams) {}
  CWordCutter cutter;
  std::vector<EmailWord> words;  // of the run being handed out
  size_t next = 0;
  int position = 0;
};

int CreateTokenizer(int argc, const char* const* argv, Tokenizer** tokenizer) {
  auto* made = new (std::nothrow) WordsTokenizer{};
  if (made == nullptr) return SQLITE_NOMEM;
  for (int at = 0; at < argc; at++) {
    if (argv[at] != nullptr && std::strcmp(argv[at], kEmailWordsSeamsArgument) == 0) made->seams = true;
  }
  *tokenizer = made;
  return SQLITE_OK;
}

int DestroyTokenizer(Tokenizer* tokenizer) {
  delete static_cast<WordsTokenizer*>(tokenizer);
  return SQLITE_OK;
}

int OpenCursor(Tokenizer* tokenizer, const char* input, int bytes, TokenizerCursor** cursor) {
  // Nothing may throw into SQLite.
  try {
    *cursor = new WordCursor(input, bytes < 0 ? static_cast<int32_t>(std::strlen(input)) : bytes,
                             static_cast<WordsTokenizer*>(tokenizer)->seams);
    return SQLITE_OK;
  } catch (...) {
    return SQLITE_NOMEM;
  }
}

int CloseCursor(TokenizerCursor* cursor) {
  delete static_cast<WordCursor*>(cursor);
  return SQLITE_OK;
}

int NextWord(TokenizerCursor* cursor, const char** token, int* bytes, int* start, int* end, int* position) {
  auto* words = static_cast<WordCursor*>(cursor);
  try {
    if (words->next >= words->words.size()) {
      words->words.clear();
      words->next = 0;
      if (!words->cutter.AppendNextWords(words->words)) return SQLITE_DONE;
    }
  } catch (...) {
    return SQLITE_NOMEM;
  }
  const EmailWord& word = words->words[words->next++];
  *token = word.text.data();
  *bytes = static_cast<int>(word.text.size());
  *start = word.start;
  *end = word.end;
  *position = words->position++;
  return SQLITE_OK;
}

const TokenizerModule kEmailWordsModule = {0, CreateTokenizer, DestroyTokenizer, OpenCursor, CloseCursor, NextWord};

// Whether any character of a UTF-8 text is cut in the given way.
bool HoldsCut(const std::string& word, Cut wanted, size_t* characters) {
  bool holds = false;
  size_t count = 0;
  for (int32_t at = 0; at < static_cast<int32_t>(word.size()); count++) {
    UChar32 c = 0;
    U8_NEXT(word.data(), at, static_cast<int32_t>(word.size()), c);
    if (c >= 0 && KindOf(c) == Kind::kLetter && (wanted == Cut::kWholeRun ? CutOf(c) != Cut::kWholeRun : CutOf(c) == wanted)) {
      holds = true;
    }
  }
  if (characters != nullptr) *characters = count;
  return holds;
}

}  // namespace

std::vector<EmailWord> CutEmailWords(const char* text, int32_t length, bool seams) {
  std::vector<EmailWord> words;
  CWordCutter cutter(text, length, seams);
  while (cutter.AppendNextWords(words)) {
  }
  return words;
}

std::string ToNfc(const std::string& text) {
  std::u16string wide;
  for (int32_t at = 0; at < static_cast<int32_t>(text.size());) {
    UChar32 c = 0;
    U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
    if (c < 0) return text;
    AppendUtf16(c, wide);
  }
  std::u16string composed;
  NfcInto(wide, composed);
  return Utf8Of(composed, 0, composed.size());
}

bool IsCutInsideRuns(const std::string& word) { return HoldsCut(word, Cut::kWholeRun, nullptr); }

bool IsLoneIdeograph(const std::string& word) {
  size_t characters = 0;
  return HoldsCut(word, Cut::kPairs, &characters) && characters == 1;
}

bool RegisterEmailWordsTokenizer(sqlite3* connection) {
  if (connection == nullptr) return false;
  const TokenizerModule* module = &kEmailWordsModule;
  // The two-argument fts3_tokenizer() hands SQLite a pointer: it is allowed only while it
  // registers this one.
  sqlite3_db_config(connection, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 1, nullptr);
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(connection, "SELECT fts3_tokenizer(?1, ?2)", -1, &statement, nullptr);
  if (code == SQLITE_OK) code = sqlite3_bind_text(statement, 1, kEmailWordsTokenizer, -1, SQLITE_STATIC);
  if (code == SQLITE_OK) code = sqlite3_bind_blob(statement, 2, &module, sizeof module, SQLITE_STATIC);
  if (code == SQLITE_OK) code = sqlite3_step(statement);
  sqlite3_finalize(statement);
  sqlite3_db_config(connection, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  return code == SQLITE_ROW;
}
