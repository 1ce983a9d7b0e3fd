// The spam blocker's pattern matcher: the category tree, the non-spam agents and the
// sender and content pairs, made from agent files or training folders, trained and saved.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "mailserver/spam/category_pattern_agent.h"
#include "mailserver/spam/ngram_pattern_agents.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/stored_formats.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/text/word_set.h"

namespace {

// The fixed categories below the root, each with its agent file; a three-part name is a
// child of the two-part entry it begins with.
struct CategoryFile {
  // Serves as the display name, as the key for FindCategory and, through CategoryUid, as the
  // pattern for file names.
  const char* name;
  const char* file;
};
// Parents must stand before their children: LoadPatternMatchers goes through the table once and
// passes over a three-part entry whose parent is not in the tree by then.
constexpr CategoryFile kCategoryTable[] = {
    {"Spam/Adult", "patternmatch/spam.adult.qzml"},
    {"Spam/Adult/Pornography", "patternmatch/spam.adult.pornography.qzml"},
    {"Spam/Adult/Dating", "patternmatch/spam.adult.dating.qzml"},
    {"Spam/Non English", "patternmatch/spam.non english.qzml"},
    {"Spam/Health and Beauty", "patternmatch/spam.health and beauty.qzml"},
    {"Spam/Health and Beauty/Other", "patternmatch/spam.health and beauty.other.qzml"},
    {"Spam/Health and Beauty/Pharmacy", "patternmatch/spam.health and beauty.pharmacy.qzml"},
    {"Spam/Gambling and Competition", "patternmatch/spam.gambling and competition.qzml"},
    {"Spam/Finance", "patternmatch/spam.finance.qzml"},
    {"Spam/Finance/Credit and Loans", "patternmatch/spam.finance.credit and loans.qzml"},
    {"Spam/Finance/Phishing", "patternmatch/spam.finance.phishing.qzml"},
    {"Spam/Finance/PumpNDump", "patternmatch/spam.finance.pumpndump.qzml"},
    {"Spam/Finance/Scams", "patternmatch/spam.finance.scams.qzml"},
    {"Spam/Finance/WorkFromHome", "patternmatch/spam.finance.workfromhome.qzml"},
    {"Spam/Goods and Services", "patternmatch/spam.goods and services.qzml"},
    {"Spam/Goods and Services/Other", "patternmatch/spam.goods and services.other.qzml"},
    {"Spam/Goods and Services/Software", "patternmatch/spam.goods and services.software.qzml"},
    {"Spam/Business and Marketing", "patternmatch/spam.business and marketing.qzml"},
    {"Spam/Self Improvement", "patternmatch/spam.self improvement.qzml"},
    {"Spam/Security and Privacy", "patternmatch/spam.security and privacy.qzml"},
};

// The rule identifiers of the heuristic tests and the weights they get in "Spam".
struct FixedWeight {
  // Looked up as is in the agent's weight table, so it must match the identifier the tests put
  // among a mail's tokens.
  const char* token;
  int32_t weight;
};
constexpr FixedWeight kFixedWeights[] = {
    {"xqzvxdnsbl", 900},       {"xqzvxhoney", 990},      {"xqzvxurlgeo", 900},
    {"xqzvxurldown", 900},     {"xqzvxbaseencode", 990}, {"xqzvxsenderbayes", 990},
    {"xqzvxpdfonly", 890},     {"xqzvxpdf", 600},        {"xqzvxpdfimg", 990},
    {"xqzvxziponly", 800},     {"xqzvxpngonly", 990},    {"xqzvxgifonly", 990},
    {"xqzvxjpgonly", 990},     {"xqzvxrtfonly", 990},    {"xqzvxbadzip", 990},
    {"xqzvxfsdom", 900},       {"xqzvxfs", 900},         {"xqzvxccode", 800},
    {"xqzvxsendergeo", 990},   {"xqzvxsenderblank", 990}, {"xqzvxrhsbl", 900},
};

// Category loader settings.
constexpr int32_t kCategoryMinimumDocuments = 50;
// This and the next three values are copied into agents by the loaders below; training folders and
// agent files do not override them beforehand.
constexpr int32_t kCategoryBandLow = 350;
constexpr int32_t kCategoryBandHigh = 550;
constexpr float kCategoryScoreFactor = 1.277027f;  // bits 0x3FA3759F
// Set on agents that LoadCategoryAgentFile reads from an existing file; LoadCategoryAgent does not
// set it.
constexpr int32_t kLoadedCategoryAction = 2;

// "Spam/Adult" -> "spam.adult".
CStr CategoryUid(const char* name) {
  // The result must agree with the file names in kCategoryTable, because LoadSubcategories builds
  // file names from it. Blanks stay: Spam/Health and Beauty becomes spam.health and beauty.
  CStr uid(name);
  char* data = uid.GetData();
  for (int32_t i = 0; i < uid.GetLength(); i++) {
    // The cast is needed because tolower is undefined for negative values, which a plain char can
    // have for bytes above 127.
    data[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(data[i])));
    if (data[i] == '/' || data[i] == '\\') data[i] = '.';
  }
  return uid;
}

// Tells the level of a table entry: Spam/Finance has one slash and belongs under the root,
// Spam/Finance/Scams has two and belongs under Spam/Finance.
int32_t CountSlashes(const char* name) {
  int32_t count = 0;
  for (const char* p = name; *p != 0; p++) count += *p == '/';
  return count;
}

// Brings folder paths into one form so that walkedTrainingFolders can be searched by plain
// comparison, whether or not the path ended in a slash.
std::string WithoutTrailingSlash(const char* path) {
  std::string text(path);
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

// Both loaders call this before they read a file or train, so the settings are in place for
// either. The name set belongs to the blocker and is handed over as a bare pointer.
void ApplyLoaderSettings(CCategoryPatternAgent& agent, CPersonNameSet* personNames) {
  agent.minimumDocuments = kCategoryMinimumDocuments;
  agent.bandLow = kCategoryBandLow;
  agent.bandHigh = kCategoryBandHigh;
  agent.scoreFactor = kCategoryScoreFactor;
  agent.extraExcludedWords = personNames;
}

}  // namespace

// Replaces an existing count instead of adding to it, so applying the weights again leaves the
// same values. A missing token is added; an agent without weights is left alone.
void CSpamBlocker::SetFixedWeight(CPatternAgent* agent, const char* token, int32_t weight) {
  if (agent == nullptr || agent->GetWeights() == nullptr) return;
  CTokenTable* weights = agent->GetWeights();
  if (CTokenEntry* entry = weights->Find(token)) {
    entry->SetCount(static_cast<uint32_t>(weight));
  } else {
    weights->AddCount(token, weight);
  }
}

// Accepts null, which LoadPatternMatchers relies on when no root could be made.
void CSpamBlocker::ApplyFixedWeights(CPatternAgent* agent) {
  if (agent == nullptr || agent->GetWeights() == nullptr) return;
  for (const FixedWeight& fixed : kFixedWeights) SetFixedWeight(agent, fixed.token, fixed.weight);
}

// Reads the agent from its file if there is one, otherwise trains it from its folder and saves it.
// A file that fails to read is logged and the agent is still returned; null means that the folder
// held too few mails.
std::unique_ptr<CCategoryPatternAgent> CSpamBlocker::LoadCategoryAgent(const char* filePath, const char* name,
                                                                       const char* trainingFolder,
                                                                       TimeValue cutOff) {
  const CStr uid = CategoryUid(name);
  auto agent = std::make_unique<CCategoryPatternAgent>(this, filePath, uid.GetTextOrEmpty(), name, trainingFolder);
  ApplyLoaderSettings(*agent, personNames.get());
  // Zero keeps the cut-off the agent was constructed with.
  if (cutOff != 0) agent->cutOffTime = cutOff;
  if (FileExists(filePath)) {
    // Compares seven letters without regard to case, so nonspamcustom counts as non-spam as well
    // as NonSpam.
    const bool nonSpam = strncasecmp(name, "NonSpam", 7) == 0;
    int32_t loaded;
    {
      CSingleLock hold(&memberLock, 1);
      loaded = agent->LoadFile(nonSpam, !nonSpam);
    }
    if (loaded == 0 && GetLog() != nullptr) {
      GetLog()->Printf(kLogKindError, kLogLevelCritical, "Failed to read patternmatcher %s", filePath);
    }
    return agent;
  }
  CDirectoryScan scan;
  const bool readable = scan.SetFolder(trainingFolder);
  // Subfolders become child agents before this agent is built. Each child comes back through
  // LoadCategoryAgent, so the folder tree is followed to its full depth.
  if (readable) LoadSubcategories(agent.get(), scan);
  {
    CSingleLock hold(&memberLock, 1);
    agent->LoadFile(true, true);
  }
  const int32_t documents = agent->BuildFromTrainingFolder(false);
  LogTraining(*agent, readable, documents);
  // The count must exceed the minimum, not just reach it. Returning null also frees the children
  // attached above, and nothing is saved for this agent.
  if (documents <= kCategoryMinimumBuildDocuments) return nullptr;
  // The lock is passed in and not held here, as training before this point can take long and must
  // not block other users of the agents.
  agent->SaveUnder(&memberLock);
  return agent;
}

// Writes up to two lines: what was trained, if the folder could be read, and a warning if the
// agent ends up with too few mails. Called before LoadCategoryAgent drops such an agent, while its
// counts can still be read.
void CSpamBlocker::LogTraining(const CPatternAgent& agent, bool readable, int32_t documents) {
  CLogFile* log = GetLog();
  if (log == nullptr) return;
  const long passedOver = agent.GetPassedOverByAge();
  if (readable) {
    log->Printf(kLogKindConfig, kLogLevelVerbose,
                "Pattern matcher %s: %ld mails trained from %s, %ld passed over as older than the training cut-off",
                agent.GetName(), static_cast<long>(documents), agent.GetTrainingFolder(), passedOver);
  }
  if (documents > kCategoryMinimumBuildDocuments) return;
  // A category that stays empty is dropped; without "Spam" or "NonSpam" no mail gets a
  // pattern score, which an administrator must learn from the log rather than from -1s.
  const bool needed = strcasecmp(agent.GetName(), "Spam") == 0 || strcasecmp(agent.GetName(), "NonSpam") == 0;
  // An optional category without a readable folder is passed over silently; for Spam and NonSpam
  // the warning is written even then.
  if (!readable && !needed) return;
  log->Printf(kLogKindWarning, kLogLevelGeneral,
              "Pattern matcher %s stays empty: %ld mails trained from %s (%ld passed over as older than the training "
              "cut-off), more than %ld are needed",
              agent.GetName(), static_cast<long>(documents), agent.GetTrainingFolder(), passedOver,
              static_cast<long>(kCategoryMinimumBuildDocuments));
}

// Unlike LoadCategoryAgent, this trains nothing and gives null for a missing or unreadable file,
// so that GetOrLoadCategory can go on to the training folder. The name is used to choose the load
// flags.
std::unique_ptr<CCategoryPatternAgent> CSpamBlocker::LoadCategoryAgentFile(const char* filePath,
                                                                           const char* name) {
  if (!FileExists(filePath)) return nullptr;
  auto agent = std::make_unique<CCategoryPatternAgent>(this, filePath);
  ApplyLoaderSettings(*agent, personNames.get());
  agent->action = kLoadedCategoryAction;
  const bool nonSpam = strcasecmp(name, "NonSpam") == 0;
  CSingleLock hold(&memberLock, 1);
  if (agent->LoadFile(nonSpam, !nonSpam) == 0) return nullptr;
  return agent;
}

// Tries three sources in turn: a child already in the tree, the agent's file, then the training
// folder. The result is attached to the parent, which owns it; the returned pointer is for use
// only.
CCategoryPatternAgent* CSpamBlocker::GetOrLoadCategory(CCategoryPatternAgent* parent, const char* filePath,
                                                       const char* name) {
  if (parent == nullptr) return nullptr;
  if (CCategoryPatternAgent* found = parent->FindCategory(name)) return found;
  std::unique_ptr<CCategoryPatternAgent> agent = LoadCategoryAgentFile(filePath, name);
  if (agent == nullptr) {
    CStr folder(kCategoryTrainingRoot);
    folder.Append(name);
    const std::string walked = WithoutTrailingSlash(folder.GetTextOrEmpty());
    // LoadSubcategories has already trained the folders it recorded. A category that is still not
    // in the tree was dropped there, and without this check its mails would be read a second time
    // to the same end.
    if (std::find(walkedTrainingFolders.begin(), walkedTrainingFolders.end(), walked) != walkedTrainingFolders.end()) {
      return nullptr;
    }
    agent = LoadCategoryAgent(filePath, name, folder.GetTextOrEmpty(), 0);
  }
  if (agent == nullptr) return nullptr;
  // Taken before the move, after which agent is empty.
  CCategoryPatternAgent* made = agent.get();
  parent->AddChild(std::move(agent));
  return made;
}

// Turns each subfolder of a training folder into a child agent. For the agent Spam/Finance, the
// subfolder Scams gives the name Spam/Finance/Scams and the file spam.finance.scams.qzml beside
// the parent's own file.
void CSpamBlocker::LoadSubcategories(CCategoryPatternAgent* agent, CDirectoryScan& scan) {
  if (agent == nullptr) return;
  scan.SetFlags(kScanFolders);
  CStr folder(scan.GetPathOrEmpty());
  // The slash makes the prefix end at a folder boundary, so that removing it below leaves the bare
  // subfolder name.
  if (folder.LastChar() != '/') folder.AppendChar('/');
  CStr agentFolder(agent->GetFilePath());
  agentFolder.CutAtLastAnyOf("/\\");
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    // The path is copied out first because the entry is handed back to the scan in the next
    // statement.
    CStr path(entry->GetPathOrEmpty());
    scan.RecycleEntry(&entry);
    // An underscore anywhere in the path excludes the folder, not just one in its last part.
    if (path.Find("_") != nullptr) continue;
    CStr subName(path);
    if (strncasecmp(subName.GetTextOrEmpty(), folder.GetTextOrEmpty(), folder.GetLength()) == 0) {
      subName.KeepMid(folder.GetLength(), subName.GetLength() - folder.GetLength());
    }
    subName.TruncateAtLastAnyOf("/\\");
    if (subName.GetLength() == 0) continue;
    CStr childName(agent->GetName());
    childName.AppendChar('/');
    childName.AppendCStr(subName);
    // Keeps a category that is already attached from being added twice.
    if (agent->FindCategory(childName.GetTextOrEmpty()) != nullptr) continue;
    CStr file(agentFolder);
    if (file.GetLength() > 0) file.AppendChar('/');
    file.AppendCStr(CategoryUid(childName.GetTextOrEmpty()));
    file.Append(".qzml");
    // Recorded before loading, so a category that turns out too small is also remembered and
    // GetOrLoadCategory does not train it again.
    walkedTrainingFolders.push_back(WithoutTrailingSlash(path.GetTextOrEmpty()));
    agent->AddChild(LoadCategoryAgent(file.GetTextOrEmpty(), childName.GetTextOrEmpty(), path.GetTextOrEmpty(), 0));
  }
  scan.Close();
}

namespace {

// Goes through the agent and its children to the full depth. Null is accepted because the list of
// agents made can hold null for one that was dropped.
void KeepSavedWordCountsOfTree(CCategoryPatternAgent* agent) {
  if (agent == nullptr) return;
  agent->KeepSavedWordCounts();
  for (int32_t i = 0; i < agent->GetChildCount(); i++) KeepSavedWordCountsOfTree(agent->GetChild(i));
}

}  // namespace

// Each of the three agents is made only while its pointer is null, so a later call keeps those in
// place and tries again for one that was dropped. The root is trained last, once the non-spam
// agent it is compared with is ready.
int32_t CSpamBlocker::LoadPatternMatchers() {
  // Agents made here are trained on every count of their folders; afterwards they keep
  // only the counts their files keep, as they would after a restart.
  std::vector<CCategoryPatternAgent*> made;
  // The record holds for one run; a category dropped earlier gets another chance when its folder
  // has grown.
  walkedTrainingFolders.clear();
  // Each agent is made aside and put in place under the lock: the update thread lists
  // the agents' files meanwhile.
  if (categoryRoot == nullptr) {
    // The root alone is given a cut-off, counted back from now; the other agents pass 0 and keep
    // their own.
    std::unique_ptr<CCategoryPatternAgent> root = LoadCategoryAgent(
        kSpamRootAgentFile, "Spam", kSpamRootTrainingFolder, GetCachedTime() - kSpamTrainingCutOffSeconds);
    ApplyFixedWeights(root.get());
    for (const CategoryFile& entry : kCategoryTable) {
      if (CountSlashes(entry.name) == 1) {
        GetOrLoadCategory(root.get(), entry.file, entry.name);
        continue;
      }
      const char* last = std::strrchr(entry.name, '/');
      // Takes the part before the last slash: in Spam/Finance/Scams that slash is at position 12,
      // which leaves Spam/Finance.
      const CStr parentName(static_cast<int32_t>(last - entry.name), entry.name);
      CCategoryPatternAgent* parent = root != nullptr ? root->FindCategory(parentName.GetTextOrEmpty()) : nullptr;
      if (parent != nullptr) GetOrLoadCategory(parent, entry.file, entry.name);
    }
    CSingleLock hold(&memberLock, 1);
    categoryRoot = std::move(root);
    // May add null; the loop at the end copes with that.
    made.push_back(categoryRoot.get());
  }
  if (nonSpamAgent == nullptr) {
    std::unique_ptr<CCategoryPatternAgent> agent =
        LoadCategoryAgent(kNonSpamAgentFile, "NonSpam", kNonSpamTrainingFolder, 0);
    if (agent != nullptr) {
      agent->EnsureWordCounts(5, -1);
      agent->SaveUnder(&memberLock);
    }
    CSingleLock hold(&memberLock, 1);
    nonSpamAgent = std::move(agent);
    made.push_back(nonSpamAgent.get());
  }
  if (nonSpamCustomAgent == nullptr) {
    std::unique_ptr<CCategoryPatternAgent> agent =
        LoadCategoryAgent(kNonSpamCustomAgentFile, "nonspamcustom", kNonSpamCustomTrainingFolder, 0);
    if (agent != nullptr) {
      agent->EnsureWordCounts(-1, -1);
      agent->SaveUnder(&memberLock);
    }
    CSingleLock hold(&memberLock, 1);
    nonSpamCustomAgent = std::move(agent);
    made.push_back(nonSpamCustomAgent.get());
  }
  // Runs even when the root was there before or came from its file, so the tree is trained against
  // the current non-spam agent. It takes the lock as an argument and must therefore stay outside
  // the locked parts.
  if (categoryRoot != nullptr) {
    CPatternAgent* others[] = {nonSpamAgent.get()};
    categoryRoot->TrainTree(&memberLock, false, 1, others, nullptr);
  }
  // Held to the end, so that no other thread classifies with counts that are being cut down or
  // before the fixed weights are back.
  CSingleLock hold(&memberLock, 1);
  for (CCategoryPatternAgent* agent : made) {
    KeepSavedWordCountsOfTree(agent);
    // A root built from its folder has its weights only now; the rule identifiers count
    // as strongly as they do once the root is read back from its file.
    if (agent == categoryRoot.get()) ApplyFixedWeights(agent);
  }
  return 1;
}

// Returns -1 without a root or its weights and leaves category and action untouched, so callers
// must check the score first. The lock is held through the classification because
// LoadPatternMatchers replaces and changes these agents under it.
float CSpamBlocker::ClassifyTokens(const CTokenTable* tokens, CStr& category, int32_t& action) {
  CSingleLock hold(&memberLock, 1);
  if (categoryRoot == nullptr || categoryRoot->GetWeights() == nullptr) return -1;
  return categoryRoot->Classify(nonSpamAgent.get(), nonSpamCustomAgent.get(), settings.patternMatchWords, tokens,
                                static_cast<float>(settings.patternMatchThreshold), category, action);
}

namespace {

// One side of a sender or content pair: its file, uid, name, training folder and list.
struct PairSide {
  const char* file;
  const char* uid;
  const char* name;
  const char* trainingFolder;
  // Read through AddList on top of what the agent loads from its own file.
  const char* listFile;
};

// A failed save is logged and otherwise ignored; the agent stays in memory and can be used until
// the next restart.
void SaveLogged(CPatternAgent& agent, CCriticalSection& lock, CLogFile* log) {
  CSingleLock hold(&lock, 1);
  if (!agent.SaveFile(false) && log != nullptr) {
    log->Printf(kLogKindError, kLogLevelCritical, "Failed to write patternmatcher %s", agent.GetFilePath());
  }
}

// The non-spam side keeps its counts from its list; the spam side is trained against it.
template <typename Agent>
void BuildPair(std::unique_ptr<Agent>& spam, std::unique_ptr<Agent>& nonSpam, const PairSide& spamSide,
               const PairSide& nonSpamSide, CCriticalSection& lock, CLogFile* log) {
  // Both agents are made anew, even if one of them existed, so the spam side is not trained
  // against a partner from another build.
  nonSpam = std::make_unique<Agent>(nonSpamSide.file, nonSpamSide.uid, nonSpamSide.name, nonSpamSide.trainingFolder);
  spam = std::make_unique<Agent>(spamSide.file, spamSide.uid, spamSide.name, spamSide.trainingFolder);
  nonSpam->LoadFile(true, true);
  nonSpam->AddList(nonSpamSide.listFile, false);
  nonSpam->EnsureWordCounts(-1, -1);
  // The non-spam agent is finished and saved before the spam side is touched, since Train below
  // compares against its counts.
  SaveLogged(*nonSpam, lock, log);
  spam->LoadFile(true, true);
  spam->AddList(spamSide.listFile, false);
  CPatternAgent* others[] = {nonSpam.get()};
  spam->Train(false, 1, others, nullptr);
  SaveLogged(*spam, lock, log);
}

}  // namespace

// Does nothing once both agents exist. If either is missing, BuildPair replaces the two together.
void CSpamBlocker::BuildSenderAgents() {
  if (senderSpamAgent != nullptr && senderNonSpamAgent != nullptr) return;
  if (GetLog() != nullptr) GetLog()->Write(kLogKindConfig, kLogLevelVerbose, "Building sender pattern matchers...");
  BuildPair(senderSpamAgent, senderNonSpamAgent,
            {kSenderSpamAgentFile, "senderspam", "SPAMSender", kSpamTrainingFolder, kSenderSpamListFile},
            {kSenderNonSpamAgentFile, "sendernonspam", "NonSPAMSender", kNonSpamListTrainingFolder,
             kSenderNonSpamListFile},
            memberLock, GetLog());
}

// Works like BuildSenderAgents, with its own agent and list files but the same two training
// folders.
void CSpamBlocker::BuildContentAgents() {
  if (contentSpamAgent != nullptr && contentNonSpamAgent != nullptr) return;
  if (GetLog() != nullptr) {
    GetLog()->Write(kLogKindConfig, kLogLevelVerbose, "Building content structure pattern matchers...");
  }
  BuildPair(contentSpamAgent, contentNonSpamAgent,
            {kContentSpamAgentFile, "contentspam", "SPAMContent", kSpamTrainingFolder, kContentSpamListFile},
            {kContentNonSpamAgentFile, "contentnonspam", "NonSPAMContent", kNonSpamListTrainingFolder,
             kContentNonSpamListFile},
            memberLock, GetLog());
}
