// The character-set converter (see charset_converter.h).
#include "shared/email/charsets/charset_converter.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/strings/hex_digits.h"
#include "shared/email/charsets/code_tables.h"
#include "shared/email/charsets/double_byte_tables.h"
#include "shared/email/charsets/japanese_encodings.h"
#include "shared/email/html/html_entity_table.h"

namespace {

// Room added to every output buffer beyond what the input length asks for.
constexpr int32_t kBufferSlack = 100;
// The entity-producing encoder doubles its buffer when fewer bytes than this remain.
constexpr int32_t kEntityBufferReserve = 10;

// A malloc'ed output that always has room for its terminator.
class OutBuffer {
 public:
  // A buffer that was never handed out is released here, so the steps below can return an error at
  // any point without freeing anything themselves.
  ~OutBuffer() { free(data); }
  // The capacity leaves out the terminator, for which one extra byte is allocated. Sizes whose
  // extra byte would not fit in 32 bits are refused. If realloc fails, the old block stays valid
  // and owned.
  bool Reserve(int64_t size) {
    if (size <= capacity) return true;
    if (size > INT32_MAX - 1) return false;
    char* grown = static_cast<char*>(realloc(data, static_cast<size_t>(size) + 1));
    if (grown == nullptr) return false;
    data = grown;
    capacity = static_cast<int32_t>(size);
    return true;
  }
  // Growth doubles the capacity and adds the request: a full buffer of 100 asked for 26 more
  // becomes 226. The sum is made in 64 bits, so Reserve can refuse it rather than have it wrap.
  bool Room(int32_t count) {
    return length + count <= capacity || Reserve(static_cast<int64_t>(capacity) * 2 + count);
  }
  // The Put functions do not check the capacity. A caller must first have reserved for its worst
  // case or asked Room.
  void Put(char c) { data[length++] = c; }
  void PutBytes(const char* bytes, int32_t count) {
    memcpy(data + length, bytes, count);
    length += count;
  }
  // Low byte first, the order in which UnitAt reads units back.
  void PutUnit(uint32_t unit) {
    data[length++] = static_cast<char>(unit & 0xFF);
    data[length++] = static_cast<char>((unit >> 8) & 0xFF);
  }
  int32_t Length() const { return length; }
  const char* Data() const { return data; }
  // Bytes written straight into Data() (at most the reserved size) become the content.
  void SetWritten(int32_t written) { length = written; }
  char* Writable() { return data; }
  // Passes the block to the caller, who releases it with free. A conversion that produced nothing
  // still gives a one-byte block holding the terminator, so it differs from the null output that
  // Convert leaves for empty input.
  void Hand(char** output, int32_t* outputLength) {
    if (data == nullptr) {
      data = static_cast<char*>(malloc(1));
      if (data == nullptr) return;
    }
    data[length] = 0;
    *output = data;
    *outputLength = length;
    // Forgetting the pointer keeps the destructor from freeing what the caller now owns.
    data = nullptr;
    length = capacity = 0;
  }

 private:
  char* data = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;
};

// These range tests rely on the order of the ids. Shift_JIS ends the double-byte range and begins
// the Japanese one, so it belongs to both; JIS and EUC-JP have no double-byte table and go through
// Shift_JIS.
bool IsDoubleByteSet(int32_t id) { return id >= kCharsetGb2312 && id <= kCharsetShiftJis; }
bool IsJisOrEuc(int32_t id) { return id == kCharsetJis || id == kCharsetEucJp; }
bool IsJapanese(int32_t id) { return id >= kCharsetShiftJis && id <= kCharsetEucJp; }

// The Japanese converter names sources and targets by separate sets of constants, hence two
// mappings. Any id other than JIS and EUC-JP counts as Shift_JIS in both.
int32_t JapaneseKindOf(int32_t id) {
  if (id == kCharsetJis) return kJapaneseJisNew;
  if (id == kCharsetEucJp) return kJapaneseEuc;
  return kJapaneseShiftJis;
}

int32_t JapaneseTargetOf(int32_t id) {
  if (id == kCharsetJis) return kJapaneseTargetJis;
  if (id == kCharsetEucJp) return kJapaneseTargetEuc;
  return kJapaneseTargetShiftJis;
}

// The index counts units, not bytes. The casts to uint8_t keep bytes from 0x80 up from being
// sign-extended into the high bits.
uint32_t UnitAt(const char* input, int32_t index) {
  return static_cast<uint8_t>(input[2 * index]) |
         (static_cast<uint32_t>(static_cast<uint8_t>(input[2 * index + 1])) << 8);
}

// Families of character sets between which text may move without UTF-8 or UCS-2.
bool SameFamily(int32_t source, int32_t target) {
  // Each row ends with -1 and the longest has four ids. The zeros that fill shorter rows lie
  // behind the -1 and are never read, so id 0 does not become a member by accident.
  static constexpr int32_t kFamilies[][5] = {
      {4, 5, -1}, {6, 7, -1}, {8, 9, -1}, {10, 11, 12, 23, -1}, {14, 15, -1},
      {25, 26, -1}, {17, 18, -1}, {20, 21, 22, -1}};
  auto in = [](const int32_t* family, int32_t id) {
    for (; *family >= 0; ++family) {
      if (*family == id) return true;
    }
    return false;
  };
  for (const auto& family : kFamilies) {
    if (in(family, source) && in(family, target)) return true;
  }
  auto among = [](int32_t id, std::initializer_list<int32_t> set) {
    for (int32_t member : set) {
      if (member == id) return true;
    }
    return false;
  };
  // These two rules have a direction: 0 to 21 is allowed, but 21 to 0 is not, because 21 is only
  // in the target sets.
  if (among(source, {0, 27, 28}) && among(target, {0, 21, 27, 28})) return true;
  if (among(source, {0, 27, 30}) && among(target, {0, 21, 27, 30})) return true;
  return false;
}

// The sets a language mode allows besides UTF-8 and UCS-2; null when it allows all.
const std::initializer_list<int32_t>* LanguageSets(int32_t mode) {
  // The lists are static because the function returns their addresses.
  static const std::initializer_list<int32_t> kArabic = {8, 9};
  static const std::initializer_list<int32_t> kCyrillic = {10, 11, 12, 23};
  static const std::initializer_list<int32_t> kChinese = {17, 18};
  static const std::initializer_list<int32_t> kCentral = {14, 15};
  static const std::initializer_list<int32_t> kGreek = {4, 5};
  static const std::initializer_list<int32_t> kHebrew = {6, 7};
  static const std::initializer_list<int32_t> kJapanese = {20, 21, 22};
  static const std::initializer_list<int32_t> kKorean = {19};
  static const std::initializer_list<int32_t> kThai = {13};
  static const std::initializer_list<int32_t> kTurkish = {16};
  static const std::initializer_list<int32_t> kVietnamese = {24};
  static const std::initializer_list<int32_t> kBaltic = {25, 26};
  static const std::initializer_list<int32_t> kWestern = {0, 27, 28};
  // Null means no restriction. The caller handles -1 and -3 before this, so only the other
  // negative modes get here.
  if (mode < 0 || mode > 57 || mode == 55) return nullptr;
  switch (mode) {
    case 2: return &kArabic;
    case 3: case 26: case 35: case 36: case 38:
    case 42: case 43: case 44: case 45: case 46: case 47: case 48: return &kCyrillic;
    case 5: return &kChinese;
    case 6: case 7: case 16: case 23: case 25: case 27: case 28: case 29: return &kCentral;
    case 14: return &kGreek;
    case 15: return &kHebrew;
    case 19: return &kJapanese;
    case 20: return &kKorean;
    case 33: return &kThai;
    case 34: return &kTurkish;
    case 50: return &kVietnamese;
    case 51: case 52: case 53: case 54: case 56: return &kBaltic;
    // Modes in range without a case of their own, such as 0 or 4, count as Western.
    default: return &kWestern;
  }
}

// --- The single steps ----------------------------------------------------------------

// UCS-2 to a table set; in entity mode with target 0, named and numeric references.
int32_t Ucs2ToTable(const CCodeTable& table, bool entities, const char* input, int32_t length,
                    OutBuffer& out) {
  // One byte for each two-byte unit fits easily in this. Only references can need more, and Room
  // below grows the buffer for them.
  if (!out.Reserve(static_cast<int64_t>(length) + kBufferSlack)) return -4;
  // The division drops an odd last byte.
  const int32_t units = length / 2;
  char reference[16];
  for (int32_t i = 0; i < units; ++i) {
    const uint32_t unit = UnitAt(input, i);
    if (entities) {
      // Asked for before each unit, as the writes below do not check. The longest numeric
      // reference, "&#65535;", takes 8 bytes.
      if (!out.Room(kEntityBufferReserve + 16)) return -4;
      // A name takes precedence over the table, even when the table has a byte for the unit.
      if (const char* name = GetHtmlEntityByCode(unit)) {
        out.Put('&');
        out.PutBytes(name, static_cast<int32_t>(strlen(name)));
        out.Put(';');
        continue;
      }
    } else if (!out.Room(1)) {
      return -4;
    }
    // A first byte of 0 means that the set has no byte for the unit. Such a unit is dropped,
    // unless entity mode can write it as a number.
    const CodeTableCell* cell = table.ReverseCell(unit);
    if (cell->bytes[0] != 0) {
      out.Put(static_cast<char>(cell->bytes[0]));
    } else if (entities && unit > 127) {
      // For example, a unit 0x20AC with neither name nor byte becomes "&#8364;".
      const int written = snprintf(reference, sizeof(reference), "&#%ld;", static_cast<long>(unit));
      out.PutBytes(reference, written);
    }
  }
  return 0;
}

// The value of a digit of a character reference, -1 for a byte that is none.
int ReferenceDigit(char c, bool hex) {
  if (hex) return HexDigitValue(c);
  return c >= '0' && c <= '9' ? c - '0' : -1;
}

// The code point of "&#nnn" / "&#xhhh" at text when a ';' follows somewhere later in the
// input, and where the input continues (after the first such ';'); 0 otherwise.
uint32_t ReadLooseReference(const char* text, const char* end, const char** next) {
  if (end - text < 3 || text[0] != '&' || text[1] != '#') return 0;
  // The ';' may stand anywhere later in the input. Digits are read only up to the first other
  // character, and what lies between is skipped: "&#65abc;x" gives 65 and continues at x.
  const char* semicolon = static_cast<const char*>(memchr(text + 2, ';', end - text - 2));
  if (semicolon == nullptr) return 0;
  const char* digits = text + 2;
  const bool hex = *digits == 'x' || *digits == 'X';
  if (hex) ++digits;
  uint32_t value = 0;
  for (; digits < semicolon; ++digits) {
    const int digit = ReferenceDigit(*digits, hex);
    if (digit < 0) break;
    value = value * (hex ? 16 : 10) + digit;
    // Testing after every digit keeps the value small enough that the next multiplication cannot
    // overflow.
    if (value > 0xFFFF) return 0;
  }
  *next = semicolon + 1;
  return value;
}

// A table set to UCS-2; in entity mode numeric references of the repertoire are decoded.
int32_t TableToUcs2(const CCodeTable& table, bool entities, const char* input, int32_t length,
                    OutBuffer& out) {
  // Each byte gives at most one two-byte unit, and a reference takes more input than it writes, so
  // PutUnit below needs no further check.
  if (!out.Reserve(2 * static_cast<int64_t>(length) + kBufferSlack)) return -4;
  const CEntityCodeTable* repertoire = entities ? GetEntityCodeTable() : nullptr;
  const char* end = input + length;
  for (const char* p = input; p < end;) {
    if (repertoire != nullptr && *p == '&') {
      const char* next = nullptr;
      const uint32_t value = ReadLooseReference(p, end, &next);
      // The repertoire maps each accepted value to itself. For any other reference the '&' and the
      // characters behind it are converted one by one as ordinary text.
      if (value != 0 && repertoire->ForwardCell(value)->CodePoint() == value) {
        out.PutUnit(value);
        p = next;
        continue;
      }
    }
    const uint8_t byte = static_cast<uint8_t>(*p++);
    // Zero bytes are left out of the output.
    if (byte != 0) out.PutUnit(table.ForwardCell(byte)->CodePoint());
  }
  return 0;
}

int32_t Utf8ToUcs2(const char* input, int32_t length, OutBuffer& out) {
  if (!out.Reserve(2 * static_cast<int64_t>(length) + kBufferSlack)) return -4;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(input);
  const uint8_t* end = p + length;
  // At the end of the input this supplies 0 bits, so a sequence that is cut off never reads past
  // the buffer.
  auto take = [&]() -> uint32_t { return p < end ? (*p++ & 0x3F) : 0; };
  while (p < end) {
    const uint32_t lead = *p++;
    uint32_t unit;
    if (lead < 0xC0) {
      unit = lead;
    } else if (lead < 0xE0) {
      unit = (lead & 0x1F) << 6;
      unit |= take();
    } else {
      // Four bits come from the lead byte and six from each byte after it: E2 82 AC gives 0x2000 +
      // 0x80 + 0x2C = 0x20AC.
      unit = (lead & 0x0F) << 12;
      unit |= take() << 6;
      unit |= take();
    }
    out.PutUnit(unit & 0xFFFF);
  }
  return 0;
}

int32_t Ucs2ToUtf8(const char* input, int32_t length, OutBuffer& out) {
  // Three bytes at most for each 16-bit unit.
  if (!out.Reserve(3 * static_cast<int64_t>(length / 2) + kBufferSlack)) return -4;
  for (int32_t i = 0; i < length / 2; ++i) {
    const uint32_t unit = UnitAt(input, i);
    if (unit < 0x80) {
      out.Put(static_cast<char>(unit));
    } else if (unit < 0x800) {
      // Five high bits go into the lead byte and six low bits into the next: 0xE9 becomes C3 A9.
      out.Put(static_cast<char>(0xC0 | (unit >> 6)));
      out.Put(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
      out.Put(static_cast<char>(0xE0 | (unit >> 12)));
      out.Put(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      out.Put(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
  return 0;
}

int32_t Ucs2ToDoubleByte(int32_t id, const CDoubleByteTable& table, const char* input,
                         int32_t length, OutBuffer& out) {
  // A two-byte unit becomes at most two bytes, so the input length is enough.
  if (!out.Reserve(static_cast<int64_t>(length) + kBufferSlack)) return -4;
  for (int32_t i = 0; i < length / 2; ++i) {
    const CodeTableCell& cell = table.Reverse(UnitAt(input, i));
    if (cell.bytes[0] == 0) continue;
    out.Put(static_cast<char>(cell.bytes[0]));
    // Whether a second byte belongs to the character depends on the target set, so the first one
    // is tested against that set's lead bytes.
    if (IsLeadByteOf(id, cell.bytes[0])) out.Put(static_cast<char>(cell.bytes[1]));
  }
  return 0;
}

int32_t DoubleByteToUcs2(int32_t id, const CDoubleByteTable& table, const char* input,
                         int32_t length, OutBuffer& out) {
  if (!out.Reserve(2 * static_cast<int64_t>(length) + kBufferSlack)) return -4;
  const char* end = input + length;
  for (const char* p = input; p < end;) {
    int32_t consumed = 0;
    // References are decoded here whatever the entity mode. The shortest, "&#1;", takes four bytes
    // for one unit, so the reserved size still holds.
    const uint32_t reference = CCharsetConverter::DecodeNumericEntity(p, end, &consumed);
    if (reference != 0) {
      out.PutUnit(reference);
      p += consumed;
      continue;
    }
    const uint8_t first = static_cast<uint8_t>(*p);
    uint32_t code = first;
    // The first byte forms the low half of the table code and the second the high half: 81 40 is
    // looked up as 0x4081. A lead byte at the very end has no partner and is looked up alone.
    if (IsLeadByteOf(id, first) && p + 1 < end) {
      code |= static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8;
      p += 2;
    } else {
      p += 1;
    }
    const uint32_t codePoint = table.Forward(code).CodePoint();
    // Codes without a mapping are dropped, but a zero byte in the input is kept, unlike in
    // TableToUcs2.
    if (codePoint != 0 || code == 0) out.PutUnit(codePoint);
  }
  return 0;
}

// Runs the Japanese converter over the counted input into out.
int32_t RunJapanese(int32_t targetKind, const char* input, int32_t length, int32_t answer,
                    OutBuffer& out) {
  // The converter reads up to a terminator, while the input is counted, so it gets a terminated
  // copy.
  const std::string text(input, static_cast<size_t>(length));
  if (!out.Reserve(static_cast<int64_t>(JapaneseOutputSize(text.size(), targetKind)))) return -4;
  char* target = out.Writable();
  const int32_t result = ConvertJapanese(targetKind, text.c_str(), target, answer);
  if (result != 0) return result;
  // The converter does not report a length, so it is taken from the terminator.
  out.SetWritten(static_cast<int32_t>(strlen(target)));
  return 0;
}

}  // namespace

CCharsetConverter::CCharsetConverter(int32_t sourceId, int32_t targetId, int32_t languageMode,
                                     const char* codeTableFolder)
    : folder(codeTableFolder),
      languageMode(languageMode),
      sourceId(sourceId),
      targetId(targetId) {}

CCharsetConverter::~CCharsetConverter() = default;

bool CCharsetConverter::IsValidCharsetId(int32_t id) { return id >= 0 && id < kCharsetCount; }

bool CCharsetConverter::IsTableCharset(int32_t id) {
  return id == 0 || id == 1 || (id >= 4 && id <= 16) || (id >= 23 && id <= 28) || id == 30 ||
         id == 31;
}

// Returns 0 when the pair is allowed and -2 when not; Convert reports any refusal as -4. In modes
// -1 and -3, UTF-8 or UCS-2 on either side is enough, and otherwise both sets must share a family.
// The other modes test each side against the mode's list: in mode 20, id 19 to UTF-8 is allowed,
// but 19 to 0 is not.
int32_t CCharsetConverter::GetConversionRoute(int32_t source, int32_t target) const {
  if (!IsValidCharsetId(source) || !IsValidCharsetId(target)) return -2;
  if (source == target) return 0;
  const int32_t mode = languageMode.load();
  auto isUnicode = [](int32_t id) { return id == kCharsetUtf8 || id == kCharsetUcs2; };
  if (mode == -1 || mode == -3) {
    if (isUnicode(source) || isUnicode(target)) return 0;
    return SameFamily(source, target) ? 0 : -2;
  }
  const std::initializer_list<int32_t>* sets = LanguageSets(mode);
  if (sets == nullptr) return 0;
  auto allowed = [&](int32_t id) {
    if (isUnicode(id)) return true;
    for (int32_t member : *sets) {
      if (member == id) return true;
    }
    return false;
  };
  return allowed(source) && allowed(target) ? 0 : -2;
}

int32_t CCharsetConverter::Convert(int32_t source, int32_t target, const char* input,
                                   int32_t length, char** output, int32_t* outputLength) {
  *output = nullptr;
  *outputLength = 0;
  // Both ids are stored before the checks, so even a refused call changes the source that
  // GetByteTable uses.
  sourceId.store(source);
  targetId.store(target);
  if (GetConversionRoute(source, target) != 0) return -4;
  // Id 29 and UCS-2 to UCS-2 have no path: the general route would loop through UCS-2.
  if (source == kCharsetChineseUcs2 || target == kCharsetChineseUcs2 ||
      (source == kCharsetUcs2 && target == kCharsetUcs2)) {
    return -4;
  }
  if (input == nullptr || length <= 0) return 0;

  // Read once, so a change of the setting during the call cannot leave the text half in one mode.
  const bool entities = entityMode.load();
  OutBuffer out;
  // One directed conversion into a buffer; every call has UCS-2 on one side or is a
  // Japanese-to-Japanese or UTF-8-to-table conversion, so the recursion ends.
  auto run = [&](auto& self, int32_t from, int32_t to, const char* bytes, int32_t count,
                 OutBuffer& into) -> int32_t {
    if (from == kCharsetUtf8 && IsTableCharset(to)) {
      const char* high = bytes;
      const char* end = bytes + count;
      while (high < end && static_cast<uint8_t>(*high) < 0x80) ++high;
      // The leading ASCII bytes are copied as they are and only the rest goes through UCS-2: "abc"
      // followed by C3 A9 converts a single unit. In entity mode, too, this prefix is not turned
      // into references.
      const int32_t prefix = static_cast<int32_t>(high - bytes);
      if (!into.Reserve(count + kBufferSlack)) return -4;
      into.PutBytes(bytes, prefix);
      if (high == end) return 0;
      OutBuffer units;
      int32_t result = Utf8ToUcs2(high, count - prefix, units);
      if (result != 0) return result;
      OutBuffer rest;
      result = self(self, kCharsetUcs2, to, units.Data(), units.Length(), rest);
      if (result != 0) return result;
      // References can make the converted rest longer than its input, so the space reserved from
      // the input length may not be enough.
      if (!into.Room(rest.Length())) return -4;
      into.PutBytes(rest.Data(), rest.Length());
      return 0;
    }
    if (from == kCharsetUcs2 && IsTableCharset(to)) {
      // References are written only for ISO-8859-1; the other table sets drop what they cannot
      // express.
      return Ucs2ToTable(*GetCodeTable(to), entities && to == kCharsetIso88591, bytes, count,
                         into);
    }
    if (to == kCharsetUcs2 && IsTableCharset(from)) {
      return TableToUcs2(*GetCodeTable(from), entities, bytes, count, into);
    }
    if (from == kCharsetUcs2) {
      // A leading FF FE is a byte order mark, not text, and must not reach the output of the paths
      // below.
      if (count >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
          static_cast<uint8_t>(bytes[1]) == 0xFE) {
        bytes += 2;
        count -= 2;
      }
      if (to == kCharsetUtf8) return Ucs2ToUtf8(bytes, count, into);
      if (IsDoubleByteSet(to)) {
        const CDoubleByteTable* table = DoubleByteTable(to);
        if (table == nullptr) return -3;
        return Ucs2ToDoubleByte(to, *table, bytes, count, into);
      }
      if (IsJisOrEuc(to)) {
        // The double-byte tables stop at Shift_JIS, so JIS and EUC-JP are made from Shift_JIS text
        // in a second step.
        OutBuffer shiftJis;
        const int32_t result = self(self, kCharsetUcs2, kCharsetShiftJis, bytes, count, shiftJis);
        if (result != 0) return result;
        // Input without a single unit that Shift_JIS can express ends here with -1.
        if (shiftJis.Length() == 0) return -1;
        return RunJapanese(JapaneseTargetOf(to), shiftJis.Data(), shiftJis.Length(),
                           kJapaneseShiftJis, into);
      }
      return -4;
    }
    if (from == kCharsetUtf8 && to == kCharsetUcs2) return Utf8ToUcs2(bytes, count, into);
    if (IsDoubleByteSet(from) && to == kCharsetUcs2) {
      const CDoubleByteTable* table = DoubleByteTable(from);
      if (table == nullptr) return -3;
      return DoubleByteToUcs2(from, *table, bytes, count, into);
    }
    if (IsJisOrEuc(from) && to == kCharsetUcs2) {
      // The mirror of the path above: the text is first brought to Shift_JIS, whose table then
      // leads to UCS-2.
      OutBuffer shiftJis;
      const int32_t result =
          RunJapanese(kJapaneseTargetShiftJis, bytes, count, JapaneseKindOf(from), shiftJis);
      if (result != 0) return result;
      return self(self, kCharsetShiftJis, kCharsetUcs2, shiftJis.Data(), shiftJis.Length(), into);
    }
    // Between two Japanese sets no code table is needed, so these conversions work without a table
    // file.
    if (IsJapanese(from) && IsJapanese(to)) {
      return RunJapanese(JapaneseTargetOf(to), bytes, count, JapaneseKindOf(from), into);
    }
    // The remaining pairs take two steps through UCS-2. EUC-JP to UTF-8, for example, runs from
    // EUC to Shift_JIS, then to UCS-2 and then to UTF-8.
    OutBuffer units;
    int32_t result = self(self, from, kCharsetUcs2, bytes, count, units);
    if (result != 0) return result;
    return self(self, kCharsetUcs2, to, units.Data(), units.Length(), into);
  };
  const int32_t result = run(run, source, target, input, length, out);
  // After an error the caller's pointer stays null and the partial output is freed with the
  // buffer.
  if (result == 0) out.Hand(output, outputLength);
  return result;
}

// On an error the text keeps its old content. A null output with result 0 means that the input was
// empty, and the text is then emptied.
int32_t CCharsetConverter::ConvertString(int32_t source, int32_t target, CStr& text) {
  char* output = nullptr;
  int32_t outputLength = 0;
  const int32_t result =
      Convert(source, target, text.GetData(), text.GetLength(), &output, &outputLength);
  if (result != 0) return result;
  if (output == nullptr) {
    text.Empty();
    return 0;
  }
  // The block size counts the terminator that Hand wrote; the length does not.
  text.Adopt(outputLength + 1, outputLength, &output);
  return 0;
}

int32_t CCharsetConverter::ConvertByCodePage(int32_t sourceCodePage, int32_t target,
                                             CStr& text) {
  // An id outside the valid range is not caught here; Convert refuses it with -4.
  return ConvertString(CharsetIdFromCodePage(sourceCodePage), target, text);
}

int32_t CCharsetConverter::ConvertBuffer(int32_t source, int32_t target, const char* input,
                                         int32_t length, char** output, int32_t* outputLength) {
  // The mode is stored in the object, so later Convert calls on the same converter also run under
  // mode -1.
  languageMode.store(-1);
  return Convert(source, target, input, length, output, outputLength);
}

// Describes the source set of the latest Convert call, or of the constructor before the first.
// When it returns false, the map is untouched.
bool CCharsetConverter::GetByteTable(int32_t map[256]) const {
  const int32_t id = sourceId.load();
  if (!IsTableCharset(id)) return false;
  const CCodeTable* table = GetCodeTable(id);
  if (table == nullptr || table->ByteTable() == nullptr) return false;
  for (int32_t byte = 0; byte < 256; ++byte) {
    map[byte] = static_cast<int32_t>(table->ForwardCell(byte)->CodePoint());
  }
  return true;
}

void CCharsetConverter::GetCodeTablePath(const char* fileName, CXStr& path) const {
  path.SetText(folder.GetTextOrEmpty());
  path.EnsureTrailingBackslash();
  // Asking for a path also creates the folder when it is missing.
  if (!IsDirectoryPath(path.GetTextOrEmpty())) {
    CreateDirectoryPath(path.GetTextOrEmpty());
  }
  path.Append(fileName);
}

const CDoubleByteTable* CCharsetConverter::DoubleByteTable(int32_t id) const {
  // The path is built, and its folder perhaps created, only when no table is current for the id.
  // Convert turns a null result into -3.
  if (const CDoubleByteTable* table = CurrentDoubleByteTable(id)) return table;
  CXStr path;
  GetCodeTablePath(DoubleByteTableFileName(id), path);
  return EnsureDoubleByteTable(id, path.GetTextOrEmpty());
}

int32_t CCharsetConverter::LoadUcs2Table(int32_t id) {
  const char* fileName = DoubleByteTableFileName(id);
  if (fileName == nullptr) return -3;
  return LoadReverseTable(id, fileName);
}

int32_t CCharsetConverter::LoadReverseTable(int32_t id, const char* fileName) {
  CXStr path;
  GetCodeTablePath(fileName, path);
  // This loads from the file without first looking for a current table, as DoubleByteTable does.
  return LoadDoubleByteTable(id, path.GetTextOrEmpty());
}

uint32_t CCharsetConverter::DecodeNumericEntity(const char* text, const char* end,
                                                int32_t* consumed) {
  *consumed = 0;
  // Stricter than ReadLooseReference: the ';' must follow the digits directly. "&#8364;" gives
  // 0x20AC and consumes 7 bytes.
  if (end - text < 4 || text[0] != '&' || text[1] != '#') return 0;
  const char* p = text + 2;
  const bool hex = *p == 'x' || *p == 'X';
  if (hex) ++p;
  // The limit keeps the value at 99999 or less, so it cannot overflow. It also counts leading
  // zeros: "&#000065;" still has a digit where the ';' is expected and is refused.
  const int32_t maxDigits = hex ? 4 : 5;
  uint32_t value = 0;
  int32_t digits = 0;
  for (; p < end && digits < maxDigits; ++p, ++digits) {
    const int digit = ReferenceDigit(*p, hex);
    if (digit < 0) break;
    value = value * (hex ? 16 : 10) + digit;
  }
  // Values above 0xFFFF do not fit in one unit. Callers read 0 as no reference, so "&#0;" stays
  // ordinary text.
  if (digits == 0 || p >= end || *p != ';' || value > 0xFFFF) return 0;
  *consumed = static_cast<int32_t>(p + 1 - text);
  return value;
}

CCharsetConverter& GetGlobalCharsetConverter() {
  // Built on first use and shared by all callers, who therefore also share its mode and its stored
  // ids.
  static CCharsetConverter converter(kCharsetUnknown, kCharsetDefault, -1);
  return converter;
}
