#include "output/time_text.h"

#include <chrono>

#include <fmt/format.h>

namespace vexa::output {

void append_rfc3339(std::string& out, metrics::SampleTime time, FractionDigits fraction) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
  const auto day = floor<days>(since_epoch);
  const year_month_day date{sys_days{day}};
  const auto in_day = since_epoch - day;
  const auto whole_seconds = duration_cast<seconds>(in_day);
  const hh_mm_ss<seconds> clock_time{whole_seconds};
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock_time.hours().count(),
                 clock_time.minutes().count(), clock_time.seconds().count());
  if (fraction == FractionDigits::up_to_nanoseconds) {
    auto nanos = (in_day - whole_seconds).count();
    if (nanos != 0) {
      int digits = 9;
      while (nanos % 10 == 0) {
        nanos /= 10;
        --digits;
      }
      fmt::format_to(std::back_inserter(out), ".{:0{}}", nanos, digits);
    }
  }
  out.push_back('Z');
}

}  // namespace vexa::output
