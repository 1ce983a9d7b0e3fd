// The document store: documents written with the index's parameters and read back from
// the record engine's files by Python's struct and zlib (sizes, date, time, extra fields
// and the decompressed text); reloading, walking, deleting, growing and a damaged record.
#include "archiveindex/xmlindex/xml_document_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// The index opens its document store with these.
constexpr uint32_t kBlock = 8192;
constexpr uint64_t kCapacity = 160000000;
constexpr uint32_t kCache = 8192;
constexpr uint32_t kMemory = 0x1000000;

// One line per stored record, in store order: the key, reserved, size, date and time,
// the decompressed text and each field, texts in hex ("-" when empty).
constexpr char kReadStoreScript[] = R"PY(
import struct, sys, zlib
folder, name = sys.argv[1], sys.argv[2]
with open(f"{folder}/{name}data.bih", "rb") as header:
    next_position, count, _, block, per_file, capacity, marker = struct.unpack("<QIIIIQI", header.read(36))
assert marker == 0
position = 1
while position < next_position:
    with open(f"{folder}/{name}entrydata{(position - 1) // per_file:04x}.bid", "rb") as data:
        data.seek(((position - 1) % per_file) * block)
        allocated, key, reserved, length, size, date, time = struct.unpack("<IQIIIii", data.read(32))
        stored = data.read(length)
        if length:
            assert stored[:8] == b"191605D2" and stored[18] == 0
            text = zlib.decompress(stored[19:])
            assert len(text) == int(stored[8:18])
        else:
            text = b""
        (fields,) = struct.unpack("<I", data.read(4))
        parts = []
        for _ in range(fields):
            (n,) = struct.unpack("<I", data.read(4))
            parts.append(data.read(n).hex() or "-")
    print(key, reserved, size, date, time, text.hex() or "-", fields, *parts)
    position += allocated
)PY";

// An empty text becomes "-", as in the script, so that each value keeps its own column in a line
// split by spaces.
std::string Hex(const std::string& bytes) {
  if (bytes.empty()) return "-";
  std::string out;
  // Two digits and the terminator.
  char digits[3];
  // Unsigned, because a negative char would be widened with leading ones: the byte c3 would print
  // as ffffffc3 and be cut to "ff".
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    out += digits;
  }
  return out;
}

// The expected values of one document, used both to fill an entry and to check what comes back.
struct Document {
  uint64_t id;
  std::string text;
  // Given by hand and not derived from the text: the first sample has 74 bytes of text and a size
  // of 60, which shows that the store keeps the number it is handed.
  int32_t size;
  int32_t date;
  int32_t time;
  // A vector and not a map, because the script prints the fields in stored order and Line must
  // follow it.
  std::vector<std::pair<std::string, std::string>> fields;

  // Builds what the script prints for this document. The fixed 0 is the reserved word, which Store
  // leaves as it is; the empty sample gives "4 0 0 0 0 - 0".
  std::string Line() const {
    std::string line = std::to_string(id) + " 0 " + std::to_string(size) + " " + std::to_string(date) + " " +
                       std::to_string(time) + " " + Hex(text) + " " + std::to_string(fields.size());
    // Name and value are joined here because an entry holds and writes each field as one string.
    for (const auto& [name, value] : fields) line += " " + Hex(name + ": " + value);
    return line;
  }
};

// Covers a text with its own encoding line, bytes above 127 with a negative date, a large text, an
// empty one and an id above 32 bits. The order matters: the first test expects the script to meet
// the records in it.
std::vector<Document> SampleDocuments() {
  std::string large = "<?xml version=\"1.0\"?><item>";
  // Gives about 160 KB, some twenty blocks of 8192 bytes before compression.
  for (int n = 0; n < 4000; n++) large += "<line n=\"" + std::to_string(n) + "\">some repeated words</line>";
  large += "</item>";
  return {
      {1, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<item><title>A</title></item>", 60, 1700000000, 3600, {}},
      {2, "<item><sbj>caf\xc3\xa9 \xe2\x82\xac</sbj></item>", 31, -1, 0,
       {{"indexsummary2sentence", "First sentence. Second one."}, {"indexsummaryconcept", "cafe, euro"}}},
      {3, large, static_cast<int32_t>(large.size()), 2000000000, 86399, {{"indexsummary", "x"}}},
      {4, "", 0, 0, 0, {}},
      {0x123456789ULL, "<item>high id</item>", 20, 5, 6, {}},
  };
}

// A failed ASSERT leaves only this helper, and the calling test goes on with its next step.
void Store(CXmlDocumentStore& store, const Document& source) {
  CXmlIndexEntry* document = store.NewDocument();
  ASSERT_EQ(document->SetText(source.text.data(), static_cast<int32_t>(source.text.size())), 0);
  document->size = source.size;
  document->date = source.date;
  document->time = source.time;
  for (const auto& [name, value] : source.fields) document->SetField(name.c_str(), value.c_str());
  ASSERT_EQ(store.StoreDocument(document, source.id), 0);
  // A cleared pointer shows that the store has taken the entry over; after a failure it would
  // still be set.
  EXPECT_EQ(document, nullptr);
}

void ExpectDocument(const CXmlIndexEntry* document, const Document& source) {
  ASSERT_NE(document, nullptr) << source.id;
  // For the high id this shows that the upper bits come back, although the lookup used only the
  // low 32.
  EXPECT_EQ(document->GetRecordId(), source.id);
  // Each GetText returns a new decompressed copy that lives to the end of the full expression, so
  // the pointer is still valid when the string is built. The explicit length keeps zero bytes in
  // the comparison.
  EXPECT_EQ(std::string(document->GetText()->GetTextOrEmpty(), document->GetText()->GetLength()), source.text);
  EXPECT_EQ(document->size, source.size);
  EXPECT_EQ(document->date, source.date);
  EXPECT_EQ(document->time, source.time);
  // Compared first, since the loop below looks up only the expected names and would miss a surplus
  // field.
  ASSERT_EQ(document->GetFields().size(), source.fields.size());
  for (const auto& [name, value] : source.fields) {
    ASSERT_NE(document->GetField(name.c_str()), nullptr) << name;
    EXPECT_EQ(document->GetField(name.c_str()), value);
  }
}

TEST(XmlDocumentStore, PythonReadsBackWhatWasStored) {
  ScopedTestFolder folder;
  const std::vector<Document> documents = SampleDocuments();
  {
    // The inner scope closes the store before the script opens its files.
    CXmlDocumentStore store;
    ASSERT_EQ(store.Open(folder.Path().c_str(), "xml", kBlock, kCapacity, 0, kCache, kMemory, 32), 0);
    for (const Document& document : documents) Store(store, document);
    EXPECT_EQ(store.GetRecordCount(), documents.size());
    // Nothing has been committed yet, so the header still counts 0 while the store already counts
    // 5; the commit below brings the two together.
    EXPECT_EQ(store.GetSavedRecordCount(), 0u);
    // Readers see a document before the flush too.
    ExpectDocument(store.LoadDocument(2), documents[1]);
    ASSERT_TRUE(store.Commit(1, 0));
    EXPECT_EQ(store.GetSavedRecordCount(), documents.size());
  }
  const ProgramRun run = RunProgram({"python3", "-c", kReadStoreScript, folder.Path(), "xml"});
  // A failed assert in the script ends it with a non-zero code, and its message is then shown
  // here.
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  std::string expected;
  for (const Document& document : documents) expected += document.Line() + "\n";
  // Compares the order as well: in a new store the places follow the order of storing.
  EXPECT_EQ(run.output, expected);
}

TEST(XmlDocumentStore, DocumentsReloadWalkDeleteAndGrow) {
  ScopedTestFolder folder;
  std::vector<Document> documents = SampleDocuments();
  {
    // No flush is called in this scope, so the reload below depends on the destructor writing both
    // the records and the B-tree.
    CXmlDocumentStore store;
    ASSERT_EQ(store.Open(folder.Path().c_str(), "xml", kBlock, kCapacity, 0, kCache, kMemory, 32), 0);
    for (const Document& document : documents) Store(store, document);
  }
  CXmlDocumentStore store;
  ASSERT_EQ(store.Open(folder.Path().c_str(), "xml", kBlock, kCapacity, 0, kCache, kMemory, 32), 0);
  EXPECT_EQ(store.GetRecordCount(), documents.size());
  for (const Document& document : documents) ExpectDocument(store.LoadDocument(document.id), document);
  EXPECT_EQ(store.LoadDocument(99), nullptr);
  EXPECT_EQ(store.LoadDocument(0), nullptr);
  // The parsed document belongs to the entry, which is valid until the next call into the store,
  // so it is checked before anything else is loaded.
  CXMLDocument* parsed = store.LoadDocument(1)->GetXml();
  ASSERT_NE(parsed, nullptr);
  EXPECT_STREQ(parsed->root->GetChildText("title"), "A");

  ASSERT_EQ(store.DeleteDocument(3), 0);
  // The first call set the key's position to 0, which the second takes as no such document.
  EXPECT_EQ(store.DeleteDocument(3), -1);
  EXPECT_EQ(store.LoadDocument(3), nullptr);
  EXPECT_EQ(store.GetRecordCount(), documents.size() - 1);

  // A document that grows past its blocks moves; its neighbours stay where they are.
  CXmlIndexEntry* grown = store.LoadDocumentForUpdate(1);
  ASSERT_NE(grown, nullptr);
  // Longer than one block of 8192 bytes, so this small document no longer fits its place and
  // StoreDocument has to move it.
  const std::string longSummary(9000, 's');
  grown->SetField("indexsummary2sentence", longSummary.c_str());
  ASSERT_EQ(store.StoreDocument(grown, 1), 0);
  documents[0].fields = {{"indexsummary2sentence", longSummary}};
  // The freed place of the deleted document is used again.
  Document later{6, "<item>later</item>", 18, 7, 8, {}};
  Store(store, later);
  ASSERT_TRUE(store.Flush());

  std::vector<uint64_t> walked;
  for (CXmlIndexEntry* document = store.FirstDocument(); document != nullptr; document = store.NextDocument(document)) {
    walked.push_back(document->GetRecordId());
  }
  // Moving document 1 and using free places again separate store order from id order, so only the
  // set of ids is compared. Document 1 must appear once, although it has had two places.
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, (std::vector<uint64_t>{1, 2, 4, 6, 0x123456789ULL}));
  ExpectDocument(store.LoadDocument(1), documents[0]);
  ExpectDocument(store.LoadDocument(6), later);
  ExpectDocument(store.LoadDocument(2), documents[1]);
}

TEST(XmlDocumentStore, ARecordWhoseTextLengthPassesTheFileFailsItsRead) {
  ScopedTestFolder folder;
  {
    CXmlDocumentStore store;
    ASSERT_EQ(store.Open(folder.Path().c_str(), "xml", kBlock, kCapacity, 0, kCache, kMemory, 32), 0);
    // The store closes at the end of this scope, which puts the record on disk before its bytes
    // are changed.
    Store(store, SampleDocuments()[0]);
  }
  // The stored text length of the first record: after the allocation word, key and
  // reserved word.
  const std::string path = folder.Join("xmlentrydata0000.bid");
  FILE* file = std::fopen(path.c_str(), "rb+");
  ASSERT_NE(file, nullptr);
  // The first record starts at offset 0 of the first data file, so 4 + 8 + 4 bytes lie before the
  // length.
  std::fseek(file, 16, SEEK_SET);
  // Little-endian 0x7FFFFFFF, the largest length that is still positive as an int32_t. The read
  // has to refuse it by comparing it with the bytes left, before a buffer is sized from it.
  const unsigned char huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
  std::fwrite(huge, 1, 4, file);
  std::fclose(file);
  CXmlDocumentStore store;
  ASSERT_EQ(store.Open(folder.Path().c_str(), "xml", kBlock, kCapacity, 0, kCache, kMemory, 32), 0);
  EXPECT_EQ(store.LoadDocument(1), nullptr);
  // The walk steps over the unreadable place and ends at the next position, so it returns null and
  // does not stay on the record.
  EXPECT_EQ(store.FirstDocument(), nullptr);
}

}  // namespace
