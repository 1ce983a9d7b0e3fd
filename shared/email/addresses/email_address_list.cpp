// Address lists (see email_address_list.h).
#include "shared/email/addresses/email_address_list.h"

#include <cstring>
#include <memory>

#include "shared/base/strings/ascii_case.h"
#include "shared/net/domains/top_level_domains.h"

namespace {

// Keeps a list that owns its addresses and fills it from single texts, a written recipient line or
// running text. The text paths parse into a CEmailAddress, refuse what IsValid rejects and, for
// unique adds, what the list already holds, ignoring case. An address belongs to the list once
// SetAt has succeeded; until then the caller or a unique_ptr holds it. Slots can be null, so the
// loops test each one. Comparison reads through GetAddress, which restores a cut buffer, and two
// null texts count as equal.
bool SameAddress(CEmailAddress& address, const char* text) {
  const char* own = address.GetAddress();
  if (own == nullptr || text == nullptr) return own == text;
  return CompareTextNoCase(own, text) == 0;
}

// Bytes that end a candidate address in running text: brackets, quotes, separators,
// control bytes except 0x1E, 0xFF and white space.
bool IsExtractionStop(char c) {
  // Plain char may be signed, and 0xFF would then compare as -1.
  const unsigned char byte = static_cast<unsigned char>(c);
  if ((byte >= 0x01 && byte <= 0x1D) || byte == 0x1F || byte == 0xFF) return true;
  // strchr would match a zero byte with the end of the set, hence the test in front.
  return c != 0 && strchr("<>()[]\";:@ ", c) != nullptr;
}

}  // namespace

CEmailAddressList::CEmailAddressList(const CEmailAddressList& other)
    : CExtendibleList<CEmailAddress>() {
  CopyFrom(const_cast<CEmailAddressList&>(other));
}

CEmailAddressList& CEmailAddressList::operator=(const CEmailAddressList& other) {
  if (this != &other) CopyFrom(const_cast<CEmailAddressList&>(other));
  return *this;
}

CEmailAddressList::~CEmailAddressList() { DeleteAll(); }

void CEmailAddressList::RemoveAll() { DeleteAll(); }

// The unique_ptr frees a refused address; release comes after success, when the list has become
// the owner.
bool CEmailAddressList::AddParsed(const char* text, bool unique) {
  auto address = std::make_unique<CEmailAddress>(text, nullptr);
  const bool added = unique ? AddUnique(address.get()) : Add(address.get());
  if (added) address.release();
  return added;
}

bool CEmailAddressList::AddText(const char* text) { return AddParsed(text, false); }

bool CEmailAddressList::AddUniqueText(const char* text) { return AddParsed(text, true); }

// On false the caller still owns the address.
bool CEmailAddressList::Add(CEmailAddress* address) {
  if (address == nullptr || !address->IsValid(false)) return false;
  return SetAt(-1, address) >= 0;
}

bool CEmailAddressList::AddUnique(CEmailAddress* address) {
  if (address == nullptr || !address->IsValid(false) || Contains(*address)) return false;
  return SetAt(-1, address) >= 0;
}

bool CEmailAddressList::AddCopy(CEmailAddress& address) {
  if (!address.IsValid(false)) return false;
  auto copy = std::make_unique<CEmailAddress>(address);
  if (SetAt(-1, copy.get()) < 0) return false;
  copy.release();
  return true;
}

bool CEmailAddressList::AddTexts(const CSZList& texts) {
  bool any = false;
  for (int32_t index = 0; index < texts.GetCount(); ++index) {
    // The |= runs AddText for each text, even after one was added; a || any short cut would stop
    // there.
    if (const char* text = texts.GetAt(index)) any |= AddText(text);
  }
  return any;
}

bool CEmailAddressList::AddUniqueTexts(const CSZList& texts) {
  bool any = false;
  for (int32_t index = 0; index < texts.GetCount(); ++index) {
    if (const char* text = texts.GetAt(index)) any |= AddUniqueText(text);
  }
  return any;
}

// Empties the other list. Each pointer leaves its slot before it is stored here or deleted, so it
// never has two owners. Validity is not tested again.
void CEmailAddressList::MoveUniqueFrom(CEmailAddressList& other) {
  for (int32_t index = 0; index < other.count; ++index) {
    CEmailAddress* address = other.items[index];
    other.items[index] = nullptr;
    if (address == nullptr) continue;
    if (Contains(*address) || SetAt(-1, address) < 0) delete address;
  }
  other.count = 0;
}

void CEmailAddressList::AppendUniqueCopies(CEmailAddressList& other) {
  for (int32_t index = 0; index < other.count; ++index) {
    CEmailAddress* address = other.items[index];
    // Copies made in earlier rounds are searched too, so duplicates within the other list are also
    // dropped.
    if (address == nullptr || Contains(*address)) continue;
    auto copy = std::make_unique<CEmailAddress>(*address);
    if (SetAt(-1, copy.get()) >= 0) copy.release();
  }
}

void CEmailAddressList::AppendCopies(CEmailAddressList& other) {
  for (int32_t index = 0; index < other.count; ++index) {
    if (other.items[index] == nullptr) continue;
    auto copy = std::make_unique<CEmailAddress>(*other.items[index]);
    if (SetAt(-1, copy.get()) >= 0) copy.release();
  }
}

void CEmailAddressList::CopyFrom(CEmailAddressList& other) { AppendCopies(other); }

bool CEmailAddressList::Contains(CEmailAddress& address) {
  return ContainsText(address.GetAddress());
}

bool CEmailAddressList::ContainsText(const char* text) {
  for (int32_t index = 0; index < count; ++index) {
    if (items[index] != nullptr && SameAddress(*items[index], text)) return true;
  }
  return false;
}

int32_t CEmailAddressList::IndexOf(const char* text) {
  CEmailAddress probe(text, nullptr);
  const char* wanted = probe.GetAddress();
  for (int32_t index = 0; index < count; ++index) {
    if (items[index] != nullptr && SameAddress(*items[index], wanted)) return index;
  }
  return -1;
}

int32_t CEmailAddressList::RemoveAddressesIn(CEmailAddressList& other) {
  int32_t removed = 0;
  // Runs backwards, so that closing the gap of a removed entry moves only entries already checked.
  for (int32_t index = count - 1; index >= 0; --index) {
    if (items[index] != nullptr && other.Contains(*items[index])) {
      DeleteAt(index);
      ++removed;
    }
  }
  return removed;
}

const char* CEmailAddressList::GetAddressAt(int32_t index) {
  if (index < 0 || index >= count || items[index] == nullptr) return nullptr;
  return items[index]->GetAddress();
}

const char* CEmailAddressList::GetRawDisplayNameAt(int32_t index) {
  if (index < 0 || index >= count || items[index] == nullptr) return nullptr;
  return items[index]->GetRawDisplayName();
}

const char* CEmailAddressList::GetDisplayNameAt(int32_t index) {
  if (index < 0 || index >= count || items[index] == nullptr) return nullptr;
  return items[index]->GetDisplayName();
}

// The caller owns the returned address and must delete it.
CEmailAddress* CEmailAddressList::TakeAt(int32_t index) { return RemoveAt(index); }

bool CEmailAddressList::DeleteAt(int32_t index) {
  if (index < 0 || index >= count) return false;
  delete RemoveAt(index);
  return true;
}

bool CEmailAddressList::DeleteAtChecked(int32_t index) { return DeleteAt(index); }

int32_t CEmailAddressList::FormatFull(CXStr& out, bool decoded) {
  int32_t written = 0;
  for (int32_t index = 0; index < count; ++index) {
    if (items[index] == nullptr) continue;
    items[index]->FormatFull(out, decoded);
    out.Append(", ");
    ++written;
  }
  // Cuts the last ", ". When nothing was written the cut must not happen, since it would take two
  // bytes of what out held before.
  if (written > 0) out.KeepMid(0, out.GetLength() - 2);
  return written;
}

int32_t CEmailAddressList::FormatAddresses(CXStr& out) {
  int32_t written = 0;
  for (int32_t index = 0; index < count; ++index) {
    if (items[index] == nullptr) continue;
    items[index]->FormatAddressOnly(out);
    out.Append(", ");
    ++written;
  }
  if (written > 0) out.KeepMid(0, out.GetLength() - 2);
  return written;
}

// Splits a recipient line in place: a zero is written at the end of each piece while it is parsed,
// so the text must be writable. Invalid pieces and repeated addresses are left out.
void CEmailAddressList::Parse(char* text) {
  RemoveAll();
  if (text == nullptr) return;
  const bool hasComma = strchr(text, ',') != nullptr;
  char* piece = text;
  bool inQuotes = false;
  bool quoteSeen = false;
  bool atSeen = false;
  bool angleSeen = false;  // a '<' in this piece
  auto addPiece = [this](char* start) {
    if (*start != 0) AddUniqueText(start);
  };
  // inQuotes needs no reset, as a piece is started outside quotes in all the branches that call
  // this.
  auto startPiece = [&](char* start) {
    piece = start;
    atSeen = quoteSeen = angleSeen = false;
  };
  char* p = text;
  while (*p != 0) {
    const char c = *p;
    const bool separator =
        (c == ',' && !inQuotes) || (c == ' ' && !hasComma && atSeen && !inQuotes);
    if (separator) {
      *p = 0;
      addPiece(piece);
      *p = ',';
      ++p;
      while (*p == ',' || *p == ' ') ++p;
      startPiece(p);
      continue;
    }
    // The piece keeps its '>', so the zero goes one byte further; that byte is saved because it
    // may be the terminator itself.
    if (c == '>' && !inQuotes) {
      char* after = p + 1;
      const char kept = *after;
      *after = 0;
      addPiece(piece);
      *after = kept;
      p = after;
      while (*p == '>' || *p == ';' || *p == ',' || *p == ' ') ++p;
      startPiece(p);
      continue;
    }
    if (c == '"') {
      // Remembered for the whole piece, so that a '<' behind a quoted name doesn't drop that name.
      quoteSeen = true;
      inQuotes = !inQuotes;
    } else if (c == '<' && !inQuotes && !quoteSeen) {
      // The phrase before the first '<' is the display name ("Bob <bob@example.com>");
      // what stands before a further '<', or holds an '@', is no name and is dropped.
      if (atSeen || angleSeen) piece = p;
      angleSeen = true;
    } else if (c == ':' && !inQuotes && !atSeen && !angleSeen) {
      // A group's name ("Team: a@example.com, b@example.com;") names no address.
      ++p;
      while (*p == ' ') ++p;
      startPiece(p);
      continue;
    } else if (c == '@' && !inQuotes) {
      // An '@' of a quoted display name ("bob@example.com" <poster@example.org>) makes no
      // address of the name.
      atSeen = true;
    } else if (c == '\\' && inQuotes && p[1] != 0) {
      // Steps over the escaped byte so that \" doesn't end the quotes; the test of p[1] keeps p
      // from passing the terminator.
      ++p;
    }
    ++p;
  }
  addPiece(piece);
}

// Returns how many addresses were newly added; repeats and rejected candidates don't count towards
// maxCount.
int32_t ExtractAddressesFromText(char* begin, char* end, int32_t maxCount, int32_t maxScan,
                                 CEmailAddressList& list) {
  if (begin == nullptr || end == nullptr || end <= begin) return 0;
  // The byte at end must be readable and writable. It is zero during the scan, so string functions
  // stop there, and gets its value back before the return.
  const char saved = *end;
  *end = 0;
  static constexpr char kLinkLead[] = " \r\n\t=\"<>'`";
  int32_t added = 0;
  // One object serves all candidates, since Parse clears it first; a new one is made once the list
  // has taken it.
  auto address = std::make_unique<CEmailAddress>();
  char* cursor = begin;
  // maxScan limits where a search may begin; a candidate may run past it.
  while (cursor < end && added < maxCount && cursor - begin < maxScan) {
    char* at = static_cast<char*>(memchr(cursor, '@', end - cursor));
    if (at == nullptr) break;
    char* start = at;
    while (start > begin && !IsExtractionStop(start[-1])) --start;
    char* stop = at + 1;
    while (stop < end && !IsExtractionStop(*stop)) ++stop;

    bool link = false;
    if (const char* lead = FindCharBackwards(begin, start, kLinkLead)) {
      while (lead < end && strchr(kLinkLead, *lead) != nullptr && *lead != 0) ++lead;
      link = AsciiStrEqualNoCaseN(lead, "http", 4);
    }
    if (!link) {
      const char kept = *stop;
      *stop = 0;
      address->Parse(start, nullptr);
      *stop = kept;
      const char* domain = address->GetDomain();
      // A domain without a dot can pass IsValid. Testing the dot also ensures that the last '.'
      // lies in the domain: for a.b@localhost GetTopLevelDomain would start inside the local part.
      // AddUnique comes last because it hands over ownership.
      if (address->IsValid(false) && domain != nullptr && strchr(domain, '.') != nullptr &&
          IsKnownTopLevelDomain(address->GetTopLevelDomain(), true) &&
          list.AddUnique(address.get())) {
        address.release();
        address = std::make_unique<CEmailAddress>();
        ++added;
      }
    }
    if (stop >= end) break;
    // Skips the stop byte as well, so the second '@' in a@b@c opens no candidate of its own.
    cursor = stop + 1;
  }
  *end = saved;
  return added;
}
