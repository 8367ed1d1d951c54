#include "output/time_text.h"

#include <chrono>

namespace vexa::output {

namespace {

// Writes value as exactly `width` decimal digits ending just before `end`.
void write_digits(char* end, std::uint64_t value, int width) {
  for (int index = 0; index < width; ++index) {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

void append_rfc3339(std::string& out, metrics::SampleTime time, FractionDigits fraction) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
  const auto day = floor<days>(since_epoch);
  const year_month_day date{sys_days{day}};
  const auto in_day = since_epoch - day;
  const auto whole_seconds = duration_cast<seconds>(in_day);
  const hh_mm_ss<seconds> clock_time{whole_seconds};
  // Written once per sample by the file outputs, so it skips the formatting library. Sample times
  // count nanoseconds in 64 bits, so their years (1677 to 2262) always have four digits.
  char text[19] = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0', 'T', '0', '0', ':', '0', '0', ':', '0', '0'};
  write_digits(text + 4, static_cast<std::uint64_t>(static_cast<int>(date.year())), 4);
  write_digits(text + 7, static_cast<unsigned>(date.month()), 2);
  write_digits(text + 10, static_cast<unsigned>(date.day()), 2);
  write_digits(text + 13, static_cast<std::uint64_t>(clock_time.hours().count()), 2);
  write_digits(text + 16, static_cast<std::uint64_t>(clock_time.minutes().count()), 2);
  write_digits(text + 19, static_cast<std::uint64_t>(clock_time.seconds().count()), 2);
  out.append(text, sizeof text);
  if (fraction == FractionDigits::up_to_nanoseconds) {
    auto nanos = static_cast<std::uint64_t>((in_day - whole_seconds).count());
    if (nanos != 0) {
      int digits = 9;
      while (nanos % 10 == 0) {
        nanos /= 10;
        --digits;
      }
      char text[10];
      text[0] = '.';
      write_digits(text + 1 + digits, nanos, digits);
      out.append(text, static_cast<std::size_t>(1 + digits));
    }
  }
  out.push_back('Z');
}

}  // namespace vexa::output
