// CGroupDefinition (see group_definition.h).
#include "mailserver/app/processes/group_definition.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "mailserver/app/stored_formats.h"
#include "shared/app/config/config.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Builds the key under which addresses are compared: ASCII letters are lowered and null becomes an
// empty string. AddTo stores keys made here and the membership tests look up with them, so a
// change to the folding must reach both sides.
std::string Lower(const char* text) {
  std::string lower(text != nullptr ? text : "");
  for (char& c : lower) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  return lower;
}

// XOR with the scramble byte, then base64 without line breaks.
void ScrambleStep(CStr& text) {
  char* data = text.GetData();
  for (int32_t i = 0; i < text.GetLength(); ++i) data[i] = static_cast<char>(data[i] ^ kGroupAddressScrambleByte);
  text.Base64Encode(false);
  text.RemoveChars("\r\n");
}

// Base64 decoding, then XOR with the scramble byte.
void UnscrambleStep(CStr& text) {
  // The steps of ScrambleStep in reverse order: the XOR acts on the decoded bytes, and applying
  // the same byte twice restores the text.
  text.Base64Decode(nullptr);
  char* data = text.GetData();
  for (int32_t i = 0; i < text.GetLength(); ++i) data[i] = static_cast<char>(data[i] ^ kGroupAddressScrambleByte);
}

}  // namespace

void CGroupDefinition::AddTo(const char* address, std::vector<std::string>& list,
                             std::unordered_set<std::string>& set) {
  CStr trimmed(address != nullptr ? address : "");
  trimmed.Trim();
  if (trimmed.GetLength() == 0) return;
  if (set.insert(Lower(trimmed.GetTextOrEmpty())).second) list.emplace_back(trimmed.GetTextOrEmpty());
}

// Reads the group at this index and returns false when it has no e-mail address, leaving the other
// settings unread. It expects a newly made object, since the lists are appended to and not emptied
// first.
bool CGroupDefinition::Configure(CConfig& configuration, CXMLNode* schemaRoot, int32_t index) {
  auto text = [&](const char* setting, CStr& out) {
    out.Empty();
    configuration.GetString(schemaRoot, setting, out, nullptr, index, -1);
    out.Trim();
  };
  auto flag = [&](const char* setting, int32_t& out) {
    configuration.GetBool(schemaRoot, setting, out, nullptr, index, -1);
  };
  auto list = [&](const char* setting, std::vector<std::string>& out, std::unordered_set<std::string>& set) {
    std::unique_ptr<CSZList> entries;
    configuration.GetStringList(schemaRoot, setting, entries, nullptr, index, -1);
    for (int32_t i = 0; entries != nullptr && i < entries->GetCount(); ++i) AddTo(entries->GetAt(i), out, set);
  };
  text("groupdistributer:group:email", email);
  if (email.GetLength() == 0) return false;
  flag("groupdistributer:group:enable", enabled);
  text("groupdistributer:group:name", name);
  // Needed only to drop duplicates while the aliases are read, so it isn't kept.
  std::unordered_set<std::string> aliasSet;
  list("groupdistributer:group:alias", aliases, aliasSet);
  list("groupdistributer:group:members", members, memberSet);
  int32_t groupIsMailbox = 0;
  flag("groupdistributer:group:groupismailbox", groupIsMailbox);
  // Makes the group's own address a configured member; AddTo ignores it if the members setting
  // already names it.
  if (groupIsMailbox != 0) AddTo(email.GetTextOrEmpty(), members, memberSet);
  text("groupdistributer:group:filemembers", memberFile);
  configuration.GetFlags(schemaRoot, "groupdistributer:group:directions", directions, nullptr, index, -1);
  flag("groupdistributer:group:onlymembers", onlyMembers);
  flag("groupdistributer:group:nominatedgroup", nominatedGroup);
  if (nominatedGroup != 0) list("groupdistributer:group:nominatedmembers", nominated, nominatedSet);
  configuration.GetInt(schemaRoot, "groupdistributer:group:maxmessagesize", maxMessageSize, nullptr, index, -1);
  flag("groupdistributer:group:noattachments", noAttachments);
  flag("groupdistributer:group:replytogroup", replyToGroup);
  configuration.GetEnum(schemaRoot, "groupdistributer:group:dist", dist, nullptr, index, -1);
  configuration.GetEnum(schemaRoot, "groupdistributer:group:seq", seq, nullptr, index, -1);
  flag("groupdistributer:group:subscription", subscription);
  if (subscription != 0) {
    CStr password;
    configuration.GetEncrypted(schemaRoot, "groupdistributer:group:subscribepassword", password, nullptr, index, -1);
    // An empty setting leaves the password the object already holds.
    if (password.GetLength() > 0) subscribePassword = password;
  }
  flag("groupdistributer:group:sender", sender);
  flag("groupdistributer:group:sendervisible", senderVisible);
  flag("groupdistributer:group:senderfullmunge", senderFullMunge);
  flag("groupdistributer:group:sendergrproute", senderGroupRoute);
  text("groupdistributer:group:senderreplyfromaddress", senderReplyFromAddress);
  // Must follow the reading of the file name above; without a log the first load goes unrecorded.
  RefreshMemberFile(nullptr);
  return true;
}

// Accepts configured members and those from the member file. The address isn't trimmed here, so it
// must come without surrounding blanks to match.
bool CGroupDefinition::IsMember(const char* address) const {
  const std::string key = Lower(address);
  return memberSet.count(key) != 0 || fileMemberSet.count(key) != 0;
}

bool CGroupDefinition::IsConfiguredMember(const char* address) const { return memberSet.count(Lower(address)) != 0; }

bool CGroupDefinition::IsNominated(const char* address) const { return nominatedSet.count(Lower(address)) != 0; }

void CGroupDefinition::RefreshMemberFile(CLogFile* log) {
  if (memberFile.GetLength() == 0) {
    fileMembers.clear();
    fileMemberSet.clear();
    return;
  }
  const TimeValue modified = GetFileModifiedTime(memberFile.GetTextOrEmpty());
  // Rereads only for a newer time: after a read at time 100, another call at 100 keeps the members
  // in memory and one at 105 loads them again.
  if (modified == 0 || modified <= memberFileTime) return;
  if (log != nullptr) {
    log->Write(kLogKindMessage, kLogLevelFull, "Groups member file is modified, so reading file into memory");
  }
  memberFileTime = modified;
  fileMembers.clear();
  fileMemberSet.clear();
  std::unique_ptr<CStr> content = ReadFileToStr(memberFile.GetTextOrEmpty(), nullptr, nullptr, "rb");
  if (content == nullptr) return;
  // A space is no separator, but AddTo trims the blank that follows a comma and skips empty
  // entries.
  std::unique_ptr<CSZList> addresses = content->Tokenize(",;\r\n\t", 0, nullptr, false, false, false);
  for (int32_t i = 0; addresses != nullptr && i < addresses->GetCount(); ++i) {
    AddTo(addresses->GetAt(i), fileMembers, fileMemberSet);
  }
}

// The lowest bit of the setting is shifted out, and no remaining bits means every direction. A
// setting of 6 becomes 3 and serves bits 1 and 2 but not 4; settings 0 and 1 serve all.
bool CGroupDefinition::ServesDirection(int32_t directionBits) const {
  const int32_t served = directions >> 1;
  return served == 0 || (served & directionBits) != 0;
}

// Builds the address that ParseGroupSpecialAddress takes apart; without group routing it is just
// the group's address. The member text must not lie inside out, which is emptied before the text
// is read.
void CGroupDefinition::MakeGroupAddress(const char* member, CStr& out) const {
  out.Empty();
  const char* text = member != nullptr ? member : "";
  if (senderGroupRoute == 0) {
    out = email;
    return;
  }
  if (senderFullMunge != 0) {
    CStr scrambled(text);
    // Two passes here, matched by two unscrambling passes in the parser; the counts must stay
    // equal.
    ScrambleStep(scrambled);
    ScrambleStep(scrambled);
    out.AppendFormat("%s%s-%s", kGroupRoutePrefix, scrambled.GetTextOrEmpty(), email.GetTextOrEmpty());
    return;
  }
  const char* at = std::strrchr(text, '@');
  if (at == nullptr) {
    out.AppendFormat("%s%s%s", text, kGroupRouteMark, email.GetTextOrEmpty());
    return;
  }
  out.AppendBytes(static_cast<int32_t>(at - text), text);
  out.AppendFormat("_%s%s%s", at + 1, kGroupRouteMark, email.GetTextOrEmpty());
}

// On false the outputs may be partly filled, so callers must test the result before using them.
// The address must not lie inside either output, as both are emptied first.
bool CGroupDefinition::ParseGroupSpecialAddress(const char* address, CStr& member, CStr& group) {
  member.Empty();
  group.Empty();
  if (address == nullptr) return false;
  const size_t prefix = std::strlen(kGroupRoutePrefix);
  if (strncasecmp(address, kGroupRoutePrefix, prefix) == 0) {
    // Base64 text has no '-', so the first dash ends the member even when the group's address has
    // dashes of its own.
    const char* dash = std::strchr(address + prefix, '-');
    if (dash == nullptr || dash[1] == 0) return false;
    member.SetBytes(static_cast<int32_t>(dash - address - prefix), address + prefix);
    UnscrambleStep(member);
    UnscrambleStep(member);
    group.AssignCString(dash + 1);
    return member.GetLength() > 0;
  }
  const char* mark = strcasestr(address, kGroupRouteMark);
  // Both sides of the mark must hold text.
  if (mark == nullptr || mark == address || mark[std::strlen(kGroupRouteMark)] == 0) return false;
  group.AssignCString(mark + std::strlen(kGroupRouteMark));
  const std::string before(address, static_cast<size_t>(mark - address));
  const size_t split = before.rfind('_');
  if (split == std::string::npos || split == 0 || split + 1 == before.size()) return false;
  member.AssignCString((before.substr(0, split) + "@" + before.substr(split + 1)).c_str());
  return true;
}
