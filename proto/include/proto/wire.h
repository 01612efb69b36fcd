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
// The activity eventfd is written by the driver after every write into the segment and every
// change that a console loop may wait for; the console only polls and drains it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
};

struct Msg {
  uint32_t magic;
  uint32_t type;
  uint32_t arg;
  uint32_t aux;
};
static_assert(sizeof(Msg) == 16);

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
