// Test data: whois replies in the formats of several registries (made-up registrants,
// the layouts of the real replies), for the parser and for the whois server of the tests.
//
// Interface: one constant per format, kWhois...Reply.
#ifndef SHARED_NET_DNS_TESTING_WHOIS_REPLIES_H
#define SHARED_NET_DNS_TESTING_WHOIS_REPLIES_H

// Labels on their own lines, values indented below, a block of dates.
inline constexpr const char* kWhoisAgentReply = R"(
    Domain name:
        example.co.uk

    Registrant:
        Example Ltd

    Registrant type:
        UK Limited Company

    Registrant's address:
        1 High Street
        London

    Registrant's agent:
        Agent Registrar Ltd [Tag = AGENT]

    Relevant dates:
        Registered on: before 01-Aug-1996
        Renewal date:  10-Aug-2030
        Last updated:  05-Jan-2020

)";

// Without "Registered on:" and "Renewal date:", ParseAgentFormat falls back to "Last updated:", so
// created becomes 05-Jan-2020 while expires keeps what the record held before.
inline constexpr const char* kWhoisAgentUpdatedReply = R"(
    Domain name:
        other.co.uk

    Registrant:
        Other Ltd

    Registrant type:
        Individual

    Registrant's address:
        2 Low Road

    Registrant's agent:
        Other Agent

    Relevant dates:
        Last updated:  05-Jan-2020

)";

// "Creation Date:" follows the domain with no blank line between, so the domain has to be read to
// the end of its line. The registrant, "Example Corp", is the first line of the contact block.
inline constexpr const char* kWhoisRegistrarReply = R"(Registrar: NETWORK SOLUTIONS, LLC.

Domain Name: EXAMPLE.COM
Creation Date: 15-Jan-1995

Expiration Date: 16-Jan-2031

REGISTRANT CONTACT INFO
Example Corp
100 Main St
Springfield

)";

// There is no expiry date in this layout; the parser stores 0 for it.
inline constexpr const char* kWhoisRegisteredByReply = R"(Domain: EXAMPLE.GOV

Registered By: General Services Administration

Registered For: Example Agency

Domain Owner: Example Agency
1 Federal Plaza
Washington DC

Entry created: 03-Mar-1997

)";

// The date labels have no colon, and the registrant's name is the first line of an indented block.
inline constexpr const char* kWhoisServiceProviderReply = R"(Registration Service Provider: Example Registrar Inc.

Domain name: example.us

Registrant:
   Example Networks
   200 Side Road
   Metropolis

Record expires on 20-Feb-2029

Record created on 21-Feb-1999

)";

// The dots are part of the labels and are matched as they stand, so their number must agree with
// ParseRegistrarNameFormat.
inline constexpr const char* kWhoisRegistrarNameReply = R"(Registrar Name....: EXAMPLE REGISTRAR

Domain Name: example.no

Registrant:
Owner Name
3 Trade Way

Expires on..............: 30-Jun-2028

Created on..............: 01-Jul-2001

)";

// "Registrar:" stands inside "Sponsoring Registrar:" but begins no line.
inline constexpr const char* kWhoisSponsoringBizReply = R"(Domain Name:                 EXAMPLE.BIZ
Sponsoring Registrar:        Biz Registrar Inc.

Registrant Organization:     Biz Example Co
Registrant Address1:         5 Market St
Registrant City:             Bizville
Registrant Postal Code:      10001
Registrant Country:          United States
Registrant Phone Number:     +1.5555550111
Registrant Email:            owner@example.biz
Domain Registration Date:    07-Nov-2001
Domain Expiration Date:      06-Nov-2030
)";

// Values follow the colon directly. "Domain Expiration Date:" is absent, which selects the second
// set of labels. The newline after the last value matters: WhoisFindValue finds no value that
// lacks its end.
inline constexpr const char* kWhoisSponsoringInfoReply = R"(Domain Name:EXAMPLE.INFO
Created On:31-Jul-2001
Expiration Date:31-Jul-2029
Sponsoring Registrar:Example Registrar LLC (R123-LRMS)

Registrant Organization:Info Holdings
Registrant Street1:10 Info Road
Registrant Street2:Suite 5
Registrant City:Infotown
Registrant Postal Code:90210
Registrant Country:US
Registrant Phone:+1.5555550100
Registrant Email:owner@example.info
)";

// "mnt-by:" is read up to a blank line, so the registrar is found only because the reply ends with
// one.
inline constexpr const char* kWhoisMaintainerReply = R"(domain:      example.fr
address:     12 rue Exemple
address:     75001 Paris
mnt-by:      FR-EXAMPLE-MNT

)";

#endif  // SHARED_NET_DNS_TESTING_WHOIS_REPLIES_H
