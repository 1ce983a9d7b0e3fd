// CGroupDefinition: one mailing group of the group distributer: its address and aliases,
// its members (configured, from a member file, and the group address itself when the
// group is a mailbox), who may post, how mail is distributed (to all, or to one member in
// turn or at random) and, for sender groups, the per-member addresses through which the
// group stands for its members as sender and routes replies back to them.
//
// Interface:
//   Configure(configuration, schema, index) -> false when group <index> has no address;
//   IsMember(address), IsConfiguredMember(address), IsNominated(address): case-insensitive;
//   Members() (configured, in order), FileMembers() (the member file's, in order),
//   GetMemberCount(); RefreshMemberFile(log): the file is read again when its time is
//   newer than at the last read;
//   ServesDirection(bits): the direction flags (shifted down one bit) against the
//   e-mail's direction bits, 0 serving all;
//   MakeGroupAddress(member, out), static ParseGroupSpecialAddress(address, member, group);
//   the settings as public fields; turn: the member receiving the next e-mail in turn.
//
// Security: the scrambled form of a member address only hides it from casual readers;
// the reply routing that parses it accepts a member only when the group lists it.
#ifndef MAILSERVER_APP_PROCESSES_GROUP_DEFINITION_H
#define MAILSERVER_APP_PROCESSES_GROUP_DEFINITION_H

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CConfig;
class CLogFile;
class CXMLNode;

inline constexpr char kGroupRoutePrefix[] = "grp-";
inline constexpr char kGroupRouteMark[] = "_grp_";

class CGroupDefinition {
 public:
  bool Configure(CConfig& configuration, CXMLNode* schemaRoot, int32_t index);

  bool IsMember(const char* address) const;
  bool IsConfiguredMember(const char* address) const;
  bool IsNominated(const char* address) const;
  const std::vector<std::string>& Members() const { return members; }
  const std::vector<std::string>& FileMembers() const { return fileMembers; }
  int32_t GetMemberCount() const { return static_cast<int32_t>(members.size() + fileMembers.size()); }
  void RefreshMemberFile(CLogFile* log);
  bool ServesDirection(int32_t directionBits) const;

  void MakeGroupAddress(const char* member, CStr& out) const;
  static bool ParseGroupSpecialAddress(const char* address, CStr& member, CStr& group);

  CStr email;
  CStr name;
  int32_t enabled = 1;
  std::vector<std::string> aliases;
  CStr memberFile;
  int32_t directions = 0;
  int32_t onlyMembers = 0;
  int32_t nominatedGroup = 0;
  int32_t maxMessageSize = 0;  // KB; 0: no limit
  int32_t noAttachments = 0;
  int32_t replyToGroup = 0;
  int32_t dist = 0;
  int32_t seq = 0;
  int32_t subscription = 0;
  CStr subscribePassword;
  int32_t sender = 0;
  int32_t senderVisible = 0;
  int32_t senderFullMunge = 0;
  int32_t senderGroupRoute = 0;
  CStr senderReplyFromAddress;
  int32_t turn = 0;

 private:
  static void AddTo(const char* address, std::vector<std::string>& list, std::unordered_set<std::string>& set);

  // Lower-cased copies in the sets; the lists keep the configured order and spelling.
  std::vector<std::string> members;
  std::unordered_set<std::string> memberSet;
  std::vector<std::string> fileMembers;
  std::unordered_set<std::string> fileMemberSet;
  std::vector<std::string> nominated;
  std::unordered_set<std::string> nominatedSet;
  TimeValue memberFileTime = 0;
};

#endif  // MAILSERVER_APP_PROCESSES_GROUP_DEFINITION_H
