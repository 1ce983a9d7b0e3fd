// CTemplate: loading, reloading, walking and rendering (see template.h); parsing and
// includes are in template_parse.cpp, the token helpers in template_options.cpp and
// template_rows.cpp.
#include "shared/web/templates/template.h"

#include <cstdint>
#include <cstring>

#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/os/diagnostic_log.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/templates/template_files.h"

namespace {

// A fixed figure for GetMemoryUsage; it does not follow the real size of the class when fields are
// added.
constexpr int64_t kTemplateObjectSize = 160;
constexpr int64_t kTokenOutputGuess = 16;
constexpr char kInlineFileTag[] = "QZV_INLINE_FILE";
// Without the terminating zero this is 15, so it serves both as the length to compare and as the
// offset of the name behind the tag.
constexpr int32_t kInlineFileTagLength = sizeof(kInlineFileTag) - 1;
constexpr char kOverrideFolderPrefix[] = "my";
constexpr char kOverridableFolder[] = "webui";

// A failed status query returns the default stamp, with exists false. It differs from the stamp of
// any file that was there, so a deletion shows up as a change.
CTemplate::FileStamp StampOf(const char* path) {
  CTemplate::FileStamp stamp;
  FileStatus status;
  if (StatPathEx(path, &status) != 0) return stamp;
  stamp.exists = true;
  stamp.seconds = status.modifiedTime;
  stamp.nanoseconds = status.modifiedNanoseconds;
  stamp.size = status.size;
  return stamp;
}

// The name without one leading "./" or ".\".
const char* WithoutDotPrefix(const char* name) {
  return (name[0] == '.' && (name[1] == '/' || name[1] == '\\')) ? name + 2 : name;
}

}  // namespace

CTemplate::CTemplate(int32_t overridesEnabled) : overridesEnabled(overridesEnabled) {}

CTemplate::~CTemplate() = default;

void CTemplate::ClearInlineData() { inlineItems.clear(); }

void CTemplate::FlushInlineData(CStr& out) {
  CTemplateInlineData::Write(inlineItems, out);
  inlineItems.clear();
}

void CTemplate::AddInlineItem(const char* name, CStr& bytes) {
  CTemplateInlineItem item;
  item.name.AssignCString(name);
  // The caller's buffer is taken over, not copied, so the caller must not expect its bytes
  // afterwards.
  item.bytes.TakeBuffer(bytes);
  inlineItems.push_back(std::move(item));
}

// --- Loading ------------------------------------------------------------------------------

void CTemplate::ComputeOverridePath() {
  // Emptied first, because an empty path is how LoadFile and NeedsReload know that no override
  // applies. The folder is matched ignoring case but the name keeps its spelling: "./WebUI/a.htm"
  // gives "myWebUI/a.htm".
  overridePath.Empty();
  if (overridesEnabled == 0) return;
  const char* name = WithoutDotPrefix(fileName.GetTextOrEmpty());
  if (!AsciiMemEqualNoCase(name, kOverridableFolder, sizeof(kOverridableFolder) - 1)) return;
  overridePath.SetText(kOverrideFolderPrefix);
  overridePath.Append(name);
}

void CTemplate::SetOverridesEnabled(int32_t flag) {
  // Reduced to 0 or 1 so that passing 2 while the flag is 1 does not force another read.
  flag = flag != 0 ? 1 : 0;
  if (flag == overridesEnabled) return;
  overridesEnabled = flag;
  ComputeOverridePath();
  // The file to read may have changed with the flag, whatever the stamps say.
  if (loadTime != 0 && fileName.IsNotEmpty()) loadTime = 0;
}

int32_t CTemplate::Load(const char* name, CLogFile* logFile) {
  if (name == nullptr || *name == 0) return 0;
  if (logFile != nullptr) log = logFile;
  // The name and override path are stored before the read and stay after a failure, so a later
  // ReloadIfChanged can still find the file once it appears.
  fileName.SetText(name);
  ComputeOverridePath();
  if (LoadFile() == 0) {
    if (logFile != nullptr) {
      logFile->Printf(kLogKindError, kLogLevelGeneral, "Couldn't load template '%s'", name);
    }
    return 0;
  }
  CTemplateTagResolver* application = GetApplicationTagResolver();
  if (application != nullptr) {
    bool present = false;
    // Load does not empty the resolver list, so loading again would otherwise append the same
    // resolver twice. Because it is appended, resolvers set earlier are asked before it.
    for (int32_t index = 0; index < resolvers.count; index++) {
      present = present || resolvers.items[index] == application;
    }
    if (!present) resolvers.SetAt(-1, application);
  }
  return 1;
}

int32_t CTemplate::LoadFromBuffer(const char* text, CLogFile* logFile, const char* name) {
  // This also drops the resolvers and the file name, even when the text turns out to be empty;
  // callers must set resolvers after this call, not before.
  Clear();
  if (logFile != nullptr) log = logFile;
  if (text == nullptr || *text == 0) {
    if (logFile != nullptr) {
      logFile->Printf(kLogKindWarning, kLogLevelVerbose, "Couldn't load template '%s' from buffer",
                      name != nullptr ? name : "");
    }
    return 0;
  }
  ParseText(CStr(text), nullptr);
  return 1;
}

int32_t CTemplate::LoadFile() {
  const bool useOverride = overridesEnabled != 0 && overridePath.IsNotEmpty() &&
                           FileExists(overridePath.GetTextOrEmpty());
  const char* path = useOverride ? overridePath.GetTextOrEmpty() : fileName.GetTextOrEmpty();
  // Seen before the read: a change while reading shows as a difference next time.
  const FileStamp stamp = StampOf(path);
  std::unique_ptr<CStr> text = ReadFileToStr(path, nullptr, nullptr, "rb");
  if (text == nullptr || text->GetLength() == 0) return 0;
  // Set only after a successful read, so that the flag and the stamp describe the same file as the
  // parsed pieces. NeedsReload relies on that pairing.
  loadedFromOverride = useOverride ? 1 : 0;
  seenStamp = stamp;
  ParseText(*text, path);
  loadTime = GetCachedTime();
  if (loadTime == 0) loadTime = 1;  // 0 means "never loaded"
  return 1;
}

int32_t CTemplate::NeedsReload() const {
  if (!fileName.IsNotEmpty()) return 0;
  if (loadTime == 0) return 1;
  if (overridesEnabled != 0 && overridePath.IsNotEmpty()) {
    const FileStamp overrideStamp = StampOf(overridePath.GetTextOrEmpty());
    // A deleted override no longer matches its stamp, so the reload falls back to the ordinary
    // file.
    if (loadedFromOverride != 0) return overrideStamp == seenStamp ? 0 : 1;
    // The template came from the ordinary file, so the mere appearance of an override calls for a
    // reload, whatever its time or size.
    if (overrideStamp.exists) return 1;
  }
  return StampOf(fileName.GetTextOrEmpty()) == seenStamp ? 0 : 1;
}

int32_t CTemplate::ReloadIfChanged() {
  if (!fileName.IsNotEmpty()) return 0;
  if (overridesEnabled != 0 && !overridePath.IsNotEmpty()) ComputeOverridePath();
  if (NeedsReload() == 0) return 0;
  if (LoadFile() != 0) return 1;
  // The old content must not be rendered once its file cannot be read. The file name stays and
  // load time 0 makes the next call try again.
  DeletePiecesAndTokens();
  loadTime = 0;
  return 0;
}

// Resolvers, inline items and the file name stay, unlike in Clear, so a later reload can carry on
// with them.
void CTemplate::DeletePiecesAndTokens() {
  pieces.clear();
  tokens.clear();
}

void CTemplate::Clear() {
  DeletePiecesAndTokens();
  inlineItems.clear();
  resolvers.RemoveAll();
  loadTime = 0;
  fileName.Empty();
}

void CTemplate::CopyFrom(const CTemplate& other) {
  // Copying onto itself would empty the resolver list before reading from it.
  if (&other == this) return;
  fileName.Assign(other.fileName);
  overridePath.Assign(other.overridePath);
  overridesEnabled = other.overridesEnabled;
  loadedFromOverride = other.loadedFromOverride;
  loadTime = other.loadTime;
  seenStamp = other.seenStamp;
  log = other.log;
  pieces = other.pieces;
  tokens = other.tokens;
  resolvers.RemoveAll();
  for (int32_t index = 0; index < other.resolvers.count; index++) {
    // Storing by index keeps null gaps and the order of asking. Just the pointers are copied, so
    // the resolvers must outlive both templates.
    resolvers.SetAt(index, other.resolvers.items[index]);
  }
  inlineItems = other.inlineItems;
}

// --- Walking and rendering --------------------------------------------------------------

void CTemplate::WriteLiteralPart(int32_t index, CStr& out) {
  // Pieces must be written in ascending order: index 0 drops items left from an earlier rendering,
  // and the last index writes those collected since. Items that the token after the last piece
  // adds come too late for this output. With a single piece both steps happen in one call.
  if (index == 0) ClearInlineData();
  if (index < 0 || index >= GetPieceCount()) return;
  out.AppendCStr(pieces[index]);
  if (index == GetPieceCount() - 1) FlushInlineData(out);
}

const char* CTemplate::GetTagName(int32_t index) const {
  if (index < 0 || index >= GetTokenCount()) return "";
  return tokens[index].GetTextOrEmpty();
}

void CTemplate::Render(CStr& out) {
  // One allocation for the literal text and a guess for the tags, instead of a string
  // that doubles its way up to a whole page.
  int64_t expected = out.GetLength();
  // Pieces of 1000 and 500 bytes with an empty output give 1000 + 16 + 500 + 16 = 1532. The sum is
  // 64-bit so that it cannot wrap before the check against the 32-bit limit, above which no space
  // is reserved.
  for (const CStr& piece : pieces) expected += piece.GetLength() + kTokenOutputGuess;
  if (expected < INT32_MAX) out.Reserve(static_cast<int32_t>(expected), false);
  for (int32_t index = 0; index < GetPieceCount(); index++) {
    WriteLiteralPart(index, out);
    // Token i belongs behind piece i, and a parse leaves as many tokens as pieces, so one loop
    // bound serves both.
    RenderToken(index, out);
  }
}

int32_t CTemplate::ResolveWithResolvers(int32_t index, CStr& out) {
  const char* token = GetTagName(index);
  for (int32_t position = 0; position < resolvers.count; position++) {
    CTemplateTagResolver* resolver = resolvers.items[position];
    // Null entries are the gaps SetResolver can leave. The first nonzero answer ends the search,
    // so the position in the list is the priority.
    if (resolver != nullptr && resolver->Resolve(this, index, token, out) != 0) return 1;
  }
  return 0;
}

void CTemplate::RenderToken(int32_t index, CStr& out) {
  if (ResolveWithResolvers(index, out) != 0) return;
  const char* token = GetTagName(index);
  // Reached only when no resolver answered, so a resolver can take over this tag as well. The
  // match is case-sensitive, and everything behind the 15 bytes is the name:
  // "QZV_INLINE_FILElogo.png" asks for "logo.png".
  if (std::strncmp(token, kInlineFileTag, kInlineFileTagLength) == 0) {
    AddInlineFile(token + kInlineFileTagLength);
    return;
  }
  out.Append("<!-- Unknown token: '");
  out.Append(token);
  out.Append("' -->");
}

void CTemplate::AddInlineFile(const char* name) {
  if (!fileName.IsNotEmpty()) {
    LogNotRead("inline file", name, "a template from a buffer has no folder to read from");
    return;
  }
  CXStr folder;
  TemplateFolderOf(fileName.GetTextOrEmpty(), folder);
  CXStr realPath;
  const TemplateFileResult result = ResolveTemplateFile(folder.GetTextOrEmpty(), name, realPath);
  if (result != TemplateFileResult::kFound) {
    LogNotRead("inline file", name, TemplateFileResultText(result));
    return;
  }
  // Reads the resolved path, not the name from the template, so the file opened is the one
  // ResolveTemplateFile accepted.
  std::unique_ptr<CStr> bytes = ReadFileToStr(realPath.GetTextOrEmpty(), nullptr, nullptr, "rb");
  if (bytes == nullptr || bytes->GetLength() == 0) {
    LogNotRead("inline file", name, "empty or unreadable");
    return;
  }
  // The item carries the name as the template wrote it, not the resolved path on disk.
  AddInlineItem(name, *bytes);
}

void CTemplate::LogNotRead(const char* what, const char* name, const char* reason) const {
  static constexpr char kFormat[] = "Template '%s': %s '%s' not read: %s";
  const char* templateName = fileName.IsNotEmpty() ? fileName.GetTextOrEmpty() : "(buffer)";
  // Without a log from either load call the refusal still leaves a trace, in the diagnostic
  // output.
  if (log != nullptr) {
    log->Printf(kLogKindWarning, kLogLevelGeneral, kFormat, templateName, what, name, reason);
  } else {
    WriteDiagnosticLine(kFormat, templateName, what, name, reason);
  }
}

// --- Resolvers and memory ---------------------------------------------------------------

int32_t CTemplate::SetResolver(int32_t index, CTemplateTagResolver* resolver) {
  return resolvers.SetAt(index, resolver);
}

CTemplateTagResolver* CTemplate::GetResolver(int32_t index) const {
  return (index >= 0 && index < resolvers.count) ? resolvers.items[index] : nullptr;
}

// Buffers count with their capacity, but item names with their length. Two paths of capacity 32,
// one piece of 1024 and one token of 16 give 160 + 64 + 1024 + 16 = 1264. The resolver list is not
// counted.
int64_t CTemplate::GetMemoryUsage() const {
  int64_t bytes = kTemplateObjectSize + fileName.GetCapacity() + overridePath.GetCapacity();
  for (const CStr& piece : pieces) bytes += piece.GetCapacity();
  for (const CStr& token : tokens) bytes += token.GetCapacity();
  for (const CTemplateInlineItem& item : inlineItems) {
    bytes += item.bytes.GetCapacity() + item.name.GetLength();
  }
  return bytes;
}
