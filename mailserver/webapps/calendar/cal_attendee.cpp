// CCalAttendee: reading an ATTENDEE property.
#include "mailserver/webapps/calendar/cal_attendee.h"

#include <cstring>

#include "shared/base/calendar/cal_property.h"
#include "shared/base/calendar/cal_value_text.h"
#include "shared/base/strings/ascii_case.h"

// Turns one calendar property into an attendee: the value becomes the address, and matching
// parameters fill role, status and rsvp. Clearing first means a parameter that is absent leaves
// its field empty.
void CCalAttendee::Clear() {
  role.Empty();
  rsvp.Empty();
  status.Empty();
  address.Clear();
}

void CCalAttendee::SetFromProperty(const CCalProperty& property) {
  Clear();
  const char* value = property.value.GetTextOrEmpty();
  if (AsciiStrEqualNoCaseN(value, "mailto:", 7)) value += 7;
  address.Parse(value, nullptr);
  struct Field {
    const char* name;
    int32_t length;
    CStr* target;
  };
  const Field fields[] = {{"ROLE=", 5, &role}, {"PARTSTAT=", 9, &status}, {"RSVP=", 5, &rsvp}};
  for (const char* scan = property.parameters.GetTextOrEmpty(); *scan != 0;) {
    const char* next = nullptr;
    const char* separator = CalFindSeparator(scan, &next, nullptr);
    for (const Field& field : fields) {
      // The length test keeps the name comparison inside this parameter. For ROLE=CHAIR the span
      // is 10, so 10 - 5 stores the five bytes CHAIR; unlisted names match nothing and are
      // skipped.
      if (separator - scan >= field.length && AsciiMemEqualNoCase(scan, field.name, field.length))
        field.target->SetBytes(static_cast<int32_t>(separator - scan - field.length),
                               scan + field.length);
    }
    scan = next;
  }
}
