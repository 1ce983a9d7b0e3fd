// The honeypot hive's records and tables (see honeypot_bees.h).
#include "mailserver/spam/honeypot_bees.h"

#include <algorithm>
#include <cmath>

#include "shared/app/stats/stat_counter.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/strings/str.h"

namespace {

// Stores fingerprint records on disk and keeps them in per-kind tables held in memory.
// CBeeTable::Load builds blank records of its kind, lets each one's virtual Read parse its own
// layout, then sorts and folds duplicates, while Save sends the same records back through Write.
// Count is the training path: it finds or inserts a record, then lets Trim shrink an overgrown
// table. Find searches by halves, so code that changes the records must leave them in key order.
// Configure has to come before Load and Save, since it sets the path that both use.
bool ReadLittle32(FILE* file, uint32_t* value) {
  unsigned char bytes[4];
  if (std::fread(bytes, 1, 4, file) != 4) return false;
  *value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return true;
}

bool WriteLittle32(FILE* file, uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return std::fwrite(bytes, 1, 4, file) == 4;
}

bool KeyLess(const std::unique_ptr<CBee>& a, const std::unique_ptr<CBee>& b) { return a->key < b->key; }

}  // namespace

bool CBee::Read(FILE* file) { return ReadLittle32(file, &key) && ReadLittle32(file, &value); }

bool CBee::Write(FILE* file) const { return WriteLittle32(file, key) && WriteLittle32(file, value); }

void CBee::Restamp(TimeValue time) {
  // The low 16 bits hold the two counts and survive; the high half is replaced. A time of
  // 0x65A1B2C3 is stored as 0x65A1, so stamps move in steps of 65536 seconds, about 18 hours.
  value = (value & 0xFFFFu) | (static_cast<uint32_t>(static_cast<uint64_t>(time) >> 16) << 16);
}

void CBee::Count(bool spam, TimeValue time) {
  uint32_t spamCount = GetSpam();
  uint32_t nonSpamCount = GetNonSpam();
  // Each count owns 8 bits and SetCounts does not mask, so a count of 256 would spill into its
  // neighbour. A full count stays where it is, yet the stamp is still renewed.
  if (spam && spamCount < kBeeCountLimit) spamCount++;
  if (!spam && nonSpamCount < kBeeCountLimit) nonSpamCount++;
  SetCounts(spamCount, nonSpamCount);
  Restamp(time);
}

void CBee::AppendCountsAndDate(CStr& out, bool counts) const {
  if (counts) out.AppendFormat(" %u %u ", GetSpam(), GetNonSpam());
  CStr date;
  // Shifting back leaves the low 16 bits zero, so the date shown can be up to 18 hours earlier
  // than the real event.
  date.SetDate(static_cast<TimeValue>(GetStamp()) << 16, true);
  out.AppendCStr(date);
  out.Append("\r\n");
}

void CBee::Describe(CStr& out) const {
  out.AppendFormat("%x", key);
  AppendCountsAndDate(out, true);
}

void CIpBee::Describe(CStr& out) const {
  // The first octet sits in the lowest byte: key 0x0100007F prints as 127.0.0.1.
  out.AppendFormat("%u.%u.%u.%u", key & 0xFF, (key >> 8) & 0xFF, (key >> 16) & 0xFF, key >> 24);
  AppendCountsAndDate(out, true);
}

void CContentBee::Describe(CStr& out) const { CBee::Describe(out); }

void CImageBee::Describe(CStr& out) const {
  static const char* const kKinds[] = {"gif ", "png ", "jpg "};
  const uint32_t kind = (key >> 24) & 0xF;
  out.Append(kind < 3 ? kKinds[kind] : "??? ");
  // The top nibble tells the two image layouts apart: 2 marks a shape key (ratio and area),
  // anything else is read as a size key with size, width and height bytes. The size byte is 64
  // times the decimal logarithm of the kilobytes, and the whole-number division shows it as a
  // power of ten: byte 130 gives 100kb.
  if (key < 0x20000000u || key > 0x2FFFFFFFu) {
    const long size = static_cast<long>(std::pow(10.0, ((key >> 16) & 0xFF) / 64));
    out.AppendFormat("%ldx%ld %ldkb", static_cast<long>(((key >> 8) & 0xFF) * 16), static_cast<long>((key & 0xFF) * 16),
                     size);
  } else {
    out.AppendFormat("%ld %ld", static_cast<long>((key >> 16) & 0xFF), static_cast<long>(key & 0xFFFF));
  }
  AppendCountsAndDate(out, true);
}

CSubjectBee::CSubjectBee(uint32_t newKey, uint32_t newValue, const std::string& newText)
    : CBee(newKey, newValue), text(newText.substr(0, 47)) {}

bool CSubjectBee::Read(FILE* file) {
  if (!CBee::Read(file)) return false;
  // The length byte limits the text to 255 bytes, whatever the file holds. Zero is a valid length
  // and needs no further read.
  const int length = std::fgetc(file);
  if (length == EOF) return false;
  text.assign(static_cast<size_t>(length), 0);
  return length == 0 || std::fread(text.data(), 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
}

bool CSubjectBee::Write(FILE* file) const {
  return CBee::Write(file) && std::fputc(static_cast<unsigned char>(text.size()), file) != EOF &&
         std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

void CSubjectBee::Describe(CStr& out) const {
  out.AppendFormat("%u %u [%s]%ld", GetSpam(), GetNonSpam(), text.c_str(), static_cast<long>(key));
  AppendCountsAndDate(out, false);
}

void CBeeTable::Configure(const std::string& newPath, int32_t newCapacity, int64_t newAgeLimit) {
  path = newPath;
  capacity = newCapacity;
  ageLimit = newAgeLimit;
}

std::unique_ptr<CBee> CBeeTable::MakeBee() const {
  switch (kind) {
    case BeeKind::kIp:
      return std::make_unique<CIpBee>();
    case BeeKind::kContent:
      return std::make_unique<CContentBee>();
    case BeeKind::kImage:
      return std::make_unique<CImageBee>();
    case BeeKind::kSubject:
      return std::make_unique<CSubjectBee>();
  }
  return nullptr;
}

CBee* CBeeTable::Find(uint32_t key, const char* text) {
  // Different subjects can hash to the same key, so this goes to the first record of the key and
  // the loop walks its equals until the text matches. Without a text, the first one is the answer.
  auto at = std::lower_bound(records.begin(), records.end(), key,
                             [](const std::unique_ptr<CBee>& bee, uint32_t wanted) { return bee->key < wanted; });
  for (; at != records.end() && (*at)->key == key; ++at) {
    if (text == nullptr || ((*at)->GetText() != nullptr && std::string((*at)->GetText()) == text)) return at->get();
  }
  return nullptr;
}

bool CBeeTable::Count(uint32_t key, const char* text, bool spam, TimeValue time) {
  modified = true;
  if (CBee* bee = Find(key, text)) {
    bee->Count(spam, time);
    return true;
  }
  std::unique_ptr<CBee> bee;
  if (kind == BeeKind::kSubject) {
    bee = std::make_unique<CSubjectBee>(key, 0, text != nullptr ? text : "");
  } else {
    bee = MakeBee();
    bee->key = key;
  }
  bee->SetCounts(spam ? 1 : 0, spam ? 0 : 1);
  bee->Restamp(time);
  // Inserting after any equal keys keeps the order Find needs. The move is only a cast until
  // insert runs, so the search can still read the new record's key.
  records.insert(std::upper_bound(records.begin(), records.end(), bee, KeyLess), std::move(bee));
  if (newBeeCounter != nullptr) newBeeCounter->Add(1);
  // Trimming can delete records, the new one included, so pointers obtained from Find must not be
  // kept across a Count.
  Trim(time);
  return false;
}

void CBeeTable::Trim(TimeValue now) {
  // The slack of 4096 spares a full sort on each insert: with a capacity of 2048, trimming starts
  // at 6145 records and leaves at most 2048.
  if (static_cast<int64_t>(records.size()) <= static_cast<int64_t>(capacity) + 4096) return;
  // The stamp fills the high bits of value, so descending order means newest first, with the
  // counts deciding between equal stamps.
  std::stable_sort(records.begin(), records.end(),
                   [](const std::unique_ptr<CBee>& a, const std::unique_ptr<CBee>& b) { return a->value > b->value; });
  const TimeValue freshAfter = now - ageLimit;
  std::vector<std::unique_ptr<CBee>> kept;
  size_t index = 0;
  for (; index < records.size() && kept.size() < static_cast<size_t>(capacity); index++) {
    // All later records are as old or older, so the first stale one ends this pass and the next
    // loop goes on from it.
    if ((static_cast<TimeValue>(records[index]->GetStamp()) << 16) <= freshAfter) break;
    kept.push_back(std::move(records[index]));
  }
  for (; index < records.size(); index++) {
    // Stale records with a non-spam count survive while their position lies within capacity. If
    // the first loop stopped because kept was full, index already equals capacity and nothing more
    // is added.
    if (index < static_cast<size_t>(capacity) && records[index]->GetNonSpam() > 0)
      kept.push_back(std::move(records[index]));
  }
  records = std::move(kept);
  SortByKey();
  modified = true;
}

void CBeeTable::SortByKey() { std::stable_sort(records.begin(), records.end(), KeyLess); }

void CBeeTable::FoldEqualKeys() {
  std::vector<std::unique_ptr<CBee>> folded;
  for (std::unique_ptr<CBee>& bee : records) {
    CBee* first = nullptr;
    for (auto at = folded.rbegin(); at != folded.rend() && (*at)->key == bee->key; ++at) {
      // Kinds without text match on the key alone; subjects need the same text too.
      const bool sameText = (bee->GetText() == nullptr) || std::string((*at)->GetText()) == bee->GetText();
      if (sameText) first = at->get();
    }
    if (first == nullptr) {
      folded.push_back(std::move(bee));
      continue;
    }
    uint32_t spam = first->GetSpam();
    uint32_t nonSpam = first->GetNonSpam();
    // A sum that would reach 255 is not taken and the first record keeps its own count: 200 + 54
    // becomes 254, but 200 + 55 stays 200. The first record's stamp is kept as well.
    if (spam + bee->GetSpam() < 255) spam += bee->GetSpam();
    if (nonSpam + bee->GetNonSpam() < 255) nonSpam += bee->GetNonSpam();
    first->SetCounts(spam, nonSpam);
  }
  records = std::move(folded);
}

void CBeeTable::Load(const char* mergePath) {
  if (mergePath == nullptr && !records.empty()) return;
  FILE* file = std::fopen(mergePath != nullptr ? mergePath : path.c_str(), "rb");
  if (file == nullptr) return;
  for (;;) {
    std::unique_ptr<CBee> bee = MakeBee();
    if (!bee->Read(file)) break;
    records.push_back(std::move(bee));
  }
  std::fclose(file);
  // Merged records were appended behind the existing ones and the sort is stable, so folding keeps
  // the table's own record as the first of equals.
  SortByKey();
  FoldEqualKeys();
  modified = mergePath != nullptr;
}

bool CBeeTable::Save(int32_t minSpam, TimeValue now) {
  CAtomicFileWriter writer;
  if (!writer.Begin(path.c_str())) return false;
  for (const std::unique_ptr<CBee>& bee : records) {
    // With -1 everything is written. Otherwise a record needs no non-spam count and more than
    // minSpam spam counts: for 2, a 3/0 record is written and 2/0 is left out of the file, though
    // it stays in memory.
    if (minSpam != -1) {
      if (bee->GetNonSpam() != 0 || bee->GetSpam() <= static_cast<uint32_t>(minSpam)) continue;
      bee->Restamp(now);
    }
    if (!bee->Write(writer.GetStream())) return false;
  }
  if (!writer.Commit()) return false;
  // Only a written file clears the mark: a failed save is tried again at the next one.
  modified = false;
  return true;
}

void CBeeTable::WriteTextDump() {
  if (records.empty()) return;
  std::vector<CBee*> byValue;
  for (const std::unique_ptr<CBee>& bee : records) byValue.push_back(bee.get());
  // Sorting borrowed pointers leaves the table itself in key order.
  std::stable_sort(byValue.begin(), byValue.end(), [](CBee* a, CBee* b) { return a->value > b->value; });
  CStr text;
  for (CBee* bee : byValue) bee->Describe(text);
  WriteFileAtomically((path + ".txt").c_str(), text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
}

int64_t CBeeTable::GetMemoryUsage() const {
  int64_t bytes = static_cast<int64_t>(path.size()) + 12 + 72;
  for (const std::unique_ptr<CBee>& bee : records) bytes += bee->GetSize();
  return bytes;
}
