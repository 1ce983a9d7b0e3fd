// The files that template text names (includes and QZV_INLINE_FILE), found beside the
// template and kept inside its folder.
//
// Interface:
//   TemplateFolderOf(path, folder)   the folder part of a template path with '/' as the
//       separator and a trailing '/' ("webui/x.tmpl" gives "webui/"); "" for a bare name
//       (the current folder).
//   ResolveTemplateFile(folder, name, realPath)  kFound with the file's resolved path, or
//       why not: kNotPlain (the name has an empty, "." or ".." part or is absolute),
//       kMissing (nothing there), kOutside (it leads out of the folder, through a
//       symbolic link or otherwise).
//   TemplateFileResultText(result)   the reason as text for the log.
//
// Security: template text is edited by administrators in "mywebui" and can come from
// configured texts; a name it gives must never reach files outside the template's
// folder (the program's keys, settings and stores lie beside that folder). The caller
// reads the resolved path, so a link swapped in after the check cannot redirect the read
// to another file of the tree it named.
#ifndef SHARED_WEB_TEMPLATES_TEMPLATE_FILES_H
#define SHARED_WEB_TEMPLATES_TEMPLATE_FILES_H

class CXStr;

enum class TemplateFileResult { kFound, kNotPlain, kMissing, kOutside };

void TemplateFolderOf(const char* path, CXStr& folder);
TemplateFileResult ResolveTemplateFile(const char* folder, const char* name, CXStr& realPath);
const char* TemplateFileResultText(TemplateFileResult result);

#endif  // SHARED_WEB_TEMPLATES_TEMPLATE_FILES_H
