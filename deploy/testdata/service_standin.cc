// Stands in for the router service in the init script tests: prints its
// arguments, then runs until killed.  STANDIN_MODE=fail makes it exit at
// once with status 1; STANDIN_MODE=ignore-term makes it ignore SIGTERM;
// STANDIN_MODE=slow-term makes it end 3 seconds after SIGTERM (a service
// closing its tunnels).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t terminated = 0;

void onTerm(int) { terminated = 1; }

}  // namespace

int main(int argc, char** argv) {
  const char* mode = getenv("STANDIN_MODE");
  printf("args:");
  for (int i = 1; i < argc; ++i) printf(" %s", argv[i]);
  printf("\n");
  fflush(stdout);
  if (mode && strcmp(mode, "fail") == 0) return 1;
  if (mode && strcmp(mode, "ignore-term") == 0) signal(SIGTERM, SIG_IGN);
  if (mode && strcmp(mode, "slow-term") == 0) {
    signal(SIGTERM, onTerm);
    while (!terminated) pause();
    sleep(3);
    return 0;
  }
  for (;;) pause();
}
