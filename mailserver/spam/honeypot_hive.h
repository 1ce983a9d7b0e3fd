// CHoneypotHive: the spam filter's store of fingerprints ("bees") of mail that it learnt
// to be spam or non-spam: client IPs, normalised subjects, content checksums and the size
// and shape of attached images, each with spam and non-spam counts. Every incoming e-mail
// is looked up; a fingerprint seen often enough as spam and never as non-spam is a hit.
//
// Interface:
//   Configure(folder, threshold) -> 0 (threshold -1: subject 2, content 2, image 1, IP 1);
//   Check(flags, email, &stage, &key, time) -> 0 hit, 1 no decision, 2 known non-spam
//     (flags: 1 IP, 2 subject, 8 content, 4 image; stage the last that ran);
//   Train(email, skipCheck, spam, time, feedback, &trainedCount) -> 0 trained, 1 not;
//   Save(minSpam) -> 0 when a table was due, -2 when none was; Load; Prune(minSpam);
//   WriteTextDumps; Merge(folder, report); MergeFile(path, &added) -> 0, -3 for a name of
//   no table; SetExcludedIps(list) (taken over); GetMemoryUsage; GetTable(kind);
//   SetNewBeeCounters(ip, subject, image, content): counters of the bees training adds.
//   Keys: NormaliseSubject(subject, localPart, out) -> false when unusable, SubjectKey,
//   ContentKey(email), ImageSizeKey, ImageShapeKey, IpKey.
//   The destructor saves.
//
// Files: "<folder>/bees" + "ip", "cnt", "sbj" or "img" + ".dat", written to a temporary
// name and renamed into place; a failed write keeps the table marked modified and is
// reported by Save's answer (the caller logs it).
//
// Security: fingerprints come from hostile mail; they are hashed and counted. Merge reads
// only the "*.dat" files directly inside the folder it is given (no sub-folders), so a
// caller confines it by passing a folder below the hive folder. Loopback and private
// (RFC 1918) client addresses are never counted.
//
// Concurrency: none of its own; the spam blocker serialises access.
#ifndef MAILSERVER_SPAM_HONEYPOT_HIVE_H
#define MAILSERVER_SPAM_HONEYPOT_HIVE_H

#include <cstdint>
#include <memory>
#include <string>

#include "mailserver/spam/honeypot_bees.h"
#include "shared/base/time/time_value.h"

class CEmail;
class CIPAccessList;
class CStatCounter;
class CStr;
class CSZList;

inline constexpr int32_t kHiveCheckIp = 1;
inline constexpr int32_t kHiveCheckSubject = 2;
inline constexpr int32_t kHiveCheckImage = 4;
inline constexpr int32_t kHiveCheckContent = 8;

inline constexpr int32_t kHiveHit = 0;
inline constexpr int32_t kHiveNoDecision = 1;
inline constexpr int32_t kHiveNonSpam = 2;

bool NormaliseSubject(const char* subject, const char* localPart, std::string& out);
uint32_t SubjectKey(const std::string& normalised);
uint32_t ContentKey(CEmail* email);
uint32_t IpKey(const char* dotted);
uint32_t ImageSizeKey(int32_t kind, int64_t size, int32_t width, int32_t height);
uint32_t ImageShapeKey(int32_t kind, int64_t size, int32_t width, int32_t height);

class CHoneypotHive {
 public:
  CHoneypotHive();
  ~CHoneypotHive();
  CHoneypotHive(const CHoneypotHive&) = delete;
  CHoneypotHive& operator=(const CHoneypotHive&) = delete;

  int32_t Configure(const char* folder, int32_t threshold);
  int32_t Check(int32_t flags, CEmail* email, int32_t* stage, uint32_t* key, TimeValue time);
  int32_t Train(CEmail* email, bool skipCheck, bool spam, TimeValue time, bool feedback, int32_t* trainedCount);
  int32_t Save(int32_t minSpam);
  void Load();
  void Prune(int32_t minSpam);
  void WriteTextDumps();
  int32_t Merge(const char* folder, CStr& report);
  int32_t MergeFile(const char* path, int32_t* added);
  void SetExcludedIps(std::unique_ptr<CSZList>& list);
  int64_t GetMemoryUsage() const;
  // True when a failed write left a table unsaved.
  bool HasUnsavedTables() const;

  CBeeTable& GetTable(BeeKind kind);
  void SetNewBeeCounters(CStatCounter* ip, CStatCounter* subject, CStatCounter* image, CStatCounter* content);
  static bool IsTrainable(CEmail* email);

  void AddIp(const char* ip, bool spam, TimeValue time);
  void AddSubject(const char* subject, const char* localPart, bool spam, TimeValue time);
  void AddContent(CEmail* email, bool spam, TimeValue time);
  void AddImage(int32_t kind, int64_t size, int32_t width, int32_t height, bool spam, TimeValue time);

 private:
  int32_t CheckIp(const char* ip, uint32_t* key, TimeValue time);
  int32_t CheckSubject(const char* subject, const char* localPart, uint32_t* key, TimeValue time);
  int32_t CheckContent(CEmail* email, uint32_t* key, TimeValue time);
  int32_t CheckImage(int32_t kind, int64_t size, int32_t width, int32_t height, uint32_t* key, TimeValue time);
  // The answer of one looked-up record.
  int32_t Judge(CBee* bee, int32_t threshold, uint32_t* key, TimeValue time) const;
  bool IsExcluded(const char* ip) const;
  // The images of the e-mail's attachments: visit(kind, size, width, height) while it
  // answers true.
  template <typename Visit>
  void ForEachImage(CEmail* email, Visit visit);
  int32_t TrainFeedback(CEmail* email, bool spam, TimeValue time, int32_t* trainedCount);

  CBeeTable ipTable{BeeKind::kIp};
  CBeeTable contentTable{BeeKind::kContent};
  CBeeTable subjectTable{BeeKind::kSubject};
  CBeeTable imageTable{BeeKind::kImage};
  int32_t subjectThreshold = 2;
  int32_t contentThreshold = 2;
  int32_t imageThreshold = 1;
  int32_t ipThreshold = 1;
  std::unique_ptr<CIPAccessList> excludedIps;
  bool unsaved = false;
};

#endif  // MAILSERVER_SPAM_HONEYPOT_HIVE_H
