// Small text helpers of the user accounts: the one way addresses are lower-cased before
// they are stored or looked up, and comma lists.
//
// Interface: LowerAscii(text), ReadsAsTrue(text), SplitCommaList(text) -> list or null,
// JoinCommaList(list, out).
//
// Addresses fold only A-Z, as the IWILD matching does, so that an exact lookup and a
// pattern match agree on what "the same address" is.
#ifndef SHARED_USERS_USER_TEXT_HELPERS_H
#define SHARED_USERS_USER_TEXT_HELPERS_H

#include <memory>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

void LowerAscii(CStr& text);
// A field read as a boolean: a non-zero number, or a text beginning with "y", "true" or
// "on" in any case; false for null.
bool ReadsAsTrue(const char* text);
// The text cut at "," with empty parts dropped; null when nothing is left.
std::unique_ptr<CSZList> SplitCommaList(const char* text);
// The entries joined with ","; empty for a null list.
void JoinCommaList(const CSZList* list, CStr& out);

#endif  // SHARED_USERS_USER_TEXT_HELPERS_H
