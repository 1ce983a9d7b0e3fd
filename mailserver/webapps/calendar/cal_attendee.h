// CCalAttendee: one attendee of a calendar item as it is passed in and out of CCalItem:
// role, RSVP, participation status and address (RFC 5545 section 3.8.4.1).
//
// Interface: Clear(); SetFromProperty(property) reads the address from the value (a
// leading "mailto:" dropped, any case) and ROLE=, PARTSTAT= and RSVP= from the
// parameters (names without regard to case); CN is not read.
//
// Security: the property comes from uploaded calendars; parameters are cut at unquoted
// separators only.
#ifndef MAILSERVER_WEBAPPS_CALENDAR_CAL_ATTENDEE_H
#define MAILSERVER_WEBAPPS_CALENDAR_CAL_ATTENDEE_H

#include "shared/base/strings/str.h"
#include "shared/email/addresses/email_address.h"

class CCalProperty;

class CCalAttendee {
 public:
  void Clear();
  void SetFromProperty(const CCalProperty& property);

  CStr role;
  CStr rsvp;
  CStr status;
  CEmailAddress address;  // its display name is the attendee's common name
};

#endif  // MAILSERVER_WEBAPPS_CALENDAR_CAL_ATTENDEE_H
