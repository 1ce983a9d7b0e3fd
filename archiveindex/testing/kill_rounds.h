// Test helper for the indexer's kill tests: a child process killed with SIGKILL at a
// random moment, and the pending add jobs of an indexer read back as the loader reads
// them.
//
// Interface: KillChildAtRandom(random, work) -> true when the child that ran `work` (which
// never returns) died by SIGKILL after 50 to 3050 ms; PendingJobFiles(indexer, &files)
// -> false when the pending list does not parse or holds a job that adds no file, else
// the files of its add jobs.
#ifndef ARCHIVEINDEX_TESTING_KILL_ROUNDS_H
#define ARCHIVEINDEX_TESTING_KILL_ROUNDS_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "archiveindex/indexer/index_jobs.h"
#include "archiveindex/indexer/indexer_thread.h"
#include "shared/storage/xml/xml_document.h"

inline bool KillChildAtRandom(std::mt19937& random, const std::function<void()>& work) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    work();
    _exit(1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 3000));
  int status = 0;
  return kill(child, SIGKILL) == 0 && waitpid(child, &status, 0) == child && WIFSIGNALED(status);
}

inline bool PendingJobFiles(CIndexerThread& indexer, std::multiset<std::string>& files) {
  CStr list;
  indexer.WriteTodoListXml(list);
  CXMLDocument document;
  if (document.Parse(list.GetLength(), list.GetTextOrEmpty()) != 0 || document.root == nullptr) return false;
  for (CXMLNode* job = document.root->FindChild("job"); job != nullptr; job = job->NextSibling("job")) {
    std::unique_ptr<CIndexJob> loaded = CreateJobFromElement(*job);
    if (loaded == nullptr || loaded->GetType() != kJobTypeAddDocument) return false;
    files.insert(static_cast<CDocumentFileJob&>(*loaded).GetPath());
  }
  return true;
}

#endif  // ARCHIVEINDEX_TESTING_KILL_ROUNDS_H
