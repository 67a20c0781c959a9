// The stop-signal handler. It runs asynchronously inside any call of the main
// flow, so it only uses write(2), unlink(2) and _exit(2), never stdio or exit
// handlers.
#include "run/signals.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

#include "files/work_lock.h"

namespace {

mystuff_t* signal_handler_mystuff = nullptr;

void write_text(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = write(STDOUT_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= (size_t)n;
  }
}

void my_signal_handler(int sig) {
  mystuff_t* mystuff = signal_handler_mystuff;
  if (mystuff == nullptr) _exit(1);
  if (mystuff->settings.print_mode == 1) write_text("\n");
  mystuff->quit_requests = mystuff->quit_requests + 1;
  if (mystuff->quit_requests == 1) {
    write_text(sig == SIGTERM  ? "received signal \"SIGTERM\"\n"
               : sig == SIGHUP ? "received signal \"SIGHUP\"\n"
                               : "received signal \"SIGINT\"\n");
    write_text("vorn will exit once the current class is finished.\n");
    write_text("press ^C again to exit immediately\n");
  } else {
    write_text("vorn will exit NOW!\n");
    // A lock file left behind would make other programs wait for it.
    work_lock_release_from_signal();
    _exit(1);
  }
}

}  // namespace

void register_signal_handler(mystuff_t* mystuff) {
  signal_handler_mystuff = mystuff;
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = my_signal_handler;
  sigemptyset(&action.sa_mask);
  // A closed terminal or a logout (SIGHUP) stops vorn as SIGTERM does. The
  // stop signals are blocked while the handler runs, so the count never races
  // with itself.
  const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int sig : stop_signals) sigaddset(&action.sa_mask, sig);
  action.sa_flags = SA_RESTART;
  for (int sig : stop_signals) sigaction(sig, &action, nullptr);
}
