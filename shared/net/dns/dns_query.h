// Building DNS query messages: one question, class IN, with a fresh random ID.
//
// Interface:
//   NewDNSQueryId()          16 bits from the operating system's random source;
//   BuildDNSQuery(name, type, recursionDesired, id, buffer, size)
//                            the query of the resolver's normal path: the name is cut at
//                            '.' into labels, empty labels (from "..", a leading or a
//                            trailing dot) are left out; answers the message length;
//   BuildDirectTXTQuery(name, id, buffer, size)
//                            the TXT query of the direct path, in master-file notation:
//                            a backslash takes the next byte as it is ("\."), or three
//                            decimal digits as one byte ("\046"); an unescaped '.' at the
//                            end closes the name; RD set; answers the message length.
// Both answer -1, and send nothing, for a name they refuse: a label longer than 63 bytes,
// a name longer than 255 bytes in wire form, a buffer too small; the direct form also
// refuses an empty label inside the name and a backslash not followed by a byte or by
// three digits of a value up to 255.
//
// Security: the ID is unpredictable (not derived from a thread or a counter), so that an
// off-path sender cannot guess it and slip a forged answer in before the real one.
#ifndef SHARED_NET_DNS_DNS_QUERY_H
#define SHARED_NET_DNS_DNS_QUERY_H

#include <cstdint>

// The resolver's query area: header, a name of up to 255 bytes, type and class fit with
// room to spare.
inline constexpr int32_t kDNSQueryBufferSize = 524;

uint16_t NewDNSQueryId();

int32_t BuildDNSQuery(const char* name, uint16_t type, bool recursionDesired, uint16_t id,
                      uint8_t* buffer, int32_t size);

int32_t BuildDirectTXTQuery(const char* name, uint16_t id, uint8_t* buffer, int32_t size);

#endif  // SHARED_NET_DNS_DNS_QUERY_H
