// The date picker's three selects (see date_picker.h).
#include "shared/web/interface/date_picker.h"

#include <memory>

#include "shared/base/calendar/cal_arithmetic.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_zone_bias.h"
#include "shared/web/interface/html_selects.h"
#include "shared/web/templates/template.h"

namespace {

// onchange="fnResetDays(document.frm<form>.<p>Day,document.frm<form>.<p>Month.value,
// document.frm<form>.<p>Year.value); fnResetEndDate(<resetTarget>);"
void ResetDaysHandler(const char* form, const char* prefix, const char* resetTarget, CStr& out) {
  // resetTarget is joined with the form name: "document.frm" and "event" give
  // fnResetEndDate(document.frmevent). The text is appended, so the caller must pass an empty
  // string.
  out.AppendFormat(
      "onchange=\"fnResetDays(document.frm%s.%sDay,document.frm%s.%sMonth.value,"
      "document.frm%s.%sYear.value); fnResetEndDate(%s%s);\"",
      form, prefix, form, prefix, form, prefix, resetTarget, form);
}

}  // namespace

// Builds the three selects in strings of their own first, because the order of the cells is
// decided only at the end.
void WriteDatePickerTable(const char* formName, int32_t day, int32_t month, int32_t year,
                          const CTemplate* page, int32_t tokenIndex, CStr& out, bool inlineHandlers) {
  if (page == nullptr) {
    out.Append("<!-- QZV_EVENT_DATE_PICKER used in incorrect location, no options -->");
    return;
  }
  // When options are too few, GetTokenOptions itself writes the comment to out, so the null case
  // just returns. The list must live to the end of the function, since prefix and title are taken
  // from it.
  std::unique_ptr<CSZList> options = page->GetTokenOptions(tokenIndex, kDatePickerOptions, &out);
  if (options == nullptr) return;
  const char* form = formName != nullptr ? formName : "";
  const char* prefix = options->GetAt(0);
  const char* title = options->GetAt(1);
  CStr name;
  CStr extra;

  // Without inline handlers the page's date picker script finds the selects by their
  // mark and does the same for the form they are in.
  const auto handler = [&](const char* resetTarget, CStr& into) {
    // The three cases are: the mark alone, the handler that also resets the day list (month and
    // year), and, for a null resetTarget, the one that resets only the end date.
    if (!inlineHandlers) {
      into.AssignCString(kDatePickerMark);
    } else if (resetTarget != nullptr) {
      ResetDaysHandler(form, prefix, resetTarget, into);
    } else {
      into.Format("onchange=\"fnResetEndDate(frm%s);\"", form);
    }
  };
  CStr monthSelect;
  name.Format("%sMonth", prefix);
  handler("document.frm", extra);
  WriteSelectHTML(name.GetTextOrEmpty(), title, extra.GetTextOrEmpty(), 1, 12, 1, month,
                  monthSelect);

  CStr daySelect;
  name.Format("%sDay", prefix);
  extra.Empty();
  // Choosing another day doesn't change the length of the month, so this select needs no
  // fnResetDays.
  handler(nullptr, extra);
  // The list ends at the real length of the month: February gives 29 days for 2024 and 28 for
  // 2023.
  WriteSelectHTML(name.GetTextOrEmpty(), title, extra.GetTextOrEmpty(), 1,
                  CalDaysInMonth(month, year), 1, day, daySelect);

  CStr yearSelect;
  name.Format("%sYear", prefix);
  // Needed because ResetDaysHandler appends: without it the year select would carry the day's
  // onchange as well.
  extra.Empty();
  handler("frm", extra);
  WriteSelectHTML(name.GetTextOrEmpty(), title, extra.GetTextOrEmpty(), kDatePickerFirstYear,
                  kDatePickerLastYear, 1, year, yearSelect);

  const bool monthFirst = IsAmericasTimeZone() != 0;
  out.Append("<TD>");
  out.AppendCStr(monthFirst ? monthSelect : daySelect);
  out.Append("</TD><TD>");
  out.AppendCStr(monthFirst ? daySelect : monthSelect);
  out.Append("</TD><TD>");
  out.AppendCStr(yearSelect);
  out.Append("</TD>");
}
