// The link to the resident driver: attach over its Unix socket (handing over the segment
// memfd), the driver call, and the driver's activity descriptor.
//
// Tests replace the hooks with an in-process fake driver that serves the same segment.
#pragma once

#include <cstdint>

// attach_untrusted: the socket is not this user's own (its directory or the process behind it);
// link_refusal says why, naming the path.
enum AttachResult {
  attach_ok = 1,
  attach_none = 0,
  attach_busy = -1,
  attach_refused = -2,
  attach_untrusted = -3
};

struct DriverHooks {
  int (*attach)();                    // an AttachResult
  void (*call)(int16_t block_offset); // returns when the request is complete
  int (*activity_fd)();               // -1 when none
  int (*alive)();                     // 0 once the attached driver has gone; null: always 1
};
extern DriverHooks driver_hooks;

// The socket implementations, installed by default.
int link_attach();
void link_call(int16_t block_offset);
int link_activity_fd();
int link_alive();
// The driver's socket: the path given with --socket, else wire::socket_path's choice
// (VELMAR_SOCKET, $XDG_RUNTIME_DIR/velmar/driver.sock, /tmp/velmar-UID/driver.sock). Every
// attach uses link_socket_path; an empty string when no path fits a socket address.
void link_use_socket(const char *path);
const char *link_socket_path();
// The segment number the driver gave at attach (0 before).
extern int16_t link_segment_number;
// Told the activity descriptor whenever it changes (a new attach, or -1 when the driver went).
extern void (*link_activity_changed)(int fd);
// Why the last attach did not use the socket (attach_untrusted), else empty.
constexpr int link_refusal_size = 400;
extern char link_refusal[link_refusal_size];
// A driver call waits for the reply as long as the driver holds the socket open, however slow
// it is (a driver stopped with SIGSTOP is not gone); this is how often the wait wakes.
constexpr int link_check_interval_ms = 1000;
