// CGroupDistributerProcess (see group_distributer.h).
#include "mailserver/app/processes/group_distributer.h"

#include <cstdarg>
#include <cstring>
#include <memory>

#include "mailserver/app/email_processor.h"
#include "mailserver/app/local_destination_index.h"
#include "mailserver/app/ndr/ndr_email.h"
#include "mailserver/app/process_domain_list.h"
#include "shared/app/config/config.h"
#include "shared/app/config/log_settings_reader.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/numbers/pseudo_random.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"

namespace {

// Incoming mail addressed to a group is turned into mail to its members, by replacing the
// recipient list of the e-mail. Configure builds the groups and an address table pointing into
// them; Process first rewrites the headers of posts by members of sender groups, then resolves
// each recipient, either as a per-member reply address or through the recursive ExpandMembers. The
// recursion shares one counter, one list of groups already done and one recipient list, which end
// loops and duplicates. The direction of the e-mail in work is kept in a field that Process must
// set before any expansion. A refused post goes through SendDecline, which can run Process again
// for its notice.
constexpr int32_t kDetailLevel = 5;

// Gives the form used as table key and for comparisons. Only ASCII letters are folded, other bytes
// stay as they are, and null becomes the empty string, so callers may pass a missing address.
std::string Lower(const char* text) {
  std::string lower(text != nullptr ? text : "");
  for (char& c : lower) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  return lower;
}

bool Listed(const std::vector<std::string>& list, const char* address) {
  const std::string key = Lower(address);
  for (const std::string& entry : list) {
    if (Lower(entry.c_str()) == key) return true;
  }
  return false;
}

// Null and empty addresses are dropped here, so callers need not check. Of two spellings of one
// address the first added stays, and the order of adding is the order of the final recipients.
void AddOnce(std::vector<std::string>& list, const char* address) {
  if (address != nullptr && *address != 0 && !Listed(list, address)) list.emplace_back(address);
}

// The result is never null, so it can go straight into a log format or a comparison. It may point
// into the e-mail: copy it before changing the From header.
const char* FromAddress(CEmail& email) {
  CEmailAddress* from = email.GetFrom();
  const char* address = from != nullptr ? from->GetAddress() : nullptr;
  return address != nullptr ? address : "";
}

// The check on count keeps an empty group from causing a division by zero; its turn is then 0.
int32_t RandomMember(int32_t count) { return count > 0 ? PseudoRandom15() % count : 0; }

}  // namespace

CGroupDistributerProcess::CGroupDistributerProcess()
    : CEmailProcess(kGroupDistributerDisplayName, kGroupDistributerKeyName) {
  directPath = 1;
}

CGroupDistributerProcess::~CGroupDistributerProcess() = default;

// The level is tested before any formatting, so messages that do not pass cost little. A process
// without a log is allowed.
void CGroupDistributerProcess::Log(int32_t level, const char* format, ...) {
  CLogFile* log = GetLog();
  if (log == nullptr || !log->Passes(kLogKindMessage, level)) return;
  va_list arguments;
  va_start(arguments, format);
  log->PrintfV(kLogKindMessage, level, format, arguments);
  va_end(arguments);
}

// --- Configuration --------------------------------------------------------------------

int32_t CGroupDistributerProcess::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) {
  // A null section falls back to the key name of this process, while the log settings below are
  // read under that key name whatever section was passed.
  CEmailProcess::Configure(configuration, schemaRoot, section != nullptr ? section : kGroupDistributerKeyName);
  CLogFile* log = GetLog();
  if (log != nullptr) {
    LogSettings settings;
    // The present level goes in as the starting value before the settings are read.
    settings.level = log->level;
    ReadLogSettings(configuration, schemaRoot, kGroupDistributerKeyName, settings, nullptr);
    log->Configure(settings);
  }
  Log(kLogLevelGeneral, "Setting up Group distributer...");
  // The turns are saved by lower-cased address before the old groups go away, so a reload does not
  // start the rotation over. Example: after m1, m2, m3, m1 the turn is 1, and the first e-mail
  // after the reload goes to m2.
  std::unordered_map<std::string, int32_t> turns;
  for (const auto& group : groups) turns[Lower(group->email.GetTextOrEmpty())] = group->turn;
  std::vector<std::unique_ptr<CGroupDefinition>> newGroups;
  std::unordered_map<std::string, Entry> newTable;
  // Both results are built in locals and the members are replaced only at the end. The first index
  // without a group address ends the loop, so a gap in the numbering hides the groups after it:
  // with group0 and group2 only group0 is read.
  for (int32_t index = 0;; ++index) {
    auto group = std::make_unique<CGroupDefinition>();
    if (!group->Configure(configuration, schemaRoot, index)) break;
    Log(kLogLevelGeneral, "Configuring group '%s'...", group->name.GetTextOrEmpty());
    const auto carried = turns.find(Lower(group->email.GetTextOrEmpty()));
    // A carried turn wins over a new random one; a group not known before starts at 0 unless it
    // picks at random.
    if (carried != turns.end()) {
      group->turn = carried->second;
    } else if (group->seq != 0) {
      group->turn = RandomMember(group->GetMemberCount());
    }
    // emplace does not overwrite: when two groups claim the same address or alias, the one with
    // the lower index keeps it. The entry holds a bare pointer, which stays good when the
    // unique_ptr moves into the vector, since the group object itself does not move.
    newTable.emplace(Lower(group->email.GetTextOrEmpty()), Entry{group.get(), false});
    for (const std::string& alias : group->aliases) newTable.emplace(Lower(alias.c_str()), Entry{group.get(), true});
    newGroups.push_back(std::move(group));
  }
  // The old groups are freed here while the old table still points at them, so nothing may look up
  // a group until the next line has replaced the table.
  groups = std::move(newGroups);
  table = std::move(newTable);
  Log(kLogLevelGeneral, "Group distributer setup done.");
  return 1;
}

// Counts the group objects by their fixed size; the strings and lists they hold on the heap are
// not included.
int64_t CGroupDistributerProcess::ReportMemory(CStr& items) {
  return CEmailProcess::ReportMemory(items) + static_cast<int64_t>(sizeof(*this)) +
         static_cast<int64_t>(groups.size() * sizeof(CGroupDefinition));
}

void CGroupDistributerProcess::RegisterDestinations(CLocalDestinationIndex& index) {
  CStr address;
  for (const auto& group : groups) {
    // A disabled group registers neither its own addresses nor those of its members.
    if (group->enabled == 0) continue;
    index.Add(group->email.GetTextOrEmpty(), kDestinationGroup);
    for (const std::string& alias : group->aliases) index.Add(alias.c_str(), kDestinationGroup);
    if (group->sender == 0) continue;
    // Per-member addresses are made from the member lists, so the file is brought up to date
    // first; otherwise a member just added to it would get no entry.
    group->RefreshMemberFile(GetLog());
    for (const auto* list : {&group->Members(), &group->FileMembers()}) {
      for (const std::string& member : *list) {
        group->MakeGroupAddress(member.c_str(), address);
        index.Add(address.GetTextOrEmpty(), kDestinationGroup);
      }
    }
  }
}

// Resolves main addresses and aliases alike, ignoring case. Disabled groups are found too, so
// callers that care must test enabled. The pointer is owned by this process and ends with the next
// Configure.
CGroupDefinition* CGroupDistributerProcess::FindGroup(const char* address, bool* viaAlias) {
  if (viaAlias != nullptr) *viaAlias = false;
  const auto found = table.find(Lower(address));
  if (found == table.end()) return nullptr;
  if (viaAlias != nullptr) *viaAlias = found->second.alias;
  return found->second.group;
}

// --- Distribution ------------------------------------------------------------------------

CEmail* CGroupDistributerProcess::Process(CEmailStore* store, CEmail* email) {
  // With no groups the e-mail passes through untouched.
  if (email == nullptr || groups.empty()) return email;
  const char* envelopeSender = email->GetSenderAddress();
  Log(kDetailLevel, "Looking up group address match for email from <%s>",
      envelopeSender != nullptr ? envelopeSender : "");
  // Kept in a field because ExpandMembers needs it for nested groups at every depth.
  direction = email->ClassifyDirection(GetLocalDomains(), false);

  for (const auto& group : groups) {
    // Matching goes by the envelope sender, whereas the posting rules look at the From header. The
    // first group that fits decides, so the configured order matters when someone belongs to
    // several sender groups.
    if (group->sender == 0 || !group->ServesDirection(direction) || envelopeSender == nullptr ||
        !group->IsConfiguredMember(envelopeSender)) {
      continue;
    }
    if (CheckPostingAllowed(store, *group, *email) == 0) return email;
    CStr perMember;
    group->MakeGroupAddress(envelopeSender, perMember);
    CStr header;
    header.Format("\"%s\" <%s>", group->name.GetTextOrEmpty(), perMember.GetTextOrEmpty());
    // Reply-To carries the per-member address in either case, so an answer finds its way back to
    // the one who wrote. Only the From depends on senderVisible: it shows that same address or the
    // plain group address.
    email->SetReplyTo(header.GetTextOrEmpty());
    header.Format("\"%s\" <%s>", group->name.GetTextOrEmpty(),
                  group->senderVisible != 0 ? perMember.GetTextOrEmpty() : group->email.GetTextOrEmpty());
    email->SetFrom(header.GetTextOrEmpty());
    break;
  }

  // The list now belongs to this function, and the recipient pointers read from it below are used
  // only while it lives. An e-mail without a list goes back as it came.
  std::unique_ptr<CSZList> original = email->TakeRecipientList();
  if (original == nullptr) return email;
  std::vector<std::string> recipients;
  std::vector<CGroupDefinition*> expanded;
  int32_t counter = 0;
  for (int32_t i = 0; i < original->GetCount(); ++i) {
    const char* recipient = original->GetAt(i);
    if (recipient == nullptr || *recipient == 0) continue;
    CStr member;
    CStr groupAddress;
    // This test comes before the group lookup because a per-member address names its group inside
    // itself and is not in the table.
    if (CGroupDefinition::ParseGroupSpecialAddress(recipient, member, groupAddress)) {
      CGroupDefinition* group = FindGroup(groupAddress.GetTextOrEmpty(), nullptr);
      const bool known = group != nullptr && group->IsMember(member.GetTextOrEmpty());
      // A reply goes to the member only if the group lists that member; otherwise it goes to the
      // group address, added as a plain recipient without expansion.
      AddOnce(recipients, known ? member.GetTextOrEmpty() : groupAddress.GetTextOrEmpty());
      if (group != nullptr) RewriteReplyFrom(*group, *email);
      continue;
    }
    ExpandMembers(store, *email, recipient, counter, expanded, recipients);
  }

  // Reached when, for example, the only recipient was a group that declined the post. The e-mail
  // leaves the store before its object is freed, and null tells the caller not to use its pointer
  // again.
  if (recipients.empty()) {
    Log(kDetailLevel, "No valid recipients");
    if (store != nullptr) store->Delete(email);
    delete email;
    return nullptr;
  }
  CStr joined;
  for (const std::string& recipient : recipients) {
    if (joined.GetLength() > 0) joined.Append(",");
    joined.Append(recipient.c_str());
  }
  Log(kDetailLevel, "Setting recipients %s", joined.GetTextOrEmpty());
  // The old recipients are cleared first so that a group address does not stay beside the members
  // that replaced it. The joined text above serves the log only.
  email->ClearRecipients();
  for (const std::string& recipient : recipients) email->AddRecipient(recipient.c_str());
  email->SetModified(1);
  Log(kDetailLevel, "Distribution completed.");
  return email;
}

void CGroupDistributerProcess::ExpandMembers(CEmailStore* store, CEmail& email, const char* address,
                                             int32_t& counter, std::vector<CGroupDefinition*>& expanded,
                                             std::vector<std::string>& recipients) {
  // The counter is the number of groups expanded so far, not the nesting depth. The test stands
  // before the lookup, so plain members of the tenth group are dropped as well: in a chain g0 to
  // g10, each holding one member and the next group, m0 to m8 are reached and m9 is not.
  if (counter > kGroupMaxExpansions - 1) {
    Log(kDetailLevel, "Maximum group recursion depth (%ld) reached, not distrubuting to further nested groups",
        static_cast<long>(counter));
    return;
  }
  bool viaAlias = false;
  CGroupDefinition* group = FindGroup(address, &viaAlias);
  // This is where the recursion ends: an ordinary address, a disabled group or one not serving
  // this direction is kept as a plain recipient.
  if (group == nullptr || group->enabled == 0 || !group->ServesDirection(direction)) {
    AddOnce(recipients, address);
    return;
  }
  // A group met again adds nothing. It is entered in the list before its members are walked, which
  // is what stops a loop: with a = {b, ann} and b = {a, bob}, a opens b, b skips a and adds bob,
  // then ann follows, giving "bob,ann".
  for (const CGroupDefinition* done : expanded) {
    if (done == group) return;
  }
  expanded.push_back(group);
  counter++;
  // A sender group is not expanded here: its own address becomes the recipient, and the From is
  // rewritten from its template if it has one.
  if (group->sender != 0) {
    RewriteReplyFrom(*group, email);
    AddOnce(recipients, group->email.GetTextOrEmpty());
    return;
  }
  const bool first = expanded.size() == 1;
  // All four texts must take the same two string arguments in this order, since one call below
  // serves them all.
  const char* format = first ? (viaAlias ? "Recipient <%s> is alias of group '%s'. Starting to distribute..."
                                         : "Recipient <%s> is group '%s'. Starting to distribute...")
                             : (viaAlias ? "Group member <%s> is alias of group '%s'. Recursive distribution..."
                                         : "Group member <%s> is group '%s'. Recursive distribution...");
  Log(kDetailLevel, format, address, group->name.GetTextOrEmpty());

  if (group->subscription != 0 && group->subscribePassword.GetLength() > 0) {
    const char* subject = email.GetSubject() != nullptr ? email.GetSubject() : "";
    // Both searches are case-sensitive and look anywhere in the subject. Whatever they find is
    // only logged, and distribution goes on.
    if (std::strstr(subject, "Subscribe") != nullptr) {
      if (std::strstr(subject, group->subscribePassword.GetTextOrEmpty()) != nullptr) {
        Log(kLogLevelGeneral, "%s has subscribed to group with correct password", FromAddress(email));
      } else {
        Log(kLogLevelGeneral, "%s tried to subscribe to group %s but password didn't match", FromAddress(email),
            group->name.GetTextOrEmpty());
      }
    }
  }
  // A refusal ends this group alone; recipients already collected, and those from other groups,
  // stay.
  if (CheckPostingAllowed(store, *group, email) == 0) return;

  // Must come before the lists are walked and counted, so that an edited member file counts for
  // this very e-mail.
  group->RefreshMemberFile(GetLog());
  const std::vector<std::string>& members = group->Members();
  const std::vector<std::string>& fileMembers = group->FileMembers();
  if (group->dist == 0) {
    for (const std::string& member : members) {
      // Members already collected are skipped before the call; AddOnce would also catch a plain
      // address, but only after another lookup.
      if (!Listed(recipients, member.c_str())) ExpandMembers(store, email, member.c_str(), counter, expanded, recipients);
    }
    if (!fileMembers.empty()) Log(kLogLevelFull, "Adding email addresses from member file to email");
    for (const std::string& member : fileMembers) {
      if (!Listed(recipients, member.c_str())) ExpandMembers(store, email, member.c_str(), counter, expanded, recipients);
    }
  } else {
    // The turn runs over both lists as if they were one, configured members first. With 3
    // configured and 2 from the file, turn 2 is the last configured member and turn 4 is
    // fileMembers[1].
    const int32_t configured = static_cast<int32_t>(members.size());
    const int32_t turn = group->turn;
    if (turn >= 0 && turn < configured) {
      ExpandMembers(store, email, members[static_cast<size_t>(turn)].c_str(), counter, expanded, recipients);
    } else if (turn >= configured && turn - configured < static_cast<int32_t>(fileMembers.size())) {
      ExpandMembers(store, email, fileMembers[static_cast<size_t>(turn - configured)].c_str(), counter, expanded,
                    recipients);
    }
  }
  const int32_t count = group->GetMemberCount();
  // Chooses the member for the next e-mail. In sequence with 3 members it goes 0, 1, 2, 0; with
  // seq set it is drawn anew and may repeat. An empty group gives 0 in both cases.
  group->turn = group->seq != 0 ? RandomMember(count) : (count > 0 ? (group->turn + 1) % count : 0);
  // Set after the recursion, so an outer group's address replaces a Reply-To that a nested group
  // has set.
  if (group->replyToGroup != 0) {
    Log(kDetailLevel, "Setting ReplyTo address to groups email address");
    email.SetReplyTo(group->email.GetTextOrEmpty());
  }
}

void CGroupDistributerProcess::RewriteReplyFrom(CGroupDefinition& group, CEmail& email) {
  if (group.senderReplyFromAddress.GetLength() == 0) return;
  const char* from = FromAddress(email);
  const char* source = IsValidAddressText(from, false) ? from : email.GetReturnPath();
  // A copy of its own, because the source points into the e-mail whose From is changed below.
  const std::string address(source != nullptr ? source : "");
  // The split is at the last '@'. Without one the whole text counts as the local part and the
  // domain is empty.
  const size_t at = address.rfind('@');
  const std::string local = at == std::string::npos ? address : address.substr(0, at);
  const std::string domain = at == std::string::npos ? "" : address.substr(at + 1);
  CStr rewritten(group.senderReplyFromAddress);
  rewritten.ReplaceAll("<localpart>", local.c_str());
  rewritten.ReplaceAll("<domain>", domain.c_str());
  email.SetFrom(rewritten.GetTextOrEmpty());
}

// --- Posting rules and the decline -----------------------------------------------------------

int32_t CGroupDistributerProcess::CheckPostingAllowed(CEmailStore* store, CGroupDefinition& group, CEmail& email) {
  const char* from = FromAddress(email);
  // The nominated rule takes the place of the members rule: with both set, a nominated user may
  // post without being a member.
  if (group.onlyMembers != 0 && group.nominatedGroup == 0 && !group.IsMember(from)) {
    SendDecline(store, group, email, "Sender not a member, not allowed to post to group",
                "Only members of the group are allowed to post messages.");
    return 0;
  }
  if (group.nominatedGroup != 0 && !group.IsNominated(from)) {
    SendDecline(store, group, email, "Sender not a nominated user, not allowed to post to group",
                "Only nominated users are allowed to send messages to this group.");
    return 0;
  }
  // The limit itself still passes: at 10 KB, 10240 bytes are accepted and 10241 declined. The
  // product is taken in 64 bits because a limit of 2097152 KB would already overflow 32.
  if (group.maxMessageSize > 0 && email.GetSize() > static_cast<int64_t>(group.maxMessageSize) * 1024) {
    CStr reason;
    reason.Format("The message size is larger than the allowed limit (%ldKB)", static_cast<long>(group.maxMessageSize));
    SendDecline(store, group, email, "Message size too big for group restrictions", reason.GetTextOrEmpty());
    return 0;
  }
  // Attachments do not lead to a refusal; they are switched off in the e-mail itself, so every
  // other recipient of it gets it without them too.
  if (group.noAttachments != 0) {
    bool any = false;
    for (CMimePart* part = email.FindFirstAttachment(0); part != nullptr; part = email.FindNextAttachment(part, 0)) {
      part->Deactivate();
      any = true;
    }
    if (any) {
      Log(kLogLevelFull, "Attachments not allowed when posting with this group, detaching...");
      email.SetModified(1);
    }
  }
  return 1;
}

void CGroupDistributerProcess::SendDecline(CEmailStore* store, CGroupDefinition& group, CEmail& email,
                                           const char* logText, const char* reason) {
  Log(kLogLevelFull, "%s", logText);
  // No notice answers what no notice may answer (null sender, bounce, machine-made mail).
  if (!CNDREmail::MayReportOn(email) || email.IsAutoSubmittedGenerated() || email.IsAutoGeneratedMail(7)) return;
  auto* processor = dynamic_cast<CEmailProcessor*>(GetProcessor());
  const char* sender = email.GetSenderAddress();
  // The notice goes to the envelope sender, not the From address, and needs a store and a
  // processor to send it. When one is missing the post is still declined, just without a notice.
  if (store == nullptr || processor == nullptr || sender == nullptr || !IsValidAddressText(sender, false)) return;
  Log(kDetailLevel, "%s. Notifying sender", logText);
  const char* subject = email.GetSubject() != nullptr ? email.GetSubject() : "";
  CStr text;
  text.AppendFormat("From: \"%s\" <%s>\r\nTo: <%s>\r\n", group.name.GetTextOrEmpty(), group.email.GetTextOrEmpty(),
                    sender);
  CStr subjectLine;
  subjectLine.Format("Re: %s", subject);
  // The subject comes from the post: no line break of it may start a header of its own.
  subjectLine.ReplaceAll("\r", " ");
  subjectLine.ReplaceAll("\n", " ");
  // The empty line at the end of this format closes the headers; what is appended after it is the
  // body.
  text.AppendFormat("Subject: %s\r\nAuto-Submitted: auto-replied\r\nX-QZV-AutoGenerated: %s\r\n"
                    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=windows-1252\r\n\r\n",
                    subjectLine.GetTextOrEmpty(), kGroupDistributerKeyName);
  text.Append("This is an automated message from the Brindlow Group distributer.\r\n\r\n");
  text.AppendFormat("The message you tried to send to the group \"%s\"(%s)\r\n", group.name.GetTextOrEmpty(),
                    group.email.GetTextOrEmpty());
  text.AppendFormat("has been declined.\r\n\r\nReason: %s\r\n\r\nContact the administrator for help sending email "
                    "to this group.\r\n\r\n",
                    reason);
  auto stream = std::make_unique<CMemoryStream>();
  stream->Write(text.GetLength(), text.GetData());
  // The import reads from the current position, so the stream goes back to its start after
  // writing.
  stream->Rewind();
  auto notice = std::make_unique<CEmail>();
  if (!notice->ImportRawMessage(0, text.GetLength(), std::move(stream))) return;
  // The null sender must be set before the notice is stored and sent: it keeps a failed delivery
  // from producing a bounce to the group.
  notice->SetSender("");
  notice->ClearRecipients();
  notice->AddRecipient(sender);
  // Zero means the store took the notice. On failure the unique_ptr still owns it and frees it
  // here.
  if (store->AddEmail(notice.get()) != 0) return;
  // The direct path runs this process on the notice too: the e-mail in work keeps its
  // direction.
  const int32_t inWork = direction;
  CEmail* handed = notice.release();
  processor->ProcessDirect(store, handed, 0, 1);
  delete handed;
  // The caller may still be going through further groups, and their ServesDirection tests read
  // this field.
  direction = inWork;
}
