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
#include "daemon/port_options.h"
#include "daemon/server.h"
#include "driver/driver.h"
#include "proto/unique_fd.h"
#include "proto/wire.h"

using namespace velmard;

#ifndef VELMAR_VERSION
#define VELMAR_VERSION "unknown"
#endif

namespace {

const char usage[] =
    "usage: velmard [options]\n"
    "  --com1 LINE       what serial port 1 is (default: sim)\n"
    "  --com2 LINE       what serial port 2 is (default: none)\n"
    "                    LINE: sim | a device path | tcp:HOST:PORT | tcp-listen:[ADDR:]PORT\n"
    "                          | xot:HOST[:PORT] (X.25 over TCP, port 1998 by default)\n"
    "  --port N          assign port N (0-2) at load, as a reset port request does\n"
    "                    (default: none; the device waits until the console assigns one)\n"
    "  --socket PATH     the driver's socket (default: VELMAR_SOCKET, else\n"
    "                    $XDG_RUNTIME_DIR/velmar/driver.sock, else /tmp/velmar-UID/driver.sock)\n"
    "  --detach          go resident: return once the driver listens\n"
    "  --unload          end the resident driver\n"
    "  --trace-log FILE  append one line per request and transition to FILE\n"
    "  --trace-requests  trace each status and channel state read, not a count a second\n"
    "  --pcap FILE       record every LAPB frame and XOT packet in FILE (EyeSDN format,\n"
    "                    read by Wireshark and tshark)\n"
    "  --version         show the version\n"
    "  --help            show this text\n";

struct Options {
  std::string com[3] = {"", "sim", ""};
  int port = -1;
  std::string socket;
  std::string trace_log;
  bool detach = false;
  bool unload = false;
  // Calls, captures and the trace.
  PortOptions ports;
  std::string pcap;
  bool trace_requests = false;
};

// Parses the arguments; returns -1 to go on, else the exit code.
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
    auto need = [&](std::string *out) {
      if (has_value) {
        *out = value;
        return true;
      }
      if (i + 1 >= argc) {
        fprintf(stderr, "velmard: %s needs a value\n%s", a.c_str(), usage);
        return false;
      }
      *out = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      fputs(usage, stdout);
      fputs(port_options_usage().c_str(), stdout);
      return 0;
    } else if (a == "--version" && !has_value) {
      printf("velmard %s\n", VELMAR_VERSION);
      return 0;
    } else if (a == "--com1" || a == "--com2") {
      if (!need(&o->com[a == "--com1" ? 1 : 2])) return 2;
    } else if (a == "--port") {
      std::string v;
      if (!need(&v)) return 2;
      if (v != "0" && v != "1" && v != "2") {
        fprintf(stderr, "velmard: --port takes 0, 1 or 2, not '%s'\n", v.c_str());
        return 2;
      }
      o->port = v[0] - '0';
    } else if (a == "--socket") {
      if (!need(&o->socket)) return 2;
    } else if (a == "--trace-log") {
      if (!need(&o->trace_log)) return 2;
    } else if (a == "--trace-requests" && !has_value) {
      o->trace_requests = true;
    } else if (a == "--pcap") {
      if (!need(&o->pcap)) return 2;
    } else if (is_port_option(a)) {
      std::string v, why;
      if (!need(&v)) return 2;
      if (!apply_port_option(o->ports, a, v, &why)) {
        fprintf(stderr, "velmard: %s '%s': %s\n", a.c_str(), v.c_str(), why.c_str());
        return 2;
      }
    } else if (a == "--detach" && !has_value) {
      o->detach = true;
    } else if (a == "--unload" && !has_value) {
      o->unload = true;
    } else {
      fprintf(stderr, "velmard: unknown option '%s'\n%s", argv[i], usage);
      return 2;
    }
  }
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
  Server server(driver, clock, trace);
  server.set_stop_fd(stop_fd);
  std::string why;
  if (!server.listen(opt.socket, &why)) {
    fprintf(stderr, "velmard: %s\n", why.c_str());
    return 1;
  }
  warn_unopenable_lines(opt);
  if (opt.port >= 0) {
    const int r = driver.reset_port(opt.port);
    if (r != 0)
      fprintf(stderr, "velmard: port %d (%s) cannot be opened; the device waits (state W)\n",
              opt.port, opt.com[opt.port].empty() ? "no line" : opt.com[opt.port].c_str());
  }
  if (opt.detach) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      fprintf(stderr, "velmard: cannot go resident: %s\n", strerror(errno));
      return 1;
    }
    if (pid > 0) _exit(0); // the socket listens already
    setsid();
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
  server.shut_down();
  return 0;
}
