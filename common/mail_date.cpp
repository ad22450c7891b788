// Mail dates (see mail_date.h).
#include "common/mail_date.h"

#include <cstdio>
#include <cstdlib>

#include "common/config.h"

namespace korvo {

namespace {

constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr long kSecondsPerMinute = 60;
constexpr long kMinutesPerHour = 60;

}  // namespace

std::string numeric_zone(long offset_seconds) {
    // The sign is written separately, so the arithmetic runs on the absolute value, and seconds
    // short of a whole minute are dropped. An offset of -12600 gives 210 minutes and the text
    // "-0330".
    const long minutes = std::labs(offset_seconds) / kSecondsPerMinute;
    char text[8];
    // The hours are taken modulo 100 so that the result stays at five characters and fits the
    // buffer.
    std::snprintf(text, sizeof text, "%c%02ld%02ld", offset_seconds < 0 ? '-' : '+',
                  minutes / kMinutesPerHour % 100, minutes % kMinutesPerHour);
    return text;
}

std::string mail_date(const std::tm& local) {
    const std::string& configured = program_settings.time_zone;
    // A configured zone is only a label: the clock fields of local are printed unconverted beside
    // it.
    const std::string zone = configured.empty() ? numeric_zone(local.tm_gmtoff) : configured;
    char text[64];
    // The double modulo keeps a negative index inside the table: -1 becomes 6.
    std::snprintf(text, sizeof text, "%s, %2d %s %04d %02d:%02d:%02d %s",
                  kDayNames[(local.tm_wday % 7 + 7) % 7], local.tm_mday,
                  kMonthNames[(local.tm_mon % 12 + 12) % 12], local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec, zone.c_str());
    return text;
}

std::string mail_date(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return mail_date(local);
}

}  // namespace korvo
