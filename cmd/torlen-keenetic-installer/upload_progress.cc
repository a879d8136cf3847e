/*
 * Redraws one status line for an upload: the observer turns each report into text with
 * progressText and writes it over the previous one. The clock starts at the first report, not at
 * construction.
 */
#include "cmd/torlen-keenetic-installer/upload_progress.h"

#include <cmath>
#include <cstdio>

#include "cmd/torlen-keenetic-installer/console.h"

namespace torlen {

std::string progressText(uint64_t taken, uint64_t total,
                         std::chrono::duration<double> elapsed) {
  constexpr double kMB = 1e6;
  // Clamped before the unsigned subtraction below, which would otherwise wrap round to a huge
  // remainder.
  if (taken > total) taken = total;
  const double secs = elapsed.count();
  // Zero until time has passed, which selects the short text without speed and time left.
  const double speed = secs > 0 ? taken / secs : 0;
  char buf[160];
  const int pct = total ? static_cast<int>(100.0 * taken / total) : 100;
  if (speed > 0 && taken > 0) {
    // Whole seconds, rounded up: "0 с" only once everything is taken.
    double left = std::ceil((total - taken) / speed);
    std::snprintf(buf, sizeof buf,
                  "  Загрузка: %3d%%  %.1f из %.1f МБ  %.1f МБ/с  осталось %.0f с",
                  pct, taken / kMB, total / kMB, speed / kMB, left);
  } else {
    std::snprintf(buf, sizeof buf, "  Загрузка: %3d%%  %.1f из %.1f МБ", pct,
                  taken / kMB, total / kMB);
  }
  return buf;
}

void UploadProgressLine::operator()(uint64_t taken, uint64_t total, bool done) {
  if (done) {
    // Erases the line only if one was drawn; clearing started_ lets the next upload time itself
    // afresh.
    if (started_) console::writeAll(console::kStderr, "\r\033[K");
    started_ = false;
    return;
  }
  if (!started_) {
    started_ = true;
    start_ = std::chrono::steady_clock::now();
  }
  console::writeAll(console::kStderr,
                    "\r\033[K" + progressText(taken, total,
                                              std::chrono::steady_clock::now() - start_));
}

}  // namespace torlen
