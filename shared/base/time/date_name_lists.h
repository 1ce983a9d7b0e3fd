// The month and weekday names of the date formatter as word lists, for lists of choices
// that offer every month or weekday (the "$months$" and "$weekdays$" words of the
// configuration schema's flag sets).
//
// Interface:
//   GetMonthNames(list)    appends the twelve full month names, January first;
//   GetWeekdayNames(list)  appends the seven full weekday names, Sunday first.
//
// The names are the English ones whatever the process locale is: a flag set stored in a
// settings file names its words, and the file must keep its meaning when the machine's
// language changes.
#ifndef SHARED_BASE_TIME_DATE_NAME_LISTS_H
#define SHARED_BASE_TIME_DATE_NAME_LISTS_H

class CXSZList;

void GetMonthNames(CXSZList& list);
void GetWeekdayNames(CXSZList& list);

#endif  // SHARED_BASE_TIME_DATE_NAME_LISTS_H
