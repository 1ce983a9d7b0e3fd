// Reading and evaluating the "If:" header of a WebDAV request (see dav_if_header.h).
#include "mailserver/webapps/webdav/dav_if_header.h"

#include <algorithm>
#include <cstring>

#include "mailserver/webapps/webdav/dav_request_values.h"
#include "shared/base/strings/ascii_case.h"

namespace {

// Turns an If header into lists of conditions and tests them against a resource's state. Parse
// walks the text and hands each parenthesised group to ParseList, which appends it to the shared
// lists; Evaluate and GetStateTokens then read those. Lists are alternatives, while the conditions
// inside one must hold together. When Parse gives false, the lists read before the error are still
// there, so the object is not to be evaluated.
constexpr char kNotWord[] = "Not";

const char* SkipIfBlanks(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

// The text between open (at text) and the first close; the text behind the close, null
// when there is none or nothing between.
const char* TakeEnclosed(const char* text, char close, std::string& out) {
  // The search starts behind the opening character, so "<>" finds its close at text + 1 and is
  // refused, while "<t1>" gives "t1".
  const char* end = std::strchr(text + 1, close);
  if (end == nullptr || end == text + 1) return nullptr;
  out.assign(text + 1, static_cast<size_t>(end - text - 1));
  return end + 1;
}

}  // namespace

bool CDAVIfHeader::Parse(const char* text) {
  lists.clear();
  if (text == nullptr) return true;
  // Kept outside the loop because one tag governs each list behind it until the next tag replaces
  // it.
  std::string resource;
  bool tagged = false;
  for (const char* at = SkipIfBlanks(text); *at != 0; at = SkipIfBlanks(at)) {
    if (*at == '<') {
      // A resource tag: the lists behind it apply to that resource.
      at = TakeEnclosed(at, '>', resource);
      if (at == nullptr) return false;
      tagged = true;
      if (*SkipIfBlanks(at) != '(') return false;
      continue;
    }
    if (*at != '(') return false;
    at = ParseList(at, tagged ? resource : std::string());
    if (at == nullptr) return false;
  }
  return true;
}

const char* CDAVIfHeader::ParseList(const char* text, const std::string& resource) {
  SList list;
  list.resource = resource;
  const char* at = SkipIfBlanks(text + 1);
  // A list that is never closed ends here too: the terminating zero is neither '<' nor '[', so the
  // loop returns null instead of reading on.
  while (*at != ')') {
    SCondition condition;
    // No blank is required behind the word, so "Not<t1>" is read as a negated token; "Nothing"
    // leaves "hing", which then fails as neither token nor tag.
    if (AsciiStrEqualNoCaseN(at, kNotWord, sizeof kNotWord - 1)) {
      condition.negated = true;
      at = SkipIfBlanks(at + sizeof kNotWord - 1);
    }
    if (*at == '<') {
      at = TakeEnclosed(at, '>', condition.value);
    } else if (*at == '[') {
      condition.isEntityTag = true;
      // Only the brackets are removed: ["e1"] leaves the value with its quotes, so the state's
      // entity tag must carry them too.
      at = TakeEnclosed(at, ']', condition.value);
    } else {
      return nullptr;
    }
    if (at == nullptr) return nullptr;
    list.conditions.push_back(std::move(condition));
    at = SkipIfBlanks(at);
  }
  if (list.conditions.empty()) return nullptr;
  lists.push_back(std::move(list));
  return at + 1;
}

bool CDAVIfHeader::ConditionHolds(const SCondition& condition, const SDAVResourceState& state) {
  bool holds = false;
  if (condition.isEntityTag) {
    // Strong comparison: a weak tag never matches.
    holds = !state.entityTag.empty() && condition.value == state.entityTag &&
            condition.value.rfind("W/", 0) != 0;
  } else {
    holds = std::find(state.lockTokens.begin(), state.lockTokens.end(), condition.value) !=
            state.lockTokens.end();
  }
  // Negation flips the result: an unmatched token gives false != true, so "Not" of it holds.
  return holds != condition.negated;
}

bool CDAVIfHeader::Evaluate(const CStr& requestPath,
                            const std::function<SDAVResourceState(const CStr& path)>& stateOf) const {
  // Without lists the answer is false, so a request with no header must be told apart through
  // IsEmpty first.
  for (const SList& list : lists) {
    CStr path(requestPath);
    if (!list.resource.empty()) {
      CStr host;
      // An unreadable tag fails its list before any condition is tested, so even a "Not" in it
      // cannot hold.
      if (ParseDAVDestination(list.resource.c_str(), host, path) != 0) continue;
    }
    const SDAVResourceState state = stateOf(path);
    bool all = true;
    for (const SCondition& condition : list.conditions) {
      if (!ConditionHolds(condition, state)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

std::vector<std::string> CDAVIfHeader::GetStateTokens() const {
  std::vector<std::string> tokens;
  for (const SList& list : lists) {
    for (const SCondition& condition : list.conditions) {
      // Negated tokens are collected as well, and repeated ones stay repeated.
      if (!condition.isEntityTag) tokens.push_back(condition.value);
    }
  }
  return tokens;
}
