// CArchiveEmailListComponent: the archive page's query list ("WAEL", "Archive Email
// List"): the query form with its conditions (saved in the user's "aq..." fields), the
// results of the archive index service's search, paged and sortable, and the resend and
// forward of results; its direct requests download an archived e-mail.
//
// Interface (the operations of CWebComponent):
//   HandleAction(ctx) -> changed: sort ("querysort"), "view", paging ("batch" next, prev,
//     start, end), "fwdto" and "resend" of one or the checked results, "query" (a subject
//     or sender link), the query form (POST "query"), else the saved conditions;
//   LoadSavedConditions(user): the saved conditions, also when the area makes the list,
//     so that its first page shows them. The form and the "query" links save what they
//     change, so the conditions saved are always those shown, and sorting, paging or
//     closing the viewer never brings back a condition of an earlier session. The texts
//     typed into the form (and a link's "prm") are read as the browser posts them, in the
//     page's charset with character references for what it lacks, and kept, saved and
//     searched for as UTF-8 (DecodePostedText); a saved text that is no UTF-8 (saved by
//     an earlier version, as posted) is read the same way;
//   WantsSearch(): the list shows (not minimised) and a condition is set: the page runs
//     the search before it renders (on a worker thread) and hands its reply over with
//     TakeSearchReply(reply), or, when the archive index service gave none,
//     TakeSearchFailure(detail);
//   RenderBody(ctx, out): the list template (QZV_ARCHIVE_QUERY_... tags, the date
//     pickers, the paging controls) with the results of the reply handed over, which
//     serves this one rendering; the results' text (UTF-8 in the reply) is written in the
//     page's charset, what it lacks as character references. A search the service could
//     not run (an "error" element, as for a search stopped at its time limit or refused
//     beyond the caller's share, or an "error" status) or did not answer shows as failed,
//     with the service's detail, where "no results" would stand: the second and third
//     options of QZV_ARCHIVE_QUERY_NORESULTS around the detail (built-in texts for a
//     template with one option); the condition texts go into the page the same way;
//   HandleDirectRequest(ctx, response): the download of reference "ref";
//   WriteSortHeading(field, caption, title, action, class, out);
//   the date range starts as the last month (OneMonthBefore(now) to now), so that the
//   date pickers of a new list show a range a user would search;
//   AllowReference / IsReferenceAllowed: the references this session's queries answered.
//
// Security: the condition texts are written into the page HTML-escaped (they come from
// the user and from links of earlier results), and results only ever name references
// the user's own restricted search answered.
#ifndef MAILSERVER_ARCHIVE_WEB_ARCHIVE_EMAIL_LIST_COMPONENT_H
#define MAILSERVER_ARCHIVE_WEB_ARCHIVE_EMAIL_LIST_COMPONENT_H

#include <cstdint>
#include <set>
#include <string>

#include "mailserver/archive/archive_retrieval.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/web/interface/web_component.h"

class CArchiveWebArea;
class CUserAccount;
class CXMLNode;

inline constexpr int32_t kArchiveListBatchLength = 25;
inline constexpr char kArchiveListDefaultSort[] = "-date";
// A saved date range without its start looks back this far.
inline constexpr int64_t kArchiveListDefaultRangeSeconds = 31536000;
inline constexpr char kArchiveInvalidReplyFile[] = "invalid.xml";

// The same time of day one calendar month earlier (a day the month lacks is the month's
// last day), local time.
TimeValue OneMonthBefore(TimeValue time);

class CArchiveEmailListComponent : public CWebComponent {
 public:
  CArchiveEmailListComponent(CArchiveWebArea* area, CTemplate* listTemplate);

  bool HandleAction(CWebRequestContext& ctx) override;
  bool RenderBody(CWebRequestContext& ctx, CStr& out) override;
  bool HandleDirectRequest(CWebRequestContext& ctx, CSendBuffer& response) override;

  bool WantsSearch();
  // The user's saved conditions ("aq..." fields) replace the list's; whether any changed.
  bool LoadSavedConditions(CUserAccount* user);
  void TakeSearchReply(CStr& reply) { searchReply.TakeBuffer(reply); }
  void TakeSearchFailure(const char* detail) { searchFailure.AssignCString(detail); }

  void WriteSortHeading(const char* field, const char* caption, const char* title, const char* action,
                        const char* cssClass, CStr& out) const;
  void AllowReference(const char* reference);
  bool IsReferenceAllowed(const char* reference) const;

  // The conditions, sort and page of the list (texts as typed); query.batchLength is
  // the page's length.
  ArchiveQuery query;
  CStr lastViewed;
  CStr downloadPrefix;
  int32_t total = 0;

 private:
  bool HandleActVariable(CWebRequestContext& ctx, const char* act, const char* prm);
  bool ApplyQueryForm(CWebRequestContext& ctx, CUserAccount* user);
  // Takes the posted value when it differs (absent counts as empty), saving it in field.
  bool TakePosted(CWebRequestContext& ctx, const char* variable, const char* field, CUserAccount* user, CStr& value);
  // The references of the selection: every checked "chk...=<ref>" for "selected", else prm.
  static void CollectSelection(CWebRequestContext& ctx, const char* prm, CSZList& references);
  // Parses the reply; the results element or null, and in failure why the service did
  // not run the search (empty when it did).
  CXMLNode* ReadResults(const CStr& reply, class CXMLDocument& document, CStr& failure);
  void WriteNoResults(CTemplate& page, int32_t index, const CStr& failure, CStr& out) const;
  // A saved condition as UTF-8 (one saved as posted read as a posted text).
  void ReadSavedText(const char* saved, CStr& out) const;
  const char* PageCharset() const;
  void WriteToken(CWebRequestContext& ctx, CTemplate& page, int32_t index, CXMLNode* results, const CStr& failure,
                  CStr& out);
  void WriteHeadings(CTemplate& page, int32_t index, CStr& out) const;

  CArchiveWebArea* owner;            // the area, which outlives its sessions
  std::set<std::string> references;  // every reference the session's queries answered
  CStr searchReply;                   // the search run for the page being rendered
  CStr searchFailure;                 // why that search got no reply (UTF-8); empty when it did
};

#endif  // MAILSERVER_ARCHIVE_WEB_ARCHIVE_EMAIL_LIST_COMPONENT_H
