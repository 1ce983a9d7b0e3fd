// The full-text index base: its stores, open, commit and close (see full_text_index.h).
#include "archiveindex/fulltext/full_text_index.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archiveindex/fulltext/full_text_query_evaluator.h"
#include "archiveindex/stored_formats.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/threads/single_lock.h"

namespace {

// The stores' names and the parameters the index opens them with.
constexpr char kDateStore[] = "dt";
constexpr char kTimeStore[] = "tm";
constexpr char kLengthStore[] = "ln";
constexpr char kTextStore[] = "text";
constexpr char kNumberStore[] = "num";
constexpr char kStringStore[] = "str";

constexpr uint32_t kValueBlock = 16;
constexpr uint32_t kValueCapacity = 1000000;
constexpr uint32_t kValueCache = 20000;
constexpr uint32_t kValueMemory = 0x800000;

constexpr uint32_t kTextBlock = 7;
// Above the largest signed 32-bit value but below 4294967295, so it needs the unsigned suffix and
// an unsigned parameter all the way down.
constexpr uint32_t kTextCapacity = 4000000000u;
constexpr uint32_t kTextCache = 100000;

constexpr uint32_t kStringBlock = 32;
constexpr uint32_t kStringCapacity = 4000000000u;
constexpr uint32_t kStringCache = 20000;
constexpr uint32_t kStringMemory = 0x800000;

}  // namespace

CFullTextIndex::CFullTextIndex() : CIndexBase(kIndexKindFullText) {}

// The derived part is already destroyed here, so a commit from this call would reach the empty
// FlushExtra and CommitExtra of this class. After a derived destructor has called Close, the index
// is no longer open and nothing is committed again.
CFullTextIndex::~CFullTextIndex() { Close(); }

std::vector<const char*> CFullTextIndex::GetStoreFolders() const {
  return {kFullTextStoreFolder, kIndexDataFolder};
}

// Both signs of success are required: a store that returns 0 but does not report itself open is
// refused too.
bool CFullTextIndex::StoreOpened(const char* store, int32_t result, bool isOpen) {
  if (result == 0 && isOpen) return true;
  SetLastError("cannot open the store '%s' in '%s%s' (%ld)", store, GetFolder(), kFullTextStoreFolder,
               static_cast<long>(result));
  return false;
}

// Closes whatever was open, reads the header, makes the folders and then opens the stores one
// after another. The open flag is cleared first and set only after the last store has opened,
// because other methods use the store pointers unchecked once IsOpen is true.
int32_t CFullTextIndex::Open(const char* name, const char* dir, int64_t maxSize) {
  CSingleLock lock(&GetIndexLock(), 1);
  SetOpen(false);
  CloseStores();
  const int32_t result = OpenFolderAndHeader(name, dir, maxSize);
  if (result != kIndexResultOk) return result;

  CXStr storeFolder = FolderPath(kFullTextStoreFolder);
  CXStr tablePath = FolderPath(kFullTextStoreFolder);
  tablePath.Append(kFieldTableFile);
  // Two separate tables share one file path, both case-sensitive and without a wildcard list.
  // Fields added to the first stay unknown to queries until the second is loaded from the saved
  // file.
  fieldTable = std::make_unique<CFieldRefTable>(true, false);
  readFieldTable = std::make_unique<CFieldRefTable>(true, false);
  fieldTable->SetFilePath(tablePath.GetTextOrEmpty());
  readFieldTable->SetFilePath(tablePath.GetTextOrEmpty());
  // The field tables exist by now, so a folder that cannot be made has to go through CloseStores
  // and not just return.
  for (const char* part : GetStoreFolders()) {
    const CXStr path = FolderPath(part);
    if (!IsPathReadable(path.GetTextOrEmpty()) && !CreateDirectoryPath(path.GetTextOrEmpty(), kPrivateFolderMode)) {
      SetLastError("cannot create the index folder '%s'", path.GetTextOrEmpty());
      CloseStores();
      return kIndexResultFailed;
    }
  }
  // Has to follow the loop above, which makes the folder on a first open.
  indexCreated = GetPathCreatedTime(storeFolder.GetTextOrEmpty());
  // Cut before the pointer below is taken: folder points into storeFolder's text, which must stay
  // unchanged until the last store is open.
  storeFolder.TruncateAtLastChar('/');
  const char* folder = storeFolder.GetTextOrEmpty();

  bool opened = true;
  // Pairs hold the address of each member, so the loop creates the store in place and CloseStores
  // can find it after a failure.
  for (auto [store, storeName] : {std::pair{&dateStore, kDateStore}, std::pair{&timeStore, kTimeStore},
                                  std::pair{&lengthStore, kLengthStore}}) {
    // Stopping at the first failure keeps the error text naming the store that caused it.
    if (!opened) break;
    *store = std::make_unique<CNodeTable>();
    const int32_t storeResult =
        (*store)->Open(folder, storeName, kValueBlock, kValueCapacity, 0, kValueCache, kValueMemory);
    opened = StoreOpened(storeName, storeResult, (*store)->IsOpen());
  }
  if (opened) {
    textStore = std::make_unique<CKeywordStore>(kFullTextCapitalisationFlag);
    // The size arrives as 64 bits but the store takes 32: a negative value becomes 0 and
    // 5000000000 becomes 4294967295, where a plain cast would wrap to 705032704.
    const int32_t textResult = textStore->OpenWithPostings(folder, kTextStore, kTextBlock, kTextCapacity, 0, kTextCache,
                                                           static_cast<uint32_t>(std::clamp<int64_t>(maxSize, 0, UINT32_MAX)));
    opened = StoreOpened(kTextStore, textResult, textStore->IsOpen());
  }
  if (opened) {
    numberStore = std::make_unique<CNodeTable>();
    const int32_t numberResult =
        numberStore->Open(folder, kNumberStore, kValueBlock, kValueCapacity, 0, kValueCache, kValueMemory);
    opened = StoreOpened(kNumberStore, numberResult, numberStore->IsOpen());
  }
  if (opened) {
    stringStore = std::make_unique<CKeywordStore>(0);
    // The qualified name calls the term store's own Open, whatever CKeywordStore declares under
    // that name, since string values are kept whole.
    const int32_t stringResult = stringStore->CTermStore::Open(folder, kStringStore, kStringBlock, kStringCapacity, 0,
                                                               kStringCache, kStringMemory, 1);
    opened = StoreOpened(kStringStore, stringResult, stringStore->IsOpen());
  }
  if (!opened) {
    // An index whose stores are not all there would fail later on every add and query.
    CloseStores();
    return kIndexResultFailed;
  }
  SetOpen(true);
  return kIndexResultOk;
}

// The pointers are null while the index is closed, so a caller checks IsOpen first, as Commit
// does, or each pointer, as GetMemoryUse does.
std::vector<CTermStore*> CFullTextIndex::Stores() {
  return {dateStore.get(), timeStore.get(), lengthStore.get(), textStore.get(), numberStore.get(), stringStore.get()};
}

void CFullTextIndex::Commit() {
  CSingleLock lock(&GetIndexLock(), 1);
  if (!IsOpen()) return;
  // Each store flushes under the lock; between stores a waiting request gets in.
  for (CTermStore* store : Stores()) {
    store->Flush();
    // When Close is the caller it holds the lock as well, so this gives back only the inner hold
    // and no other thread gets in during a final commit.
    lock.Unlock();
    lock.Lock();
    if (!IsOpen()) return;
  }
  FlushExtra();
  dateStore->AdaptCache();
  timeStore->AdaptCache();
  lengthStore->AdaptCache();
  textStore->AdaptCache();
  numberStore->AdaptCache();
  CommitExtra();
  stringStore->AdaptCache();
  SaveHeader();
}

// Asks the six stores and stops at the first that has something to flush. Changes held only in a
// field table or a derived index's own stores do not show here.
bool CFullTextIndex::NeedsCommit() {
  CSingleLock lock(&GetIndexLock(), 1);
  if (!IsOpen()) return false;
  for (CTermStore* store : Stores()) {
    if (store->NeedsFlush()) return true;
  }
  return false;
}

// Tests each pointer instead of IsOpen, so a closed index reports 0.
int64_t CFullTextIndex::GetMemoryUse() {
  CSingleLock lock(&GetIndexLock(), 1);
  int64_t bytes = 0;
  for (CTermStore* store : Stores()) {
    if (store != nullptr) bytes += store->GetMemoryUse();
  }
  return bytes;
}

CStr CFullTextIndex::DescribeMemory() {
  CStr text;
  text.Format("Total Mem: %ld", static_cast<long>(GetMemoryUse()));
  return text;
}

// The closed check must come before textStore is used, as it is null then. The last argument is 0
// where LookupToken passes the token's field id.
int32_t CFullTextIndex::LookupTerm(int32_t flags, const char* text, CKeywordHits* hits) {
  CSingleLock lock(&GetIndexLock(), 1);
  if (!IsOpen()) return kIndexResultFailed;
  return textStore->LookupQuery(flags, text, hits, 0);
}

// Parses the text into groups, hands them to the evaluator, then runs one lookup per token. A null
// evaluator or a closed index gets the same answer as an empty text.
int32_t CFullTextIndex::Query(const char* text, CFullTextQueryEvaluator* evaluator, int32_t /*start*/,
                              int32_t /*count*/, CStr& errorText, CStr& positionText) {
  if (text == nullptr || *text == 0 || evaluator == nullptr) return kQueryEmpty;
  CSingleLock lock(&GetIndexLock(), 1);
  if (!IsOpen()) return kQueryEmpty;
  // Set for every query because closing and reopening replaces the table, which would leave the
  // parser with a dangling pointer.
  parser.SetFieldTable(readFieldTable.get());
  CXPathGroups groups;
  if (parser.Parse(text, groups) != 0) {
    errorText.AssignCString(parser.GetErrorText());
    positionText.Format("Position [%ld]:", static_cast<long>(parser.GetErrorOffset()));
    positionText.Append(text);
    return kQueryParseError;
  }
  // The groups are moved, so the loops below must walk the evaluator's copy: the cursor indexes
  // have to be written into the tokens it will evaluate.
  evaluator->SetGroups(std::move(groups));
  // Every value range is read whole, whatever the page: results come newest record
  // first, so a range cut at its low end would lose the newest matches.
  for (std::unique_ptr<CXPathNode>& group : evaluator->GetGroups()) {
    for (CXPathToken& token : group->tokens) {
      // The cursor count around the lookup tells whether it added one. With 2 before and 3 after,
      // the token's cursor has index 2.
      const int32_t before = evaluator->GetCursorCount();
      const bool found = LookupToken(token, *evaluator);
      const int32_t after = evaluator->GetCursorCount();
      // LookupToken adds nothing for type 0, so after equals before here and the token gets the
      // index of the last cursor so far: 1 once two exist, -1 before the first.
      if (token.fieldType == 0 && token.kind != 'F' && token.kind != '=' && token.kind != 'N') {
        token.fieldType = after - 1;
      } else {
        // This overwrites the field type with a cursor index, so it must come after LookupToken,
        // which still reads the type.
        token.fieldType = found && after > before ? after - 1 : -1;
      }
    }
  }
  return 0;
}

bool CFullTextIndex::LookupToken(const CXPathToken& token, CFullTextQueryEvaluator& evaluator) {
  const char* text = token.text.GetTextOrEmpty();
  const auto mask = static_cast<uint32_t>(token.fieldId);
  switch (token.fieldType) {
    case 0:
      return false;
    case kFieldTypeText:
      return textStore->LookupQuery(0, text, &evaluator, mask) == 0;
    case kFieldTypeNumber:
    case kFieldTypeDate:
    case kFieldTypeLength:
    // Type 7 has no store of its own and is looked up among the lengths, through the last arm of
    // the choice below.
    case kFieldTypeLength + 1:
    case kFieldTypeTime: {
      CNodeTable* store = token.fieldType == kFieldTypeNumber ? numberStore.get()
                          : token.fieldType == kFieldTypeDate ? dateStore.get()
                          : token.fieldType == kFieldTypeTime ? timeStore.get()
                                                              : lengthStore.get();
      // For "100-200", atol stops at the dash and gives 100, and the text after the dash gives
      // 200. For "-5" the dash comes first, so from is -5, to is 5 and the range searched is 0 to
      // 5.
      const char* dash = std::strchr(text, '-');
      const long from = std::atol(text);
      if (dash == nullptr) {
        CPostingList list;
        uint32_t count = 0;
        // Values outside 32 bits are refused before the cast, which would otherwise turn
        // 4294967296 into 0 and match the wrong records.
        if (from < 0 || from > long{UINT32_MAX} || store->Lookup(static_cast<uint32_t>(from), list, count) != 0) {
          return false;
        }
        evaluator.AddTerm(list, count, mask);
        return true;
      }
      // Values are stored without sign: a range from below zero starts at zero.
      const long to = std::atol(dash + 1);
      // A range that runs backwards, such as "9-3", finds nothing. An end above 4294967295 is cut
      // to that value further down.
      if (to < 0 || to < from) return false;
      CPostingList list = store->NewResultList();
      store->LookupRange(static_cast<uint32_t>(std::clamp<long>(from, 0, UINT32_MAX)),
                         static_cast<uint32_t>(std::min<long>(to, UINT32_MAX)), 0, *list);
      const uint32_t count = list->count;
      // No cursor is added for an empty range, so Query marks the token with -1.
      if (count == 0) return false;
      evaluator.AddTerm(list, count, mask);
      return true;
    }
    case kFieldTypeString:
    case kFieldTypeStringList: {
      CPostingList list;
      uint32_t count = 0;
      if (stringStore->FindWord(text, list, count) != 0 || !list) return false;
      evaluator.AddTerm(list, count, mask);
      return true;
    }
    default:
      // Types unknown here go to the derived index. This class's own version answers -4, which
      // counts as nothing found.
      return EvaluateOtherTerm(token, &evaluator) == 0;
  }
}

int32_t CFullTextIndex::GetInfoXml(int32_t, CStr&) { return kIndexNotImplemented; }

int32_t CFullTextIndex::GetStatisticsXml(CStr&, int64_t*) { return kIndexNotImplemented; }

int32_t CFullTextIndex::AddParsedDocument(const char*, int32_t) { return kIndexNotImplemented; }

int32_t CFullTextIndex::EvaluateOtherTerm(const CXPathToken&, CKeywordHits*) { return kIndexNotImplemented; }

// Also cleans up after an Open that stopped halfway: resetting a null pointer does nothing, and
// the tables are tested before use. Field tables are dropped without being saved, so new fields
// must have been written in the derived index's commit step.
void CFullTextIndex::CloseStores() {
  // Each store writes what it still holds as it closes.
  dateStore.reset();
  timeStore.reset();
  lengthStore.reset();
  textStore.reset();
  numberStore.reset();
  stringStore.reset();
  for (std::unique_ptr<CFieldRefTable>* table : {&fieldTable, &readFieldTable}) {
    if (*table != nullptr) (*table)->DeleteAll();
    table->reset();
  }
}

void CFullTextIndex::Close() {
  CSingleLock lock(&GetIndexLock(), 1);
  // Commit takes the index lock a second time on this thread, so that lock has to be reentrant.
  // The commit must come before CloseStores, as it works on the open stores and saves the header.
  if (IsOpen()) Commit();
  CloseStores();
  SetOpen(false);
}
