// CGroupDistributerProcess: the e-mail process that turns mail to a group address into
// mail to the group's members ("groupdistributer", "Group"): configured members, member
// files and nested groups (each group expanded once per e-mail, at most ten), posting
// rules with a decline notice, one-member-in-turn distribution, subscription requests
// noted in the log, and sender groups that stand for their members as sender and route
// replies to the per-member addresses back to the member.
//
// Interface:
//   Process(store, email) -> the e-mail with its new recipients, or null when none was
//     left (the e-mail is then deleted and freed);
//   RegisterDestinations(index): every enabled group's address and aliases, and for
//     sender groups every member's per-member address, as kind Group;
//   Configure(configuration, schema, section): a new group table; the turn of a group
//     with the same address carries over;
//   CheckPostingAllowed(store, group, email) -> 1, or 0 after sending the decline;
//   SendDecline(store, group, email, logText, reason);
//   ExpandMembers(store, email, address, counter, expanded, recipients);
//   FindGroup(address, &viaAlias) -> the group or null.
//
// Security: a decline notice leaves with the null envelope sender and
// "Auto-Submitted: auto-replied" (RFC 3834), and none answers a post with the null
// sender, a bounce or a machine-made e-mail, so two groups (or a forged sender) cannot
// keep notices going back and forth.
#ifndef MAILSERVER_APP_PROCESSES_GROUP_DISTRIBUTER_H
#define MAILSERVER_APP_PROCESSES_GROUP_DISTRIBUTER_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mailserver/app/email_process.h"
#include "mailserver/app/processes/group_definition.h"

inline constexpr char kGroupDistributerKeyName[] = "groupdistributer";
inline constexpr char kGroupDistributerDisplayName[] = "Group";
// Groups expanded for one e-mail at most (nesting and loops included).
inline constexpr int32_t kGroupMaxExpansions = 10;

class CGroupDistributerProcess : public CEmailProcess {
 public:
  CGroupDistributerProcess();
  ~CGroupDistributerProcess() override;

  CEmail* Process(CEmailStore* store, CEmail* email) override;
  void RegisterDestinations(CLocalDestinationIndex& index) override;
  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  int64_t ReportMemory(CStr& items) override;

  int32_t CheckPostingAllowed(CEmailStore* store, CGroupDefinition& group, CEmail& email);
  void SendDecline(CEmailStore* store, CGroupDefinition& group, CEmail& email, const char* logText,
                   const char* reason);
  void ExpandMembers(CEmailStore* store, CEmail& email, const char* address, int32_t& counter,
                     std::vector<CGroupDefinition*>& expanded, std::vector<std::string>& recipients);
  CGroupDefinition* FindGroup(const char* address, bool* viaAlias);
  int32_t GetGroupCount() const { return static_cast<int32_t>(groups.size()); }

 private:
  struct Entry {
    CGroupDefinition* group;
    bool alias;
  };
  // From the group's reply template ("<localpart>", "<domain>" of the From address, or of
  // the Return-Path when the From address is not valid); nothing for an empty template.
  void RewriteReplyFrom(CGroupDefinition& group, CEmail& email);
  void Log(int32_t level, const char* format, ...) QZV_PRINTF_FORMAT(3, 4);

  std::vector<std::unique_ptr<CGroupDefinition>> groups;
  std::unordered_map<std::string, Entry> table;  // lower-cased addresses and aliases
  int32_t direction = 0;                         // of the e-mail in work
};

#endif  // MAILSERVER_APP_PROCESSES_GROUP_DISTRIBUTER_H
