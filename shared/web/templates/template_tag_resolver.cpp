// The application's tag resolver, registered from above (see template_tag_resolver.h).
#include "shared/web/templates/template_tag_resolver.h"

namespace {

// Constant-initialised, so an application built during static construction may register
// before or after this file's other statics.
constinit CTemplateTagResolver* applicationResolver = nullptr;

}  // namespace

void SetApplicationTagResolver(CTemplateTagResolver* resolver) {
  applicationResolver = resolver;
}

CTemplateTagResolver* GetApplicationTagResolver() { return applicationResolver; }
