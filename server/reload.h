// SIGHUP: korvod takes its settings from KORVO.INI again, opens SYSLOG.TXT again by its name
// (after a rotation moved it away) and moves its listeners when LISTEN, PORT, SUBMISSION or
// SUBMISSIONS changed, without ending a session. Loop thread only.
#pragma once

namespace korvo::server {

// Makes SIGHUP call reload() from now on.
void watch_reload();
// A configuration korvod could not start with is refused, logged, and the old settings
// stay; a listener that cannot be moved stays where it was.
void reload();

}  // namespace korvo::server
