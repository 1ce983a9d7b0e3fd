// The verbs of IMAP ops, which are also the state identifiers of the IMAP connection's
// machine: an op is carried out by the state whose identifier equals its verb.
#ifndef MAILSERVER_RETRIEVAL_IMAP_VERBS_H
#define MAILSERVER_RETRIEVAL_IMAP_VERBS_H

#include <cstdint>

enum ImapVerb : int32_t {
  kImapConnect = 0,
  kImapCommand = 1,
  kImapCapability = 2,
  kImapNamespace = 3,
  kImapNoop = 4,
  kImapAuthenticate = 5,
  kImapLogin = 6,
  kImapLogout = 7,
  kImapSelect = 8,
  kImapExamine = 9,
  kImapCreate = 10,
  kImapDelete = 11,
  kImapRename = 12,
  kImapSubscribe = 13,
  kImapUnsubscribe = 14,
  kImapList = 15,
  kImapLsub = 16,
  kImapStatus = 17,
  kImapAppend = 18,
  kImapCheck = 19,
  kImapClose = 20,
  kImapExpunge = 21,
  kImapSearch = 22,
  kImapFetch = 23,
  kImapStore = 24,
  kImapCopy = 25,
  kImapUid = 26,
  kImapIdle = 27,
  kImapDone = 28,
  kImapReserved = 36,
  kImapGreeting = 38,
  kImapNextMessage = 39,
  kImapNextFolder = 40,
  kImapWait = 41,
  kImapData = 43,
  kImapIdling = 45,
  kImapAppendData = 46,
  // Before LOGIN: capabilities, STARTTLS and the checks that keep a password off a
  // connection that is not private.
  kImapSecureLogin = 47,
  kImapDisconnect = 512,
};

// The protocol kind of IMAP jobs (CNetJob::protocol) and of IMAP connections.
inline constexpr int32_t kImapJobProtocol = 1;
inline constexpr int32_t kImapConnectionProtocol = 3;

#endif  // MAILSERVER_RETRIEVAL_IMAP_VERBS_H
