// The folder search parse objects (see imap_search.h).
#include "shared/stores/search/imap_search.h"

#include <cstring>

#include "shared/stores/email_store.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/mailboxes/mailbox.h"
#include "shared/stores/search/search_message.h"
#include "shared/stores/search/search_result_list.h"

namespace {

// The IMAP SEARCH keys a folder search knows: code, argument kind, keyword.
const CSearchKeyword kFolderSearchKeys[] = {
    {'*', '0', "ALL"},       {'S', 'S', "SUBJECT"},    {'T', 'S', "TEXT"},     {'B', 'S', "BODY"},
    {'H', 'K', "HEADER"},    {'<', 'V', "SMALLER"},    {'>', 'V', "LARGER"},   {'[', 'D', "BEFORE"},
    {'@', 'D', "ON"},        {']', 'D', "SINCE"},      {'{', 'D', "SENTBEFORE"}, {'=', 'D', "SENTON"},
    {'}', 'D', "SENTSINCE"}, {'2', 'S', "TO"},         {'-', 'S', "BCC"},      {'C', 'S', "CC"},
    {'4', 'S', "FROM"},      {'U', 'S', "UID"},        {'K', 'S', "KEYWORD"},  {'k', 'S', "UNKEYWORD"},
    {'A', '0', "ANSWERED"},  {'a', '0', "UNANSWERED"}, {'D', '0', "DELETED"},  {'d', '0', "UNDELETED"},
    {'G', '0', "DRAFT"},     {'g', '0', "UNDRAFT"},    {'F', '0', "FLAGGED"},  {'f', '0', "UNFLAGGED"},
    {'N', '0', "NEW"},       {'O', '0', "OLD"},        {'R', '0', "RECENT"},   {'E', '0', "SEEN"},
    {'e', '0', "UNSEEN"},
};

// Expressions that begin with one of these are taken as written; any other is a subject.
const char* const kExpressionPrefixes[] = {"TO ", "FROM ", "SUBJECT ", "TEXT ", "BODY ", "DATE "};

}  // namespace

// The tokenizer is given the address of the member table, which a derived constructor then
// extends. On its own the base knows just the two operators.
CIMAPSearch::CIMAPSearch() {
  keywords.push_back({kSearchOr, kSearchArgumentOperator, "OR"});
  keywords.push_back({kSearchNot, kSearchArgumentOperator, "NOT"});
  tokenizer.SetKeywords(&keywords);
}

// Name and store are both set by Run alone, so a search that used only Parse, or ran without a
// store, removes nothing. The store is borrowed and still used here, so it has to outlive the
// search.
CIMAPSearch::~CIMAPSearch() {
  if (store == nullptr || name.GetLength() == 0) return;
  // LoadEmail names the e-mails "<name>.<folder>.<number>", made safe for a file name;
  // the dotted name without its folder part, trimmed of '_', is their common prefix
  // (an empty one would match every e-mail of the store).
  CStr pattern;
  BuildDottedName(name.GetTextOrEmpty(), "", pattern);
  pattern.TrimAny("._");
  if (pattern.GetLength() == 0) return;
  // The dot before the star limits the pattern to names that go on with a further part, so a name
  // that merely begins with the same letters doesn't match.
  pattern.Append(".*");
  store->RemoveMatching(pattern.GetTextOrEmpty());
}

// The 0 stands where Run passes the quote character, so here a '"' is an ordinary part of a word.
// Terms of an earlier parse are dropped first.
int32_t CIMAPSearch::Parse(const char* expression) {
  criteria.Reset();
  return tokenizer.Parse(expression, ' ', ' ', 0, true, criteria);
}

// The base constructor has already put OR and NOT at the front. The insert may move the vector's
// storage, so the table is handed over again once it is complete.
CFolderSearch::CFolderSearch() {
  keywords.insert(keywords.end(), std::begin(kFolderSearchKeys), std::end(kFolderSearchKeys));
  tokenizer.SetKeywords(&keywords);
}

// Has to come before SearchFolder or SearchAllFolders, which take the name, store and terms from
// here. Check the result before searching: after a syntax error the criteria still hold the terms
// read so far, and Evaluate would work with those.
int32_t CFolderSearch::Run(const char* folderPath, CEmailStore* emailStore, const char* expression) {
  name.AssignCString(folderPath);
  name.Append(".search");
  store = emailStore;
  criteria.Reset();
  const char* text = expression != nullptr ? expression : "";
  bool asWritten = false;
  for (const char* prefix : kExpressionPrefixes) {
    // The trailing space is part of the prefix, so "TO" alone or "TODAY" is searched as a subject.
    // So is a lone key such as "UNSEEN", which is not among the prefixes.
    if (strncmp(text, prefix, strlen(prefix)) == 0) asWritten = true;
  }
  CStr prepared;
  // Empty text stays empty and gives no terms, which matches every message, instead of becoming a
  // subject search for "".
  if (asWritten || *text == 0) {
    prepared.AssignCString(text);
  } else {
    // The quotes keep several words together: hello world becomes SUBJECT "hello world", one
    // criterion. Unquoted, the second word would become a term of its own.
    prepared.AssignCString("SUBJECT \"");
    prepared.Append(text);
    prepared.AppendChar('"');
  }
  return tokenizer.Parse(prepared.GetTextOrEmpty(), ' ', ' ', '"', true, criteria);
}

int32_t CFolderSearch::SearchFolder(bool useUIDs, int32_t folderIndex, CMailFolder& folder,
                                    CSearchResultList& results) {
  CSearchMessage message(name.GetTextOrEmpty(), store);
  return SearchWith(message, useUIDs, folderIndex, folder, results);
}

int32_t CFolderSearch::SearchAllFolders(bool useUIDs, CMailbox& mailbox, CSearchResultList& results) {
  CSearchMessage message(name.GetTextOrEmpty(), store);
  int32_t found = 0;
  const int32_t count = mailbox.GetFolderCount();
  // The index counts free places too, so a result's folder index can be passed straight back to
  // GetFolderAt.
  for (int32_t index = 0; index < count; index++) {
    CMailFolder* folder = mailbox.GetFolderAt(index);
    if (folder != nullptr) found += SearchWith(message, useUIDs, index, *folder, results);
  }
  return found;
}

int32_t CFolderSearch::SearchWith(CSearchMessage& message, bool useUIDs, int32_t folderIndex, CMailFolder& folder,
                                  CSearchResultList& results) {
  message.SetFolder(&folder);
  int32_t found = 0;
  const int32_t count = folder.GetCount();
  for (int32_t number = 1; number <= count; number++) {
    CMailFolderMessage* first = nullptr;
    // An unreadable message is passed over without ReleaseMessage; only a record that was handed
    // out is given back.
    if (folder.GetMessageByNumber(number, first) != kFolderOk) continue;
    message.Reset(number, first);
    if (criteria.Evaluate(message)) {
      // Numbers shift when an earlier message is removed, while UIDs stay with their message.
      results.Append(folderIndex, useUIDs ? folder.GetUID(number) : static_cast<uint32_t>(number));
      found++;
    }
    // The tester keeps no pointer into the record beyond this message.
    message.Reset(0, nullptr);
    // Reached for matches and misses alike, so each successful read is paired with one release,
    // and only after the tester has let go of the record.
    folder.ReleaseMessage(first);
  }
  return found;
}
