// The mail a site receives with the null reverse-path (MAIL FROM:<>), as other servers
// and clients write it: a delivery status notification (RFC 3464, here an Exchange
// server's French one, its report type quoted), a disposition notification (a read
// receipt, RFC 8098) and an automatic reply (RFC 3834); none has a subject that names
// what it is in English. Each answers a message that `recipient` sent.
//
// Interface: struct NullSenderMail {kind, text}; NullSenderMails(recipient) -> the three.
#pragma once

#include <string>
#include <vector>

namespace spam_testing {

struct NullSenderMail {
  std::string kind;
  std::string text;
};

inline std::vector<NullSenderMail> NullSenderMails(const std::string& recipient) {
  const std::string to = "To: " + recipient + "\r\nDate: Tue, 12 Mar 2024 09:30:00 +0100\r\nMIME-Version: 1.0\r\n";
  return {
      {"delivery status notification",
       "From: Microsoft Outlook <postmaster@partner.example>\r\n" + to +
           "Subject: Non remis : Quarterly figures\r\nMessage-ID: <dsn1@partner.example>\r\n"
           "Content-Type: multipart/report; report-type=\"delivery-status\"; boundary=\"r1\"\r\n\r\n"
           "--r1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
           "Your message to carl@partner.example could not be delivered: the mailbox is full.\r\n"
           "--r1\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.partner.example\r\n\r\n"
           "Final-Recipient: rfc822; carl@partner.example\r\nAction: failed\r\nStatus: 5.2.2\r\n"
           "--r1\r\nContent-Type: text/rfc822-headers\r\n\r\nFrom: " + recipient +
           "\r\nTo: carl@partner.example\r\nSubject: Quarterly figures\r\n--r1--\r\n"},
      {"disposition notification",
       "From: Carl <carl@partner.example>\r\n" + to +
           "Subject: Read: Quarterly figures\r\nMessage-ID: <mdn1@partner.example>\r\n"
           "Content-Type: multipart/report; report-type=disposition-notification; boundary=\"r2\"\r\n\r\n"
           "--r2\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
           "Your message to Carl was displayed on Tuesday, 12 March 2024.\r\n"
           "--r2\r\nContent-Type: message/disposition-notification\r\n\r\n"
           "Reporting-UA: mail.partner.example\r\nFinal-Recipient: rfc822; carl@partner.example\r\n"
           "Original-Message-ID: <1@site.example>\r\nDisposition: manual-action/MDN-sent-manually; displayed\r\n"
           "--r2--\r\n"},
      {"automatic reply",
       "From: Carl <carl@partner.example>\r\n" + to +
           "Subject: Automatic reply: Quarterly figures\r\nMessage-ID: <auto1@partner.example>\r\n"
           "Auto-Submitted: auto-replied\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
           "I am away until Monday and will answer your message then.\r\n"},
  };
}

}  // namespace spam_testing
