// Files named by template text, confined to the template's folder (see template_files.h).
#include "shared/web/templates/template_files.h"

#include "shared/base/files/path_confinement.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/file_system.h"

// Turns a name found in template text into the real path of a file. TemplateFolderOf cuts a
// template's path down to its folder, and ResolveTemplateFile joins a name to that folder and
// accepts it when the resolved result still lies inside.
void TemplateFolderOf(const char* path, CXStr& folder) {
  folder.SetText(path);
  if (!folder.CutAtLastAnyOf("/\\")) {
    folder.Empty();
    return;
  }
  folder.EnsureTrailingBackslash();
}

TemplateFileResult ResolveTemplateFile(const char* folder, const char* name, CXStr& realPath) {
  if (!IsPlainRelativePath(name)) return TemplateFileResult::kNotPlain;
  CXStr path(folder);
  path.Append(name);
  char resolved[kFsPathMax];
  if (!FsResolvePath(path.GetTextOrEmpty(), resolved)) return TemplateFileResult::kMissing;
  // The check needs the resolved path: a plain name such as logo.png can still be a link leading
  // elsewhere. An empty folder means the current one, so "." stands in for it.
  if (!ResolvesInsideFolder(resolved, *folder != 0 ? folder : ".")) {
    return TemplateFileResult::kOutside;
  }
  realPath.SetText(resolved);
  return TemplateFileResult::kFound;
}

const char* TemplateFileResultText(TemplateFileResult result) {
  switch (result) {
    case TemplateFileResult::kFound: return "found";
    case TemplateFileResult::kNotPlain: return "not a plain name below the template's folder";
    case TemplateFileResult::kMissing: return "no such file";
    case TemplateFileResult::kOutside: return "it leads outside the template's folder";
  }
  return "";
}
