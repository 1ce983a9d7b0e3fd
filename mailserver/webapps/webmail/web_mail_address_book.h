// UpdateAddressBookContact: how webmail files a correspondent in the address book of a
// user's mailbox ("ab.xml"): by address, the name made harmless first.
//
// Interface: UpdateAddressBookContact(mailbox, name, address): in the name every
// "<script" and "</script" (any case) becomes a blank and every run of the characters
// "^_#*-~=\\'\"" one "-"; in the address "<script " and "</script" (any case) become
// "<"; then the entry of the address is created, or renamed when the name is not empty
// (CMailbox::SetContactName). The caller saves the book.
//
// Security: names and addresses come from the headers of received mail; the book keeps
// them as text (its XML writer escapes them) and every page escapes what it shows.
#ifndef MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_ADDRESS_BOOK_H
#define MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_ADDRESS_BOOK_H

#include <cstdint>

class CMailbox;

int32_t UpdateAddressBookContact(CMailbox* mailbox, const char* name, const char* address);

#endif  // MAILSERVER_WEBAPPS_WEBMAIL_WEB_MAIL_ADDRESS_BOOK_H
