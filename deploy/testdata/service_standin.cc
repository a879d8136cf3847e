// Stands in for the router service in the init script tests: prints its
// arguments, then runs until killed.  STANDIN_MODE=fail makes it exit at
// once with status 1; STANDIN_MODE=ignore-term makes it ignore SIGTERM.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* mode = getenv("STANDIN_MODE");
  printf("args:");
  for (int i = 1; i < argc; ++i) printf(" %s", argv[i]);
  printf("\n");
  fflush(stdout);
  if (mode && strcmp(mode, "fail") == 0) return 1;
  if (mode && strcmp(mode, "ignore-term") == 0) signal(SIGTERM, SIG_IGN);
  for (;;) pause();
}
