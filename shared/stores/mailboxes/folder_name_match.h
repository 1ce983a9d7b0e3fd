// Matching folder names against IMAP LIST patterns (RFC 3501 section 6.3.8): '*' matches
// any run of characters, '%' any run without the hierarchy separator '/', every other
// character itself without regard to case (folder names are compared that way
// throughout the mailbox store).
//
// Interface: FolderNameMatches(pattern, name).
//
// Security: patterns come from clients; the match runs in time bounded by the pattern
// length times the name length, whatever wildcards the pattern holds.
#ifndef SHARED_STORES_MAILBOXES_FOLDER_NAME_MATCH_H
#define SHARED_STORES_MAILBOXES_FOLDER_NAME_MATCH_H

bool FolderNameMatches(const char* pattern, const char* name);

#endif  // SHARED_STORES_MAILBOXES_FOLDER_NAME_MATCH_H
