// libFuzzer target: the files the programs read as they start, which a crash, a full
// disk or a download can leave damaged: the greylist store, the IP location file (and
// the CSV list it is built from), the text form of a user account, and the B-tree files
// of the record engine.
//
// Input: byte 0 chooses the file (its value modulo 6), the rest is its content:
//   0  the greylist file "grey.dat", loaded, asked, saved and loaded again;
//   1  the uncompressed content of an IP location file (the target writes the version
//      line and compresses it, so the parser behind the decompression is reached);
//   2  an IP location file as it is;
//   3  an IP-to-country CSV list, imported;
//   4  the text form of a user account (key=value lines), read and written again;
//   5  a B-tree: byte 1 the requested order, the next 12 bytes the header file, the rest
//      the first node file; looked up, extended and flushed.
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - a saved greylist loads back with the same number of entries;
//   - an IP lookup answers what a scan of the ranges in file order answers, and a saved
//     location file loads back with the same ranges;
//   - the text form of a user is stable: written, read into a new record and written
//     again, it is the same text (the password's cipher text aside, whose clear text
//     must be the same).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_folder.h"
#include "mailserver/smtp/greylist.h"
#include "shared/base/ciphers/installation_key_pair.h"
#include "shared/base/compression/compressed_str.h"
#include "shared/net/ip/ip_location.h"
#include "shared/storage/records/btree_index.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

namespace {

std::string folder;
CUserDatabase* database = nullptr;

void WriteFile(const std::string& path, const char* bytes, size_t count) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes, static_cast<std::streamsize>(count));
}

TimeValue FixedClock() { return 1700000000; }

void FuzzGreylist(const char* bytes, size_t count) {
  const std::string path = folder + "grey.dat";
  WriteFile(path, bytes, count);
  int32_t entries = 0;
  {
    CGreylist greylist;
    greylist.SetClock(&FixedClock);
    greylist.SetPath(path.c_str());
    if (greylist.Load() != 0) return;
    greylist.Check("192.0.2.1", "a@example.org", "b@example.test");
    greylist.Check("192.0.2.1", "", "b@example.test");
    greylist.MergeRecent();
    entries = greylist.GetMainCount() + greylist.GetRecentCount();
    if (greylist.Save() != 0) return;
    greylist.Flush();
  }
  CGreylist again;
  again.SetClock(&FixedClock);
  again.SetPath(path.c_str());
  Check(again.Load() == 0, "a saved greylist loads");
  Check(again.GetMainCount() + again.GetRecentCount() == entries,
        "a saved greylist keeps its entries");
}

// The location of the first range, in file order, that holds the address; -4 (index 0)
// without one.
int32_t ScanRanges(const CIPLocation& table, uint32_t address, int32_t* index) {
  for (int32_t i = 0; i < table.GetRangeCount(); ++i) {
    const CIPLocationRange& range = table.GetRange(i);
    if (range.from <= address && address <= range.to) {
      *index = range.location;
      return kIPLocationOk;
    }
  }
  *index = 0;
  return kIPLocationNotFound;
}

void CheckLocations(CIPLocation& table) {
  const int32_t count = table.GetRangeCount();
  for (int32_t i = 0; i < count && i < 64; ++i) {
    const CIPLocationRange& range = table.GetRange(i);
    for (uint32_t address : {range.from, range.to, range.from - 1, range.to + 1}) {
      int32_t found = -1;
      int32_t scanned = -1;
      const int32_t result = table.LookupNumber(address, &found);
      Check(result == ScanRanges(table, address, &scanned) && found == scanned,
            "a lookup answers as a scan in file order");
    }
    table.GetLocation(range.location);
  }
  int32_t index = 0;
  table.Lookup("192.0.2.1", &index);
  table.GetCodeByName("Germany");
  table.GetIndexByCode("DE");
  if (count == 0) return;
  const std::string saved = folder + "saved.loc";
  if (table.Save(saved.c_str()) != kIPLocationOk) return;
  CIPLocation again;
  Check(again.Load(saved.c_str()) == kIPLocationOk, "a saved location file loads");
  Check(again.GetRangeCount() == count, "a saved location file keeps its ranges");
}

void FuzzLocationContent(const char* bytes, size_t count) {
  CCompressedStr content;
  content.SetBytes(static_cast<int32_t>(count), bytes);
  std::string file = kIPLocationVersionLine;
  if (count > 0) {
    if (content.Compress(1) != 0) return;
    file.append(content.GetData(), static_cast<size_t>(content.GetLength()));
  }
  const std::string path = folder + "location.dat";
  WriteFile(path, file.data(), file.size());
  CIPLocation table;
  if (table.Load(path.c_str()) == kIPLocationOk) CheckLocations(table);
}

void FuzzLocationFile(const char* bytes, size_t count, bool csv) {
  const std::string path = folder + (csv ? "ranges.csv" : "location.dat");
  WriteFile(path, bytes, count);
  CIPLocation table;
  const int32_t result = csv ? table.ImportCSV(path.c_str()) : table.Load(path.c_str());
  if (result == kIPLocationOk) CheckLocations(table);
}

// The text without its "p=" line.
std::string WithoutPassword(const CStr& text) {
  std::string all(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
  const size_t start = all.find("\np=");
  if (start == std::string::npos) return all;
  const size_t end = all.find('\n', start + 1);
  all.erase(start + 1, end == std::string::npos ? std::string::npos : end - start);
  return all;
}

void FuzzUserText(const char* bytes, size_t count) {
  const std::string text(bytes, strnlen(bytes, count));
  CUser first(database);
  first.FromText(text.c_str());
  CStr written;
  first.ToText(written);
  CUser second(database);
  second.FromText(written.GetTextOrEmpty());
  CStr again;
  second.ToText(again);
  Check(WithoutPassword(written) == WithoutPassword(again), "a user's text form is stable");
  Check(std::strcmp(first.GetPassword(), second.GetPassword()) == 0,
        "a user's password survives its text form");
}

void FuzzBTree(const char* bytes, size_t count) {
  if (count < 13) return;
  const uint32_t order = 4 + static_cast<uint8_t>(bytes[0]) % 29;
  const std::string treeFolder = folder + "tree";
  std::error_code error;
  std::filesystem::remove_all(treeFolder, error);
  std::filesystem::create_directories(treeFolder, error);
  WriteFile(treeFolder + "/fidx.bih", bytes + 1, 12);
  WriteFile(treeFolder + "/fnodeidx0000.bix", bytes + 13, count - 13);
  CBTreeIndex index;
  if (index.Open(treeFolder.c_str(), "f", 28, order) != 0) return;
  for (uint32_t key : {0u, 1u, 7u, 100u, 0xFFFFFFFu}) {
    index.Find(key);
    index.FindReadOnly(key);
  }
  uint32_t found = 0;
  index.FindRange(0, 0xFFFFFFFu, found);
  index.FindRangeReadOnly(5, 3, found);
  for (uint32_t key = 1; key <= 40; key += 3) index.Insert(key * 2654435761u & 0xFFFFFFFu, key);
  index.Update(7, 9);
  std::string xml;
  index.WriteNodeXML(0, index.GetReadRoot(), xml);
  index.Flush();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  (void)argc;
  (void)argv;
  folder = FuzzProcessFolder("fuzz-startup");
  // Passwords are encrypted with a key pair of the fuzzer's own, never a real one.
  SetCipherDataFolder((folder + "keys/").c_str());
  database = new CUserDatabase();
  if (database->Open(folder.c_str(), "email") != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 18)) return 0;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t count = size - 1;
  switch (data[0] % 6) {
    case 0: FuzzGreylist(bytes, count); break;
    case 1: FuzzLocationContent(bytes, count); break;
    case 2: FuzzLocationFile(bytes, count, false); break;
    case 3: FuzzLocationFile(bytes, count, true); break;
    case 4: FuzzUserText(bytes, count); break;
    default: FuzzBTree(bytes, count); break;
  }
  return 0;
}
