#!/bin/sh
# make run starts the mail server as the calling user. A user other than root cannot
# bind ports below 1024, so the SMTP ports of the run folder's settings move to 2525
# and 2465, and the web UI's to 8080, unless the settings already have an [SMTPServer]
# or [WebUI] section (the administrator's choice stands).
cfg="$1"
[ "$(id -u)" = 0 ] && exit 0
if ! { [ -f "$cfg" ] && grep -qi '^\[SMTPServer\]' "$cfg"; }; then
  printf '\n[SMTPServer]\nport=2525\nsslport=2465\n' >> "$cfg"
fi
if ! { [ -f "$cfg" ] && grep -qi '^\[WebUI\]' "$cfg"; }; then
  printf '\n[WebUI]\nport=8080\n' >> "$cfg"
fi
