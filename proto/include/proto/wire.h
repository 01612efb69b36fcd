// The messages between the console and the resident driver on the driver's Unix socket.
//
// The socket is SOCK_SEQPACKET: every message is one record of this fixed size.
//   console -> driver  msg_attach (arg: segment size), carrying the segment memfd (SCM_RIGHTS)
//   driver -> console  msg_attached (arg: segment number), carrying the activity eventfd
//                      msg_busy when another console is attached, then the driver closes
//   console -> driver  msg_call (arg: offset of the request block in the segment)
//   driver -> console  msg_done (arg: 0, or an error code when the block itself was unusable)
//   any -> driver      msg_unload: the driver ends (velmard --unload)
//   driver -> any      msg_unloading: the answer to msg_unload, sent before the driver ends
//   any -> driver      msg_status (arg: 0 text, 1 JSON): velmard --status; the driver answers
//                      with the report in records of at most status_record bytes of text,
//                      then closes the connection (changes nothing, also while attached)
// aux of msg_attach: the offset of a status board (proto/status_board.h) that the console
// reads, or 0; aux of msg_attached: 1 when the driver keeps that board, else 0.
// The activity eventfd is written by the driver after every write into the segment and every
// change that a console loop may wait for; the console only polls and drains it.
//
// aux of msg_call and msg_done: the processor its sender ran on when it sent it, plus one (0:
// not known; see this_cpu). A console loop makes its requests one right after the other, and
// a reply comes within microseconds: a side that waits for the other looks for the next
// message for a few tens of microseconds before it sleeps, but only while the other runs on
// another processor. Sharing one, the other cannot run while it looks, so it sleeps at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace wire {

constexpr uint32_t magic = 0x4d4c4556; // "VELM"

enum MsgType : uint32_t {
  msg_attach = 1,
  msg_attached = 2,
  msg_busy = 3,
  msg_call = 4,
  msg_done = 5,
  msg_unload = 6,
  msg_unloading = 7,
  msg_status = 8,
};

constexpr size_t status_record = 4096;

struct Msg {
  uint32_t magic;
  uint32_t type;
  uint32_t arg;
  uint32_t aux;
};
static_assert(sizeof(Msg) == 16);

// The processor this thread runs on, plus one; 0 when it cannot be told.
inline uint32_t this_cpu() {
  const int cpu = sched_getcpu();
  return cpu < 0 ? 0 : static_cast<uint32_t>(cpu) + 1;
}

// How long a side looks for the other's next message before it sleeps, when the other runs on
// another processor: the console for a reply, the driver for the next request.
constexpr int64_t reply_look_ns = 50000;
constexpr int64_t request_look_ns = 30000;

// Between two looks the processor waits this long on the clock (no system call): a look is a
// system call, and one after another they would cost as much as the sleep they save.
constexpr int64_t look_gap_ns = 2000;

// True when sock turns readable within look_ns, looked for without sleeping, and only when
// peer_cpu (the other side's aux) names a processor other than this one's. False at once
// otherwise: the caller then sleeps in its poll or receive. *looks, when given, counts the
// looks made.
inline bool readable_soon(int sock, uint32_t peer_cpu, int64_t look_ns, int *looks = nullptr) {
  const uint32_t own = this_cpu();
  if (peer_cpu == 0 || own == 0 || peer_cpu == own) return false;
  pollfd p = {sock, POLLIN, 0};
  timespec t0, t;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  int64_t elapsed = 0, next_look = 0;
  for (;;) {
    if (elapsed >= next_look || elapsed >= look_ns) {
      if (looks) ++*looks;
      if (poll(&p, 1, 0) > 0) return true;
      if (elapsed >= look_ns) return false;
      next_look = elapsed + look_gap_ns;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    clock_gettime(CLOCK_MONOTONIC, &t);
    elapsed = (t.tv_sec - t0.tv_sec) * 1000000000 + (t.tv_nsec - t0.tv_nsec);
  }
}

// The driver's socket path: VELMAR_SOCKET, else $XDG_RUNTIME_DIR/velmar/driver.sock, else
// /tmp/velmar-<uid>/driver.sock. Returns 0 when the path does not fit.
inline int socket_path(char *out, size_t size) {
  const char *env = getenv("VELMAR_SOCKET");
  int n;
  if (env && *env) {
    n = snprintf(out, size, "%s", env);
  } else {
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg)
      n = snprintf(out, size, "%s/velmar/driver.sock", xdg);
    else
      n = snprintf(out, size, "/tmp/velmar-%u/driver.sock", (unsigned)getuid());
  }
  return n > 0 && (size_t)n < size;
}

} // namespace wire
