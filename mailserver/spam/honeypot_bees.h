// The records ("bees") and tables of the honeypot hive: a bee is a 32-bit fingerprint
// key with a packed value (spam count, non-spam count, time stamp); a table holds the
// bees of one kind, kept in key order for binary search, with its file on disk.
//
// Interface:
//   CBee (Read, Write, Describe, GetSize; GetSpam, GetNonSpam, GetStamp, Count, Restamp),
//   CIpBee, CContentBee, CImageBee, CSubjectBee (adds the normalised subject text);
//   CBeeTable: Configure(path, capacity, ageLimit), Find(key[, text]), Count(key, text,
//   spam, time) -> true when the key existed, Trim(now), Load(path) (merges a given
//   file; null reads the table's own file once), Save(minSpam, now) -> false when the
//   file could not be written, WriteTextDump(), GetRecordCount, IsModified;
//   SetNewBeeCounter(counter): the statistics counter that each bee Count adds goes up
//   by one (not owned; null: none).
//
// Table file: the records one after another, no header, little-endian key and value
// (4 bytes each); a subject record adds one length byte and its text. A reader stops at
// the first incomplete record.
//
// Value: bits 0-7 spam count, bits 8-15 non-spam count (neither passes 254 through
// training), bits 16-31 the high 16 bits of the time of the last training or lookup.
//
// Security: table files may come from other servers (Merge): they are read as records
// of fixed width and length-prefixed text, bounded by the file, never interpreted.
#ifndef MAILSERVER_SPAM_HONEYPOT_BEES_H
#define MAILSERVER_SPAM_HONEYPOT_BEES_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/time/time_value.h"

class CStatCounter;
class CStr;

inline constexpr uint32_t kBeeCountLimit = 254;

class CBee {
 public:
  CBee() = default;
  CBee(uint32_t newKey, uint32_t newValue) : key(newKey), value(newValue) {}
  virtual ~CBee() = default;

  // False when the file ended inside the record.
  virtual bool Read(FILE* file);
  virtual bool Write(FILE* file) const;
  virtual void Describe(CStr& out) const;
  virtual int32_t GetSize() const { return 12; }
  virtual const char* GetText() const { return nullptr; }

  uint32_t GetSpam() const { return value & 0xFF; }
  uint32_t GetNonSpam() const { return (value >> 8) & 0xFF; }
  uint32_t GetStamp() const { return value >> 16; }
  void SetCounts(uint32_t spam, uint32_t nonSpam) { value = (value & 0xFFFF0000u) | (nonSpam << 8) | spam; }
  void Restamp(TimeValue time);
  // One more spam or non-spam count (never past 254) and the stamp of time.
  void Count(bool spam, TimeValue time);

  uint32_t key = 0;
  uint32_t value = 0;

 protected:
  // " spam non-spam date\r\n" or, for subjects, the date alone.
  void AppendCountsAndDate(CStr& out, bool counts) const;
};

class CIpBee : public CBee {
 public:
  using CBee::CBee;
  void Describe(CStr& out) const override;
};

class CContentBee : public CBee {
 public:
  using CBee::CBee;
  void Describe(CStr& out) const override;
};

class CImageBee : public CBee {
 public:
  using CBee::CBee;
  void Describe(CStr& out) const override;
};

class CSubjectBee : public CBee {
 public:
  CSubjectBee() = default;
  CSubjectBee(uint32_t newKey, uint32_t newValue, const std::string& newText);
  bool Read(FILE* file) override;
  bool Write(FILE* file) const override;
  void Describe(CStr& out) const override;
  int32_t GetSize() const override { return static_cast<int32_t>(text.size()) + 17; }
  const char* GetText() const override { return text.c_str(); }

 private:
  std::string text;  // at most 47 characters
};

enum class BeeKind { kIp, kContent, kImage, kSubject };

class CBeeTable {
 public:
  explicit CBeeTable(BeeKind kind) : kind(kind) {}

  void Configure(const std::string& newPath, int32_t newCapacity, int64_t newAgeLimit);
  CBee* Find(uint32_t key, const char* text = nullptr);
  // Counts the key (and text for subjects) as spam or non-spam; true when it existed.
  bool Count(uint32_t key, const char* text, bool spam, TimeValue time);
  void Trim(TimeValue now);
  void Load(const char* mergePath);
  bool Save(int32_t minSpam, TimeValue now);
  void WriteTextDump();

  int32_t GetRecordCount() const { return static_cast<int32_t>(records.size()); }
  CBee* GetRecord(int32_t index) const { return records[index].get(); }
  bool IsModified() const { return modified; }
  void ClearModified() { modified = false; }
  const std::string& GetPath() const { return path; }
  int64_t GetMemoryUsage() const;
  void SetNewBeeCounter(CStatCounter* counter) { newBeeCounter = counter; }

 private:
  std::unique_ptr<CBee> MakeBee() const;
  void SortByKey();
  // Folds records of equal key into the first of them.
  void FoldEqualKeys();

  BeeKind kind;
  std::string path = "data/hive/beesunknown.dat";
  int32_t capacity = 2048;
  int64_t ageLimit = 86400;
  std::vector<std::unique_ptr<CBee>> records;  // key order (unsigned), except inside Trim
  bool modified = false;
  CStatCounter* newBeeCounter = nullptr;  // the statistics set's
};

#endif  // MAILSERVER_SPAM_HONEYPOT_BEES_H
