// The e-mail rule in words: the conditions sentence and the whole "If ... then ..."
// sentence that the mailbox rule pages and the logs show (see email_rule.h).
#include <cstring>

#include "shared/base/time/date_time.h"
#include "shared/stores/rules/email_rule.h"

namespace {

// Turns a rule's stored conditions and actions into one English sentence, appended to the caller's
// string. Phrases go through CSentence, which remembers whether one was already written and so
// places the joining words, while details such as sizes and hours are appended straight to the
// same string. DescribeActions first has Describe fill a separate string, since an empty result
// changes the outcome, and then starts a second CSentence for the actions.
const char* const kImportanceNames[] = {"", "High", "Low"};
// Indexed by the stored value. Slot 0 is blank because Describe treats 0 as no condition.
const char* const kSensitivityNames[] = {"", "Personal", "Private", "Confidential"};

// Appends the condition texts, each joined to the one before by " and " or " or ".
class CSentence {
 public:
  explicit CSentence(CStr& target) : out(target) {}

  // The first phrase gets no joining word. The flag picks the word placed before this phrase, not
  // after it: "a", then "b" with the flag set, gives "a or b".
  void Add(const char* text, bool joinWithOr = false) {
    if (written) out.Append(joinWithOr ? " or " : " and ");
    out.Append(text);
    written = true;
  }
  // A tri-state condition: "not " before the text of the negated form; answers whether
  // it was written.
  bool AddTriState(int32_t value, const char* text, bool joinWithOr = false) {
    // A condition that is off leaves the written flag alone, so the next phrase is still joined
    // correctly.
    if (value == kRuleConditionOff) return false;
    if (written) out.Append(joinWithOr ? " or " : " and ");
    if (value == kRuleConditionNot) out.Append("not ");
    out.Append(text);
    written = true;
    return true;
  }
  void AddQuoted(const char* text) {
    out.Append(" '");
    out.Append(text);
    out.AppendChar('\'');
  }
  // The items in single quotes separated by ", or ".
  void AddList(int32_t count, const char* (*itemAt)(const void*, int32_t), const void* source) {
    // Two items a and b come out as " 'a', or 'b'". The leading space separates the list from the
    // phrase before it, and a null item prints as empty quotes.
    for (int32_t i = 0; i < count; i++) {
      const char* item = itemAt(source, i);
      out.Append(i == 0 ? " '" : ", or '");
      out.Append(item != nullptr ? item : "");
      out.AppendChar('\'');
    }
  }

  CStr& out;
  // Tracks only what this object wrote, not what the target already holds. DescribeActions depends
  // on that to follow " then " directly with the first action.
  bool written = false;
};

// AddList passes its source untyped, so this must be paired with a CPatternList; any other object
// would be cast wrongly.
const char* PatternAt(const void* source, int32_t index) {
  return static_cast<const CPatternList*>(source)->GetAt(index);
}

// The counterpart for CMatchExpr, whose count must come from GetTermCount.
const char* TermAt(const void* source, int32_t index) {
  return static_cast<const CMatchExpr*>(source)->GetTermTextAt(index);
}

// The count must be the length of the table. A value outside it gives an empty name instead of
// reading past the end.
const char* NameOf(const char* const* names, int32_t count, int32_t value) {
  return value >= 0 && value < count ? names[value] : "";
}

void AppendDate(CStr& out, TimeValue time) {
  char buffer[kDateTimeTextSize];
  CDateTime(time, true).FormatDate(buffer);
  out.Append(buffer);
}

}  // namespace

// Appends to the string without clearing it and leaves it unchanged when no condition has anything
// to say, which DescribeActions tests for.
int32_t CEmailRuleBase::Describe(CStr& out) {
  CSentence sentence(out);
  if (importance != 0) {
    sentence.Add("importance matches");
    sentence.AddQuoted(NameOf(kImportanceNames, 3, importance));
  }
  if (sensitivity != 0) {
    sentence.Add("sensivitity matches");
    sentence.AddQuoted(NameOf(kSensitivityNames, 4, sensitivity));
  }
  if (recipientMatches && recipientMatches->GetCount() > 0) {
    sentence.Add("recipient matches");
    sentence.AddList(recipientMatches->GetCount(), PatternAt, recipientMatches.get());
  }
  sentence.AddTriState(onlyMatchedRecipients, "there are only matched recipients");
  // Remembers whether the To phrase was written, so that the CC phrase is joined to it by "or",
  // and by "and" to anything else.
  const bool toWritten = sentence.AddTriState(recipientsAllInTo, "recipients are all in To field");
  sentence.AddTriState(recipientsAllInCc, "recipients are all in CC field", toWritten);
  if (senderMatches && senderMatches->GetCount() > 0) {
    sentence.Add("sender matches");
    sentence.AddList(senderMatches->GetCount(), PatternAt, senderMatches.get());
  }
  sentence.AddTriState(senderInAddressBook, "address book listed sender", true);
  sentence.AddTriState(senderWhitelisted, "whitelisted sender", true);
  const bool outOfOffice = sentence.AddTriState(outOfOfficeReply, "out of office reponse");
  const bool bounce = sentence.AddTriState(nonDeliveryReport, "non delivery report", outOfOffice);
  // Joined by "or" if either of the two phrases before it was written, so it still reads as an
  // alternative when the non-delivery condition is off.
  sentence.AddTriState(meetingInvite, "meeting invite", outOfOffice || bounce);
  sentence.AddTriState(fileAttached, "file attached");
  if (subjectMatches && subjectMatches->GetTermCount() > 0) {
    sentence.Add("subject matches");
    sentence.AddList(subjectMatches->GetTermCount(), TermAt, subjectMatches.get());
  }
  if (contentMatches && contentMatches->GetTermCount() > 0) {
    sentence.Add("content matches");
    sentence.AddList(contentMatches->GetTermCount(), TermAt, contentMatches.get());
  }
  if (minimumSize != 0 || maximumSize != 0) {
    sentence.Add("size is");
    if (minimumSize != 0 && maximumSize != 0) {
      // The stored bounds are already in bytes: settings of 2 and 4 read "between 2048 and 4096
      // bytes".
      out.AppendFormat(" between %ld and %ld bytes", static_cast<long>(minimumSize), static_cast<long>(maximumSize));
    } else if (minimumSize != 0) {
      out.AppendFormat(" over %ld bytes", static_cast<long>(minimumSize));
    } else {
      out.AppendFormat(" under %ld bytes", static_cast<long>(maximumSize));
    }
  }
  if (dateRange && (dateRange->start != 0 || dateRange->end != 0)) {
    sentence.Add("date within range ");
    AppendDate(out, dateRange->start);
    out.Append(" and ");
    AppendDate(out, dateRange->end);
  }
  if (timeRange && (timeRange->start != 0 || timeRange->end != 0)) {
    sentence.Add("between the hours");
    // Whole hours only, the division dropping the minutes: 32400 and 34200 seconds both print as
    // 9.
    out.AppendFormat(" %ld and %ld", static_cast<long>(timeRange->start / 3600), static_cast<long>(timeRange->end / 3600));
  }
  // A mask with all seven days restricts nothing, so it isn't mentioned.
  if (weekDays != 0 && weekDays != kRuleAllWeekDays) {
    sentence.Add("on the days ");
    // Monday first; bit 1 is Sunday.
    static const char* const kDays[] = {"mon ", "tue ", "wed ", "thu ", "fri ", "sat ", "sun "};
    // Runs parallel to kDays, so both must keep the same order. A mask of 124 writes "mon tue wed
    // thu fri ", each name bringing its own trailing space.
    static const int32_t kBits[] = {4, 8, 16, 32, 64, 128, 2};
    for (int32_t i = 0; i < 7; i++) {
      if ((weekDays & kBits[i]) != 0) out.Append(kDays[i]);
    }
  }
  if (dateSource == 1) sentence.Add("using sent date");
  return 0;
}

int32_t CEmailRule::DescribeActions(CStr& out) {
  CStr conditions;
  Describe(conditions);
  // Decided before the actions are looked at, so a rule with actions but no describable condition
  // gives only this text.
  if (conditions.GetLength() == 0) {
    out.Append("No checks defined");
    return 0;
  }
  out.Append("If ");
  out.Append(conditions.GetTextOrEmpty());
  if (actions == 0) {
    out.Append(", no action defined");
    return 0;
  }
  out.Append(" then ");
  CSentence sentence(out);
  struct ActionText {
    int32_t bit;
    const char* text;
    // Points at the rule's own string, not a copy. Null means the action has no text to quote.
    const CStr* value;
  };
  // Built on each call because the entries point into this rule. The table's order is the order of
  // the actions in the sentence.
  const ActionText kActions[] = {
      {kRuleMoveToFolder, "move to folder", &folder},
      {kRuleCopyToFolder, "copy to folder", &folder},
      {kRuleForward, "forward to", &recipient},
      {kRuleForwardAsAttachment, "forward as attachment to", &recipient},
      {kRuleReply, "reply with", &replySubject},
      {kRuleSetImportance, "set importance", nullptr},
      {kRuleSetSensitivity, "set sensitivity", nullptr},
      {kRuleRequestUrl, "request URL", &url},
      {kRuleAddBlogEntry, "add entry to the blog", &blog},
      {kRuleAddCalendarEntry, "add entry to calendar", &calendar},
      {kRuleDelete, "delete", nullptr},
      {kRuleStopProcessing, "stop processing", nullptr},
  };
  for (const ActionText& action : kActions) {
    if ((actions & action.bit) == 0) continue;
    sentence.Add(action.text);
    // These two carry numbers, so their table entries hold null and the value is printed here: 1
    // gives "set importance '1'".
    if (action.bit == kRuleSetImportance || action.bit == kRuleSetSensitivity) {
      out.AppendFormat(" '%ld'", static_cast<long>(action.bit == kRuleSetImportance ? importanceToSet : sensitivityToSet));
    } else if (action.value != nullptr) {
      // With the folder "Archive" and the stop bit also set, the result reads "move to folder
      // 'Archive' and stop processing".
      sentence.AddQuoted(action.value->GetTextOrEmpty());
    }
  }
  return 0;
}
