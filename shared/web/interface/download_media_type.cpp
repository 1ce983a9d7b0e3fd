// Media types of downloads (see download_media_type.h).
#include "shared/web/interface/download_media_type.h"

#include <string>
#include <string_view>

#include "shared/base/strings/ascii_case.h"

namespace {

// The essence of a type: lower case, without parameters and surrounding blanks.
std::string Essence(const char* type) {
  std::string essence;
  for (const char* c = type != nullptr ? type : ""; *c != 0 && *c != ';'; ++c) {
    if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n') {
      essence.push_back(static_cast<char>(AsciiToLower(static_cast<unsigned char>(*c))));
    }
  }
  return essence;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

bool IsActiveMediaType(const char* type) {
  const std::string essence = Essence(type);
  const size_t slash = essence.find('/');
  if (slash == std::string::npos) return false;
  const std::string_view subtype = std::string_view(essence).substr(slash + 1);
  // Every JavaScript type a browser knows (text/javascript1.5, application/x-ecmascript,
  // text/jscript, text/livescript...) names its language.
  for (const char* language : {"javascript", "ecmascript", "jscript", "livescript"}) {
    if (subtype.find(language) != std::string_view::npos) return true;
  }
  return essence == "text/html" || essence == "text/xsl" || subtype == "xml" || EndsWith(subtype, "+xml");
}
