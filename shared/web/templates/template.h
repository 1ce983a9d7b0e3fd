// CTemplate: a text (normally HTML) with tags written between "<?" and "?>", parsed into
// alternating literal pieces and tokens and rendered with each token replaced by what
// its tag resolvers write. The pages of the web interface, generated admin and report
// pages and generated e-mail texts are all made this way.
//
// Interface:
//   Loading: CTemplate(overridesEnabled); Load(fileName, log) (a file, with the
//     application's resolver put first); LoadFromBuffer(text, log, name); LoadFile();
//     NeedsReload(), ReloadIfChanged() (called before each use); Clear(); CopyFrom;
//     SetOverridesEnabled(flag) (a change makes the next ReloadIfChanged read again).
//   Walking: GetPieceCount() (the loop bound of every renderer), WriteLiteralPart(i, out),
//     GetTagName(i), GetTokenCount().
//   Rendering by the template itself: Render(out), RenderToken(i, out),
//     ResolveWithResolvers(i, out); SetResolver(index, resolver) (-1 appends).
//   Token helpers: GetTokenOptions(i, required, out), GetTokenOptionText(i),
//     FindToken(prefixLength, prefix, &index), ResolveXmlToken(i, node, out),
//     RenderRowOptions(row, options, node, out, removeChars); ParseTokenOptions(token).
//   Inline data: ClearInlineData(), FlushInlineData(out) (virtual); AddInlineItem(name,
//     bytes) (a file a tag made while rendering, such as a chart).
//   GetMemoryUsage().
//
// Parsing: the text is split at every "<?"; a token runs to the next "?>" and the text
// behind it is the next piece. A leading "<?xml ...?>" stays literal text. A token
// "QZV_TMPL_INCLUDE[name]" is replaced, at load time, by the parsed file of that name
// beside the template. Every parse ends with a token of one space.
//
// Invariants after every parse: the number of tokens equals the number of pieces, token i
// follows piece i, and the last token is " " (so a page that writes unhandled tokens
// back ends its output with one space). A token without its "?>" is followed by an
// empty piece, so the text after it never moves ahead of it.
//
// Overrides: with overrides enabled, a template "webui/x" is read from "mywebui/x" when
// that file exists, and its includes from "mywebui/" likewise. A reload happens when the
// nanosecond modification time or the size of the file read (or the appearance or
// disappearance of the override) differs from what was seen at load.
//
// Security: include names and QZV_INLINE_FILE names come from template text, which
// administrators edit in "mywebui". Each must be a plain relative name (named parts, no
// "." or "..", not absolute) that still lies inside the template's folder once symbolic
// links are resolved; includes nest at most kTemplateMaxIncludeDepth deep and never
// reopen a file that is being expanded. A buffer template has no folder and reads no
// file. Refusals are logged and leave a comment in the text; nothing outside is read.
// Values that ResolveXmlToken and RenderRowOptions take from XML are HTML-escaped.
//
// Lifetime: resolvers and the log given to Load are borrowed; both must outlive the
// template. Templates are used by one thread (the main loop) and hold no locks.
#ifndef SHARED_WEB_TEMPLATES_TEMPLATE_H
#define SHARED_WEB_TEMPLATES_TEMPLATE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/time/time_value.h"
#include "shared/web/templates/template_inline_data.h"
#include "shared/web/templates/template_tag_resolver.h"

class CLogFile;
class CXMLNode;

// Includes below this depth are refused (a template that includes itself, directly or
// through others, is refused at once).
inline constexpr int32_t kTemplateMaxIncludeDepth = 16;

// The option list of a token: the text after its first "[", cut at the first "?>", split
// at "," and "]"; double quotes protect delimiters and are removed, a backslash keeps a
// quote; empty options are dropped. Null when the token has no "[".
std::unique_ptr<CSZList> ParseTokenOptions(const char* tokenText);

class CTemplate {
 public:
  explicit CTemplate(int32_t overridesEnabled = 0);
  virtual ~CTemplate();
  CTemplate(const CTemplate&) = delete;
  CTemplate& operator=(const CTemplate&) = delete;

  // --- Inline data of one rendering (virtual, in this order after the destructor) -----
  virtual void ClearInlineData();
  // Writes the block of items (nothing when there are none) and clears the items.
  virtual void FlushInlineData(CStr& out);
  // Appends an item to the inline data of the rendering under way; its bytes are taken
  // over (bytes is left empty).
  void AddInlineItem(const char* name, CStr& bytes);

  // --- Loading ----------------------------------------------------------------------------
  // 1 when the file (or its override) was read and parsed; 0 for an empty name, or with
  // "Couldn't load template '%s'" in the log (when given) for a missing or empty file.
  int32_t Load(const char* fileName, CLogFile* log);
  // Clear, then parses text (no resolver added); 0 and a log line for an empty text.
  int32_t LoadFromBuffer(const char* text, CLogFile* log, const char* name);
  // Reads the override or the file and parses it; 0 (template unchanged) when the file
  // is missing or empty.
  int32_t LoadFile();
  int32_t NeedsReload() const;
  // 1 when the template was read again; 0 when nothing changed, for a buffer template,
  // or when the file could not be read (the template is then empty).
  int32_t ReloadIfChanged();
  // Pieces, tokens, inline items and resolver references go; load time 0, no file name.
  void Clear();
  void CopyFrom(const CTemplate& other);

  // --- Walking --------------------------------------------------------------------------
  int32_t GetPieceCount() const { return static_cast<int32_t>(pieces.size()); }
  int32_t GetTokenCount() const { return static_cast<int32_t>(tokens.size()); }
  // Before piece 0 the inline items are cleared; after the last piece they are flushed.
  void WriteLiteralPart(int32_t index, CStr& out);
  // Token i; "" when out of range.
  const char* GetTagName(int32_t index) const;

  // --- Rendering by the template ---------------------------------------------------------
  void Render(CStr& out);
  // The resolvers first; then QZV_INLINE_FILE; otherwise "<!-- Unknown token: '...' -->".
  void RenderToken(int32_t index, CStr& out);
  // The resolvers in list order until one answers nonzero; 1 when one did.
  int32_t ResolveWithResolvers(int32_t index, CStr& out);
  // Stores the resolver at index (-1 appends; past the end the gap is filled with null);
  // the index it went to, or -1.
  int32_t SetResolver(int32_t index, CTemplateTagResolver* resolver);
  int32_t GetResolverCount() const { return resolvers.count; }
  CTemplateTagResolver* GetResolver(int32_t index) const;

  // --- Token helpers ----------------------------------------------------------------------
  // The options of token i; with required >= 0 a missing list or fewer options gives null
  // and, when out is given, "<!-- Token: '...' is missing required options (n) -->".
  std::unique_ptr<CSZList> GetTokenOptions(int32_t index, int32_t required, CStr* out) const;
  // The raw text after the first "[" of token i, or null.
  const char* GetTokenOptionText(int32_t index) const;
  // From *index on, the first token whose first prefixLength bytes equal prefix ignoring
  // case; *index is set to it. Null (index unchanged) when there is none.
  const char* FindToken(int32_t prefixLength, const char* prefix, int32_t* index) const;
  // 0 unless token i begins with "QZV_XML_" (ignoring case); then 1, having written the
  // escaped value of node's attribute ("QZV_XML_ATT_<name>") or child element
  // ("QZV_XML_<name>"), nothing without a node.
  int32_t ResolveXmlToken(int32_t index, CXMLNode* node, CStr& out) const;
  // One row of a list page: each option written against the element (template_rows.cpp).
  void RenderRowOptions(int32_t rowIndex, const CSZList& options, CXMLNode* node, CStr& out,
                        const char* removeChars) const;

  // --- State --------------------------------------------------------------------------------
  const char* GetFileName() const { return fileName.GetTextOrEmpty(); }
  const char* GetOverridePath() const { return overridePath.GetTextOrEmpty(); }
  int32_t GetOverridesEnabled() const { return overridesEnabled; }
  void SetOverridesEnabled(int32_t flag);
  int32_t IsLoadedFromOverride() const { return loadedFromOverride; }
  TimeValue GetLoadTime() const { return loadTime; }
  // 160 for the object, the path capacities, every piece's and token's capacity, and per
  // inline item its bytes' capacity and its name's length.
  int64_t GetMemoryUsage() const;

  // The modification time and size of a file as seen at a moment; exists is false for
  // a file that was not there.
  struct FileStamp {
    bool exists = false;
    int64_t seconds = 0;
    int32_t nanoseconds = 0;
    int64_t size = 0;
    bool operator==(const FileStamp& other) const = default;
  };

 private:
  class IncludeChain;

  // Parses a whole text read from readPath (null for a buffer), pieces and tokens
  // replaced (template_parse.cpp).
  void ParseText(const CStr& text, const char* readPath);
  // Parses the text (nested 1: an include, whose first element joins the last piece).
  int32_t Parse(const char* text, int32_t length, int32_t nested, IncludeChain& chain);
  // One element of the split text: a token and the piece after it.
  void ParseElement(const char* start, const char* end, IncludeChain& chain);
  // Adds what one include token stands for; comment receives the text to put before the
  // text that follows the tag (empty when the file was expanded).
  void ExpandInclude(const char* token, int32_t length, IncludeChain& chain, CStr& comment);
  // Reads and parses the include `name`; false (the reason logged) when it is refused,
  // missing or empty. displayPath: the path beside the template, for the comment.
  bool IncludeFile(const char* name, IncludeChain& chain, CXStr& displayPath);
  void AddInlineFile(const char* name);
  void ComputeOverridePath();
  void LogNotRead(const char* what, const char* name, const char* reason) const;
  void DeletePiecesAndTokens();

  CXStr fileName;
  CXStr overridePath;
  int32_t overridesEnabled;
  int32_t loadedFromOverride = 0;
  TimeValue loadTime = 0;
  std::vector<CStr> pieces;
  std::vector<CStr> tokens;
  CExtendibleList<CTemplateTagResolver> resolvers;  // borrowed
  CTemplateInlineItemList inlineItems;
  FileStamp seenStamp;     // of the file the last load read
  CLogFile* log = nullptr;  // borrowed, from Load or LoadFromBuffer
};

#endif  // SHARED_WEB_TEMPLATES_TEMPLATE_H
