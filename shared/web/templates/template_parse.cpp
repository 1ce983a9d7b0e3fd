// CTemplate's parser: the split into pieces and tokens, the leading XML declaration and
// the expansion of include tags (see template.h).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "shared/base/files/whole_files.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"
#include "shared/platform/file_system.h"
#include "shared/web/templates/template.h"
#include "shared/web/templates/template_files.h"

namespace {

// Splits template text at its tags into two lists, pieces and tokens, where each token follows the
// piece of the same index. ParseText clears both and starts Parse, which hands each tag and the
// text after it to ParseElement. An include tag goes through ExpandInclude and IncludeFile, which
// calls Parse again on the file's content, adding to the same lists. The IncludeChain passed along
// holds the files now being expanded, and it ends loops and too deep nesting.
constexpr char kTagOpen[] = "<?";
constexpr char kTagClose[] = "?>";
constexpr int32_t kMarkerLength = 2;
constexpr char kIncludeTag[] = "QZV_TMPL_INCLUDE";
constexpr int32_t kIncludeTagLength = sizeof(kIncludeTag) - 1;
constexpr char kEndToken[] = " ";

const char* FindMarker(const char* start, const char* end, const char* marker) {
  return MemFind(start, static_cast<int32_t>(end - start), marker, kMarkerLength);
}

bool BeginsWithXml(const char* start, const char* end) {
  return end - start >= 3 && AsciiMemEqualNoCase(start, "xml", 3);
}

}  // namespace

// The files being expanded, the template's own file first, by resolved path.
class CTemplate::IncludeChain {
 public:
  // Without a path the list starts empty, and Depth then gives -1.
  explicit IncludeChain(const char* topPath) {
    if (topPath != nullptr) paths.push_back(topPath);
  }
  bool Contains(const char* path) const {
    // Compares the path text exactly, so callers must pass resolved paths; two spellings of one
    // file would not match.
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  }
  // Includes open below the template's own file.
  int32_t Depth() const { return static_cast<int32_t>(paths.size()) - 1; }
  void Push(const char* path) { paths.push_back(path); }
  void Pop() { paths.pop_back(); }

 private:
  std::vector<std::string> paths;
};

void CTemplate::ParseText(const CStr& text, const char* readPath) {
  DeletePiecesAndTokens();
  std::string topPath;
  if (readPath != nullptr) {
    char resolved[kFsPathMax];
    // A path that cannot be resolved is used as given, so the chain still has its first entry.
    topPath = FsResolvePath(readPath, resolved) ? resolved : readPath;
  }
  IncludeChain chain(readPath != nullptr ? topPath.c_str() : nullptr);
  Parse(text.GetData(), text.GetLength(), 0, chain);
}

int32_t CTemplate::Parse(const char* text, int32_t length, int32_t nested, IncludeChain& chain) {
  if (text == nullptr || length <= 0) return 0;
  const char* end = text + length;
  const char* open = FindMarker(text, end, kTagOpen);
  const char* firstEnd = open != nullptr ? open : end;
  // The start of an included file continues the piece before its tag, as no token stands between
  // them: "head" and "P1" become "headP1". A new piece here would put the lists out of step.
  if (nested == 0 || pieces.empty()) {
    pieces.emplace_back(static_cast<int32_t>(firstEnd - text), text);
  } else {
    pieces.back().AppendBytes(static_cast<int32_t>(firstEnd - text), text);
  }
  bool firstElement = true;
  while (open != nullptr) {
    const char* start = open + kMarkerLength;
    open = FindMarker(start, end, kTagOpen);
    const char* elementEnd = open != nullptr ? open : end;
    if (open == nullptr && start == end) break;  // an empty last element is no token
    // Holds only for the first tag of the outermost text. The declaration is copied from firstEnd,
    // so its opening marker stays, together with the text up to the next tag. In an included file
    // it becomes an ordinary token.
    if (firstElement && nested == 0 && BeginsWithXml(start, elementEnd)) {
      // A leading XML declaration stays literal text of the first piece.
      pieces.back().AppendBytes(static_cast<int32_t>(elementEnd - firstEnd), firstEnd);
    } else {
      ParseElement(start, elementEnd, chain);
    }
    firstElement = false;
  }
  // Pairs the last piece. In an included file it takes the place of the include tag, and the text
  // after that tag becomes its next piece.
  tokens.emplace_back(kEndToken);
  return 1;
}

void CTemplate::ParseElement(const char* start, const char* end, IncludeChain& chain) {
  const char* close = FindMarker(start, end, kTagClose);
  // A tag that is never closed takes everything up to the next opening marker or the end as its
  // token, and the piece after it is empty.
  const char* tokenEnd = close != nullptr ? close : end;
  const char* pieceStart = close != nullptr ? close + kMarkerLength : end;
  const int32_t tokenLength = static_cast<int32_t>(tokenEnd - start);
  CStr piece;
  if (tokenLength >= kIncludeTagLength &&
      AsciiMemEqualNoCase(start, kIncludeTag, kIncludeTagLength)) {
    ExpandInclude(start, tokenLength, chain, piece);
  } else {
    tokens.emplace_back(tokenLength, start);
  }
  // Appended, because piece may already hold the comment of a refused include.
  piece.AppendBytes(static_cast<int32_t>(end - pieceStart), pieceStart);
  pieces.push_back(std::move(piece));
}

void CTemplate::ExpandInclude(const char* token, int32_t length, IncludeChain& chain,
                              CStr& comment) {
  // A copy with its own end, because strchr would run on past the token in the template text.
  const CStr tokenText(length, token);
  const char* options = std::strchr(tokenText.GetTextOrEmpty(), '[');
  if (options == nullptr) {
    tokens.emplace_back(kEndToken);
    return;
  }
  // A template without a file name has no folder to look in.
  if (!fileName.IsNotEmpty()) {
    tokens.emplace_back(kEndToken);
    comment.Append("<!-- Can't include file from buffer template: ");
    comment.Append(options);
    comment.Append(" -->");
    return;
  }
  CStr name(options + 1);
  name.CutAtLastAnyOf("]");
  CXStr displayPath;
  // No token is added on success, since the nested Parse has already added the closing one.
  if (IncludeFile(name.GetTextOrEmpty(), chain, displayPath)) return;
  tokens.emplace_back(kEndToken);
  comment.Append("<!-- Couldn't open file: ");
  comment.Append(displayPath.GetTextOrEmpty());
  comment.Append(" -->");
}

bool CTemplate::IncludeFile(const char* name, IncludeChain& chain, CXStr& displayPath) {
  CXStr folder;
  // Taken from the template's own path, so a name inside an included file is also looked up from
  // the template's folder, not from the folder of that file.
  TemplateFolderOf(fileName.GetTextOrEmpty(), folder);
  displayPath.Assign(folder);
  displayPath.Append(name);
  CXStr realPath;
  TemplateFileResult result = TemplateFileResult::kMissing;
  if (overridesEnabled != 0 && overridePath.IsNotEmpty()) {
    CXStr overrideFolder;
    TemplateFolderOf(overridePath.GetTextOrEmpty(), overrideFolder);
    result = ResolveTemplateFile(overrideFolder.GetTextOrEmpty(), name, realPath);
  }
  // Only a missing override falls back to the shipped folder; a name refused for another reason
  // stays refused.
  if (result == TemplateFileResult::kMissing) {
    result = ResolveTemplateFile(folder.GetTextOrEmpty(), name, realPath);
  }
  if (result != TemplateFileResult::kFound) {
    LogNotRead("include", name, TemplateFileResultText(result));
    return false;
  }
  // Checked before the file is read, like the depth below, so a refused include is not opened
  // here.
  if (chain.Contains(realPath.GetTextOrEmpty())) {
    LogNotRead("include", name, "it is already being included");
    return false;
  }
  if (chain.Depth() >= kTemplateMaxIncludeDepth) {
    LogNotRead("include", name, "includes nest too deep");
    return false;
  }
  std::unique_ptr<CStr> content = ReadFileToStr(realPath.GetTextOrEmpty(), nullptr, nullptr, "rb");
  // Empty content must not reach Parse: it would return without adding its closing token, and
  // pieces and tokens would no longer pair.
  if (content == nullptr || content->GetLength() == 0) {
    LogNotRead("include", name, "empty or unreadable");
    return false;
  }
  chain.Push(realPath.GetTextOrEmpty());
  Parse(content->GetData(), content->GetLength(), 1, chain);
  // Taken off again once expanded, so a template may include the same file twice side by side;
  // only a file inside itself is refused.
  chain.Pop();
  return true;
}
