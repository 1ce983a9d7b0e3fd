// The e-mail rule's setters, its XML form and the rule list (see email_rule.h).
#include "shared/stores/rules/email_rule.h"

#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/base/match_expr/match_term.h"
#include "shared/base/strings/escapes.h"
#include "shared/base/strings/split_text.h"
#include "shared/base/time/cached_clock.h"
#include "shared/platform/os_random.h"
#include "shared/storage/xml/xml_node.h"

namespace {

// Turns e-mail rules into XML and back, and builds their conditions and actions when they are
// edited. Comma-separated texts pass through SplitIntoList to the list setters, which take over
// the list and build matchers from it; writing joins the matchers with commas again. A rule nests
// its filter: LoadXml hands the inner element to LoadFilterXml, and WriteRuleXml ends with
// WriteFilterXml. The changed mark runs through all of this: the condition setters raise it, while
// loading or writing a filter clears it.
constexpr char kRuleElement[] = "rule";
constexpr char kFilterElement[] = "filter";
constexpr int32_t kSecondsPerHour = 3600;

// The blank, the ASCII punctuation, the pound sign and the accented Latin-1 letters.
bool IsUnsafeForId(unsigned char c) {
  if (c == ' ' || (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
      (c >= 0x7B && c <= 0x7E) || c == 0xA3) {
    return true;
  }
  // Codes in the gaps between these ranges, such as 0xC7 or 0xF1, count as usable and stay in the
  // id.
  return (c >= 0xC1 && c <= 0xC6) || (c >= 0xC8 && c <= 0xCB) || (c >= 0xD2 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xDC) || (c >= 0xE0 && c <= 0xE6) || (c >= 0xE8 && c <= 0xEF) || c == 0xF0 ||
         (c >= 0xF2 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFC);
}

// Makes a missing attribute look like an empty one, so that callers can assign the result without
// a null check.
const char* AttributeOrEmpty(const CXMLNode* node, const char* attribute) {
  const char* value = node->GetAttribute(attribute);
  return value != nullptr ? value : "";
}

void AppendEscapedText(CStr& out, const char* text) {
  if (text != nullptr && *text != 0) out.AppendEscaped(static_cast<int32_t>(strlen(text)), text, kXmlEscape);
}

// Writes the attribute even when the value is empty, unlike the number form below.
void AppendTextAttribute(CStr& out, const char* attribute, const CStr& value) {
  out.AppendFormat(" %s=\"", attribute);
  AppendEscapedText(out, value.GetTextOrEmpty());
  out.AppendChar('"');
}

void AppendIntAttributeIfSet(CStr& out, const char* attribute, int64_t value) {
  // A zero is left out, so 0 and "not set" share one form in the file. The cast makes the argument
  // match %lld where int64_t is a plain long.
  if (value != 0) out.AppendFormat(" %s=\"%lld\"", attribute, static_cast<long long>(value));
}

// <name>text</name> CR LF, nothing for an empty text.
void AppendTextElement(CStr& out, const char* element, const char* text) {
  if (text == nullptr || *text == 0) return;
  out.AppendFormat("<%s>", element);
  AppendEscapedText(out, text);
  out.AppendFormat("</%s>\r\n", element);
}

// A missing child empties the target, so text from an earlier load does not survive.
void ReadChildText(CXMLNode* node, const char* element, CStr& out) {
  const char* text = node->GetChildText(element);
  out.AssignCString(text != nullptr ? text : "");
}

// Takes the list from the caller and clears the caller's pointer even when no expression results.
// A null result means "no condition". The longest line is measured in bytes, and only for an
// expression that is kept: "cat" and "horse" give 5.
std::unique_ptr<CMatchExpr> BuildExpression(CSZList** list, int32_t* longestLine) {
  if (longestLine != nullptr) *longestLine = 0;
  if (list == nullptr || *list == nullptr) return nullptr;
  std::unique_ptr<CSZList> lines(*list);
  *list = nullptr;
  if (lines->GetCount() == 0) return nullptr;
  auto expression = std::make_unique<CMatchExpr>();
  CStr errors;  // a line the expression rejects is dropped; the rule does not report it
  expression->Build(kMatchSub, lines.get(), errors);
  // An expression left without terms is dropped, so that the setter stores no condition instead of
  // an empty one.
  if (expression->GetTermCount() == 0) return nullptr;
  for (int32_t i = 0; longestLine != nullptr && i < lines->GetCount(); i++) {
    const char* line = lines->GetAt(i);
    const int32_t length = line != nullptr ? static_cast<int32_t>(strlen(line)) : 0;
    if (length > *longestLine) *longestLine = length;
  }
  return expression;
}

void AppendPatterns(CStr& out, const char* element, CPatternList* patterns) {
  if (!patterns || patterns->GetCount() == 0) return;
  CStr joined;
  patterns->Join(joined, ",", false, false);
  AppendTextElement(out, element, joined.GetTextOrEmpty());
}

// Each term followed by ","; a term of another kind than the default one keeps its kind
// word, so that a regular expression or a case-sensitive term reads back as itself.
void AppendTerms(CStr& out, const char* element, CMatchExpr* expression) {
  // The comma after the last term does no harm: "cat" and "dog" are written as "cat,dog,", and
  // SplitIntoList leaves out the empty part when the text is read back.
  if (!expression || expression->GetTermCount() == 0) return;
  CStr joined;
  for (int32_t number = 0; number < expression->GetTermCount(); number++) {
    const char* text = expression->GetTermTextAt(number);
    const char kind = expression->GetTermKind(number);
    if (kind == kMatchSub) {
      joined.Append(text != nullptr ? text : "");
    } else {
      joined.AppendFormat("%s(%s)", GetMatchKindName(kind), text != nullptr ? text : "");
    }
    joined.AppendChar(',');
  }
  AppendTextElement(out, element, joined.GetTextOrEmpty());
}

}  // namespace

// The caller owns the returned list and normally passes it straight to a setter, which takes it
// over.
CSZList* CEmailRuleBase::SplitIntoList(const char* text, const char* separators) {
  if (text == nullptr || *text == 0) return nullptr;
  CSplitText split;
  split.SetText(text);
  split.SplitTokens(separators);
  if (split.GetPartCount() == 0) return nullptr;
  auto* list = new CSZList(split.GetPartCount());
  for (int32_t i = 0; i < split.GetPartCount(); i++) {
    if (split.GetPartAt(i) != nullptr && *split.GetPartAt(i) != 0) list->Add(split.GetPartAt(i));
  }
  return list;
}

std::unique_ptr<CPatternList> CEmailRuleBase::BuildPatternList(CSZList** list) {
  if (list == nullptr || *list == nullptr) return nullptr;
  // The caller has given the list up even when it is empty, so it is deleted here and the pointer
  // cleared; otherwise it would leak.
  if ((*list)->GetCount() == 0) {
    delete *list;
    *list = nullptr;
    return nullptr;
  }
  auto patterns = std::make_unique<CPatternList>((*list)->GetCount(), false);
  patterns->TakeList(list);
  return patterns;
}

void CEmailRuleBase::SetName(const char* text) {
  name.AssignCString(text != nullptr ? text : "");
  changed = 1;
}

void CEmailRuleBase::SetDescription(const char* text) {
  description.AssignCString(text != nullptr ? text : "");
  changed = 1;
}

void CEmailRuleBase::SetRecipientList(CSZList** list) {
  // The assignment destroys the previous patterns, so a null result removes the condition.
  recipientMatches = BuildPatternList(list);
  changed = 1;
}

void CEmailRuleBase::SetSenderList(CSZList** list) {
  senderMatches = BuildPatternList(list);
  changed = 1;
}

void CEmailRuleBase::SetSubjectMatches(CSZList** list) {
  // No length is asked for here, because only the content is matched in windows that need an
  // overlap.
  subjectMatches = BuildExpression(list, nullptr);
  changed = 1;
}

void CEmailRuleBase::SetContentMatches(CSZList** list) {
  contentMatches = BuildExpression(list, &longestContentTerm);
  // Keeps the length in step with the expression: without content terms the windows need no
  // overlap.
  if (!contentMatches) longestContentTerm = 0;
  changed = 1;
}

void CEmailRuleBase::SetDateRange(std::unique_ptr<CEmailRuleRange> range) {
  // A null range removes the condition.
  dateRange = std::move(range);
  changed = 1;
}

void CEmailRuleBase::SetTimeRange(std::unique_ptr<CEmailRuleRange> range) {
  timeRange = std::move(range);
  changed = 1;
}

// Builds the id byte by byte: "Sales, EU" becomes "Sales_EU", since the comma and the blank form
// one run. The time and the random number follow without a separator and keep rules of the same
// name apart.
void CEmailRuleBase::SetUniqueId(const char* text) {
  id.Empty();
  bool inRun = false;
  for (const char* p = text != nullptr ? text : ""; *p != 0; p++) {
    if (IsUnsafeForId(static_cast<unsigned char>(*p))) {
      if (!inRun) id.AppendChar('_');
      inRun = true;
    } else {
      id.AppendChar(*p);
      inRun = false;
    }
  }
  id.AppendFormat("%llx%x", static_cast<unsigned long long>(ReadSystemClock()), NonSecretRandom());
}

// Meant for a newly made rule: a range or list condition is set when the node has one, but an
// existing one is not cleared when the node has none. A null node leaves the rule as it is, with
// its changed mark.
int32_t CEmailRuleBase::LoadFilterXml(CXMLNode* node) {
  if (node == nullptr) return 0;
  id.AssignCString(AttributeOrEmpty(node, "uid"));
  name.AssignCString(AttributeOrEmpty(node, "name"));
  description.AssignCString(AttributeOrEmpty(node, "desc"));
  enabled = node->GetAttributeBool("enable") ? 1 : 0;
  importance = node->GetAttributeInt("imp");
  sensitivity = node->GetAttributeInt("sens");
  directions = node->GetAttributeInt("dir");
  types = node->GetAttributeInt("typ");
  flags = node->GetAttributeInt("flg");
  onlyMatchedRecipients = node->GetAttributeInt("rcpto");
  recipientsAllInTo = node->GetAttributeInt("rcptt");
  recipientsAllInCc = node->GetAttributeInt("rcptc");
  senderInAddressBook = node->GetAttributeInt("rcpta");
  senderWhitelisted = node->GetAttributeInt("rcptw");
  outOfOfficeReply = node->GetAttributeInt("oof");
  nonDeliveryReport = node->GetAttributeInt("ndr");
  meetingInvite = node->GetAttributeInt("meet");
  fileAttached = node->GetAttributeInt("att");
  minimumSize = node->GetAttributeInt("mins");
  maximumSize = node->GetAttributeInt("maxs");
  const int32_t startHour = node->GetAttributeInt("mint");
  const int32_t endHour = node->GetAttributeInt("maxt");
  // The file holds whole hours and the range holds seconds: 8 and 17 become 28800 and 61200. Two
  // zeros mean the whole day, so no range is made.
  if (startHour != 0 || endHour != 0) {
    timeRange = std::make_unique<CEmailRuleRange>();
    timeRange->start = static_cast<TimeValue>(startHour) * kSecondsPerHour;
    timeRange->end = static_cast<TimeValue>(endHour) * kSecondsPerHour;
  }
  const char* startDate = node->GetAttribute("mind");
  const char* endDate = node->GetAttribute("maxd");
  // Dates are read as 64-bit numbers from the text. A missing or non-numeric value gives 0, which
  // is an open end.
  const TimeValue start = startDate != nullptr ? strtoll(startDate, nullptr, 10) : 0;
  const TimeValue end = endDate != nullptr ? strtoll(endDate, nullptr, 10) : 0;
  if (start != 0 || end != 0) {
    dateRange = std::make_unique<CEmailRuleRange>();
    dateRange->start = start;
    dateRange->end = end;
  }
  weekDays = node->GetAttributeInt("days");
  dateSource = node->GetAttributeBool("date") ? 1 : 0;
  const char* text = node->GetChildText("rcpt");
  CSZList* list = SplitIntoList(text, ",");
  // The setter clears the pointer as it takes the list over, so the same variable can serve the
  // next condition.
  if (list != nullptr) SetRecipientList(&list);
  list = SplitIntoList(node->GetChildText("from"), ",");
  if (list != nullptr) SetSenderList(&list);
  list = SplitIntoList(node->GetChildText("subj"), ",");
  if (list != nullptr) SetSubjectMatches(&list);
  list = SplitIntoList(node->GetChildText("cont"), ",");
  if (list != nullptr) SetContentMatches(&list);
  // Must come last, because the list setters above raise the mark although nothing differs from
  // the stored form.
  changed = 0;
  return 0;
}

// Attribute and child names must match those LoadFilterXml reads. Writing counts as saving, so the
// changed mark is cleared at the end; a caller that discards the text loses the sign that the rule
// still needs saving.
int32_t CEmailRuleBase::WriteFilterXml(CStr& out) {
  out.AppendFormat("<%s", kFilterElement);
  AppendTextAttribute(out, "uid", id);
  AppendTextAttribute(out, "name", name);
  AppendTextAttribute(out, "desc", description);
  AppendIntAttributeIfSet(out, "enable", enabled);
  AppendIntAttributeIfSet(out, "imp", importance);
  AppendIntAttributeIfSet(out, "sens", sensitivity);
  AppendIntAttributeIfSet(out, "dir", directions);
  AppendIntAttributeIfSet(out, "typ", types);
  AppendIntAttributeIfSet(out, "flg", flags);
  AppendIntAttributeIfSet(out, "rcpto", onlyMatchedRecipients);
  AppendIntAttributeIfSet(out, "rcptt", recipientsAllInTo);
  AppendIntAttributeIfSet(out, "rcptc", recipientsAllInCc);
  AppendIntAttributeIfSet(out, "rcpta", senderInAddressBook);
  AppendIntAttributeIfSet(out, "rcptw", senderWhitelisted);
  AppendIntAttributeIfSet(out, "oof", outOfOfficeReply);
  AppendIntAttributeIfSet(out, "ndr", nonDeliveryReport);
  AppendIntAttributeIfSet(out, "meet", meetingInvite);
  AppendIntAttributeIfSet(out, "att", fileAttached);
  AppendIntAttributeIfSet(out, "mins", minimumSize);
  AppendIntAttributeIfSet(out, "maxs", maximumSize);
  if (timeRange) {
    // Back to whole hours by integer division: 28800 gives 8, and a part of an hour is cut off.
    AppendIntAttributeIfSet(out, "mint", timeRange->start / kSecondsPerHour);
    AppendIntAttributeIfSet(out, "maxt", timeRange->end / kSecondsPerHour);
  }
  if (dateRange) {
    AppendIntAttributeIfSet(out, "mind", dateRange->start);
    AppendIntAttributeIfSet(out, "maxd", dateRange->end);
  }
  AppendIntAttributeIfSet(out, "days", weekDays);
  AppendIntAttributeIfSet(out, "date", dateSource);
  // Closes the start tag, so all attributes have to be written before this and the list children
  // after it.
  out.Append(">\n");
  AppendPatterns(out, "rcpt", recipientMatches.get());
  AppendPatterns(out, "from", senderMatches.get());
  AppendTerms(out, "subj", subjectMatches.get());
  AppendTerms(out, "cont", contentMatches.get());
  out.AppendFormat("</%s>\r\n", kFilterElement);
  changed = 0;
  return 0;
}

// Sets the name directly rather than through SetName, which would raise the changed mark. The id
// text is the name and the description run together.
void CEmailRule::SetNameAndId(const char* ruleName, const char* descriptionText) {
  name.AssignCString(ruleName != nullptr ? ruleName : "");
  CStr text(name);
  text.Append(descriptionText != nullptr ? descriptionText : "");
  SetUniqueId(text.GetTextOrEmpty());
}

// Expects a single bit; a combination such as 0x3 ends in -3 with nothing changed. Moving and
// copying share one folder, and both kinds of forwarding share one recipient, so setting the
// second replaces the text of the first.
int32_t CEmailRule::SetTextAction(int32_t bit, const char* text) {
  CStr* target = nullptr;
  switch (bit) {
    case kRuleMoveToFolder:
    case kRuleCopyToFolder: target = &folder; break;
    case kRuleForward:
    case kRuleForwardAsAttachment: target = &recipient; break;
    case kRuleRequestUrl: target = &url; break;
    case kRuleAddBlogEntry: target = &blog; break;
    case kRuleAddCalendarEntry: target = &calendar; break;
    case kRuleDelete:
    case kRuleStopProcessing: break;
    default: return -3;
  }
  if (target != nullptr) target->AssignCString(text != nullptr ? text : "");
  // Bits add up over several calls: 0x1 followed by 0x800 gives 0x801. No setter here takes a bit
  // away.
  actions |= bit;
  return 0;
}

int32_t CEmailRule::SetReplyAction(int32_t bit, const char* text) {
  if (bit != kRuleReply) return -3;
  const char* value = text != nullptr ? text : "";
  replySender.AssignCString(value);
  replySubject.AssignCString(value);
  replyContent.AssignCString(value);
  actions |= bit;
  return 0;
}

int32_t CEmailRule::SetValueAction(int32_t bit, int32_t value) {
  if (bit == kRuleSetImportance) {
    importanceToSet = value;
  } else if (bit == kRuleSetSensitivity) {
    sensitivityToSet = value;
  } else {
    return -3;
  }
  // The bit, not the value, switches the action on, so 0 can be set like any other value.
  actions |= bit;
  return 0;
}

int32_t CEmailRule::LoadXml(CXMLNode* element) {
  if (element == nullptr) return 0;
  // A missing filter element arrives as null, which LoadFilterXml accepts.
  LoadFilterXml(element->FindChild(kFilterElement));
  priority = element->GetAttributeInt("pri");
  actions = element->GetAttributeInt("act");
  // This "imp" is the importance the action gives the e-mail; the "imp" of the filter element is
  // the condition.
  importanceToSet = element->GetAttributeInt("imp");
  sensitivityToSet = element->GetAttributeInt("sen");
  ReadChildText(element, "folder", folder);
  // The address to forward to, not the recipient patterns, which are the "rcpt" child of the
  // filter.
  ReadChildText(element, "rcpt", recipient);
  ReadChildText(element, "flag", flag);
  ReadChildText(element, "url", url);
  ReadChildText(element, "rsubj", replySubject);
  ReadChildText(element, "rcont", replyContent);
  ReadChildText(element, "rsend", replySender);
  ReadChildText(element, "cal", calendar);
  ReadChildText(element, "blog", blog);
  return 0;
}

int32_t CEmailRule::WriteRuleXml(CStr& out) {
  out.AppendFormat("<%s", kRuleElement);
  AppendIntAttributeIfSet(out, "pri", priority);
  AppendIntAttributeIfSet(out, "act", actions);
  AppendIntAttributeIfSet(out, "imp", importanceToSet);
  AppendIntAttributeIfSet(out, "sen", sensitivityToSet);
  out.Append(">\n");
  AppendTextElement(out, "folder", folder.GetTextOrEmpty());
  AppendTextElement(out, "rcpt", recipient.GetTextOrEmpty());
  AppendTextElement(out, "flag", flag.GetTextOrEmpty());
  AppendTextElement(out, "url", url.GetTextOrEmpty());
  AppendTextElement(out, "rsubj", replySubject.GetTextOrEmpty());
  AppendTextElement(out, "rcont", replyContent.GetTextOrEmpty());
  AppendTextElement(out, "rsend", replySender.GetTextOrEmpty());
  AppendTextElement(out, "cal", calendar.GetTextOrEmpty());
  AppendTextElement(out, "blog", blog.GetTextOrEmpty());
  // Nests the filter inside the rule and also clears the changed mark, which this method does not
  // do itself.
  WriteFilterXml(out);
  out.AppendFormat("</%s>\r\n", kRuleElement);
  return 0;
}

// With three rules, -1 or 3 appends and answers 3, 1 replaces the second rule, and 4 answers -1.
// The list takes the rule in every case, so a refused one is destroyed. Replacing also destroys
// the old rule, and pointers from GetAt to it become invalid.
int32_t CEmailRuleList::SetAt(int32_t index, std::unique_ptr<CEmailRule> rule) {
  if (index < 0 || index == GetCount()) {
    rules.push_back(std::move(rule));
    return GetCount() - 1;
  }
  if (index > GetCount()) return -1;
  rules[static_cast<size_t>(index)] = std::move(rule);
  return index;
}

void CEmailRuleList::RemoveAt(int32_t index) {
  // An index outside the list is ignored. Later rules move down by one, so a loop that removes
  // several should run from the end.
  if (index >= 0 && index < GetCount()) rules.erase(rules.begin() + index);
}
