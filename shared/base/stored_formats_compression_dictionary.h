// Stored-format constant: the built-in preset dictionary of compressed strings of kind 3
// (CCompressedStr, shared/base/compression/compressed_str.h). Included by
// stored_formats.h; include that header, not this one.
//
// NEVER EDIT THIS TEXT, not even one byte. zlib records the dictionary's Adler-32 in every
// kind-3 stream and refuses to inflate with any other bytes, so a changed dictionary makes
// every message stored in the e-mail folder stores unreadable. compressed_str_test.cpp
// pins the length and the Adler-32.
//
// What it holds: the header names, header values, MIME words, HTML fragments, phrases and
// the stored envelope's tags that occur again and again in stored e-mail, run together.
// zlib codes a match more cheaply the nearer it lies to the data, so the most frequent
// texts (the top header lines) come last. The text is plain ASCII with CR LF line ends.
#ifndef SHARED_BASE_STORED_FORMATS_COMPRESSION_DICTIONARY_H
#define SHARED_BASE_STORED_FORMATS_COMPRESSION_DICTIONARY_H

#include <cstdint>

// Adjacent literals are joined by the compiler; the pieces are split only for width (and
// so that no two question marks meet inside one literal).
inline constexpr char kCompressionDictionary[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"http://www.w3.org/TR/"
    "xhtml1/DTD/xhtml1-transitional.dtd\"><html><head><meta http-equiv=\"Content-Type\" "
    "content=\"text/html; charset=utf-8\"><meta name=\"viewport\" content=\"width=device-widt"
    "h, initial-scale=1.0\"><title></title><style type=\"text/css\"></style></head>"
    "<body style=\"margin:0;padding:0;background-color:#ffffff;\"><table role=\"presentation"
    "\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" align=\"center\">"
    "<tr><td align=\"left\" valign=\"top\" style=\"padding:10px 20px;font-family:Arial,"
    " Helvetica, sans-serif;font-size:14px;line-height:20px;color:#333333;\">"
    "<a href=\"https://www.\" target=\"_blank\" style=\"color:#0066cc;text-decoration:underli"
    "ne;\"><img src=\"https://\" alt=\"\" width=\"600\" height=\"\" style=\"display:block;"
    "\" /></a></td></tr></table><div class=\"WordSection1\"><p class=\"MsoNormal\">"
    "<span style=\"font-size:11.0pt;font-family:&quot;Calibri&quot;,sans-serif;"
    "color:#1F497D\"><o:p>&nbsp;</o:p></span></p></div>&amp;&copy;&reg;&euro;"
    "&hellip;&ndash;&rsquo;&ldquo;&rdquo;&nbsp;<br><br /></p><p></div><div></span>"
    "<span></td><td></tr><tr>This message and any attachments are confidential "
    "and intended solely for the addressee. If you have received this message "
    "in error, please notify the sender immediately and delete it. Please do "
    "not reply to this email. Thank you for your order. Please find attached "
    "the document you requested. Let me know if you have any questions. Best "
    "regards, Kind regards, Many thanks, Sincerely, Dear Sir or Madam, Dear customer,"
    " Hello, Hi Mit freundlichen Gruessen, Vielen Dank Cordialement, Sent from "
    "my iPhone. -----Original Message-----\r\nFrom: \r\n"
    "Sent: \r\nTo: \r\nCc: \r\nSubject: RE: FW: Fwd: AW: WG: \r\n"
    " wrote:\r\n> \r\nthe and for you your with this that have are will our not "
    "can more information about here all new which would been has what when other "
    "also only time account service support team customer payment invoice update "
    "file Mail Delivery Subsystem <MAILER-DAEMON@ Undelivered Mail Returned to "
    "Sender Delivery Status Notification (Failure) Undeliverable: Content-Type: "
    "multipart/report; report-type=delivery-status; boundary=\"\r\n"
    "message/delivery-status message/rfc822 text/rfc822-headers\r\n"
    "Reporting-MTA: dns; \r\nArrival-Date: \r\nFinal-Recipient: rfc822; \r\n"
    "Original-Recipient: rfc822;\r\nAction: failed\r\nStatus: 5.1.1\r\n"
    "Remote-MTA: dns; \r\nDiagnostic-Code: smtp; 550 5.1.1 <>: Recipient address "
    "rejected: User unknown\r\n<qzvml><type>email</type><uid></uid><mid></mid>"
    "<helo></helo><clientip></clientip><smtppayload pointer=\"\" length=\"\"/>"
    "<content pointer=\"\" length=\"\"/><mpartmsg></mpartmsg><contentedit offset=\"\" "
    "overwrite=\"\" ></contentedit><headers pointer=\"\" length=\"\"><field pointer=\"\" "
    "length=\"\"/></headers>\n<contenttype></contenttype><contentboundary></contentboundary>"
    "<contenttransferencoding></contenttransferencoding><contentdisposition></contentdisposit"
    "ion><mimeversion pointer=\"\" length=\"\"/><xheader name=\"\" value=\"\" "
    "/><contentpart state=\"inactive\" pointer=\"\" length=\"\"></contentpart>"
    "<subject pointer=\"\" length=\"\"/><replyto></replyto><to></to><cc></cc>"
    "<from></from><sender></sender><returnpath></returnpath><date></date><recvdate>"
    "</recvdate><rcptto></rcptto><meta name=\"\" value=\"\" /><lastretry></lastretry>"
    "<retry></retry><smtprcptto error=\"\" ></smtprcptto><emailtype>0</emailtype>"
    "<emaildir>0</emaildir></qzvml>&lt;&gt; &quot;&#9;&#10;&#13;&apos;This is "
    "a multi-part message in MIME format.\r\n\r\n------=_NextPart_000_0000_01D\r\n"
    "------=_Part_\r\n--_000_\r\n--Apple-Mail=_\r\nContent-Type: multipart/mixed;"
    " boundary=\"\r\nContent-Type: multipart/alternative; boundary=\"\r\n"
    "Content-Type: multipart/related; type=\"text/html\"; boundary=\"\r\n"
    "multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256;"
    " \r\nContent-Type: application/pdf; name=\"\r\napplication/octet-stream;"
    " application/vnd.openxmlformats-officedocument.wordprocessingml.document;"
    " spreadsheetml.sheet; application/msword; application/vnd.ms-excel; application/zip;"
    " application/ms-tnef; name=\"winmail.dat\"\r\nsmime.p7s\"\r\n"
    "Content-Type: text/calendar; charset=\"utf-8\"; method=REQUEST\r\n"
    "Content-Type: image/png; name=\"image001.png\"\r\nContent-Type: image/jpeg;"
    " name=\"image002.jpg\"\r\nContent-Disposition: attachment;\r\n"
    "\tfilename=\"\r\n\tsize=; creation-date=\"\"; modification-date=\"\"\r\n"
    "Content-Disposition: inline; filename=\"\r\nContent-ID: <image001.png@01D>"
    "\r\nContent-Description: \r\nContent-Transfer-Encoding: base64\r\n"
    "Content-Transfer-Encoding: 8bit\r\nContent-Transfer-Encoding: 7bit\r\n"
    "charset=\"us-ascii\"\r\ncharset=\"iso-8859-1\"\r\ncharset=\"windows-1252\"\r\n"
    "charset=utf-8; format=flowed; delsp=yes\r\n=?UTF-8?B?=?utf-8?Q?=?iso-8859-1?Q?"
    "?=\r\n =20=3D=0D=0A=E2=80=99=C3=A9=\r\nX-Mailer: Microsoft Outlook 16.0\r\n"
    "X-Mailer: Apple Mail (2.3696)\r\nUser-Agent: Mozilla/5.0 (Windows NT 10.0;"
    " Win64; x64; rv:102.0) Gecko/20100101 Thunderbird/102.\r\n"
    "Thread-Topic: \r\nThread-Index: \r\nAccept-Language: en-US\r\n"
    "Content-Language: en-US\r\nX-MS-Has-Attach: yes\r\n"
    "X-MS-TNEF-Correlator: \r\nX-MS-Exchange-Organization-SCL: -1\r\n"
    "X-MS-Exchange-CrossTenant-OriginalArrivalTime: \r\n"
    "X-Microsoft-Antispam: BCL:0;\r\nX-Forefront-Antispam-Report: CIP:;CTRY:;"
    "LANG:en;SCL:1;SRV:;IPV:NLI;SFV:NSPM;H:;PTR:;CAT:NONE;SFS:;DIR:INB;\r\n"
    "X-Originating-IP: [\r\nX-Priority: 3 (Normal)\r\nX-MSMail-Priority: Normal\r\n"
    "Importance: Normal\r\nDisposition-Notification-To: \r\n"
    "Organization: \r\nList-Unsubscribe: <mailto:?subject=unsubscribe>, <https://\r\n"
    "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n"
    "List-Id: <\r\nList-Post: <mailto:\r\nPrecedence: bulk\r\n"
    "Feedback-ID: \r\nX-Spam-Status: No, score= required=5.0 tests=BAYES_00,DKIM_SIGNED,"
    "DKIM_VALID,HTML_MESSAGE,SPF_PASS autolearn=ham version=3.4.6\r\n"
    "X-Spam-Level: \r\nX-Spam-Flag: NO\r\nX-Virus-Scanned: \r\n"
    "Authentication-Results: spf=pass (sender IP is ) smtp.mailfrom=; dkim=pass "
    "(signature was verified) header.d=; dmarc=pass action=none header.from=;"
    "compauth=pass reason=100\r\nReceived-SPF: Pass (protection.outlook.com: "
    "domain of  designates  as permitted sender) receiver=; client-ip=; helo=;"
    "\r\nReceived-SPF: pass (\r\nDKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed;"
    " d=; s=selector1; t=; bh=;\r\n        h=From:To:Subject:Date:Message-ID:MIME-Version:Con"
    "tent-Type:Reply-To:In-Reply-To:References;\r\n        b=\r\n"
    "Return-Path: <\r\nDelivered-To: \r\nReceived: from  (unknown [])\r\n"
    "\tby  (Postfix) with ESMTP id \r\n\tfor <>; \r\nReceived: from  ([])\r\n"
    "        by  with ESMTPS id \r\n        for <>\r\n        (version=TLS1_3 "
    "cipher=TLS_AES_256_GCM_SHA384 bits=256/256);\r\nReceived: by  with SMTP "
    "id ;\r\nReceived: from  () by  () with Microsoft SMTP Server (version=TLS1_2,"
    " cipher=TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384) id 15.20.; \r\n"
    "Mon, Tue, Wed, Thu, Fri, Sat, Sun, Jan Feb Mar Apr May Jun Jul Aug Sep Oct "
    "Nov Dec 2024 2025 2026 +0000 +0100 +0200 -0400 -0500 -0700 (UTC) (CET) (CEST) "
    "(PDT) (EST) GMT\r\nMessage-ID: <@mail.gmail.com>\r\n"
    "Message-Id: <@>\r\nIn-Reply-To: <\r\nReferences: <\r\n"
    "Reply-To: \r\nSender: \r\nBcc: \r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/html; charset=\"utf-8\"\r\nContent-Transfer-Encoding: "
    "quoted-printable\r\n\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"UTF-8\""
    "\r\nContent-Transfer-Encoding: 7bit\r\n\r\nFrom: \"\" <\r\n"
    "To: \"\" <\r\nCc: \r\nSubject: Re: \r\nDate: \r\n";

// sizeof works here because the dictionary is declared as an array; declared as a pointer, it
// would give the pointer's size instead. The compiler joins the adjacent literals before it adds
// one terminating zero, so the array takes 7044 bytes and subtracting 1 leaves 7043. That zero
// must stay out of the count: passing it to zlib as part of the dictionary would change the
// Adler-32, and existing streams would no longer inflate. Escapes count as the bytes they produce,
// so a CR LF pair adds two and an escaped quote adds one. The cast narrows size_t to a signed
// 32-bit count, which 7043 fits easily.
inline constexpr int32_t kCompressionDictionaryLength =
    static_cast<int32_t>(sizeof(kCompressionDictionary) - 1);
// The length above follows whatever the text becomes, so it is compared with a number written out
// by hand. An edit that adds or drops a byte then stops the build of every source that includes
// this header, before a program with a different dictionary can write a stream. Losing one CR LF
// pair, for example, gives 7041 and fails. An edit that keeps the length, such as turning 2024
// into 2027, still gives 7043 and passes here; the Adler-32 pinned in the test covers that case,
// so both checks are needed.
static_assert(kCompressionDictionaryLength == 7043, "the built-in dictionary must never change");

#endif  // SHARED_BASE_STORED_FORMATS_COMPRESSION_DICTIONARY_H
