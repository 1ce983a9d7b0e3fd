// CEmailRuleBase and CEmailRule: the one description of which e-mails are meant (the
// conditions) and, for rules with actions, what is done with them. The alerter, router,
// responder and secure component read their rules from a family of settings; the
// per-user mailbox rules keep theirs in "rules.dat" as "rule" elements. CEmailRuleList
// owns the rules of a list; CEmailRuleWriter writes a rule's "rule" element.
//
// Interface:
//   CEmailRuleBase: Configure(config, schema, prefix, a, b, log) 1 when the rule exists;
//     LoadFilterXml(node), WriteFilterXml(out); Match(email, addressBook, whitelist)
//     0 when every condition is met, else the code of the first failed one
//     (email_rule_match.cpp); Describe(out) the conditions in words; the setters.
//   CEmailRule: Configure adds the tagging settings; LoadXml(element), WriteRuleXml(out);
//     DescribeActions(out); SetNameAndId; SetTextAction, SetReplyAction, SetValueAction.
//
// XML form: a "rule" element (attributes "pri", "act", "imp", "sen", action child
// elements "folder" .. "blog") holding one "filter" element whose attributes are the
// identity and the simple conditions and whose children "rcpt", "from", "subj", "cont"
// are the list conditions. Texts are written escaped as XML character data and
// attribute values (bytes from 0x7F up as character references), so that any name,
// folder or pattern a user types reads back as it was written.
//
// Invariant: longestContentTerm is the length of the longest term of contentMatches
// (0 without one); it is the overlap of the content windows of Match.
#ifndef SHARED_STORES_RULES_EMAIL_RULE_H
#define SHARED_STORES_RULES_EMAIL_RULE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/lists/pattern_list.h"
#include "shared/base/match_expr/match_expr.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/storage/xml/xml_node.h"

class CConfig;
class CEmail;
class CLanguageDetector;
class CLocalDomains;
class CLogFile;
class CSZList;

// Tri-state conditions: no condition, the negated form, required.
inline constexpr int32_t kRuleConditionOff = 0;
inline constexpr int32_t kRuleConditionNot = 1;
inline constexpr int32_t kRuleConditionRequired = 2;

// Action bits of CEmailRule.
inline constexpr int32_t kRuleMoveToFolder = 0x1;
inline constexpr int32_t kRuleCopyToFolder = 0x2;
inline constexpr int32_t kRuleDelete = 0x4;
inline constexpr int32_t kRuleForward = 0x8;
inline constexpr int32_t kRuleForwardAsAttachment = 0x10;
inline constexpr int32_t kRuleReply = 0x20;
inline constexpr int32_t kRuleSetImportance = 0x40;
inline constexpr int32_t kRuleSetSensitivity = 0x80;
inline constexpr int32_t kRuleRequestUrl = 0x100;
inline constexpr int32_t kRuleAddBlogEntry = 0x200;
inline constexpr int32_t kRuleAddCalendarEntry = 0x400;
inline constexpr int32_t kRuleStopProcessing = 0x800;

// Week-day bits: bit 1 Sunday .. bit 7 Saturday; all seven days.
inline constexpr int32_t kRuleAllWeekDays = 254;
// The content is read in windows of this many bytes of decoded text.
inline constexpr int32_t kRuleContentWindow = 131072;

// What a rule asks of an address book: does it hold an address.
class CEmailRuleAddressBook {
 public:
  virtual ~CEmailRuleAddressBook() = default;
  virtual bool ContainsAddress(const char* address) = 0;
};

// A range {start, end}; 0 is an open end (dates) or, both 0, the whole day (times).
struct CEmailRuleRange {
  TimeValue start = 0;
  TimeValue end = 0;
};

class CEmailRuleBase {
 public:
  CEmailRuleBase() = default;
  virtual ~CEmailRuleBase() = default;
  CEmailRuleBase(const CEmailRuleBase&) = delete;
  CEmailRuleBase& operator=(const CEmailRuleBase&) = delete;

  // Reads the settings prefix + key for list indexes (a, b); 1 when prefix + "name"
  // exists, else 0 and nothing is read. The log (may be null) hears of a rule that can
  // never trigger.
  virtual int32_t Configure(CConfig* config, CXMLNode* schema, const char* prefix, int32_t a, int32_t b,
                            CLogFile* log);

  int32_t LoadFilterXml(CXMLNode* node);
  int32_t WriteFilterXml(CStr& out);
  int32_t Match(CEmail* email, CEmailRuleAddressBook* addressBook, CPatternList* whitelist);
  int32_t Describe(CStr& out);

  // Setters that mark the rule changed.
  void SetName(const char* text);
  void SetDescription(const char* text);
  // Each list setter takes over the list (the pointer is cleared) and replaces the
  // condition; a null or empty list leaves no condition.
  void SetRecipientList(CSZList** list);
  void SetSenderList(CSZList** list);
  void SetSubjectMatches(CSZList** list);
  void SetContentMatches(CSZList** list);
  void SetDateRange(std::unique_ptr<CEmailRuleRange> range);
  void SetTimeRange(std::unique_ptr<CEmailRuleRange> range);
  // Setters that do not mark the rule changed.
  void SetId(const char* text) { id.AssignCString(text != nullptr ? text : ""); }
  // The text with every run of characters unsafe for ids replaced by one '_', followed
  // by the time and a random number in lower-case hexadecimal.
  void SetUniqueId(const char* text);

  // Owners set these: the detector for the language condition, the local domains
  // against which the e-mail's direction is judged (null: its stored direction bits).
  void SetLanguageDetector(CLanguageDetector* detector) { languageDetector = detector; }
  void SetLocalDomains(const CLocalDomains* domains) { localDomains = domains; }

  const char* GetName() const { return name.GetTextOrEmpty(); }
  const char* GetId() const { return id.GetTextOrEmpty(); }
  const char* GetDescription() const { return description.GetTextOrEmpty(); }
  bool IsChanged() const { return changed != 0; }
  void ClearChanged() { changed = 0; }

  // The conditions, read by owners and tests.
  int32_t enabled = 1;
  int32_t importance = 0;
  CStr id;
  CStr name;
  CStr description;
  int32_t directions = 0;
  int32_t types = 0;
  int32_t flags = 0;
  int32_t sensitivity = 0;
  int32_t onlyMatchedRecipients = 0;
  int32_t recipientsAllInTo = 0;
  int32_t recipientsAllInCc = 0;
  int32_t senderInAddressBook = 0;
  int32_t senderWhitelisted = 0;
  int32_t outOfOfficeReply = 0;
  int32_t nonDeliveryReport = 0;
  int32_t meetingInvite = 0;
  int32_t fileAttached = 0;
  std::unique_ptr<CPatternList> recipientMatches;
  std::unique_ptr<CPatternList> senderMatches;
  std::unique_ptr<CMatchExpr> subjectMatches;
  std::unique_ptr<CMatchExpr> contentMatches;
  std::unique_ptr<CPatternList> attachmentMatches;
  std::unique_ptr<CPatternList> headerMatches;
  std::unique_ptr<CPatternList> ipMatches;
  CStr contentLanguage;
  int32_t longestContentTerm = 0;
  int32_t minimumSize = 0;
  int32_t maximumSize = 0;
  std::unique_ptr<CEmailRuleRange> dateRange;
  std::unique_ptr<CEmailRuleRange> timeRange;
  int32_t weekDays = kRuleAllWeekDays;
  int32_t dateSource = 0;
  int32_t changed = 1;

 protected:
  CLanguageDetector* languageDetector = nullptr;
  const CLocalDomains* localDomains = nullptr;

 private:
  int32_t MatchContent(CEmail* email);
  int32_t MatchLanguage(CEmail* email);

 protected:
  // The parts of text between any of the separators, empty parts left out; null when
  // there is none. The caller owns the list.
  static CSZList* SplitIntoList(const char* text, const char* separators);
  // A case-insensitive pattern list that takes over *list; null for a null or empty list.
  static std::unique_ptr<CPatternList> BuildPatternList(CSZList** list);
};

class CEmailRule : public CEmailRuleBase {
 public:
  CEmailRule() = default;

  int32_t Configure(CConfig* config, CXMLNode* schema, const char* prefix, int32_t a, int32_t b,
                    CLogFile* log) override;
  // Reads a "rule" element (a null element reads as an empty rule); 0.
  int32_t LoadXml(CXMLNode* element);
  int32_t WriteRuleXml(CStr& out);
  int32_t DescribeActions(CStr& out);

  // The name and a new unique id made from the name and the description; does not mark
  // the rule changed.
  void SetNameAndId(const char* ruleName, const char* descriptionText);
  // Action setters: 0, or -3 for a bit that takes no such value. They do not mark the
  // rule changed.
  int32_t SetTextAction(int32_t bit, const char* text);
  int32_t SetReplyAction(int32_t bit, const char* text);
  int32_t SetValueAction(int32_t bit, int32_t value);

  const char* GetFolder() const { return folder.GetTextOrEmpty(); }

  int32_t priority = 0;
  int32_t actions = 0;
  CStr folder;
  CStr recipient;
  CStr flag;
  CStr url;
  CStr replySubject;
  CStr replyContent;
  CStr replySender;
  CStr subjectTag;
  CStr contentTag;
  int32_t contentTagPosition = 0;
  CStr headerTag;
  CStr headerTagValue;
  int32_t importanceToSet = 0;
  int32_t sensitivityToSet = 0;
  CStr calendar;
  CStr blog;
};

class CEmailRuleList {
 public:
  // Stores the rule at index (-1 or the count appends); answers the index, -1 when the
  // index lies beyond the end.
  int32_t SetAt(int32_t index, std::unique_ptr<CEmailRule> rule);
  void DeleteAll() { rules.clear(); }
  void RemoveAt(int32_t index);
  int32_t GetCount() const { return static_cast<int32_t>(rules.size()); }
  CEmailRule* GetAt(int32_t index) const { return rules[static_cast<size_t>(index)].get(); }

 private:
  std::vector<std::unique_ptr<CEmailRule>> rules;
};

class CEmailRuleWriter {
 public:
  // Appends the rule's "rule" element; clears the rule's changed mark.
  static void WriteRuleXml(CEmailRule& rule, CStr& out) { rule.WriteRuleXml(out); }
};

#endif  // SHARED_STORES_RULES_EMAIL_RULE_H
