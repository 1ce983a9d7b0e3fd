// The inline data block of rendered texts (see template_inline_data.h).
#include "shared/web/templates/template_inline_data.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/strings/base64.h"
#include "shared/base/strings/escapes.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// Moves named byte items into and out of an XML block at the end of a text. Write appends the
// block with each item's bytes in base64; Parse finds it, cuts it off the text and rebuilds the
// items; ExtractToFolder runs Parse with decoding on and writes a file per item. The opening below
// has to go on beginning with kInlineDataStart, or Parse no longer finds what Write made.
constexpr char kBlockOpen[] = "<data id=\"QZV_INLINE_DATA\">\r\n";
constexpr char kItemOpen[] = "\t<item type=\"image\" cid=\"";
constexpr char kItemMiddle[] = "\"><![CDATA[";
constexpr char kItemClose[] = "]]></item>\r\n";
constexpr char kBlockClose[] = "</data>\r\n";

void AppendBase64(const CStr& bytes, CStr& out) {
  char* encoded = nullptr;
  const int32_t count = Base64EncodeLines(bytes.GetData(), bytes.GetLength(), &encoded, false);
  out.AppendBytes(count, encoded);
  std::free(encoded);
}

// The last part of an item name (after its last '/' or '\\'), made one plain file name.
void LeafFileName(const CStr& name, CStr& out) {
  const char* text = name.GetTextOrEmpty();
  const char* leaf = text;
  for (const char* p = text; *p != 0; ++p) {
    // Both separators count on every platform, so "dir/sub\leaf.gif" gives "leaf.gif".
    if (*p == '/' || *p == '\\') leaf = p + 1;
  }
  out.AssignCString(leaf);
  SanitiseFileName(out, false, false);
}

bool WriteItemFile(const char* folder, const CTemplateInlineItem& item) {
  CStr path;
  LeafFileName(item.name, path);
  if (!path.IsNotEmpty()) return false;
  const size_t folderLength = std::strlen(folder);
  // Looks at the last character, so folder must not be empty; ExtractToFolder returns early for an
  // empty one.
  if (folder[folderLength - 1] != '/' && folder[folderLength - 1] != '\\') {
    path.PrependBytes(1, "/");
  }
  path.PrependBytes(static_cast<int32_t>(folderLength), folder);
  CAtomicFileWriter writer;
  return writer.Begin(path.GetTextOrEmpty()) &&
         writer.Write(item.bytes.GetData(), static_cast<size_t>(item.bytes.GetLength())) &&
         writer.Commit();
}

}  // namespace

int32_t CTemplateInlineData::Parse(CStr& text, CTemplateInlineItemList& items, bool decode) {
  const char* start = text.FindText(kInlineDataStart);
  if (start == nullptr) return 0;
  const int32_t position = static_cast<int32_t>(start - text.GetData());
  CXMLDocument document;
  // Parsed before the text is cut, because start points into the text's own buffer.
  document.Parse(text.GetLength() - position, start);
  text.KeepMid(0, position);
  // A block that gives no root element still counts as found: the text has been cut and no item is
  // added.
  if (document.root == nullptr) return 1;
  for (CXMLNode* node = document.root->FindChild("item"); node != nullptr;
       node = node->NextSibling("item")) {
    const char* name = node->GetAttribute("cid");
    if (name == nullptr || *name == 0) continue;
    const char* data = node->GetAttribute("data");
    CTemplateInlineItem item;
    item.name.AssignCString(name);
    // An empty "data" attribute counts as absent, and the element's text is taken instead.
    if (data != nullptr && *data != 0) {
      item.bytes.AssignCString(data);
    } else {
      item.bytes.Assign(*node);
    }
    if (decode) item.bytes.FromBase64();
    items.push_back(std::move(item));
  }
  return 1;
}

int32_t CTemplateInlineData::Write(const CTemplateInlineItemList& items, CStr& out) {
  if (items.empty()) return 0;
  out.Append(kBlockOpen);
  for (const CTemplateInlineItem& item : items) {
    out.Append(kItemOpen);
    out.AppendEscaped(item.name.GetLength(), item.name.GetData(), kXmlEscape);
    out.Append(kItemMiddle);
    // Base64 has no "]" in its alphabet, so the bytes cannot end the CDATA section early.
    AppendBase64(item.bytes, out);
    out.Append(kItemClose);
  }
  out.Append(kBlockClose);
  return 1;
}

int32_t CTemplateInlineData::ExtractToFolder(CStr& text, const char* folder) {
  CTemplateInlineItemList items;
  // Parse stands last in the condition, so a null or empty folder leaves the text uncut.
  if (folder == nullptr || *folder == 0 || Parse(text, items, true) == 0) return 0;
  int32_t allWritten = 1;
  for (const CTemplateInlineItem& item : items) {
    // One failed item makes the result 0, but the remaining items are still written.
    if (!WriteItemFile(folder, item)) allWritten = 0;
  }
  return allWritten;
}
