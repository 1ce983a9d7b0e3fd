// CUserAgentInfo: the kept User-Agent text (see user_agent_info.h).
#include "shared/web/http/user_agent_info.h"

void CUserAgentInfo::Parse(const char* userAgent) {
  parsed = 1;
  text.AssignCString(userAgent);
}
