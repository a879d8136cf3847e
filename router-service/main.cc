// The router service: writes its admin token and configuration, then
// answers HTTP on port 8090 in the foreground until SIGTERM or SIGINT.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "api.h"
#include "log.h"
#include "options.h"
#include "server.h"
#include "store.h"

namespace {

svc::Server* g_server = nullptr;

void onSignal(int) {
  if (g_server) g_server->stop();
}

}  // namespace

int main(int argc, char** argv) {
  svc::Options options;
  std::string err;
  if (!svc::parseOptions(argc, argv, &options, &err)) {
    fprintf(stderr, "%s\n%s", err.c_str(), svc::usageText());
    return 2;
  }
  if (options.help) {
    fputs(svc::usageText(), stdout);
    return 0;
  }
  signal(SIGPIPE, SIG_IGN);

  svc::Log log;
  if (!log.open(options.logFile, &err)) fprintf(stderr, "log file: %s\n", err.c_str());

  // The token file must exist before the first request is answered.
  svc::Store store(options.configDir);
  if (!store.open(&err)) {
    log.line("start failed: " + err);
    return 1;
  }
  // Test set-ups: a start that fails at once, a panel that opens late (the
  // process lives meanwhile; SIGTERM ends it).
  if (store.takeStartFailure()) {
    log.line("start failed: fail-start was set");
    return 1;
  }
  if (int delay = store.panelDelay()) {
    log.line("panel opens in " + std::to_string(delay) + " s (panel-delay)");
    while (delay > 0) delay = static_cast<int>(sleep(static_cast<unsigned>(delay)));
  }

  svc::Api api(&store);
  svc::Server server([&api](const svc::Request& req, std::string* note) { return api.handle(req, note); },
                     &log);
  svc::ServerOptions serverOptions;
  serverOptions.listen = options.listen;
  if (!server.listen(serverOptions, &err)) {
    log.line("start failed: " + err);
    return 1;
  }

  g_server = &server;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  log.line("listening on " + options.listen + ", configuration in " + options.configDir);
  server.serve();
  g_server = nullptr;
  log.line("stopped");
  return 0;
}
