// Whether a peer address text (as connections report it: dotted IPv4, or IPv6 text)
// names this machine's loopback interface: 127.0.0.0/8, ::1, or an IPv4-mapped
// ::ffff:127.x.y.z.
//
// Interface:
//   IsLoopbackPeer(address) -> true for a loopback address; false for anything else,
//       null, empty or malformed text.
//
// Security: this decides who may administer a program that has no admin password yet,
// so the text is parsed strictly: four decimal octets of at most three digits and at
// most 255 each; nothing before or after them.
#ifndef SHARED_WEB_ADMIN_LOOPBACK_PEER_H
#define SHARED_WEB_ADMIN_LOOPBACK_PEER_H

bool IsLoopbackPeer(const char* address);

#endif  // SHARED_WEB_ADMIN_LOOPBACK_PEER_H
