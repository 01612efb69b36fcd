// velmard: the resident driver. Serves one console at a time on its Unix socket and runs the
// serial lines of ports 1 and 2.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "daemon/life_log.h"
#include "daemon/line_setup.h"
#include "daemon/option_table.h"
#include "daemon/port_options.h"
#include "daemon/server.h"
#include "daemon/status.h"
#include "driver/driver.h"
#include "proto/unique_fd.h"
#include "proto/wire.h"

using namespace velmard;

#ifndef VELMAR_VERSION
#define VELMAR_VERSION "unknown"
#endif

namespace {

struct Options {
  std::string com[3] = {"", "sim", ""};
  int port = -1;
  std::string socket;
  std::string trace_log;
  bool detach = false;
  bool unload = false;
  bool status = false;
  bool json = false;
  std::string data_log;
  // Calls, captures and the trace.
  PortOptions ports;
  std::string pcap;
  bool trace_requests = false;
};

// Says what is wrong, then the usage (or, after a bad value, where to find it); the exit code
// of a bad option.
int bad_option(const std::string &what, bool with_usage = true) {
  fprintf(stderr, "velmard: %s\n%s", what.c_str(),
          with_usage ? options_usage().c_str() : "velmard --help lists the options\n");
  return 2;
}

// Parses the arguments with the option table; returns -1 to go on, else the exit code.
int parse(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i], value;
    const size_t eq = a.find('=');
    bool has_value = false;
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    if (a == "-h") a = "--help";
    const OptionSpec *row = a.rfind("--", 0) == 0 ? find_option(a.substr(2)) : nullptr;
    const bool port_form = !row && is_port_option(a);
    if (!row && !port_form) return bad_option("unknown option '" + std::string(argv[i]) + "'");
    const bool takes_value = port_form || row->argument;
    if (!takes_value && has_value) return bad_option(a + " takes no value");
    if (takes_value && !has_value) {
      if (i + 1 >= argc) return bad_option(a + " needs a value");
      value = argv[++i];
    }
    if (port_form || row->apply) {
      std::string why;
      if (!apply_port_option(o->ports, a, value, &why))
        return bad_option(a + " '" + value + "': " + why, false);
      continue;
    }
    switch (row->id) {
    case opt_help: fputs(options_usage().c_str(), stdout); return 0;
    case opt_version: printf("velmard %s\n", VELMAR_VERSION); return 0;
    case opt_com1: o->com[1] = value; break;
    case opt_com2: o->com[2] = value; break;
    case opt_port:
      if (value != "0" && value != "1" && value != "2")
        return bad_option("--port takes 0, 1 or 2, not '" + value + "'", false);
      o->port = value[0] - '0';
      break;
    case opt_socket: o->socket = value; break;
    case opt_detach: o->detach = true; break;
    case opt_unload: o->unload = true; break;
    case opt_status: o->status = true; break;
    case opt_json: o->json = true; break;
    case opt_data_log: o->data_log = value; break;
    case opt_trace_log: o->trace_log = value; break;
    case opt_trace_requests: o->trace_requests = true; break;
    case opt_pcap: o->pcap = value; break;
    default: return bad_option(a + " is not handled");
    }
  }
  if (o->json && !o->status) return bad_option("--json goes with --status");
  for (int p = 1; p <= 2; ++p) {
    std::string why;
    if (!o->com[p].empty() && !line_spec_valid(o->com[p], &why)) {
      fprintf(stderr, "velmard: --com%d %s: %s\n", p, o->com[p].c_str(), why.c_str());
      return 2;
    }
  }
  if (std::string why; !check_port_options(o->ports, &why)) {
    fprintf(stderr, "velmard: %s\n", why.c_str());
    return 2;
  }
  if (std::string why; !check_xot_options(o->ports, {o->com[0], o->com[1], o->com[2]}, &why)) {
    fprintf(stderr, "velmard: %s\n", why.c_str());
    return 2;
  }
  if (o->socket.empty()) {
    char path[sizeof(sockaddr_un::sun_path)];
    if (!wire::socket_path(path, sizeof path)) {
      fprintf(stderr, "velmard: the socket path does not fit a Unix socket address\n");
      return 2;
    }
    o->socket = path;
  }
  if (o->socket[0] != '/') {
    // The resident driver leaves its working directory; keep the path it was started with.
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) o->socket = std::string(cwd) + "/" + o->socket;
  }
  return -1;
}

// Waits until fd is readable or ms have passed.
bool wait_readable(int fd, int ms) {
  pollfd p = {fd, POLLIN, 0};
  for (;;) {
    const int n = poll(&p, 1, ms);
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

int unload(const std::string &path) {
  UniqueFd sock(connect_driver(path));
  const int s = sock.get();
  if (s < 0) {
    fprintf(stderr, "velmard: no driver is running on %s\n", path.c_str());
    return 1;
  }
  wire::Msg m = {wire::magic, wire::msg_unload, 0, 0};
  if (send(s, &m, sizeof m, MSG_NOSIGNAL) != sizeof m || !wait_readable(s, 5000) ||
      recv(s, &m, sizeof m, 0) != sizeof m || m.magic != wire::magic ||
      m.type != wire::msg_unloading) {
    fprintf(stderr, "velmard: the driver on %s did not answer the unload request\n", path.c_str());
    return 1;
  }
  // The driver closes the connection as it ends; by then its socket is gone.
  while (wait_readable(s, 5000)) {
    char b[sizeof m];
    if (recv(s, b, sizeof b, 0) <= 0) break;
  }
  return 0;
}

// Prints the running driver's status report; it changes nothing.
int status(const std::string &path, bool json) {
  UniqueFd sock(connect_driver(path));
  const int s = sock.get();
  if (s < 0) {
    fprintf(stderr, "velmard: no driver is running on %s\n", path.c_str());
    return 1;
  }
  wire::Msg m = {wire::magic, wire::msg_status, json ? 1u : 0u, 0};
  if (send(s, &m, sizeof m, MSG_NOSIGNAL) != sizeof m) {
    fprintf(stderr, "velmard: the driver on %s did not take the status request\n", path.c_str());
    return 1;
  }
  std::string text;
  char b[wire::status_record];
  for (;;) {
    if (!wait_readable(s, 5000)) {
      fprintf(stderr, "velmard: the driver on %s did not answer the status request\n",
              path.c_str());
      return 1;
    }
    const ssize_t n = recv(s, b, sizeof b, 0);
    if (n <= 0) break; // the report ends with the connection
    text.append(b, static_cast<size_t>(n));
  }
  if (text.empty()) {
    fprintf(stderr, "velmard: the driver on %s gave no status\n", path.c_str());
    return 1;
  }
  fputs(text.c_str(), stdout);
  return 0;
}

// Every configured device line is tried at load, whether a port is assigned now or later, so
// that a mistyped path shows at once rather than as a device that waits.
void warn_unopenable_lines(const Options &o) {
  for (int p = 1; p <= 2; ++p) {
    std::string why;
    if (!line_device_openable(o.com[p], &why))
      fprintf(stderr, "velmard: warning: --com%d %s cannot be opened: %s\n", p, o.com[p].c_str(),
              why.c_str());
  }
}

} // namespace

int main(int argc, char **argv) {
  Options opt;
  if (int rc = parse(argc, argv, &opt); rc >= 0) return rc;
  if (opt.unload) return unload(opt.socket);
  if (opt.status) return status(opt.socket, opt.json);

  signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP); // the terminal of a driver in the foreground went away
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  int stop_fd = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);

  MonotonicClock clock;
  Trace trace;
  // velmard's own life goes to syslog once it is resident (from the start, so that nothing
  // is split), else to stderr.
  life_log_to(opt.detach ? LifeSink::system_log : LifeSink::standard_error);
  trace.set_listener(life_log_trace_line, life_log_wants);
  if (!opt.trace_log.empty() && !trace.open_file(opt.trace_log.c_str())) {
    fprintf(stderr, "velmard: cannot open the trace log %s: %s\n", opt.trace_log.c_str(),
            strerror(errno));
    return 1;
  }
  trace.each_request(opt.trace_requests);
  Capture capture;
  if (!opt.pcap.empty() && !capture.open(opt.pcap.c_str())) {
    fprintf(stderr, "velmard: cannot create the capture %s: %s\n", opt.pcap.c_str(),
            strerror(errno));
    return 1;
  }
  auto setup = std::make_shared<PortSetup>();
  setup->options = opt.ports;
  setup->capture = capture.is_open() ? &capture : nullptr;
  Driver driver(clock, trace, make_line_factory(clock, opt.com[1], opt.com[2], setup),
                make_packet_factory(trace, setup));
  DataLog data_log;
  if (!opt.data_log.empty()) {
    std::string why;
    if (!data_log.open_dir(opt.data_log, &why)) {
      fprintf(stderr, "velmard: --data-log: %s\n", why.c_str());
      return 1;
    }
    driver.set_data_log(&data_log);
  }
  Server server(driver, clock, trace);
  const int64_t started_ms = clock.now_ms();
  server.set_status_report([&](bool json) {
    StatusInput in;
    in.version = VELMAR_VERSION;
    in.uptime_s = (clock.now_ms() - started_ms) / 1000;
    in.console_attached = server.console_attached();
    in.segment = driver.segment_number();
    in.console_pid = server.console_pid();
    in.lines = {"", opt.com[1], opt.com[2]};
    in.driver = driver.status();
    return json ? status_json(in) : status_text(in);
  });
  server.set_stop_fd(stop_fd);
  std::string why;
  if (!server.listen(opt.socket, &why)) {
    fprintf(stderr, "velmard: %s\n", why.c_str());
    return 1;
  }
  warn_unopenable_lines(opt);
  if (opt.port >= 0) {
    const int r = driver.reset_port(opt.port);
    // In the foreground the life log has said why already.
    if (r != 0 && opt.detach)
      fprintf(stderr, "velmard: port %d (%s) cannot be opened: %s; the device waits (state W)\n",
              opt.port, opt.com[opt.port].empty() ? "no line" : opt.com[opt.port].c_str(),
              driver.line_failure().empty() ? "no line for it" : driver.line_failure().c_str());
  }
  if (opt.detach) {
    fflush(nullptr);
    // The starting process returns once the resident one has taken over what names it by its
    // process id (a device lock), so that nothing names the process that ended.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
      fprintf(stderr, "velmard: cannot go resident: %s\n", strerror(errno));
      return 1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      fprintf(stderr, "velmard: cannot go resident: %s\n", strerror(errno));
      return 1;
    }
    if (pid > 0) {
      close(ready[1]);
      wait_readable(ready[0], 5000); // the socket listens already
      _exit(0);
    }
    close(ready[0]);
    setsid();
    driver.adopt_process(); // a device lock taken at load names the resident driver
    close(ready[1]);
    if (chdir("/") != 0) {
    }
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2) close(null);
    }
  }
  server.run();
  driver.end();
  server.shut_down();
  return 0;
}
