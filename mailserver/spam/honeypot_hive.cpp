// The honeypot hive: fingerprint keys, lookups, training, files and merging (see
// honeypot_hive.h).
#include "mailserver/spam/honeypot_hive.h"

#include <strings.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "mailserver/spam/spam_image_tests.h"
#include "shared/base/checksum/crc.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/hash/hash_key.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/content_decoder.h"
#include "shared/email/mime/mime_part.h"
#include "shared/net/ip/ip_access_list.h"
#include "shared/net/ip/ipv4_text.h"
#include "shared/platform/net_socket.h"
#include "shared/web/images/image_size.h"

namespace {

// Turns the client address, subject, body and images of a mail into 32-bit keys and looks them up
// or trains them in four tables. Check runs the tests chosen by its flags and hands each record
// found to Judge, while Train feeds the same key functions into the tables' Count. Both sides must
// derive keys in the same way, or trained mails would no longer be recognised. Configure sets
// paths and thresholds and belongs before Load, Save or any merge. Save writes the changed tables
// and notes failures in unsaved, and the destructor saves once more.
constexpr int32_t kIpCapacity = 262144;
constexpr int32_t kSubjectCapacity = 52428;
constexpr int32_t kImageCapacity = 262144;
constexpr int32_t kContentCapacity = 43690;
constexpr int64_t kHiveAgeLimit = 2592000;  // 30 days
constexpr size_t kSubjectLimit = 47;
constexpr int64_t kContentBytes = 65536;
constexpr int64_t kContentMinimumBody = 1024;
constexpr int32_t kImageHeadBytes = 2048;
constexpr int64_t kFeedbackMessageLimit = 0x100000;
constexpr int32_t kFeedbackPiece = 0x20000;
constexpr auto kFeedbackTime = std::chrono::seconds(15);

// Compared with text already in lower case, so entries must be lower case to match.
constexpr const char* kSubjectPrefixes[] = {"re:",  "fwd:", "aw:",  "re_",    "fwd_",    "aw_",    "re ",
                                            "fwd ", "aw ",  "adv:", "[spam]", "[spam?]", "[bulk]", "potential spam:"};
constexpr char kSubjectTrim[] = " \r\n\t,.;{}[]<>@~'#\"&`\\|\xAC";

struct TableFile {
  BeeKind kind;
  const char* name;
};
// Configure pairs these entries by position with its capacities, so the two lists must keep the
// same order. The names also form the file names that MergeFile recognises.
constexpr TableFile kTableFiles[] = {
    {BeeKind::kIp, "ip"}, {BeeKind::kSubject, "sbj"}, {BeeKind::kImage, "img"}, {BeeKind::kContent, "cnt"}};

bool EndsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Every run of characters of `set` becomes `with`.
std::string CollapseRuns(const std::string& text, const char* set, const std::string& with) {
  std::string out;
  bool inRun = false;
  for (char c : text) {
    // strchr also finds the terminating zero of the set, so a zero character needs its own test to
    // count as outside it.
    if (c != 0 && std::strchr(set, c) != nullptr) {
      if (!inRun) out += with;
      inRun = true;
      continue;
    }
    inRun = false;
    out += c;
  }
  return out;
}

// The local part of an address text ("" without one).
std::string LocalPartOf(const char* address) {
  if (address == nullptr) return {};
  const char* at = std::strchr(address, '@');
  return at != nullptr ? std::string(address, at) : std::string();
}

// A time of 0 means now.
TimeValue NowOr(TimeValue time) { return time != 0 ? time : GetCachedTime(); }

// The width and height of an image part from its first bytes; false without them.
bool ReadImageSize(CMimePart* part, int32_t* width, int32_t* height) {
  // Base64 spends 4 characters on 3 bytes, so 2734 characters are read to get roughly 2048 decoded
  // ones. The head is enough, as only the dimensions are wanted.
  std::unique_ptr<CStr> head = part->ReadContent(0, part->IsBase64() ? kImageHeadBytes * 4 / 3 + 4 : kImageHeadBytes);
  if (head == nullptr || head->GetLength() == 0) return false;
  CStr bytes;
  if (part->IsBase64()) {
    CContentDecoder decoder(kEncodingBase64);
    decoder.Feed(head->GetLength(), head->GetData(), bytes);
    decoder.Finish(bytes);
  } else {
    bytes.SetBytes(head->GetLength(), head->GetData());
  }
  return GetImageSize(part->GetImageKind(), bytes.GetLength(), bytes.GetTextOrEmpty(), width, height) == 0;
}

}  // namespace

// Reduces a subject to the part that repeats between mails of one campaign. "Re: Win $1,500 now!
// Click" becomes "win $1,500 now! click" after lower-casing, prefix removal and trimming, then
// "win $# now! click", is cut to "win $# now" and ends as "win$#now". False means there is nothing
// usable to look up or train. Changing a step changes the keys, so records already stored would
// stop matching.
bool NormaliseSubject(const char* subject, const char* localPart, std::string& out) {
  out.clear();
  if (subject == nullptr) return false;
  std::string text(subject);
  for (char& c : text) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  for (const char* prefix : kSubjectPrefixes) {
    const size_t length = std::strlen(prefix);
    while (text.compare(0, length, prefix) == 0) text.erase(0, length);
  }
  // Mails that greet each recipient by mailbox name should share one key, so the name is blanked
  // out. An empty name must be kept out: it would be found at every position without moving
  // forward, and the loop would not end.
  if (localPart != nullptr && *localPart != 0) {
    const std::string local(localPart);
    std::string replaced;
    size_t from = 0;
    for (size_t at = text.find(local); at != std::string::npos; at = text.find(local, from)) {
      replaced.append(text, from, at - from);
      replaced += ' ';
      from = at + local.size();
    }
    replaced.append(text, from, std::string::npos);
    text = replaced;
  }
  const size_t first = text.find_first_not_of(kSubjectTrim);
  text =
      first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(kSubjectTrim) - first + 1);
  // Runs before the cut below, so the dot in "1.50" is absorbed into "#" and does not end the text
  // there.
  text = CollapseRuns(text, "0123456789.,", "#");
  // Without a match the position is npos and the whole text stays.
  text = text.substr(0, text.find_first_of(".?!"));
  std::string compact;
  for (char c : text) {
    if (std::strchr(" \r\n\t", c) == nullptr || c == 0) compact += c;
  }
  for (const char* single : {".", ":", "_", "$"}) compact = CollapseRuns(compact, single, single);
  // The same 47 characters that CSubjectBee keeps. With a longer text here, Find would compare it
  // with the shortened stored one and miss.
  out = compact.substr(0, kSubjectLimit);
  return out.size() >= 4;
}

// Two subjects may share a key, which is why callers pass the text to the table as well.
uint32_t SubjectKey(const std::string& normalised) { return HashKeyValue(normalised.c_str(), true) % 0xFFFFFFFFu; }

uint32_t IpKey(const char* dotted) {
  uint32_t address = 0;
  return dotted != nullptr && ParseDottedIPv4(dotted, &address) ? address : 0;
}

// Adds up the CRC-16 of each body chunk until 64 KB have been counted. The sum depends on where
// chunks are split, so equal bodies share a key only when they are delivered in the same pieces.
// Zero means no usable key.
uint32_t ContentKey(CEmail* email) {
  if (email == nullptr) return 0;
  email->RewindOutput();
  uint32_t key = 0;
  int64_t counted = 0;
  bool first = true;
  // The limit is tested before a chunk is fetched, so the last one can run past it and is still
  // counted whole.
  while (counted < kContentBytes) {
    std::unique_ptr<CStr> chunk = email->GetNextPartChunk(nullptr);
    if (chunk == nullptr) break;
    const char* bytes = chunk->GetData();
    int64_t length = chunk->GetLength();
    if (first) {
      // The header block never counts.
      first = false;
      const std::string text(bytes != nullptr ? bytes : "", static_cast<size_t>(length));
      const size_t end = text.find("\r\n\r\n");
      // Without a blank line the whole chunk is skipped, and the next chunk already counts as
      // body.
      if (end == std::string::npos) continue;
      // For "A: b", a blank line and "Hi", the break is found at 4, so 8 of the 10 bytes are
      // dropped and 2 remain.
      bytes += end + 4;
      length -= static_cast<int64_t>(end + 4);
    }
    if (length <= 0) continue;
    key += Crc16(static_cast<int32_t>(length), bytes);
    counted += length;
  }
  // Leaves the mail at its start again for whoever reads it next.
  email->RewindOutput();
  // A body of 1 KB or less is too common to tell mails apart.
  return counted > kContentMinimumBody ? key : 0;
}

// Packs a marker nibble of 1, the kind, and one byte each for size, width and height. Kind 1 with
// 102400 bytes and 640x480 gives size 64 * log10(100) = 128, width 40 and height 30, so the key is
// 0x1180281E. Nearby sizes and dimensions share a key on purpose of the coarse steps.
uint32_t ImageSizeKey(int32_t kind, int64_t size, int32_t width, int32_t height) {
  uint32_t sizeByte = 0;
  // The test for 1024 keeps the logarithm away from zero; smaller files and those under 2048 bytes
  // both get size byte 0.
  if (size >= 1024) sizeByte = std::min<uint32_t>(255, static_cast<uint32_t>(64 * std::log10(size / 1024)));
  // Rounds up to steps of 16 pixels: 1 to 16 give 1, 17 gives 2, and from 4065 on the byte stays
  // at 255. Negative sizes count as 0.
  const uint32_t widthByte = std::min<uint32_t>(255, static_cast<uint32_t>((std::max(width, 0) + 15) / 16));
  const uint32_t heightByte = std::min<uint32_t>(255, static_cast<uint32_t>((std::max(height, 0) + 15) / 16));
  return 0x10000000u + static_cast<uint32_t>(kind % 16) * 0x1000000u + sizeByte * 0x10000u + widthByte * 0x100u +
         heightByte;
}

// A second fingerprint made of aspect ratio and area in relation to file size, marked by a leading
// nibble of 2 so it cannot equal a size key. The 640x480 image of kind 1 with 102400 bytes has
// ratio 640 * 16 / 480 = 21 and area 76800 / 128 = 600, which gives 0x21150258. Missing dimensions
// give 0, which also avoids a division by zero.
uint32_t ImageShapeKey(int32_t kind, int64_t size, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const uint32_t sizeByte = (ImageSizeKey(kind, size, width, height) >> 16) & 0xFF;
  const uint32_t ratio = static_cast<uint32_t>(static_cast<int64_t>(width) * 16 / height) % 256;
  int64_t area = static_cast<int64_t>(width) * height / 4;
  // Small files have size byte 0 and keep their undivided area.
  if (sizeByte != 0) area /= sizeByte;
  return 0x20000000u + static_cast<uint32_t>(kind % 16) * 0x1000000u + ratio * 0x10000u +
         static_cast<uint32_t>(area % 65536);
}

CHoneypotHive::CHoneypotHive() = default;

// With -1, only tables changed since their last save are written.
CHoneypotHive::~CHoneypotHive() { Save(-1); }

CBeeTable& CHoneypotHive::GetTable(BeeKind kind) {
  switch (kind) {
    case BeeKind::kIp:
      return ipTable;
    case BeeKind::kContent:
      return contentTable;
    case BeeKind::kImage:
      return imageTable;
    case BeeKind::kSubject:
      break;
  }
  return subjectTable;
}

void CHoneypotHive::SetNewBeeCounters(CStatCounter* ip, CStatCounter* subject, CStatCounter* image,
                                      CStatCounter* content) {
  ipTable.SetNewBeeCounter(ip);
  subjectTable.SetNewBeeCounter(subject);
  imageTable.SetNewBeeCounter(image);
  contentTable.SetNewBeeCounter(content);
}

int32_t CHoneypotHive::Configure(const char* folder, int32_t threshold) {
  std::string base(folder != nullptr ? folder : "");
  // An empty folder stays empty, which leaves the table paths relative to the working directory.
  if (!base.empty() && base.back() != '/') base += '/';
  const int32_t capacities[] = {kIpCapacity, kSubjectCapacity, kImageCapacity, kContentCapacity};
  for (size_t i = 0; i < std::size(kTableFiles); i++) {
    GetTable(kTableFiles[i].kind).Configure(base + "bees" + kTableFiles[i].name + ".dat", capacities[i], kHiveAgeLimit);
  }
  // By default subjects and bodies need two spam counts for a hit, while images and addresses need
  // one. Any other value applies to all four.
  if (threshold == -1) {
    subjectThreshold = 2;
    contentThreshold = 2;
    imageThreshold = 1;
    ipThreshold = 1;
  } else {
    subjectThreshold = contentThreshold = imageThreshold = ipThreshold = threshold;
  }
  return 0;
}

// Takes the list out of the caller's pointer, which is null afterwards. The addresses go in as the
// denied side of an access list, so IsExcluded reads "not allowed" as excluded.
void CHoneypotHive::SetExcludedIps(std::unique_ptr<CSZList>& list) {
  excludedIps = std::make_unique<CIPAccessList>();
  CSZList* denied = list.release();
  excludedIps->Configure(nullptr, &denied, nullptr);
}

bool CHoneypotHive::IsExcluded(const char* ip) const {
  return excludedIps != nullptr && ip != nullptr && !excludedIps->IsAllowed(ip, nullptr);
}

int32_t CHoneypotHive::Judge(CBee* bee, int32_t threshold, uint32_t* key, TimeValue time) const {
  if (bee == nullptr) return kHiveNoDecision;
  // The new stamp still matters in memory: Trim drops old stamps first, so fingerprints that keep
  // being looked up stay longer.
  bee->Restamp(time);  // a lookup alone does not make the table due for saving
  // One non-spam count outweighs any number of spam counts. With a threshold of 2, a 50/1 record
  // answers non-spam, 2/0 is a hit and 1/0 gives no decision.
  if (bee->GetNonSpam() > 0) return kHiveNonSpam;
  if (bee->GetSpam() < static_cast<uint32_t>(threshold)) return kHiveNoDecision;
  if (key != nullptr) *key = bee->key;
  return kHiveHit;
}

int32_t CHoneypotHive::CheckIp(const char* ip, uint32_t* key, TimeValue time) {
  const uint32_t ipKey = IpKey(ip);
  return ipKey == 0 ? kHiveNoDecision : Judge(ipTable.Find(ipKey), ipThreshold, key, time);
}

int32_t CHoneypotHive::CheckSubject(const char* subject, const char* localPart, uint32_t* key, TimeValue time) {
  std::string normalised;
  if (!NormaliseSubject(subject, localPart, normalised)) return kHiveNoDecision;
  return Judge(subjectTable.Find(SubjectKey(normalised), normalised.c_str()), subjectThreshold, key, time);
}

int32_t CHoneypotHive::CheckContent(CEmail* email, uint32_t* key, TimeValue time) {
  const uint32_t contentKey = ContentKey(email);
  return contentKey == 0 ? kHiveNoDecision : Judge(contentTable.Find(contentKey), contentThreshold, key, time);
}

int32_t CHoneypotHive::CheckImage(int32_t kind, int64_t size, int32_t width, int32_t height, uint32_t* key,
                                  TimeValue time) {
  CBee* bee = imageTable.Find(ImageSizeKey(kind, size, width, height));
  // The shape is a fallback for images whose size key is unknown. A size record that exists
  // settles the matter, even when it stays below the threshold.
  if (bee == nullptr) {
    const uint32_t shape = ImageShapeKey(kind, size, width, height);
    if (shape != 0) bee = imageTable.Find(shape);
  }
  return Judge(bee, imageThreshold, key, time);
}

template <typename Visit>
void CHoneypotHive::ForEachImage(CEmail* email, Visit visit) {
  for (CMimePart* part = email->FindFirstAttachment(0); part != nullptr; part = email->FindNextAttachment(part, 0)) {
    int32_t width = 0, height = 0;
    if (!part->IsImageType()) {
      // An image inside another attachment (a PDF) counts as a GIF of its stream's size.
      int32_t streamLength = 0;
      if (GetPdfImageInfo(part, &width, &height, &streamLength, nullptr) != 1) continue;
      if (!visit(0, streamLength, width, height)) return;
      continue;
    }
    if (!ReadImageSize(part, &width, &height)) continue;
    if (!visit(part->GetImageKind(), static_cast<int64_t>(part->GetContentLength()), width, height)) return;
  }
}

// Runs the requested tests in the order address, subject, content, images, and returns at the
// first hit. A non-spam answer does not stop the search; a later test replaces it. Stage holds the
// last test begun, so after a hit it names the one that matched.
int32_t CHoneypotHive::Check(int32_t flags, CEmail* email, int32_t* stage, uint32_t* key, TimeValue time) {
  if (email == nullptr) return kHiveNoDecision;
  time = NowOr(time);
  int32_t answer = kHiveNoDecision;
  const char* ip = email->GetClientIp();
  if ((flags & kHiveCheckIp) != 0 && ip != nullptr && *ip != 0) {
    if (stage != nullptr) *stage = kHiveCheckIp;
    answer = CheckIp(ip, key, time);
    // An excluded address may still have a record from before it was excluded, so the hit is
    // withdrawn and the remaining tests go on.
    if (answer == kHiveHit && IsExcluded(ip)) answer = kHiveNoDecision;
    if (answer == kHiveHit) return answer;
  }
  if ((flags & kHiveCheckSubject) != 0) {
    if (stage != nullptr) *stage = kHiveCheckSubject;
    // Train uses the first recipient too; another choice here would normalise the same subject
    // differently and miss its record.
    const std::string local = LocalPartOf(email->GetRecipientCount() > 0 ? email->GetRecipient(0) : nullptr);
    answer = CheckSubject(email->GetDecodedSubject(), local.c_str(), key, time);
    if (answer == kHiveHit) return answer;
  }
  if ((flags & kHiveCheckContent) != 0) {
    if (stage != nullptr) *stage = kHiveCheckContent;
    answer = CheckContent(email, key, time);
    if (answer == kHiveHit) return answer;
  }
  if ((flags & kHiveCheckImage) != 0) {
    if (stage != nullptr) *stage = kHiveCheckImage;
    ForEachImage(email, [&](int32_t kind, int64_t size, int32_t width, int32_t height) {
      // Ends at the first hit. Without one the last image decides, and a mail without images keeps
      // the answer of the earlier tests.
      answer = CheckImage(kind, size, width, height, key, time);
      return answer != kHiveHit;
    });
  }
  return answer;
}

// Keeps bounces, automatic replies, generated mail and delivery notices out of training, since
// their wording and senders would be counted for mails that merely report on others.
bool CHoneypotHive::IsTrainable(CEmail* email) {
  if (email == nullptr || email->IsBounce(1) != 0 || email->IsAutoReplySubject() != 0) return false;
  if (email->IsAutoSubmittedGenerated() || email->IsAutoGeneratedMail(0x7FFFFFFF)) return false;
  const char* marked = email->GetProperty("spamblocker");
  if (marked != nullptr && std::strcmp(marked, "marked") == 0) return false;
  if (CEmailAddress* from = email->GetFrom()) {
    const char* local = from->GetLocalPart();
    if (local != nullptr && (strcasecmp(local, "postmaster") == 0 || strcasecmp(local, "mailer-daemon") == 0)) {
      return false;
    }
    const char* name = from->GetDisplayName();
    if (name != nullptr && (strcasecmp(name, "mail delivery") == 0 || strcasecmp(name, "postmaster") == 0 ||
                            strcasecmp(name, "post master") == 0)) {
      return false;
    }
  }
  // 20 is the length of the header name with its colon. A header that is absent or holds nothing
  // but blanks does not prevent training.
  const char* failed = email->FindHeaderValue(20, "X-Failed-Recipients:");
  while (failed != nullptr && (*failed == ' ' || *failed == '\t')) ++failed;
  return failed == nullptr || *failed == 0 || *failed == '\r' || *failed == '\n';
}

void CHoneypotHive::AddIp(const char* ip, bool spam, TimeValue time) {
  // Loopback and private (RFC 1918) addresses are this network's own hops.
  if (ip == nullptr || *ip == 0 || IsPrivateOrLocalAddress(ip) || IsExcluded(ip)) return;
  const uint32_t key = IpKey(ip);
  if (key != 0) ipTable.Count(key, nullptr, spam, NowOr(time));
}

void CHoneypotHive::AddSubject(const char* subject, const char* localPart, bool spam, TimeValue time) {
  std::string normalised;
  if (!NormaliseSubject(subject, localPart, normalised)) return;
  subjectTable.Count(SubjectKey(normalised), normalised.c_str(), spam, NowOr(time));
}

void CHoneypotHive::AddContent(CEmail* email, bool spam, TimeValue time) {
  const uint32_t key = ContentKey(email);
  if (key != 0) contentTable.Count(key, nullptr, spam, NowOr(time));
}

void CHoneypotHive::AddImage(int32_t kind, int64_t size, int32_t width, int32_t height, bool spam, TimeValue time) {
  time = NowOr(time);
  const bool sizeExisted = imageTable.Count(ImageSizeKey(kind, size, width, height), nullptr, spam, time);
  const uint32_t shape = ImageShapeKey(kind, size, width, height);
  if (shape == 0) return;
  // A new size key brings its shape along, or creates it. If the size was known but its shape is
  // gone, for example trimmed, the shape is not created again.
  if (imageTable.Find(shape) != nullptr || !sizeExisted) imageTable.Count(shape, nullptr, spam, time);
}

// Trains from the messages attached to a feedback mail and returns 0 once at least one was used,
// otherwise 1. The caller must pass a non-null mail, as Train does. Bodies are not counted on this
// path, just addresses, subjects and images.
int32_t CHoneypotHive::TrainFeedback(CEmail* email, bool spam, TimeValue time, int32_t* trainedCount) {
  const auto deadline = std::chrono::steady_clock::now() + kFeedbackTime;
  // Whoever sends the feedback is taken as the recipient of the attached mails, so this name is
  // blanked out of their subjects.
  const std::string senderLocal = LocalPartOf(email->GetSenderAddress());
  int32_t answer = 1;
  for (CMimePart* part = email->FindFirstAttachment(kAttachMessages);
       part != nullptr && std::chrono::steady_clock::now() < deadline;
       part = email->FindNextAttachment(part, kAttachMessages)) {
    if (!part->IsMessageRfc822() || part->GetContentLength() >= kFeedbackMessageLimit) continue;
    auto stream = std::make_unique<CMemoryStream>();
    const int32_t length = part->GetContentLength();
    // Copies in pieces of 128 KB: a length of 300000 is read at offsets 0, 131072 and 262144, the
    // last piece being 37856 bytes. A failed read ends the copy, and what has arrived so far is
    // still parsed.
    for (int32_t offset = 0; offset < length; offset += kFeedbackPiece) {
      std::unique_ptr<CStr> piece = part->ReadContent(offset, std::min(kFeedbackPiece, length - offset));
      if (piece == nullptr) break;
      stream->Write(piece->GetLength(), piece->GetData());
    }
    // Writing left the position at the end, while the message has to be parsed from its start.
    stream->Rewind();
    CEmail attached;
    attached.AttachMessage(std::move(stream));
    if (attached.GetHeaderLineCount() == 0 || !IsTrainable(&attached)) continue;
    AddIp(attached.GetOriginatingIp(), spam, time);
    AddSubject(attached.GetDecodedSubject(), senderLocal.c_str(), spam, time);
    ForEachImage(&attached, [&](int32_t kind, int64_t size, int32_t width, int32_t height) {
      AddImage(kind, size, width, height, spam, time);
      return true;
    });
    if (trainedCount != nullptr) (*trainedCount)++;
    answer = 0;
  }
  return answer;
}

int32_t CHoneypotHive::Train(CEmail* email, bool skipCheck, bool spam, TimeValue time, bool feedback,
                             int32_t* trainedCount) {
  if (email == nullptr) return 1;
  time = NowOr(time);
  // The feedback mail is only a carrier, so its own trainability is not tested; each attached
  // message is tested instead.
  if (feedback) return TrainFeedback(email, spam, time, trainedCount);
  if (!skipCheck && !IsTrainable(email)) return 1;
  const char* trust = email->GetProperty("trust");
  // Applies even with skipCheck, so trusted mail is not counted as spam or as non-spam.
  if (trust != nullptr && std::strcmp(trust, "trusted") == 0) return 1;
  const char* ip = email->GetClientIp();
  // Without a client address, the originating address of the message is used.
  AddIp(ip != nullptr && *ip != 0 ? ip : email->GetOriginatingIp(), spam, time);
  const std::string local = LocalPartOf(email->GetRecipientCount() > 0 ? email->GetRecipient(0) : nullptr);
  AddSubject(email->GetDecodedSubject(), local.c_str(), spam, time);
  AddContent(email, spam, time);
  ForEachImage(email, [&](int32_t kind, int64_t size, int32_t width, int32_t height) {
    AddImage(kind, size, width, height, spam, time);
    return true;
  });
  return 0;
}

// Returns 0 when at least one table was due and -2 when none was. A failed write does not change
// that answer; it shows in HasUnsavedTables, which reflects the latest call.
int32_t CHoneypotHive::Save(int32_t minSpam) {
  bool due = false;
  unsaved = false;
  for (const TableFile& file : kTableFiles) {
    CBeeTable& table = GetTable(file.kind);
    // A minimum count forces a write even for unchanged tables, because it filters what the file
    // will contain.
    if (!table.IsModified() && minSpam == -1) continue;
    due = true;
    std::string folder = table.GetPath();
    // Leaves the folder part: "data/hive/beesip.dat" becomes "data/hive". A path without a slash
    // gives an empty text, and no folder is created.
    folder.resize(folder.find_last_of('/') == std::string::npos ? 0 : folder.find_last_of('/'));
    if (!folder.empty()) CreateDirectoryPath(folder.c_str());
    if (!table.Save(minSpam, GetCachedTime())) unsaved = true;
  }
  return due ? 0 : -2;
}

bool CHoneypotHive::HasUnsavedTables() const { return unsaved; }

void CHoneypotHive::Load() {
  for (const TableFile& file : kTableFiles) GetTable(file.kind).Load(nullptr);
}

void CHoneypotHive::Prune(int32_t minSpam) {
  // Must come first: with a minimum count Save rewrites all the tables, and one not yet loaded
  // would replace its file with an empty one. Tables that already hold records are not read again.
  Load();
  Save(minSpam);
}

void CHoneypotHive::WriteTextDumps() {
  for (const TableFile& file : kTableFiles) GetTable(file.kind).WriteTextDump();
}

int32_t CHoneypotHive::MergeFile(const char* path, int32_t* added) {
  if (added != nullptr) *added = 0;
  const std::string name(path != nullptr ? path : "");
  for (const TableFile& file : kTableFiles) {
    // The end of the name selects the table, so "backup/beesip.dat" goes to the address table. A
    // name that fits none, or a null path, ends in -3.
    if (!EndsWith(name, std::string("bees") + file.name + ".dat")) continue;
    CBeeTable& table = GetTable(file.kind);
    // The table's own file is read before the foreign one. Otherwise the save below would replace
    // it with the merged records alone.
    if (table.GetRecordCount() == 0) table.Load(nullptr);
    const int32_t before = table.GetRecordCount();
    table.Load(path);
    // Writes each table that is modified, not just the merged one.
    Save(-1);
    // Folding has already joined duplicates, so this counts fingerprints that were new to the
    // table, not records read.
    if (added != nullptr) *added = table.GetRecordCount() - before;
    return 0;
  }
  return -3;
}

int32_t CHoneypotHive::Merge(const char* folder, CStr& report) {
  CDirectoryScan scan;
  if (!scan.SetFolder(folder)) return -1;
  scan.SetFlags(kScanFiles);
  scan.SetPattern("*.dat");
  // Paths are gathered and the scan closed before any merging, because MergeFile writes .dat files
  // itself and the folder could change during the scan.
  std::vector<std::string> files;
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    files.push_back(entry->GetPathOrEmpty());
    scan.RecycleFileEntry(&entry);
  }
  scan.Close();
  int32_t answer = 0;
  for (const std::string& path : files) {
    int32_t added = 0;
    answer = MergeFile(path.c_str(), &added);
    if (answer != 0) {
      report.AppendFormat("Error merging '%s',", path.c_str());
    } else if (added == 0) {
      // Zero means that the file held no new fingerprint, though counts of known ones may have
      // grown.
      report.AppendFormat("No new data in'%s',", path.c_str());
    } else {
      report.AppendFormat("Merged '%s'-> added %d bees, ", path.c_str(), added);
    }
  }
  return answer;
}

int64_t CHoneypotHive::GetMemoryUsage() const {
  int64_t bytes = 320 + ipTable.GetMemoryUsage() + contentTable.GetMemoryUsage() + subjectTable.GetMemoryUsage() +
                  imageTable.GetMemoryUsage();
  if (excludedIps != nullptr) bytes += excludedIps->GetMemoryUsage();
  return bytes;
}
