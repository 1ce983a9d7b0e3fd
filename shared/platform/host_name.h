// This computer's names, in place of gethostname's Winsock twin and GetComputerNameExA.
//
// Interface:
//   ReadHostName(&name)               the host name the kernel keeps (gethostname); false
//                                     when it cannot be read or is empty;
//   ReadFullyQualifiedHostName(&name) the fully-qualified DNS name (GetComputerNameExA's
//                                     ComputerNamePhysicalDnsFullyQualified): the host name
//                                     when it holds a full stop already, else the canonical
//                                     name the system's resolver gives it when that is a
//                                     dotted name (what `hostname -f` prints), else the
//                                     host name itself; false when there is no host name.
//
// The canonical-name lookup asks the resolver; a machine's own name is normally answered
// from /etc/hosts, and otherwise the lookup waits no longer than resolv.conf allows.
#ifndef SHARED_PLATFORM_HOST_NAME_H
#define SHARED_PLATFORM_HOST_NAME_H

#include <string>

bool ReadHostName(std::string* name);

bool ReadFullyQualifiedHostName(std::string* name);

#endif  // SHARED_PLATFORM_HOST_NAME_H
