/*
 * Compares progressText with whole expected strings for fixed byte counts and times, so neither
 * clock nor terminal takes part.
 */
#include "cmd/torlen-keenetic-installer/upload_progress.h"

#include <gtest/gtest.h>

namespace torlen {
namespace {

TEST(ProgressText, ShowsShareSizesSpeedAndTimeLeft) {
  using std::chrono::duration;
  struct Case {
    uint64_t taken, total;
    double secs;
    std::string want;
  };
  // Second case: 5904211 bytes in 0.5 s leave 17712631, just under 1.5 s of work, shown as 2. With
  // a zero total, taken is clamped to 0, so speed is dropped.
  const Case cases[] = {
      {0, 23616842, 0.0, "  Загрузка:   0%  0.0 из 23.6 МБ"},
      {5904211, 23616842, 0.5,
       "  Загрузка:  25%  5.9 из 23.6 МБ  11.8 МБ/с  осталось 2 с"},
      {23616842, 23616842, 2.0,
       "  Загрузка: 100%  23.6 из 23.6 МБ  11.8 МБ/с  осталось 0 с"},
      // More taken than announced never shows more than all of it.
      {30000000, 23616842, 2.0,
       "  Загрузка: 100%  23.6 из 23.6 МБ  11.8 МБ/с  осталось 0 с"},
      {1000, 0, 1.0, "  Загрузка: 100%  0.0 из 0.0 МБ"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progressText(c.taken, c.total, duration<double>(c.secs)), c.want);
  }
}

}  // namespace
}  // namespace torlen
