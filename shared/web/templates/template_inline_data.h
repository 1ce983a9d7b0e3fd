// Files carried with a rendered text: the images an e-mail built from a template shows
// (content ids), written as one XML block at the end of the text and read back from it.
//
// Interface:
//   CTemplateInlineItem            one item: its name (the content id) and its bytes;
//   CTemplateInlineItemList        the items of one rendering, in order;
//   CTemplateInlineData::Parse(text, items, decode) -> 1 when the text holds a block:
//     the text is cut where the block begins and one item per "item" element with a
//     non-empty "cid" is appended (bytes from the "data" attribute, else the element's
//     text; base64-decoded when decode is set); 0 and nothing changed otherwise.
//   CTemplateInlineData::Write(items, out) -> 1 after appending the block; 0 and nothing
//     written when there are no items.
//   CTemplateInlineData::ExtractToFolder(text, folder) -> 1 when a block was found and
//     every item was written to its file in the folder.
//
// Block format (CR LF line ends):
//   <data id="QZV_INLINE_DATA">
//   <TAB><item type="image" cid="NAME"><![CDATA[BASE64]]></item>   (per item)
//   </data>
//
// Security: item names come from the text, so ExtractToFolder keeps only the last part
// of a name, sanitised to one plain file name, and the file lands directly in the folder.
// Names are XML-escaped when written, so a name cannot break the block. The block is
// parsed without includes or external entities (CXMLDocument's defaults).
#ifndef SHARED_WEB_TEMPLATES_TEMPLATE_INLINE_DATA_H
#define SHARED_WEB_TEMPLATES_TEMPLATE_INLINE_DATA_H

#include <cstdint>
#include <vector>

#include "shared/base/strings/str.h"

struct CTemplateInlineItem {
  CStr name;
  CStr bytes;
};

using CTemplateInlineItemList = std::vector<CTemplateInlineItem>;

// The opening of the block, by which it is found in a text.
inline constexpr char kInlineDataStart[] = "<data id=\"QZV_INLINE_DATA\"";

class CTemplateInlineData {
 public:
  static int32_t Parse(CStr& text, CTemplateInlineItemList& items, bool decode);
  static int32_t Write(const CTemplateInlineItemList& items, CStr& out);
  static int32_t ExtractToFolder(CStr& text, const char* folder);
};

#endif  // SHARED_WEB_TEMPLATES_TEMPLATE_INLINE_DATA_H
