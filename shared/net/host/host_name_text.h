// Whether a text is a plain host name: letters, digits, '-' and '.', at most 253 bytes.
// Names from peers pass this test before they reach a greeting, a certificate or a
// file name, where any other byte could change what the text means.
//
// Interface: IsHostNameText(text) -> true for a non-empty text of those bytes only.
#ifndef SHARED_NET_HOST_HOST_NAME_TEXT_H
#define SHARED_NET_HOST_HOST_NAME_TEXT_H

#include <cstdint>
#include <string_view>

inline constexpr int32_t kMaxHostNameLength = 253;

bool IsHostNameText(std::string_view text);

#endif  // SHARED_NET_HOST_HOST_NAME_TEXT_H
