// CSpamSettings: the spam blocker's settings as plain values, with the start values that
// stay when the settings schema does not know a parameter (otherwise the schema's default
// applies when the file has no value). Action settings hold action kinds (kSpamAction...),
// flags 0 or 1, thresholds percentages, sizes kilobytes.
//
// Interface: the fields below, named by their setting key; the spam blocker owns one and
// its configuration fills it.
#ifndef MAILSERVER_SPAM_SPAM_SETTINGS_H
#define MAILSERVER_SPAM_SPAM_SETTINGS_H

#include <cstdint>

#include "mailserver/spam/spam_check_result.h"
#include "shared/base/strings/str.h"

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
  int32_t disallowPhrasesUrlCheck = 0;
  int32_t suspiciousUrl = kSpamActionBlock;
  int32_t nonMatchUrl = 0;
  int32_t maxSize = 32;
  int32_t maxUpTo = 32;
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
