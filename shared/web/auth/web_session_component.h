// CWebSessionComponent: what a web session keeps in its component table: a keyed item
// (the component's name) chained in the order the components were added, deleted
// through its virtual destructor when the session ends. The page components of the web
// interface derive from it; the session knows nothing more of them.
//
// Interface: NextInSession() walks the session's table in insertion order (see
// CWebSession::FirstComponent). IsValidComponentName(name): letters, digits and '_',
// at least one.
//
// Security: a component's name becomes a script function name, an HTML id and a form
// value of its page, so a session takes only names made of letters, digits and '_'.
#ifndef SHARED_WEB_AUTH_WEB_SESSION_COMPONENT_H
#define SHARED_WEB_AUTH_WEB_SESSION_COMPONENT_H

#include "shared/base/hash/named_item.h"

class CWebSessionComponent : public CHashMapItem {
 public:
  CWebSessionComponent() = default;
  ~CWebSessionComponent() override = default;

  // The next component of the same session; every item of that table is one of these.
  CWebSessionComponent* NextInSession() const {
    return static_cast<CWebSessionComponent*>(next);
  }
};

bool IsValidComponentName(const char* name);

#endif  // SHARED_WEB_AUTH_WEB_SESSION_COMPONENT_H
