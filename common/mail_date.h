// The dates this system writes into mail (the Date: header of new messages and notices, the
// server's Received lines): "Mon,  1 Jan 2001 00:00:00 +0000", a four-digit year and the zone
// of [_GLOBAL] TZ when that key has a value, else the machine's own offset from UTC at that
// moment. Day and month names are English whatever the locale.
#pragma once

#include <ctime>
#include <string>

namespace korvo {

// The date-time of t in local time.
std::string mail_date(std::time_t t);
// The same for a broken-down local time (its tm_gmtoff gives the offset).
std::string mail_date(const std::tm& local);
// "+hhmm" or "-hhmm" for an offset east of UTC in seconds.
std::string numeric_zone(long offset_seconds);

}  // namespace korvo
