// CTemplateTagResolver: what answers the tags of a template: the application (its
// product tags), the statistics set, reports and the web areas each are one.
//
// Interface:
//   Resolve(template, tokenIndex, tokenText, out) -> nonzero when the resolver handled the
//     token, having appended its output to out; 0 leaves the token to the next resolver.
//   SetApplicationTagResolver(resolver), GetApplicationTagResolver(): the one resolver of
//     the process's application object, which CTemplate::Load puts first in every loaded
//     template. The application registers itself here when it is made and withdraws when
//     it goes, so this layer never includes the application layer above it.
//
// Ownership: templates hold resolvers by plain pointer and never delete them; a resolver
// outlives every template it was given to.
#ifndef SHARED_WEB_TEMPLATES_TEMPLATE_TAG_RESOLVER_H
#define SHARED_WEB_TEMPLATES_TEMPLATE_TAG_RESOLVER_H

#include <cstdint>

class CStr;
class CTemplate;

class CTemplateTagResolver {
 public:
  virtual int32_t Resolve(CTemplate* owner, int32_t tokenIndex, const char* tokenText,
                          CStr& out) = 0;

 protected:
  // Never deleted through this interface: templates only borrow resolvers.
  ~CTemplateTagResolver() = default;
};

void SetApplicationTagResolver(CTemplateTagResolver* resolver);
CTemplateTagResolver* GetApplicationTagResolver();

#endif  // SHARED_WEB_TEMPLATES_TEMPLATE_TAG_RESOLVER_H
