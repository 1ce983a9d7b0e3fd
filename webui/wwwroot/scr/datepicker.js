// The date pickers of the web UI's pages: the three selects of a date (<prefix>Day,
// <prefix>Month, <prefix>Year) that the pages' date picker tags write. The days follow
// the month and year chosen, and an end date (<base>End...) never lies before its start
// (<base>Start...). A page whose pickers live in its component form names that form
// "frm<component>" (document.frm<component> and window.frm<component>).

function fnDaysInMonth(month, year) {
  return new Date(year, month, 0).getDate();
}

function fnResetDays(daySelect, month, year) {
  if (!daySelect) return;
  var days = fnDaysInMonth(parseInt(month, 10), parseInt(year, 10));
  var chosen = parseInt(daySelect.value, 10);
  while (daySelect.options.length > days) daySelect.remove(daySelect.options.length - 1);
  while (daySelect.options.length < days) {
    var option = document.createElement("option");
    option.value = option.text = String(daySelect.options.length + 1);
    daySelect.add(option);
  }
  daySelect.value = String(Math.min(chosen, days));
}

function fnDateOf(form, prefix) {
  var day = form.elements[prefix + "Day"], month = form.elements[prefix + "Month"];
  var year = form.elements[prefix + "Year"];
  if (!day || !month || !year) return null;
  return new Date(parseInt(year.value, 10), parseInt(month.value, 10) - 1, parseInt(day.value, 10));
}

function fnResetEndDate(form) {
  if (!form || !form.elements) return;
  for (var index = 0; index < form.elements.length; index++) {
    var name = form.elements[index].name || "";
    if (name.slice(-9) !== "StartYear") continue;
    var base = name.slice(0, -9);
    var start = fnDateOf(form, base + "Start"), end = fnDateOf(form, base + "End");
    if (!start || !end) continue;
    // A date chosen turns its condition on.
    var enable = form.elements[base + "Enable"];
    if (enable && enable.type === "checkbox") enable.checked = true;
    if (end >= start) continue;
    form.elements[base + "EndYear"].value = String(start.getFullYear());
    form.elements[base + "EndMonth"].value = String(start.getMonth() + 1);
    fnResetDays(form.elements[base + "EndDay"], start.getMonth() + 1, start.getFullYear());
    form.elements[base + "EndDay"].value = String(start.getDate());
  }
}

// The selects of a page whose policy runs no inline handler carry data-datepicker: a
// month or year chosen resets the days of its date, and any choice the end date of the
// select's own form.
document.addEventListener("change", function (event) {
  var select = event.target;
  if (!select || select.tagName !== "SELECT" || select.dataset.datepicker === undefined || !select.form) return;
  var form = select.form;
  var part = /(Month|Year)$/.exec(select.name);
  if (part) {
    var prefix = select.name.slice(0, -part[1].length);
    var month = form.elements[prefix + "Month"], year = form.elements[prefix + "Year"];
    if (month && year) fnResetDays(form.elements[prefix + "Day"], month.value, year.value);
  }
  fnResetEndDate(form);
});
