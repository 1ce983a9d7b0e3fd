// CBinStoreFile: paths, the ".meta" file, item keys, storing and removing one content.
#include "shared/storage/binstore/bin_store_file.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/archive/zip_archive.h"
#include "shared/base/checksum/crc.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_copy.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_move.h"
#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/mime/content_types.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/threads/single_lock.h"
#include "shared/storage/binstore/bin_store_crc.h"
#include "shared/storage/stored_formats.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"

namespace {

// Stores one content as a data file plus a ".meta" file that lists its instances, and turns item
// keys into those paths and back. An add starts with Prepare, which fixes size, crc and extension
// and from them the paths; StoreCopy or StoreMove then takes in a new content, AddInstance one
// already there, and each ends in WriteMeta, which also makes the key. A lookup goes through
// ParseKey and ReadMeta. The flags kept in the ".meta" file decide the data file's suffix, so
// SetDataExtension has to follow whatever sets them. An instance's number is its position in the
// list and part of its key, so positions must not shift.
constexpr char kElementFile[] = "file";
constexpr char kElementInstance[] = "inst";
constexpr int64_t kLargestContent = INT32_MAX;  // sizes are 32-bit in names and files
constexpr int32_t kCompareBlockSize = 65536;
// The longest extension a key may carry, and the longest key text worth decoding.
constexpr int32_t kKeyExtensionMax = 16;
constexpr int32_t kKeyTextMax = 256;

// One to eight hex digits, so the value fits the 32 bits that ParseHex32 fills. Signs, blanks and
// a "0x" prefix fail.
bool IsHexNumber(const char* text) {
  const size_t length = strlen(text);
  if (length == 0 || length > 8) return false;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// At most nine digits: 999999999 still fits an int32_t, so the atoi in ParseKey cannot overflow.
bool IsDecimalNumber(const char* text) {
  const size_t length = strlen(text);
  if (length == 0 || length > 9) return false;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Letters and digits only, because the text becomes part of a path: a slash or a dot could lead
// out of the folder, and an underscore would upset the five-part split of the key.
bool IsKeyExtension(const char* text) {
  const size_t length = strlen(text);
  if (length == 0 || length > static_cast<size_t>(kKeyExtensionMax)) return false;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      return false;
    }
  }
  return true;
}

// Reads the whole of count bytes unless the stream ends first; the number read.
size_t ReadBlock(FILE* stream, char* block, size_t count) {
  // fread may deliver less than asked before the end of the stream. HasSameContent compares the
  // counts of two streams, so a short read in the middle would look like a difference; the loop
  // leaves a short count to mean end or error.
  size_t total = 0;
  while (total < count) {
    const size_t got = fread(block + total, 1, count - total, stream);
    if (got == 0) break;
    total += got;
  }
  return total;
}

}  // namespace

// Spreads contents over two folder levels by the remainders of size and crc. Size 5000 (0x1388)
// with crc 0x6120 and extension "pdf" gives the folder "388/120" below the data folder and the
// base name "1388_6120_pdf". Without an extension the last underscore is left out too.
void BuildBinStorePath(const char* dataFolder, uint32_t size, int32_t crc, const char* ext,
                       CXStr& folder, CXStr& baseName) {
  folder.SetText(dataFolder);
  folder.EnsureTrailingBackslash();
  // The remainder of a negative crc is negative and printed as its 32-bit pattern.
  folder.AppendFormat("%x/%x", static_cast<unsigned>(size % 1024),
                      static_cast<unsigned>(crc % 1024));
  baseName.Format("%x_%x", size, static_cast<uint32_t>(crc));
  if (ext != nullptr && *ext != 0) {
    baseName.AppendChar('_');
    baseName.Append(ext);
  }
}

CBinStoreFile::CBinStoreFile() = default;

CBinStoreFile::~CBinStoreFile() {
  // The instances point into the document's tree.
  instances.clear();
  document.reset();
}

// Takes the name from itemName, or from the source path when there is none. The extension is the
// text after the name's last dot, without the dot; it enters the base name, so the same bytes
// under "a.txt" and "a.log" are separate contents.
void CBinStoreFile::SetSourcePath(const char* itemName, const char* source) {
  sourcePath.SetText(source);
  name.SetText(itemName != nullptr && *itemName != 0 ? itemName : source);
  const char* data = name.GetTextOrEmpty();
  const char* leaf = strrchr(data, '\\');
  if (leaf == nullptr) leaf = strrchr(data, '/');
  if (leaf != nullptr) name.TruncateAtPtr(leaf + 1);
  const char* dot = strrchr(name.GetTextOrEmpty(), '.');
  ext.SetText(dot != nullptr ? dot + 1 : nullptr);
}

// A case-sensitive search anywhere in the name, not just at its end: "a.rar.txt" counts, "A.RAR"
// does not. A match only costs the compression, never the content.
bool CBinStoreFile::IsPrecompressedName(const char* itemName) {
  return itemName != nullptr &&
         (strstr(itemName, ".wmv") != nullptr || strstr(itemName, ".rar") != nullptr);
}

// Fills in what the paths are made of, in order of cost: the size limit is checked before
// ComputeFileCRC reads the file. BuildPaths comes last because it needs size, crc and extension.
// Nothing is written to the store yet.
int32_t CBinStoreFile::Prepare(const char* dataFolder, const char* itemName,
                               const char* contentType, const char* source) {
  if (source == nullptr || *source == 0) return kBinStoreBadArgument;
  if (StatPathEx(source, &status) != 0 || !IsRegularMode(status.mode)) return kBinStoreMissing;
  if (status.size > kLargestContent) return kBinStoreTooLarge;
  int32_t checksum = 0;
  if (ComputeFileCRC(source, &checksum) != 0) return kBinStoreMissing;
  ctype.AssignCString(contentType);
  SetSourcePath(itemName, source);
  crc = checksum;
  // Any one of the three reasons is enough: a binary media type, a name that IsPrecompressedName
  // knows, or a small size. The flag makes StoreCopy ignore its compress argument.
  if ((ctype.IsNotEmpty() && IsBinaryMediaType(ctype.GetData())) ||
      (name.IsNotEmpty() && IsPrecompressedName(name.GetTextOrEmpty())) ||
      status.size < kBinStoreSmallContent) {
    flags |= kBinStoreFileStoredAsIs;
  }
  BuildPaths(dataFolder);
  return kBinStoreOk;
}

// Moves the content to another name when its own is taken by different bytes. From here on crc is
// the naming value rather than the checksum of the bytes, and WriteMeta and BuildKey use it too,
// so path, "chk" and key stay in agreement. One kBinStoreProbeStep turns 0x6120 into 0x9E37DAD1.
void CBinStoreFile::UseNamingCrc(const char* dataFolder, int32_t namingCrc) {
  crc = namingCrc;
  folder.Empty();
  baseName.Empty();
  BuildPaths(dataFolder);
}

void CBinStoreFile::BuildPaths(const char* dataFolder) {
  // Paths once built are kept, so code that changes size, crc or ext must empty folder and
  // baseName first, as UseNamingCrc and ParseKey do; otherwise the old paths stay in force.
  if (folder.IsNotEmpty() && baseName.IsNotEmpty()) return;
  BuildBinStorePath(dataFolder, static_cast<uint32_t>(status.size), crc, ext.GetTextOrEmpty(),
                    folder, baseName);
  dataPath.Assign(folder);
  dataPath.AppendChar('/');
  dataPath.AppendStr(baseName);
  // The ".meta" name does not depend on the flags. It can therefore be opened before anyone knows
  // whether the content is zipped, while dataPath is still without its suffix until
  // SetDataExtension runs.
  metaPath.Assign(dataPath);
  metaPath.Append(".meta");
}

// Builds dataPath afresh from folder and baseName, so repeated calls do not pile up suffixes. For
// the base name "1388_6120_pdf" the result ends in "1388_6120_pdf.zip" when zipped, else in
// "1388_6120_pdf.pdf".
void CBinStoreFile::SetDataExtension() {
  dataPath.Assign(folder);
  dataPath.AppendChar('/');
  dataPath.AppendStr(baseName);
  if (flags & kBinStoreFileZipped) {
    dataPath.Append(".zip");
  } else {
    dataPath.AppendChar('.');
    dataPath.AppendStr(ext);
  }
}

// Compares the source file with the stored content byte by byte. It needs flags and dataPath as
// they stand after the ".meta" file was read and SetDataExtension ran. A file that cannot be
// opened or a failed allocation also gives false, so a doubtful case counts as different content
// and is not merged.
bool CBinStoreFile::HasSameContent() const {
  FsScopedStream source(FsOpenStream(sourcePath.GetTextOrEmpty(), "rb"));
  if (source == nullptr) return false;
  std::unique_ptr<char[]> mine(new (std::nothrow) char[kCompareBlockSize]);
  if (mine == nullptr) return false;

  if (flags & kBinStoreFileZipped) {
    CZipArchive archive;
    if (archive.Open(dataPath.GetTextOrEmpty(), kZipOpenRead) != 0 ||
        archive.ReadFirstEntry(nullptr, nullptr) != 0) {
      return false;
    }
    bool same = true;
    // The source is read in step with the inflated pieces, each time exactly as many bytes as the
    // piece holds, so no unpacked copy is needed. A source that ends early gives a short count and
    // fails.
    const int32_t result = archive.ReadCurrentEntryPieces([&](const char* bytes, int32_t length) {
      same = ReadBlock(source.get(), mine.get(), static_cast<size_t>(length)) ==
                 static_cast<size_t>(length) &&
             memcmp(mine.get(), bytes, static_cast<size_t>(length)) == 0;
      return same;
    });
    // Equal only when both ended together.
    return result == 0 && same && fgetc(source.get()) == EOF;
  }

  FsScopedStream stored(FsOpenStream(dataPath.GetTextOrEmpty(), "rb"));
  if (stored == nullptr) return false;
  std::unique_ptr<char[]> theirs(new (std::nothrow) char[kCompareBlockSize]);
  if (theirs == nullptr) return false;
  for (;;) {
    const size_t a = ReadBlock(source.get(), mine.get(), kCompareBlockSize);
    const size_t b = ReadBlock(stored.get(), theirs.get(), kCompareBlockSize);
    // The counts are compared first, so memcmp only sees bytes that both blocks hold. With 70000
    // equal bytes the first round compares 65536 and the second 4464, which ends the loop. A size
    // that is a multiple of 65536 takes one more round with zero bytes.
    if (a != b || memcmp(mine.get(), theirs.get(), a) != 0) return false;
    if (a < static_cast<size_t>(kCompareBlockSize)) {
      // A short block means end of file or a read error; only the former makes the contents equal.
      return !ferror(source.get()) && !ferror(stored.get());
    }
  }
}

// On entry count is the highest instance number wanted, or negative for the whole list; on return
// it is the number of instances read. crc, flags, size and ext are replaced by the file's values,
// while name, ctype and sourcePath stay as Prepare set them. A file without instances gives
// kBinStoreNothing, like an empty or unreadable one. Takes no lock; LoadMeta and AddInstance do
// that.
int32_t CBinStoreFile::ReadMeta(int32_t& count) {
  std::unique_ptr<CStr> text = ReadFileToStr(metaPath.GetTextOrEmpty(), nullptr, nullptr, "rb");
  if (text == nullptr || text->GetLength() == 0) return kBinStoreNothing;
  if (document == nullptr) {
    document = std::make_unique<CXMLDocument>();
    document->encoding = kXmlEncodingUtf8;
  }
  // The old instances go before Parse replaces the tree they point into.
  instances.clear();
  allInstancesRead = false;
  if (document->Parse(text->GetLength(), text->GetData()) != 0 || document->root == nullptr) {
    return kBinStoreBrokenMeta;
  }
  CXMLNode* root = document->root.get();
  crc = static_cast<int32_t>(ReadNumberAttribute(root, "chk"));
  flags = static_cast<int32_t>(ReadNumberAttribute(root, "flg"));
  status.size = ReadNumberAttribute(root, "size");
  ext.SetText(root->GetAttribute("ext"));
  // Instances are the children of the root: an "inst" inside a caller's fragment is data.
  int32_t read = 0;
  CXMLNode* element = root->FindChild(kElementInstance);
  // The test is "<=" because numbers start at 0: a count of 2 reads the instances 0, 1 and 2.
  for (; element != nullptr && (count < 0 || read <= count);
       element = element->NextSibling(kElementInstance)) {
    auto instance = std::make_unique<CBinStoreInstance>();
    instance->ReadXML(element);
    instances.push_back(std::move(instance));
    ++read;
  }
  // True only if the loop ran off the end of the list. Of five instances, a count of 2 stops at
  // number 3 and leaves this false, which bars WriteMeta; a count of 4 reads them all.
  allInstancesRead = element == nullptr;
  count = read;
  return read > 0 ? kBinStoreOk : kBinStoreNothing;
}

int32_t CBinStoreFile::LoadMeta(const char* path, int32_t& count, CSyncObject* lock) {
  metaPath.SetText(path);
  if (!FileExists(path)) return kBinStoreMissing;
  CSingleLock scope(lock, lock != nullptr ? 1 : 0);
  return ReadMeta(count);
}

// For a caller that knows only the ".meta" path: size, crc and ext come out of the file, so the
// paths can be built only after loading. After a failure dataPath is not set here.
int32_t CBinStoreFile::LoadMetaAndPaths(const char* dataFolder, const char* path, int32_t& count,
                                        CSyncObject* lock) {
  const int32_t result = LoadMeta(path, count, lock);
  if (result == kBinStoreOk || result == kBinStoreAlreadyStored) {
    BuildPaths(dataFolder);
    SetDataExtension();
  }
  return result;
}

// Writes the whole ".meta" file from memory, with one more instance when both xml and key are
// given; with nulls it only saves changed flags. The new instance is described by status, name,
// ctype and sourcePath, so these must still be those of the file being added.
int32_t CBinStoreFile::WriteMeta(const char* xml, CStr* key) {
  // A file read only in part would lose the instances it did not read.
  if (!allInstancesRead && !instances.empty()) return kBinStoreWriteFailed;
  CStr out;
  out.AppendXMLDeclaration(5, "UTF-8");
  out.Append("<");
  out.Append(kElementFile);
  out.AppendIntAttribute("chk", crc);
  out.AppendIntAttribute("flg", flags);
  out.AppendIntAttribute("size", status.size);
  out.AppendXMLAttribute("ext", ext.GetTextOrEmpty());
  out.Append(">\r\n");
  for (const auto& instance : instances) instance->WriteXML(out);
  std::unique_ptr<CBinStoreInstance> added;
  if (xml != nullptr && key != nullptr) {
    added = std::make_unique<CBinStoreInstance>();
    added->Set(status, name.GetTextOrEmpty(), ctype.GetTextOrEmpty(),
               sourcePath.GetTextOrEmpty(), xml);
    added->WriteXML(out);
    out.Append("\r\n");
  }
  out.Append("</");
  out.Append(kElementFile);
  out.Append(">\r\n");
  // "wb" replaces the file in one step: a crash leaves the old or the new file.
  if (WriteFileData(metaPath.GetTextOrEmpty(), out.GetLength(), out.GetData(), "wb", 1, 0) !=
      out.GetLength()) {
    return kBinStoreWriteFailed;
  }
  allInstancesRead = true;
  // The list, current and the key change only after the file is written, so a failed write hands
  // out no key. The new number is the old length of the list: 0 for the first instance, 3 when
  // three are there already.
  if (added != nullptr) {
    current = static_cast<int32_t>(instances.size());
    instances.push_back(std::move(added));
    BuildKey(current, *key);
  }
  return kBinStoreOk;
}

// The plain text is base name, instance number and a Crc16 over all that precedes it, as in
// "1388_6120_pdf_0_" and then the check in hex. ParseKey undoes the steps in reverse order, so any
// change here makes keys already handed out unreadable.
void CBinStoreFile::BuildKey(int32_t n, CStr& key) const {
  key.Empty();
  key.Append(baseName.GetTextOrEmpty());
  key.AppendFormat("_%ld", static_cast<long>(n));
  const uint32_t check = Crc16(key.GetLength(), key.GetData());
  key.AppendFormat("_%x", check);
  key.XorBytes(static_cast<char>(kBinStoreKeyXorByte));
  key.ToBase64(false);
}

// Decodes a key, sets the paths and loads the ".meta" file. An index of -1 on entry asks for all
// instances, which a later WriteMeta needs; any other value reads only as far as the key's
// instance. On return index and current hold the key's number. kBinStoreOk does not prove that
// this instance exists or is live: a number past the list shows up only as a null from InstanceAt,
// so check with IsInstanceLive.
int32_t CBinStoreFile::ParseKey(const char* dataFolder, const char* key, int32_t& index,
                                CSyncObject* lock) {
  if (key == nullptr || *key == 0 || strlen(key) > static_cast<size_t>(kKeyTextMax)) {
    return kBinStoreBadKey;
  }
  CStr text(key);
  text.FromBase64();
  text.XorBytes(static_cast<char>(kBinStoreKeyXorByte));
  if (static_cast<int32_t>(strlen(text.GetTextOrEmpty())) != text.GetLength()) {
    return kBinStoreBadKey;  // a zero byte inside
  }
  CSZList parts;
  if (text.TokenizeInto(parts, "_", nullptr, false, false, true) != 5) return kBinStoreBadKey;
  for (int32_t part = 0; part < 5; ++part) {
    if (parts.GetAt(part) == nullptr) return kBinStoreBadKey;
  }
  const char* sizeText = parts.GetAt(0);
  const char* crcText = parts.GetAt(1);
  const char* extText = parts.GetAt(2);
  const char* numberText = parts.GetAt(3);
  const char* checkText = parts.GetAt(4);
  // Checked before any of it comes near a path.
  if (!IsHexNumber(sizeText) || !IsHexNumber(crcText) || !IsKeyExtension(extText) ||
      !IsDecimalNumber(numberText) || !IsHexNumber(checkText)) {
    return kBinStoreBadKey;
  }
  const uint32_t check = ParseHex32(checkText);
  // The check was computed before it was appended, so it is cut off again before the comparison.
  // checkText has to be converted first, while the text is still whole.
  text.CutAtLastAnyOf("_");
  if (Crc16(text.GetLength(), text.GetData()) != check) return kBinStoreBadKey;

  status.size = ParseHex32(sizeText);
  crc = static_cast<int32_t>(ParseHex32(crcText));
  ext.SetText(extText);
  // Emptied so that BuildPaths does not keep the paths of an earlier key.
  folder.Empty();
  baseName.Empty();
  BuildPaths(dataFolder);
  const int32_t number = atoi(numberText);
  int32_t count = index == -1 ? -1 : number;
  const int32_t result = LoadMeta(metaPath.GetTextOrEmpty(), count, lock);
  SetDataExtension();
  index = number;
  current = number;
  return result;
}

// Adds an instance to a content already stored; the data file is not touched. The lock spans
// reading and writing, since an add in between would be lost when the whole file is rewritten. All
// instances are read (-1), or WriteMeta would refuse.
int32_t CBinStoreFile::AddInstance(const char* xml, CStr* key, CXStr* nameOut, int64_t* sizeOut,
                                   CSyncObject* lock) {
  CSingleLock scope(lock, lock != nullptr ? 1 : 0);
  int32_t count = -1;
  const int32_t read = ReadMeta(count);
  if (read != kBinStoreOk) return read;
  SetDataExtension();
  // The content lives again.
  flags &= ~kBinStoreFileDeleted;
  const int32_t result = WriteMeta(xml, key);
  if (result != kBinStoreOk) return result;
  if (nameOut != nullptr) nameOut->Assign(name);
  if (sizeOut != nullptr) *sizeOut = status.size;
  return kBinStoreOk;
}

// Shared end of StoreCopy and StoreMove, run while their lock is held. The ".meta" file is written
// only once the data file is in place, so it does not point at a content that failed to arrive.
// Name and size are also filled in when that last write fails; only the result tells success.
int32_t CBinStoreFile::FinishStore(int32_t result, const char* xml, CStr* key, CXStr* nameOut,
                                   int64_t* sizeOut) {
  if (result != kBinStoreOk) return result;
  result = WriteMeta(xml, key);
  if (nameOut != nullptr) nameOut->Assign(name);
  if (sizeOut != nullptr) *sizeOut = status.size;
  return result;
}

// Stores a new content and leaves the source in place. The zipped flag is settled before
// SetDataExtension, which picks the suffix by it, and WriteMeta saves it so that later readers
// choose the same path.
int32_t CBinStoreFile::StoreCopy(const char* xml, CStr* key, CXStr* nameOut, int64_t* sizeOut,
                                 bool compress, CSyncObject* lock) {
  if (sourcePath.GetLength() == 0) return kBinStoreNothing;
  if (!IsDirectoryPath(folder.GetTextOrEmpty())) CreateDirectoryPath(folder.GetTextOrEmpty());
  if (compress && !(flags & kBinStoreFileStoredAsIs)) flags |= kBinStoreFileZipped;
  SetDataExtension();
  CSingleLock scope(lock, lock != nullptr ? 1 : 0);
  int32_t result = kBinStoreOk;
  if (flags & kBinStoreFileZipped) {
    // Only the copy is sanitised for use inside the archive; the instance keeps the name as given.
    CXStr entryName(name);
    SanitiseFileNameBuf(entryName, false, false);
    CZipArchive archive;
    if (archive.Open(dataPath.GetTextOrEmpty(), kZipOpenCreate) != 0) return kBinStoreWriteFailed;
    result = archive.AddFile(entryName.GetTextOrEmpty(), sourcePath.GetTextOrEmpty(), nullptr,
                             false) == 0
                 ? kBinStoreOk
                 : kBinStoreNothing;
    // The archive must be complete before the ".meta" file points at it.
    if (archive.Close() != 1 && result == kBinStoreOk) result = kBinStoreWriteFailed;
  } else if (!CopyFileWithOptions(sourcePath.GetTextOrEmpty(), dataPath.GetTextOrEmpty(), nullptr,
                                  true, false, true, kPrivateFolderMode)) {
    result = kBinStoreWriteFailed;
  }
  return FinishStore(result, xml, key, nameOut, sizeOut);
}

// Stores a new content by moving the source, so it is never zipped, whatever Prepare found.
// Clearing the flag before SetDataExtension gives the file its own extension. After a successful
// move sourcePath no longer leads to a file, so HasSameContent must run earlier.
int32_t CBinStoreFile::StoreMove(const char* xml, CStr* key, CXStr* nameOut, int64_t* sizeOut,
                                 CSyncObject* lock) {
  if (sourcePath.GetLength() == 0) return kBinStoreNothing;
  if (!IsDirectoryPath(folder.GetTextOrEmpty())) CreateDirectoryPath(folder.GetTextOrEmpty());
  flags &= ~kBinStoreFileZipped;
  SetDataExtension();
  CSingleLock scope(lock, lock != nullptr ? 1 : 0);
  const bool moved = MoveFileReplacing(sourcePath.GetTextOrEmpty(), dataPath.GetTextOrEmpty());
  const int32_t result = moved ? kBinStoreOk : kBinStoreWriteFailed;
  return FinishStore(result, xml, key, nameOut, sizeOut);
}

// Needs all instances loaded: CountLiveInstances sees only those in memory, and a zero sends the
// content itself to RemoveData. It takes no lock of its own, unlike AddInstance and the Store
// methods.
int32_t CBinStoreFile::RemoveInstance(int32_t i, bool deleteFiles) {
  if (i < 0 || i >= GetInstanceCount()) return kBinStoreBadArgument;
  // Marked, never taken out: the numbers of the instances behind it are in keys that were
  // handed out and must keep leading to them.
  instances[static_cast<size_t>(i)]->flg |= kBinStoreInstanceDeleted;
  if (CountLiveInstances() > 0) return WriteMeta(nullptr, nullptr);
  return RemoveData(deleteFiles);
}

// Without deleteFiles both files stay and only the content's flag is set, so IsInstanceLive turns
// false for each instance until AddInstance clears the flag.
int32_t CBinStoreFile::RemoveData(bool deleteFiles) {
  if (deleteFiles) {
    // An exported content has already left; only a file that is there can fail to go.
    if (FileExists(dataPath.GetTextOrEmpty()) &&
        !DeleteFileSafely(dataPath.GetTextOrEmpty(), 0, false)) {
      return kBinStoreWriteFailed;
    }
    // The ".meta" file goes last. If deleting it fails, a second call finds no data file, skips
    // that step and tries the ".meta" file again.
    return DeleteFileSafely(metaPath.GetTextOrEmpty(), 0, false) ? kBinStoreOk
                                                                 : kBinStoreWriteFailed;
  }
  flags |= kBinStoreFileDeleted;
  return WriteMeta(nullptr, nullptr);
}

// Here -1 stands for the current instance, the one last parsed from a key or added. The pointer
// belongs to this object and ends with the next ReadMeta, which clears the list.
const CBinStoreInstance* CBinStoreFile::InstanceAt(int32_t i) const {
  if (i == -1) i = current;
  if (i < 0 || i >= GetInstanceCount()) return nullptr;
  return instances[static_cast<size_t>(i)].get();
}

// Falls back to the time of the file given to Prepare when there is no such instance.
TimeValue CBinStoreFile::GetInstanceModTime(int32_t i) const {
  const CBinStoreInstance* instance = InstanceAt(i);
  return instance != nullptr ? instance->status.modifiedTime : status.modifiedTime;
}

// Takes real numbers only: -1 does not mean the current instance here and gives null.
const char* CBinStoreFile::GetInstanceXml(int32_t i) const {
  if (i < 0 || i >= GetInstanceCount()) return nullptr;
  return instances[static_cast<size_t>(i)]->xml.GetTextOrEmpty();
}

const char* CBinStoreFile::GetInstanceName(int32_t i) const {
  const CBinStoreInstance* instance = InstanceAt(i);
  return instance != nullptr ? instance->name.GetTextOrEmpty() : name.GetTextOrEmpty();
}

// For -1 or a number out of range this is the content type given to Prepare, not that of the
// current instance.
const char* CBinStoreFile::GetInstanceType(int32_t i) const {
  if (i >= 0 && i < GetInstanceCount()) {
    return instances[static_cast<size_t>(i)]->ctype.GetTextOrEmpty();
  }
  return ctype.GetTextOrEmpty();
}

// A number out of range gives 0, which looks like an instance that is not deleted; IsInstanceLive
// tells the two apart.
int32_t CBinStoreFile::GetInstanceFlags(int32_t i) const {
  if (i < 0 || i >= GetInstanceCount()) return 0;
  return instances[static_cast<size_t>(i)]->flg;
}

// Looks at the instances' own flags only, not at the content's deleted flag.
int32_t CBinStoreFile::CountLiveInstances() const {
  int32_t live = 0;
  for (const auto& instance : instances) {
    if (!(instance->flg & kBinStoreInstanceDeleted)) ++live;
  }
  return live;
}

// Live means that the instance exists and neither it nor the whole content is marked deleted. Both
// marks are needed, because a removed content may keep its files.
bool CBinStoreFile::IsInstanceLive(int32_t i) const {
  const CBinStoreInstance* instance = InstanceAt(i);
  return instance != nullptr && !(instance->flg & kBinStoreInstanceDeleted) &&
         !(flags & kBinStoreFileDeleted);
}
