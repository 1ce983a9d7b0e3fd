// Small text helpers for dotted IPv4 addresses and names.
//
// Interface:
//   ReverseDottedName(text, out)  appends the labels of text in reverse order ("1.2.3.4"
//                                 -> "4.3.2.1"), the form of reverse-lookup and block-list
//                                 query names; a text without a full stop is appended as
//                                 it is;
//   IsPrivate172Address(text)     whether text lies in the private block 172.16.0.0/12:
//                                 it begins with "172." and the number behind is 16-31;
//   IsLoopbackHost(text)          begins "127." or is "localhost" (exact case);
//   IsPrivateOrLocalAddress(text) loopback, or begins "10.", "192.168" or lies in 172.16/12:
//                                 hops of a Received trail that say nothing about where
//                                 a message came from.
//
// Security: texts come from peers and mail headers; labels are copied within the text's
// length, and the second octet is read with saturation (no overflow on long digit runs).
#ifndef SHARED_NET_IP_IPV4_TEXT_H
#define SHARED_NET_IP_IPV4_TEXT_H

#include <cstdint>

class CStr;

// Empty labels are kept ("a..b" -> "b..a"). A null text appends nothing. Answers out's
// new length.
int32_t ReverseDottedName(const char* text, CStr& out);

bool IsPrivate172Address(const char* text);
bool IsLoopbackHost(const char* text);
bool IsPrivateOrLocalAddress(const char* text);

#endif  // SHARED_NET_IP_IPV4_TEXT_H
