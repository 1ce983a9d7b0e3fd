// Deciding whether a datagram or TCP message is the reply to a query the resolver sent.
//
// Interface:
//   CheckDNSReply(query, queryLength, reply, replyLength, requireRecursion)
//     kDNSReplyAccepted   the reply to this query, well formed throughout;
//     kDNSReplyTruncated  the reply to this query with TC set (its records may be cut
//                         off, so only header and question were checked);
//     kDNSReplyRejected   anything else: shorter than a header, another ID, not a
//                         response, another opcode, a question section other than the
//                         query's one question (name compared without regard to ASCII
//                         case, type, class), RA clear when requireRecursion is set, or a
//                         record that runs past the message or whose data does not fit
//                         its type.
//
// Security: this is the resolver's defence against forged and hostile answers. A reply
// must echo the random ID and the exact question; the sender's address and port are
// checked by the exchange that received it. Because a rejected message is dropped
// without ending the wait, a forgery or a malformed message that arrives first cannot
// displace the real answer behind it, and nothing after this check reads outside a
// record.
#ifndef SHARED_NET_DNS_DNS_REPLY_CHECK_H
#define SHARED_NET_DNS_DNS_REPLY_CHECK_H

#include <cstdint>

enum class DNSReplyCheck { kAccepted, kTruncated, kRejected };

DNSReplyCheck CheckDNSReply(const uint8_t* query, int32_t queryLength, const uint8_t* reply,
                            int32_t replyLength, bool requireRecursion);

#endif  // SHARED_NET_DNS_DNS_REPLY_CHECK_H
