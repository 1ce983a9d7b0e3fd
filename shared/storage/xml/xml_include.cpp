// The include element "xmlinclude" (see xml_include.h).
#include "shared/storage/xml/xml_include.h"

#include <cstring>

#include "shared/base/ciphers/encrypted_file.h"
#include "shared/base/ciphers/xor_cipher.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/sz_list.h"
#include "shared/platform/file_system.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// Turns the attributes of an include element into one element cut out of another file.
// ReadIncludeRequest collects the attribute pointers, then LoadIncludedElement runs the remaining
// steps in a fixed order: confine the path, read the file, rewrite its text, parse it, take out
// the element. Replacements work on the raw text, so they must come before the parse. A path, read
// or search that fails ends in null.
constexpr char kEncryptedType[] = "encrypted";
constexpr size_t kEncryptedTypeLength = sizeof kEncryptedType - 1;

// Both slash kinds separate steps, and only a step of exactly two dots counts: "sub/../x" is
// caught at its second step, while "a..b" passes.
bool HasParentStep(const char* path) {
  const char* step = path;
  for (;;) {
    size_t stepLength = strcspn(step, "/\\");
    if (stepLength == 2 && step[0] == '.' && step[1] == '.') return true;
    if (step[stepLength] == 0) return false;
    step += stepLength + 1;
  }
}

// A plain file only when a type other than "encrypted..." is named; otherwise the file
// must be in the XOR-obscured container, and any other file yields nothing.
std::unique_ptr<CStr> ReadIncludedFile(const char* path, const char* type) {
  if (type != nullptr && strncmp(type, kEncryptedType, kEncryptedTypeLength) != 0) {
    return ReadFileToStr(path, nullptr, nullptr, "rb");
  }
  // A missing type also ends up here, so a plain file without a type yields nothing.
  CEncryptedFile file(path, std::make_unique<CXorCipher>());
  return file.Read();
}

// Items "name=value" separated by ","; a name "$word" stands for "$word$".
void ApplyReplacements(CStr& text, const char* replace) {
  CStr list(replace);
  std::unique_ptr<CSZList> items = list.SplitByString(",", 4);
  if (items == nullptr) return;
  int32_t count = items->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    const char* item = items->GetAt(i);
    const char* equals = item != nullptr ? strchr(item, '=') : nullptr;
    // "bad" and "=x" are skipped, but "$name=" is kept: its empty value deletes the word from the
    // text.
    if (equals == nullptr || equals == item) continue;
    CStr itemName(static_cast<int32_t>(equals - item), item);
    // "$name" becomes "$name$", while "$other$" stays as it is. Items run in order over the same
    // text, so a later item also rewrites what an earlier one inserted.
    if (itemName.GetData()[0] == '$' && itemName.LastChar() != '$') itemName.AppendChar('$');
    text.ReplaceAll(itemName.GetData(), equals + 1);
  }
}

// The element below root that request.node names ("name" or "outer/name", with
// matchatt "attribute=value"), or null.
CXMLNode* FindNamedElement(CXMLNode* root, const XmlIncludeRequest& request) {
  CXMLNode* scope = root;
  const char* rest = request.node;
  if (const char* slash = strchr(rest, '/')) {
    CStr outer(static_cast<int32_t>(slash - rest), rest);
    // Only the one outer element found here is searched. If it lacks the inner name, no other
    // element with the same outer name is tried.
    scope = scope->FindChild(outer.GetTextOrEmpty(), CXMLNode::kFromFirstChild,
                             CXMLNode::kSearchDepth, strcmp);
    if (scope == nullptr) return nullptr;
    rest = slash + 1;
  }
  // Without "=" the condition is ignored. "kind=k" splits into "kind" and "k", and further "="
  // signs belong to the value.
  const char* equals = request.matchAttribute != nullptr ? strchr(request.matchAttribute, '=')
                                                         : nullptr;
  if (equals == nullptr) {
    return scope->FindChild(rest, CXMLNode::kFromFirstChild, CXMLNode::kSearchDepth, strcmp);
  }
  CStr attributeName(static_cast<int32_t>(equals - request.matchAttribute),
                     request.matchAttribute);
  return scope->FindChildWithAttribute(rest, attributeName.GetTextOrEmpty(), equals + 1,
                                       CXMLNode::kFromFirstChild, CXMLNode::kSearchDepth,
                                       strcmp);
}

}  // namespace

XmlIncludeRequest ReadIncludeRequest(const char** attributes) {
  XmlIncludeRequest request;
  // Names sit at even positions and the closing null takes the place of a name, hence the step of
  // two.
  for (int32_t i = 0; attributes != nullptr && attributes[i] != nullptr; i += 2) {
    const char* attributeName = attributes[i];
    const char* value = attributes[i + 1];
    if (strcmp(attributeName, "file") == 0) {
      request.file = value;
    } else if (strcmp(attributeName, "type") == 0) {
      request.type = value;
    } else if (strcmp(attributeName, "node") == 0) {
      request.node = value;
    } else if (strcmp(attributeName, "matchatt") == 0) {
      request.matchAttribute = value;
    } else if (strcmp(attributeName, "replace") == 0) {
      request.replace = value;
    } else if (strcmp(attributeName, "flatten") == 0) {
      request.flatten = true;
    }
  }
  return request;
}

bool ResolveIncludePath(const char* baseFolder, const char* file, CStr* resolved) {
  if (file == nullptr || *file == 0 || file[0] == '/' || file[0] == '\\') return false;
  if (HasParentStep(file)) return false;
  char canonicalBase[kFsPathMax];
  const char* base = baseFolder != nullptr && *baseFolder != 0 ? baseFolder : ".";
  if (!FsResolvePath(base, canonicalBase)) return false;
  CStr joined(canonicalBase);
  joined.AppendChar('/');
  joined.Append(file);
  char canonicalFile[kFsPathMax];
  if (!FsResolvePath(joined.GetData(), canonicalFile)) return false;
  size_t baseLength = strlen(canonicalBase);
  // The character after the prefix must be a slash, or the base "/a/base" would admit
  // "/a/base2/x". The base "/" needs its own case, because in "/x" no second slash follows it.
  bool inside = strcmp(canonicalBase, "/") == 0 ||
                (strncmp(canonicalFile, canonicalBase, baseLength) == 0 &&
                 canonicalFile[baseLength] == '/');
  if (!inside) return false;
  // The result is written only on success; a refused path leaves it untouched.
  resolved->AssignCString(canonicalFile);
  return true;
}

std::unique_ptr<CXMLNode> LoadIncludedElement(const char* baseFolder,
                                              const XmlIncludeRequest& request,
                                              int32_t maxDepth) {
  CStr path;
  if (!ResolveIncludePath(baseFolder, request.file, &path)) return nullptr;
  std::unique_ptr<CStr> text = ReadIncludedFile(path.GetData(), request.type);
  if (text == nullptr || !text->IsNotEmpty()) return nullptr;
  if (request.replace != nullptr) ApplyReplacements(*text, request.replace);

  CXMLDocument included(0, 0);
  included.maxDepth = maxDepth;
  // A broken file still gives the elements read before the error.
  included.Parse(text->GetLength(), text->GetData(), nullptr);
  if (included.root == nullptr) return nullptr;
  // When node names the root, the whole root is taken and matchatt is not looked at.
  if (request.node == nullptr || *request.node == 0 ||
      included.root->IsNamed(request.node)) {
    return std::move(included.root);
  }
  CXMLNode* found = FindNamedElement(included.root.get(), request);
  // The element must leave the tree before included goes out of scope, since the rest of that tree
  // is destroyed on return.
  if (found == nullptr || found->GetParent() == nullptr) return nullptr;
  return found->GetParent()->DetachChild(found);
}
