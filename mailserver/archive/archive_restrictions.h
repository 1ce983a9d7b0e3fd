// CArchiveRestrictions: what the archiver archives and the importers import: include and
// exclude lists (matching expressions) for folders, senders, recipients, subjects and
// mailboxes, and a size window in KB; also written as the "Archiver" section that the
// PST extractor reads from "pst.cfg" and "pstscan.cfg".
//
// Interface:
//   Load(configuration, schema, log): rebuilds every list from its setting
//     ("archiver:foldersinclude" ...) and reads archiver:sizemin and archiver:sizemax;
//   IsFolderIncluded(folder), IsMailboxIncluded(mailbox), IsSenderIncluded(address),
//   IsRecipientIncluded(address), IsSubjectIncluded(subject), IsSizeIncluded(kb);
//   IsEmailIncluded(sizeBytes, sender, recipients, subject): the tests of one e-mail;
//   WriteRestrictionSection(path): the extractor's section, saved into the file;
//   CopyLines(list): the lines a list was built from.
//
// Folder test: an exclusion wins. The other pairs: when an include list exists it
// decides alone (an address in both lists passes). Callers hold the archiver's
// restriction lock.
#ifndef MAILSERVER_ARCHIVE_ARCHIVE_RESTRICTIONS_H
#define MAILSERVER_ARCHIVE_ARCHIVE_RESTRICTIONS_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/base/match_expr/match_expr.h"

class CConfig;
class CLogFile;
class CXMLNode;

inline constexpr int32_t kArchiveDefaultSizeMaxKB = 4000000;

class CArchiveRestrictions {
 public:
  enum List {
    kFoldersInclude,
    kFoldersExclude,
    kSenderInclude,
    kSenderExclude,
    kRecipientInclude,
    kRecipientExclude,
    kSubjectInclude,
    kSubjectExclude,
    kMailboxInclude,
    kMailboxExclude,
    kListCount
  };

  void Load(CConfig& configuration, CXMLNode* schemaRoot, CLogFile* log);

  bool IsFolderIncluded(const char* folder);
  bool IsMailboxIncluded(const char* mailbox) { return PairPasses(kMailboxInclude, mailbox); }
  bool IsSenderIncluded(const char* address) { return PairPasses(kSenderInclude, address); }
  bool IsRecipientIncluded(const char* address) { return PairPasses(kRecipientInclude, address); }
  bool IsSubjectIncluded(const char* subject) { return PairPasses(kSubjectInclude, subject); }
  bool IsSizeIncluded(int64_t kilobytes) const;
  bool IsEmailIncluded(int64_t sizeBytes, const char* sender, const CSZList& recipients,
                       const char* subject);
  int32_t WriteRestrictionSection(const char* path) const;
  // A copy of the list's lines; null for an empty list.
  std::unique_ptr<CSZList> CopyLines(List list) const;

  int32_t sizeMinimum = 0;
  int32_t sizeMaximum = kArchiveDefaultSizeMaxKB;

 private:
  bool Matches(List list, const char* text);
  bool IsEmpty(List list) const { return expressions[list].GetTermCount() == 0; }
  // The sender, recipient, subject and mailbox test; include is the pair's first list.
  bool PairPasses(List include, const char* value);

  CMatchExpr expressions[kListCount];
  // The lines each expression was built from, for the extractor's section; null for an
  // empty list.
  std::unique_ptr<CSZList> lines[kListCount];
};

#endif  // MAILSERVER_ARCHIVE_ARCHIVE_RESTRICTIONS_H
