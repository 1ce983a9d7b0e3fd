// CIMAPSearch: one parse of a search expression (its name, tokenizer, keyword table and
// criteria), and CFolderSearch, the search of a mail folder with the IMAP SEARCH keys
// (RFC 3501) as its keywords.
//
// Interface: CIMAPSearch::Parse, GetCriteria, GetName; CFolderSearch::Run,
// SearchFolder, SearchAllFolders.
//
// CFolderSearch::Run treats an expression that begins with none of "TO ", "FROM ",
// "SUBJECT ", "TEXT ", "BODY " and "DATE " (exact case) as a subject text, so that a
// plain text typed into the webmail searches the subject. Results are those of
// CSearchTokenizer::Parse (0, -6, -7); an empty expression gives 0 and no terms.
//
// SearchFolder tests messages 1 to the folder's count (a message that cannot be read is
// skipped) and appends each match as (folder index, number), or (folder index, UID) when
// UIDs are asked for; SearchAllFolders does so for every folder of a mailbox's list with
// the folder's position as its index (free places skipped). One message tester serves
// the whole walk. Both answer the number of matches appended.
//
// With an e-mail store given, the e-mails that the search loaded into it under its name
// (CSearchMessage, as "<name>.<folder>.<number>") are removed when the search goes away.
#ifndef SHARED_STORES_SEARCH_IMAP_SEARCH_H
#define SHARED_STORES_SEARCH_IMAP_SEARCH_H

#include <cstdint>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/stores/search/search_criteria.h"
#include "shared/stores/search/search_tokenizer.h"

class CEmailStore;
class CMailbox;
class CMailFolder;
class CSearchMessage;
class CSearchResultList;

class CIMAPSearch {
 public:
  CIMAPSearch();
  virtual ~CIMAPSearch();
  CIMAPSearch(const CIMAPSearch&) = delete;
  CIMAPSearch& operator=(const CIMAPSearch&) = delete;

  // Parses without a quote character; the name stays as it is.
  int32_t Parse(const char* expression);
  CSearchCriteria& GetCriteria() { return criteria; }
  const char* GetName() const { return name.GetTextOrEmpty(); }

 protected:
  CStr name;
  CEmailStore* store = nullptr;  // borrowed; may be null
  CSearchTokenizer tokenizer;
  std::vector<CSearchKeyword> keywords;
  CSearchCriteria criteria;
};

class CFolderSearch : public CIMAPSearch {
 public:
  CFolderSearch();
  // Replaces name, expression and terms; the name becomes folderPath + ".search".
  int32_t Run(const char* folderPath, CEmailStore* emailStore, const char* expression);
  int32_t SearchFolder(bool useUIDs, int32_t folderIndex, CMailFolder& folder, CSearchResultList& results);
  int32_t SearchAllFolders(bool useUIDs, CMailbox& mailbox, CSearchResultList& results);

 private:
  int32_t SearchWith(CSearchMessage& message, bool useUIDs, int32_t folderIndex, CMailFolder& folder,
                     CSearchResultList& results);
};

#endif  // SHARED_STORES_SEARCH_IMAP_SEARCH_H
