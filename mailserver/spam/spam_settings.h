// CSpamSettings: the spam blocker's settings as plain values, with the start values that
// stay when the settings schema does not know a parameter (otherwise the schema's default
// applies when the file has no value). Action settings hold action kinds (kSpamAction...),
// flags 0 or 1, thresholds percentages, sizes bytes, intervals seconds.
//
// Interface: the fields below, named by their setting key; the spam blocker owns one and
// its configuration fills it.
#ifndef MAILSERVER_SPAM_SPAM_SETTINGS_H
#define MAILSERVER_SPAM_SPAM_SETTINGS_H

#include <cstdint>

#include "mailserver/spam/spam_check_result.h"
#include "shared/base/strings/str.h"

// spamblocker:spamaction bits.
inline constexpr int32_t kSpamActionLogBit = 2;
inline constexpr int32_t kSpamActionForwardBit = 4;
inline constexpr int32_t kSpamActionStoreBit = 8;
inline constexpr int32_t kSpamActionMarkBit = 16;
inline constexpr int32_t kSpamActionBlockBit = 32;
inline constexpr int32_t kSpamActionDeleteBit = 64;

struct CSpamSettings {
  // Results of the SMTP server's checks that the spam check uses.
  int32_t domainKeyEnable = 0;  // smtpserver:domainkeyenable
  int32_t spfEnable = 0;        // smtpserver:spfenable

  // Heuristic test actions.
  int32_t disallowPhrasesSubjectCheck = kSpamActionBlock;
  int32_t subjectSpaces = 0;
  int32_t maxSubjectSpaces = 0;
  int32_t subjectNonAlpha = 0;
  int32_t maxSubjectNonAlpha = 0;
  int32_t subjectPunct = 0;
  // A mail without subject and without text (spamblocker:contentmissing).
  int32_t contentMissing = kSpamActionBlock;
  int32_t disallowPhrasesUrlCheck = 0;
  int32_t attachments = 0;
  int32_t mailers = 0;
  int32_t headers = 0;
  int32_t suspiciousUrl = kSpamActionBlock;
  int32_t nonMatchUrl = 0;
  int32_t disallowPhrasesContentCheck = kSpamActionBlock;
  int32_t attachNameMissing = kSpamActionBlock;
  int32_t tableText = kSpamActionWeight;
  int32_t activeX = kSpamActionBlock;
  int32_t asciiArtContentCheck = kSpamActionBlock;
  int32_t senderFromMatchInt = kSpamActionWeight;
  int32_t senderFromMatchDomainInt = kSpamActionWeight;

  // Sender lists.
  int32_t autoAllowedFrom = 0;
  int32_t purgeAllowedSenders = 0;

  // Pattern matcher.
  int32_t patternMatchEnable = 1;
  int32_t patternMatchWords = 45;
  int32_t spamMarkThreshold = 75;
  int32_t patternMatchThreshold = 80;
  int32_t spamDeleteThreshold = 95;
  int32_t senderBayes = 0;
  int32_t senderBayesThreshold = 80;
  int32_t contentBayes = 0;
  int32_t contentBayesThreshold = 75;
  int32_t autoRetrainJunk = 0;
  int32_t autoRetrainNonJunk = 0;

  // Downloaded expression files and their actions.
  int32_t updates = 1;
  int32_t disallowExpressionsUrlCheck = kSpamActionBlock;
  int32_t disallowExpressionsSubjectCheck = kSpamActionBlock;
  int32_t disallowExpressionsContentCheck = kSpamActionBlock;
  int32_t disallowExpressionsFromCheck = 0;

  // What is done with spam.
  int32_t storeMarked = 1;
  CStr markString{"Potential SPAM:"};

  // Link look-ups and downloads.
  int32_t urlGeolocate = 0;
  int32_t urlGeolocateMismatch = kSpamActionWeight;
  int32_t spamUrlDownloadFail = kSpamActionWeight;

  // User pages.
  int32_t webUiResendMarked = 1;
  int32_t webUiAlertUsersAfter = 50;

  // Update sources of the expression files; nothing is fetched while updateHost is empty.
  CStr updateHost;
  int32_t updatePort = 443;
  int32_t updateIntervalSeconds = 3600;
  int32_t ipMime = 0;
  CStr pdfToTextProgram{"/usr/bin/pdftotext"};
  int32_t pdfToText = 0;

  // Proxy of the update thread (proxy section).
  int32_t proxyType = 0;
  CStr proxyHost;
  int32_t proxyPort = 0;
  CStr proxyUser;
  CStr proxyPassword;

  // Geolocation of senders and link hosts.
  int32_t geolocate = 0;
  int32_t geolocateSenderMismatch = 0;
  int32_t urlGeolocateFail = 0;

  // Honeypot: match actions are action kinds.
  int32_t honeypot = 0;
  int32_t honeypotDelete = 0;
  int32_t honeypotSent = 0;
  int32_t honeypotSubject = 0;
  int32_t honeypotImage = 0;
  int32_t honeypotIp = 0;
  int32_t honeypotContent = 0;
  int32_t honeypotEmail = 0;

  // Link downloads.
  int32_t spamUrlDownload = 0;
  int32_t spamUrlDownloadContentPhrase = 0;
  int64_t spamUrlDownloadCacheBytes = int64_t{8} << 20;
  int64_t spamUrlDownloadExpirySeconds = int64_t{7} * 86400;

  // Backscatter.
  int32_t spamNdrEnable = 0;
  int32_t spamNdrAlias = 0;
  int32_t spamNdrWild = 0;
  int32_t spamNdrSenderNotWhitelisted = 0;
  int32_t spamNdrAction = 0;

  // Further heuristic test actions.
  int32_t senderAddressValid = 0;
  int32_t senderAddressInvalidCharacters = 0;
  int32_t senderIsReplyTo = 0;
  int32_t senderDisclosed = 0;
  int32_t senderBlank = 0;
  int32_t numericalAddresses = 0;
  int32_t multipleSimilarRecipients = 0;
  int32_t validRecipients = 0;
  int32_t undisclosedRecipients = 0;
  int32_t webPopups = 0;
  int32_t webIframes = 0;
  int32_t badHtml = 0;
  int32_t fonts = 0;
  int32_t base64 = 0;
  int32_t webBugs = 0;
  int32_t images = 0;
  int32_t imageAttachments = 0;
  int32_t imageTypes = 0;
  int32_t imageMaps = 0;
  int32_t imagePngOnly = 0;
  int32_t imageGifOnly = 0;
  int32_t imageJpgOnly = 0;
  int32_t imageRtfOnly = 0;
  int32_t gappyText = 0;
  int32_t numberText = 0;
  int32_t hashBuster = 0;
  int32_t comments = 0;
  int32_t headersSus = 0;
  int32_t senderFromMatch = 0;
  int32_t senderFromMatchDomain = 0;

  // What is done with spam (spamaction bits kSpamAction...Bit).
  int32_t spamAction = 0;
  CStr junkFolder;
  CStr forwardTo;
  int32_t forwardTypes = 0;
  int32_t relayAllowIps = 0;
  int64_t maxSizeBytes = int64_t{32} << 10;
  int64_t maxUpToBytes = int64_t{32} << 10;
  int32_t alert = 0;
  int32_t alertAfter = 0;

  // User pages, challenges and user alerts.
  int32_t webUiEnable = 0;
  CStr webUiFormat;
  int32_t webUiLog = 0;
  int32_t challengeEnable = 0;
  CStr challengeSender;
  int32_t challengeSenderDelete = 0;
  int32_t challengeServer = 0;
  CStr challengeHost;
  int32_t challengePort = 0;
  CStr challengeSubject;
  int32_t challengeWhitelist = 2;
  int32_t webUiAlertUsers = 0;
  int64_t webUiAlertUsersAgeSeconds = 0;
  int64_t webUiAlertIntervalSeconds = 0;

  // The added headers: names and value templates ("<action>", "<reason>", "<score>" and
  // "<scoregauge>" are filled in). An empty name or template adds nothing.
  CStr spamHeader{"X-QZV-SpamAction"};
  CStr spamHeaderValue{"<action>"};
  CStr spamHeaderReason{"X-QZV-SpamReason"};
  CStr spamHeaderReasonValue{"<reason>"};
  CStr spamHeaderScore{"X-QZV-SpamScore"};
  CStr spamHeaderScoreValue{"<score>"};
  CStr spamHeaderScoreExt{"X-QZV-SpamGauge"};
  CStr spamHeaderScoreExtValue{"<scoregauge>"};
};

#endif  // MAILSERVER_SPAM_SPAM_SETTINGS_H
