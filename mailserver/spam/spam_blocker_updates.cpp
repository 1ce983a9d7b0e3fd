// The spam blocker's side of the update thread: the thread is made, set up and stopped
// here, it learns which agent files to fetch, and the agents whose files it replaced are
// reloaded on the processor's thread.
#include <strings.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mailserver/spam/category_pattern_agent.h"
#include "mailserver/spam/pattern_match_update_thread.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/stored_formats.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/threads/single_lock.h"
#include "shared/storage/logs/log_file.h"

namespace {

constexpr char kPatternMatchFolder[] = "patternmatch";

void AppendTreeFiles(const CCategoryPatternAgent* node, CXSZList& list) {
  list.AddCopy(node->GetFilePath());
  for (int32_t i = 0; i < node->GetChildCount(); i++) AppendTreeFiles(node->GetChild(i), list);
}

CCategoryPatternAgent* FindTreeAgent(CCategoryPatternAgent* node, const char* path) {
  if (node == nullptr) return nullptr;
  if (std::strcmp(node->GetFilePath(), path) == 0) return node;
  for (int32_t i = 0; i < node->GetChildCount(); i++) {
    if (CCategoryPatternAgent* found = FindTreeAgent(node->GetChild(i), path)) return found;
  }
  return nullptr;
}

// The non-spam agents keep word counts, the spam categories weights.
bool IsNonSpamName(const char* name) { return strncasecmp(name, "NonSpam", 7) == 0; }

}  // namespace

void CSpamBlocker::ConfigureUpdateThread() {
  if (settings.updates != 0 && updateThread == nullptr) {
    if (!IsDirectoryPath(kPatternMatchFolder)) CreateDirectoryPath(kPatternMatchFolder);
    updateThread = std::make_unique<CPatternMatchUpdateThread>(this);
    updateThread->Start(this, kPatternMatchUpdateConfiguredDelayMs);
  }
  // Once made, the thread stays: with updates off it is only given no host.
  if (updateThread == nullptr) return;
  updateThread->SetUpdateSource(settings.updateHost.GetTextOrEmpty(), settings.updatePort);
  updateThread->SetInterval(settings.updateIntervalSeconds);
  updateThread->SetProxy(settings.proxyType, settings.proxyHost.GetTextOrEmpty(), settings.proxyPort,
                         settings.proxyUser.GetTextOrEmpty(), settings.proxyPassword.GetTextOrEmpty());
  updateThread->SetRetraining(settings.autoRetrainJunk, settings.autoRetrainNonJunk);
}

void CSpamBlocker::Stop() {
  if (updateThread != nullptr) updateThread->Stop();
}

int32_t CSpamBlocker::IsPatternMatcherReady() {
  CSingleLock hold(&memberLock, 1);
  return patternMatcherBuilt;
}

void CSpamBlocker::CollectAgentFiles(CXSZList& list) {
  CSingleLock hold(&memberLock, 1);
  if (categoryRoot != nullptr) AppendTreeFiles(categoryRoot.get(), list);
  if (nonSpamAgent != nullptr) list.AddCopy(nonSpamAgent->GetFilePath());
  if (nonSpamCustomAgent != nullptr) list.AddCopy(nonSpamCustomAgent->GetFilePath());
}

void CSpamBlocker::QueueAgentReload(const char* path) {
  {
    CSingleLock hold(&memberLock, 1);
    pendingAgentReloads.emplace_back(path);
  }
  agentReloadPending.store(true);
  SetStateWord(1);
}

int32_t CSpamBlocker::ApplyAgentUpdates() {
  if (!agentReloadPending.load()) return 0;
  std::vector<std::string> paths;
  {
    CSingleLock hold(&memberLock, 1);
    paths.swap(pendingAgentReloads);
    agentReloadPending.store(false);
  }
  int32_t reloaded = 0;
  for (const std::string& path : paths) {
    const bool done = ReloadAgent(path.c_str());
    reloaded += done ? 1 : 0;
    if (GetLog() != nullptr) {
      GetLog()->Printf(done ? kLogKindMessage : kLogKindError, done ? kLogLevelFull : kLogLevelCritical,
                       done ? "Pattern matcher %s reloaded" : "Failed to reload patternmatcher %s", path.c_str());
    }
  }
  return reloaded;
}

bool CSpamBlocker::ReloadAgent(const char* path) {
  // NonSpam and nonspamcustom are read into a new agent and swapped in under the lock,
  // so the check waits only for the swap.
  std::unique_ptr<CCategoryPatternAgent>* single = nullptr;
  const char* name = nullptr;
  const char* trainingFolder = nullptr;
  if (std::strcmp(path, kNonSpamAgentFile) == 0) {
    single = &nonSpamAgent;
    name = "NonSpam";
    trainingFolder = kNonSpamTrainingFolder;
  } else if (std::strcmp(path, kNonSpamCustomAgentFile) == 0) {
    single = &nonSpamCustomAgent;
    name = "nonspamcustom";
    trainingFolder = kNonSpamCustomTrainingFolder;
  }
  if (single != nullptr) {
    std::unique_ptr<CCategoryPatternAgent> fresh = LoadCategoryAgent(path, name, trainingFolder, 0);
    if (fresh == nullptr) return false;
    fresh->EnsureWordCounts(-1, -1);
    CSingleLock hold(&memberLock, 1);
    single->swap(fresh);
    return true;
  }
  // A node of the category tree is reloaded in place: its children and action stay.
  CSingleLock hold(&memberLock, 1);
  CCategoryPatternAgent* agent = FindTreeAgent(categoryRoot.get(), path);
  if (agent == nullptr) return false;
  const bool nonSpam = IsNonSpamName(agent->GetName());
  agent->ForgetLoadTime();
  if (agent->LoadFile(nonSpam, !nonSpam) == 0) return false;
  if (agent == categoryRoot.get()) ApplyFixedWeights(agent);
  return true;
}
