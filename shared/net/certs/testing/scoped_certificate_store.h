// Test helper: the local machine's certificate store moved to a fresh temporary folder
// for the scope (and the default restored afterwards), and the current folder moved there
// too, where "SelfSigned.cer" is written.
//
// Interface: ScopedCertificateStore store; store.Root() (the temporary folder, with '/');
// store.StorePath() (its "data/certs/my/"); store.AddFile(name, text) writes a file into
// the store folder (created when needed); store.CountFiles().
#ifndef SHARED_NET_CERTS_TESTING_SCOPED_CERTIFICATE_STORE_H
#define SHARED_NET_CERTS_TESTING_SCOPED_CERTIFICATE_STORE_H

#include <unistd.h>

#include <filesystem>
#include <string>

#include "shared/net/certs/certificate_store.h"
#include "shared/platform/testing/scoped_test_folder.h"

class ScopedCertificateStore {
 public:
  ScopedCertificateStore() {
    SetCertificateStoreFolder(StorePath().c_str());
    char current[4096];
    if (getcwd(current, sizeof current) != nullptr) previousFolder = current;
    if (chdir(folder.Path().c_str()) != 0) previousFolder.clear();
  }
  ~ScopedCertificateStore() {
    SetCertificateStoreFolder(nullptr);
    if (!previousFolder.empty() && chdir(previousFolder.c_str()) != 0) {
      // Nothing more can be done in a destructor; the next test notices.
    }
  }
  ScopedCertificateStore(const ScopedCertificateStore&) = delete;
  ScopedCertificateStore& operator=(const ScopedCertificateStore&) = delete;

  const std::string& Root() const { return folder.Path(); }
  std::string StorePath() const { return folder.Join("data/certs/my/"); }

  bool AddFile(const std::string& name, const std::string& text) const {
    std::error_code ignored;
    std::filesystem::create_directories(StorePath(), ignored);
    return WriteTestFile(StorePath() + name, text);
  }

  int CountFiles() const {
    std::error_code missing;
    if (!std::filesystem::exists(StorePath(), missing)) return 0;
    return CountTestFolderEntries(StorePath());
  }

 private:
  ScopedTestFolder folder;
  std::string previousFolder;
};

#endif  // SHARED_NET_CERTS_TESTING_SCOPED_CERTIFICATE_STORE_H
