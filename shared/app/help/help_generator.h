// CHelpGenerator: the program's own documentation, written from its settings schema.
// "-generatehtml" and "-generatehtmlhelp" walk the "<program>.cfgml" descriptor (the
// administration wizard's sheets and pages, the configuration sections and their
// parameters) and write browsable HTML pages into "hlp/" under the program folder; the
// help variant adds a contents file, a keyword index and a project file, and Compile packs
// the whole "hlp/" folder into "<path>.zip" beside the program (there is no help compiler
// or viewer here: the pages are the help).
//
// Interface:
//   CHelpGenerator(schemaRoot, programName, company, adminGuide)
//   Generate(webAddress, path, title, documentationFile, compiled) -> 0, or -1 when the
//     person at the terminal cancelled a missing-file question;
//   Compile(path) -> 0 when "<path>.zip" was written;
//   WriteParameters(node, sectionUid, out, configMode, depth) -> whether anything was
//     written (the parameter documentation of one schema node);
//   ResolveResource(out, name), CopyPageImages(pageFile), AddTocPage(out, file).
//
// Files: every path is relative to the current folder, which the program makes its
// program folder. Hand-written pages, images and licence texts come from the
// documentation tree beside the program folder ("../../shared/docs/", "../docs/hlp/");
// the tree is optional and a missing file only leaves its page, image or link out.
//
// Missing files: on a terminal the question "Retry/Cancel" is asked (Cancel ends the run);
// without one the file is logged once and skipped, so a run never waits or loops.
//
// Security: sheet, page and section names that become file names keep only
// [A-Za-z0-9_-]; image names taken from pages never lead out of "hlp/"; schema texts are
// HTML-escaped wherever they become attributes, names or example values.
#ifndef SHARED_APP_HELP_HELP_GENERATOR_H
#define SHARED_APP_HELP_HELP_GENERATOR_H

#include <cstdint>
#include <set>
#include <string>

#include "shared/app/help/help_keyword_index.h"
#include "shared/base/strings/str.h"

class CLogFile;
class CXMLNode;

// The help folder under the program folder and the shared copies inside it.
inline constexpr char kHelpFolder[] = "hlp/";
inline constexpr char kHelpSharedFolder[] = "hlp/shared/";
// The documentation tree beside the program folder.
inline constexpr char kSharedDocsFolder[] = "../../shared/docs/";
inline constexpr char kSharedDocsHelpFolder[] = "../../shared/docs/hlp/";
inline constexpr char kProductDocsHelpFolder[] = "../docs/hlp/";
// The documentation file read when the command line names none.
inline constexpr char kDefaultDocumentationFile[] = "product.piml";

class CHelpGenerator {
 public:
  // adminGuide: the administration guide (configuration pages included) or the user
  // guide. programName decides the "hide" conditions of the schema.
  // log (may be null) receives what the run did besides the pages.
  CHelpGenerator(CXMLNode* schemaRoot, const char* programName, const char* company,
                 bool adminGuide, CLogFile* log);
  CHelpGenerator(const CHelpGenerator&) = delete;
  CHelpGenerator& operator=(const CHelpGenerator&) = delete;

  int32_t Generate(const char* webAddress, const char* path, const char* title,
                   const char* documentationFile, bool compiled);
  int32_t Compile(const char* path);

  bool WriteParameters(CXMLNode* node, const char* sectionUid, CStr& out, bool configMode,
                       int32_t depth);
  // Writes the resource's page-relative name into out (the local copy or "shared/" +
  // name, copied there from the documentation tree when it is missing or older).
  bool ResolveResource(CStr& out, const char* name);
  void CopyPageImages(const char* pageFile);
  void AddTocPage(CStr& out, const char* file);

  // The visibility of a schema element for this program (its "hide" attribute), and of
  // an element with the given "hide" value.
  bool IsVisible(CXMLNode* element) const;
  bool IsVisibleFor(const char* hide) const;
  // A name as it may appear in a file name: [A-Za-z0-9_-] kept, the rest dropped.
  static std::string SafeFileName(const char* name);
  const CHelpKeywordIndex& GetKeywordIndex() const { return keywordIndex; }
  // Set when Cancel was answered to a missing-file question: the run ends.
  bool IsCancelled() const { return cancelled; }
  // Files copied into "hlp/" by this generator (a run without changes copies none).
  int32_t GetCopyCount() const { return copyCount; }

 private:
  // Page frame.
  void BeginPage(CStr& out, const char* title, const char* heading);
  void EndPage(CStr& out);
  bool WritePageFile(const std::string& file, const CStr& page);

  // Admin pages.
  void WriteAdminPages(CStr* toc);
  void WriteSheetPage(CXMLNode* sheet, CStr& index, CStr* toc);
  void WritePage(CXMLNode* sheet, CXMLNode* page, CStr& sheetBody, CStr* toc);
  void WritePageBody(CXMLNode* page, CStr& out, int32_t depth);
  void WriteSubsections(CXMLNode* page, CStr& out);
  void WriteScreenshot(CXMLNode* page, CStr& out);
  void WriteGroups(CXMLNode* page, CStr& out, int32_t depth);

  // Configuration pages.
  void WriteConfigPages(CStr* toc);
  void WriteSectionPage(CXMLNode* section);

  // Parameters (help_parameters.cpp).
  void WriteParameter(CXMLNode* parameter, const char* sectionUid, CStr& out, bool configMode,
                      int32_t depth);
  void WriteDefinitions(CXMLNode* parameter, const char* control, CStr& out, bool configMode,
                        int32_t depth);
  void WriteProperties(CXMLNode* parameter, const char* sectionUid, CStr& out,
                       bool configMode, int32_t depth);
  void WriteMenuOptionRow(CXMLNode* option, CStr& out, int32_t depth);
  void WriteEntryViewerPages(const char* uid, CStr& out, int32_t depth);
  void WriteImportBlock(CXMLNode* import, CStr& out);
  void WriteSeeAlso(const char* list, const char* sectionUid, CStr& out);

  // Compiled help (contents, keyword index, project files).
  void WriteProjectFile(const char* path, const char* title);
  void WriteConverterProject(const char* path, const char* title, const char* webAddress);
  void WriteWelcomePage(const char* webAddress, const char* path, const char* title);
  void AddDocumentationGroups(const char* documentationFile, CStr& toc);
  void AddLicenses(CStr& toc);
  void AddTocEntry(CStr& toc, const char* name, const char* file, int32_t image);

  // Resources (help_resources.cpp).
  void CopySharedImages(const char* path);
  bool CopyIfMissingOrOlder(const std::string& from, const std::string& to);
  std::string LocatePage(const char* file);
  // Reports a missing file; true when the person at the terminal asked to retry.
  bool AskRetry(const CStr& text);
  void Report(const CStr& text);
  void Log(const CStr& text);

  CXMLNode* schemaRoot;
  CStr programName;
  CStr company;
  CStr webAddress;
  CStr title;
  bool adminGuide;
  bool cancelled = false;
  int32_t copyCount = 0;
  CLogFile* log;
  // The page whose parameters are being written: the keyword index points to it.
  CStr indexTitle;
  std::string indexLink;
  CHelpKeywordIndex keywordIndex;
  std::set<std::string> tocPages;       // page files listed in the contents already
  std::set<std::string> writtenPages;   // admin page files written in this run
  std::set<std::string> reportedNames;  // missing files reported already
};

#endif  // SHARED_APP_HELP_HELP_GENERATOR_H
