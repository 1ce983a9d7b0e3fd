// libFuzzer target: a legacy user store from an older installation, damaged or cut short,
// as the user database's migration reads it: opened, walked, looked up, then written.
//
// Input: byte 0 chooses one of the store's files, bytes 1-2 (little-endian) the length it
// is cut to (0xFFFF keeps it whole), then groups of three bytes each XOR one byte of it
// (two bytes of offset, taken modulo the file's length, and the value). Every other file
// is as a small sound store (five users, a deleted one, a text with a continuation
// record) wrote it.
// Checks beyond "no crash, no hang and no sanitizer report" (a failed check aborts): the
// open answers 0 or -7, a lookup 0, -2 or -3, and every user the walk returns is active.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_folder.h"
#include "shared/users/legacy/legacy_user_store.h"

namespace {

const char* const kFiles[] = {"emailidx.bih",  "emailinodeidx0000.bix", "emailidata.bih",
                              "emailientrydata0000.bid", "emailddata.bih",
                              "emaildentrydata0000.bid"};
constexpr size_t kFileCount = std::size(kFiles);
const char* const kKeys[] = {"ann", "bob", "carl", "dora", "emil", "nobody"};

std::string workFolder;
std::vector<std::string> sound;  // the files of the sound store, trailing zeros cut

void AddUser(CLegacyUserStore& store, const std::string& text) {
  auto entry = std::make_unique<CLegacyUserEntry>();
  entry->FromText(text);
  entry->SetModified();
  store.AddEntry(std::move(entry));
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(),
                                                              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string base = FuzzProcessFolder("legacy-users");
  {
    CLegacyUserStore store;
    Check(store.Open(base.c_str(), "email", true) == 0, "the sound store opens");
    AddUser(store, "u=ann\np=pw\ne=ann@example.com\nalias=a2,a3@x.org\nspamwlist=f@y.org");
    AddUser(store, "u=bob\np=$ldap$(Ab12Cd)\nstatus=deleted");
    AddUser(store, "u=carl\ne=carl@example.com\nNspam=3");
    AddUser(store, "u=dora\np=$activedir$");
    AddUser(store, "u=emil\nd=Emil");
    auto grown = store.GetEntry("carl", true);
    grown->SetField("note", std::string(1500, 'n'));
    store.WriteEntry(*grown);
    store.Flush();
  }
  for (const char* name : kFiles) {
    std::ifstream in(base + name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.erase(bytes.find_last_not_of('\0') + 1);
    sound.push_back(bytes);
  }
  workFolder = base + "work/";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::filesystem::remove_all(workFolder);
  std::filesystem::create_directories(workFolder);
  const size_t chosen = data[0] % kFileCount;
  for (size_t index = 0; index < kFileCount; index++) {
    std::string bytes = sound[index];
    if (index == chosen) {
      const size_t cut = data[1] | (data[2] << 8);
      if (cut != 0xFFFF && cut < bytes.size()) bytes.resize(cut);
      for (size_t at = 3; at + 3 <= size && !bytes.empty(); at += 3) {
        bytes[(data[at] | (data[at + 1] << 8)) % bytes.size()] ^= static_cast<char>(data[at + 2]);
      }
    }
    WriteFile(workFolder + kFiles[index], bytes);
  }

  CLegacyUserStore store;
  const int32_t opened = store.Open(workFolder.c_str(), "email", false);
  Check(opened == 0 || opened == kLegacyStoreUnusable, "open answers 0 or -7");
  if (opened != 0) return 0;
  for (auto entry = store.First(); entry != nullptr; entry = store.Next(*entry)) {
    Check(entry->IsActive(), "the walk returns active users only");
    entry->GetAliasCount();
    entry->GetWhiteListCount();
  }
  for (const char* key : kKeys) {
    CLegacyUserEntry entry;
    const int32_t read = store.ReadEntry(key, entry, false);
    Check(read == 0 || read == kLegacyEntryUnreadable || read == kLegacyEntryNotFound,
          "a lookup answers 0, -2 or -3");
    if (read == 0) {
      entry.SetField("note", std::string(1200, 'w'));
      store.WriteEntry(entry);
    }
  }
  AddUser(store, "u=fred\ne=fred@example.com");
  store.Count();
  return 0;
}
