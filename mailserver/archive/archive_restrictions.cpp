// CArchiveRestrictions: the archiving include and exclude lists and size window.
#include "mailserver/archive/archive_restrictions.h"

#include "shared/app/config/config.h"
#include "shared/base/strings/str.h"
#include "shared/storage/logs/log_file.h"

namespace {

// The setting of each list, in the order of CArchiveRestrictions::List.
constexpr const char* kListSettings[CArchiveRestrictions::kListCount] = {
    "archiver:foldersinclude",   "archiver:foldersexclude",   "archiver:senderinclude",
    "archiver:senderexclude",    "archiver:recipientinclude", "archiver:recipientexclude",
    "archiver:subjectinclude",   "archiver:subjectexclude",   "archiver:mailboxinclude",
    "archiver:mailboxexclude"};

// The extractor's keys, in the order it reads them, with the list each one holds.
struct SectionKey {
  const char* key;
  CArchiveRestrictions::List list;
};
// The rows do not follow the order of the List enum, so each names its list instead of relying on
// its position: the first row is the subject include list, while entry 0 of the enum is the folder
// include list.
constexpr SectionKey kSectionKeys[] = {
    {"subjectinclude", CArchiveRestrictions::kSubjectInclude},
    {"subjectexclude", CArchiveRestrictions::kSubjectExclude},
    {"foldersinclude", CArchiveRestrictions::kFoldersInclude},
    {"foldersexclude", CArchiveRestrictions::kFoldersExclude},
    {"recipientinclude", CArchiveRestrictions::kRecipientInclude},
    {"recipientexclude", CArchiveRestrictions::kRecipientExclude},
    {"senderinclude", CArchiveRestrictions::kSenderInclude},
    {"senderexclude", CArchiveRestrictions::kSenderExclude},
    {"mailboxinclude", CArchiveRestrictions::kMailboxInclude},
    {"mailboxexclude", CArchiveRestrictions::kMailboxExclude},
};

constexpr char kRestrictionSection[] = "Archiver";
// Plain lines of the lists are whole words, ignoring case.
constexpr char kPlainLineKind = ';';

}  // namespace

// Can be called again for each configuration: every list is rebuilt or emptied, so nothing of an
// earlier load stays in force.
void CArchiveRestrictions::Load(CConfig& configuration, CXMLNode* schemaRoot, CLogFile* log) {
  for (int32_t list = 0; list < kListCount; list++) {
    std::unique_ptr<CSZList> entries;
    configuration.GetStringList(schemaRoot, kListSettings[list], entries, nullptr, -1, -1);
    // Cleared before the empty case is handled, so that a setting whose lines were all removed
    // stops matching. The expression and its lines must stay in step, because the tests use the
    // one and the extractor's section the other.
    expressions[list].Clear();
    if (entries == nullptr || entries->GetCount() == 0) {
      lines[list].reset();
      continue;
    }
    CStr errors;
    // A build error only brings a warning, and none without a log; loading goes on with the next
    // list. Build reads the entries, so they are moved into lines only afterwards.
    if (expressions[list].Build(kPlainLineKind, entries.get(), errors) != 0 && log != nullptr &&
        errors.IsNotEmpty()) {
      log->Printf(kLogKindWarning, kLogLevelGeneral, "Error setting up match list '%s': '%s'",
                  kListSettings[list], errors.GetTextOrEmpty());
    }
    lines[list] = std::move(entries);
  }
  configuration.GetInt(schemaRoot, "archiver:sizemin", sizeMinimum, nullptr, -1, -1);
  configuration.GetInt(schemaRoot, "archiver:sizemax", sizeMaximum, nullptr, -1, -1);
}

bool CArchiveRestrictions::Matches(List list, const char* text) {
  int32_t index = -1;
  return expressions[list].Match(text, &index, nullptr) == 0;
}

// A folder must pass both lists. With Inbox and Sent included and Inbox excluded, Sent passes,
// Inbox fails on the second test and Drafts on the first. A null or empty name passes whatever the
// lists say.
bool CArchiveRestrictions::IsFolderIncluded(const char* folder) {
  if (folder == nullptr || *folder == '\0') return true;
  if (!IsEmpty(kFoldersInclude) && !Matches(kFoldersInclude, folder)) return false;
  return IsEmpty(kFoldersExclude) || !Matches(kFoldersExclude, folder);
}

bool CArchiveRestrictions::PairPasses(List include, const char* value) {
  // Relies on the List enum placing each exclude list directly after its include list; a new pair
  // must keep that order.
  const List exclude = static_cast<List>(include + 1);
  if ((IsEmpty(include) && IsEmpty(exclude)) || value == nullptr || *value == '\0') return true;
  bool passes = true;
  if (!IsEmpty(exclude) && Matches(exclude, value)) passes = false;
  // Overwrites the result of the exclude list on purpose: an address in both lists passes, and one
  // in neither fails once an include list exists.
  if (!IsEmpty(include)) passes = Matches(include, value);
  return passes;
}

bool CArchiveRestrictions::IsSizeIncluded(int64_t kilobytes) const {
  if (kilobytes < sizeMinimum) return false;
  // Both bounds belong to the window, and a maximum of 0 means no upper bound.
  return sizeMaximum == 0 || kilobytes <= sizeMaximum;
}

bool CArchiveRestrictions::IsEmailIncluded(int64_t sizeBytes, const char* sender,
                                           const CSZList& recipients, const char* subject) {
  // The division drops the started kilobyte: 1023 bytes count as 0 KB and fail a minimum of 1,
  // while 11263 bytes count as 10 KB and pass a maximum of 10.
  if (!IsSizeIncluded(sizeBytes / 1024)) return false;
  if (!IsSenderIncluded(sender)) return false;
  // One passing recipient is enough for the whole e-mail. Without recipients the step is skipped,
  // even when an include list exists.
  if (recipients.GetCount() > 0) {
    bool anyPasses = false;
    for (int32_t index = 0; index < recipients.GetCount() && !anyPasses; index++) {
      anyPasses = IsRecipientIncluded(recipients.GetAt(index));
    }
    if (!anyPasses) return false;
  }
  return IsSubjectIncluded(subject);
}

int32_t CArchiveRestrictions::WriteRestrictionSection(const char* path) const {
  CConfig file(path);
  // Reads what the file already holds, so that saving keeps its other sections.
  file.ReadFile();
  for (const SectionKey& entry : kSectionKeys) {
    CStr joined;
    const CSZList* list = lines[entry.list].get();
    for (int32_t index = 0; list != nullptr && index < list->GetCount(); index++) {
      if (index > 0) joined.AppendChar(',');
      joined.Append(list->GetAt(index));
    }
    // An empty list is written as an empty value, which replaces lines left in the file by an
    // earlier configuration.
    file.WriteString(kRestrictionSection, entry.key, joined.GetTextOrEmpty());
  }
  file.WriteInt(kRestrictionSection, "sizemin", sizeMinimum);
  file.WriteInt(kRestrictionSection, "sizemax", sizeMaximum);
  return file.Save(path);
}

// The caller owns the copy, so it can go on using it after releasing the restriction lock.
std::unique_ptr<CSZList> CArchiveRestrictions::CopyLines(List list) const {
  if (lines[list] == nullptr || lines[list]->GetCount() == 0) return nullptr;
  auto copy = std::make_unique<CSZList>();
  copy->AddAll(lines[list].get());
  return copy;
}
