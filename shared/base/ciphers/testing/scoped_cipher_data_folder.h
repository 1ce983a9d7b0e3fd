// Test helper: points the installation key pair at a fresh temporary data folder for the
// scope and back at the default afterwards, so tests never touch a real data/ folder.
//
// Interface: ScopedCipherDataFolder folder; folder.Path() (the temporary folder, with
// '/'); folder.DataPath() (its "data/" sub-folder, the one in force, not yet created).
#ifndef SHARED_BASE_CIPHERS_TESTING_SCOPED_CIPHER_DATA_FOLDER_H
#define SHARED_BASE_CIPHERS_TESTING_SCOPED_CIPHER_DATA_FOLDER_H

#include <string>

#include "shared/base/ciphers/installation_key_pair.h"
#include "shared/platform/testing/scoped_test_folder.h"

class ScopedCipherDataFolder {
 public:
  ScopedCipherDataFolder() { SetCipherDataFolder(DataPath().c_str()); }
  ~ScopedCipherDataFolder() { SetCipherDataFolder(nullptr); }
  ScopedCipherDataFolder(const ScopedCipherDataFolder&) = delete;
  ScopedCipherDataFolder& operator=(const ScopedCipherDataFolder&) = delete;

  const std::string& Path() const { return folder.Path(); }
  std::string DataPath() const { return folder.Join("data/"); }

 private:
  ScopedTestFolder folder;
};

#endif  // SHARED_BASE_CIPHERS_TESTING_SCOPED_CIPHER_DATA_FOLDER_H
