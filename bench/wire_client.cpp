// A minimal client of the driver's socket protocol, for the benchmarks: it attaches with its
// own 64 KiB segment, lays out one request block and issues requests as fast as the driver
// answers them, sleeping on the activity descriptor whenever it must wait.
//
//   wire_client send SOCKET FILE     writes FILE's lines on channel 0 (LF sent as CR, one
//                                    write per line, the rest of a line again when the driver
//                                    took only part), then waits until all is sent
//   wire_client recv SOCKET BYTES    reads channel 0 until BYTES have come
//   wire_client chargen SOCKET SECS  packet mode on the sim line, a call to the character
//                                    generator (300) on channel 1, SECS seconds of reading
//                                    five times a second
//   wire_client idle SOCKET SECS     stays attached for SECS seconds, asking nothing
//   wire_client xsend SOCKET CALLS BYTES
//                                    packet mode, CALLS calls (channels 0 up) to 2222, BYTES
//                                    on each, every write offering up to 28 KiB, round the
//                                    channels; then waits until all is sent
//   wire_client xrecv SOCKET CALLS BYTES dte|dce
//                                    the line set to DTE or DCE, packet mode, CALLS channels
//                                    waiting for a call, each accepted; reads round the
//                                    channels until BYTES have come on each, nothing has come
//                                    for 2 s, or 60 s have passed
// Each but idle prints one line: seconds, bytes and requests (xrecv: from the first byte
// read to the last).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

#include "proto/codes.h"
#include "proto/fd_pass.h"
#include "proto/records.h"
#include "proto/wire.h"

namespace {

constexpr uint32_t segment_size = 65536;
// Where things lie in the segment.
constexpr uint16_t at_block = 0x100, at_fn = 0x120, at_dev = 0x122, at_ch = 0x124,
                   at_result = 0x126, at_words = 0x140, at_buf = 0x1000;
constexpr uint16_t buf_size = 4096;
// What one packet-mode read or write moves at most: a window of 4096-octet packets of modulo 8,
// so that a request is not what holds a call back.
constexpr int packet_buf_size = 7 * 4096;
static_assert(at_buf + packet_buf_size <= segment_size);

int sock = -1, activity = -1;
uint8_t *seg = nullptr;
int16_t segno = 0;
long requests = 0;

double now_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void put(uint16_t at, int16_t v) {
  memcpy(seg + at, &v, 2);
}
int16_t get(uint16_t at) {
  int16_t v;
  memcpy(&v, seg + at, 2);
  return v;
}
uint16_t word(int i) {
  return static_cast<uint16_t>(at_words + 2 * i);
}

[[noreturn]] void die(const char *what) {
  fprintf(stderr, "wire_client: %s\n", what);
  exit(1);
}

// The processor the driver answered the last request on (wire::Msg::aux).
uint32_t driver_cpu = 0;

bool send_msg(uint32_t type, uint32_t arg, int fd) {
  const wire::Msg m = {wire::magic, type, arg, wire::this_cpu()};
  return fd_pass::send(sock, &m, sizeof m, fd, 0);
}

// One message from the driver; the descriptor that came with it (if any) goes to *fd.
bool receive_msg(wire::Msg *m, UniqueFd *fd) {
  fd_pass::Received r = fd_pass::receive(sock, m, sizeof *m, 0);
  *fd = std::move(r.fd);
  return r.size == static_cast<ssize_t>(sizeof *m) && !r.cut && m->magic == wire::magic;
}

void attach(const char *path) {
  const int memfd = memfd_create("wire_client", MFD_CLOEXEC);
  if (memfd < 0 || ftruncate(memfd, segment_size) != 0) die("no segment");
  seg = static_cast<uint8_t *>(
      mmap(nullptr, segment_size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0));
  if (seg == MAP_FAILED) die("no segment");
  sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
  if (connect(sock, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) die("no driver");
  if (!send_msg(wire::msg_attach, segment_size, memfd)) die("attach not sent");
  wire::Msg m;
  UniqueFd fd;
  if (!receive_msg(&m, &fd) || m.type != wire::msg_attached) die("attach refused");
  activity = fd.release();
  segno = static_cast<int16_t>(m.arg);
  close(memfd);
}

// One request; returns its result.
int request(int ch, int fn, uint16_t p1 = 0, uint16_t p2 = 0, uint16_t p3 = 0, uint16_t p4 = 0) {
  put(at_fn, static_cast<int16_t>(fn));
  put(at_dev, 0);
  put(at_ch, static_cast<int16_t>(ch));
  const RequestBlock b = {segno,
                          at_fn,
                          at_dev,
                          at_ch,
                          at_result,
                          static_cast<int16_t>(p1),
                          static_cast<int16_t>(p2),
                          static_cast<int16_t>(p3),
                          static_cast<int16_t>(p4)};
  memcpy(seg + at_block, &b, sizeof b);
  if (!send_msg(wire::msg_call, at_block, -1)) die("driver gone");
  // The reply is waited for as the console does: looked for a moment when the driver runs on
  // another processor, slept for otherwise.
  wire::readable_soon(sock, driver_cpu, wire::reply_look_ns);
  wire::Msg m;
  UniqueFd fd; // none is expected; one that comes anyway is closed
  if (!receive_msg(&m, &fd) || m.type != wire::msg_done) die("driver gone");
  driver_cpu = m.aux;
  ++requests;
  return get(at_result);
}

// Sleeps until the driver signals activity (at most ms).
void wait_activity(int ms) {
  pollfd p = {activity, POLLIN, 0};
  if (poll(&p, 1, ms) > 0) {
    uint64_t n;
    (void)!read(activity, &n, sizeof n);
  }
}

int output_state(int ch) {
  put(word(0), 0);
  put(word(1), 0);
  put(word(2), 0);
  request(ch, fn_io_status, word(0), word(1), word(2));
  return get(word(2));
}

// Writes n bytes at the buffer; returns the count taken.
int write_data(int ch, uint16_t offset, int n) {
  put(word(3), static_cast<int16_t>(n));
  put(word(4), 0);
  put(word(5), 0);
  request(ch, fn_write_data, static_cast<uint16_t>(at_buf + offset), word(3), word(4), word(5));
  return get(word(4));
}

int read_data(int ch, int capacity = buf_size) {
  put(word(6), static_cast<int16_t>(capacity));
  put(word(7), 0);
  put(word(8), 0);
  if (request(ch, fn_read_data, at_buf, word(6), word(7), word(8)) != 0) return 0;
  return get(word(7));
}

int send_file(const char *file) {
  FILE *f = fopen(file, "rb");
  if (!f) die("no file");
  char line[256];
  long bytes = 0;
  const double t0 = now_s();
  while (fgets(line, 130, f)) {
    int n = static_cast<int>(strlen(line));
    if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\r';
    memcpy(seg + at_buf, line, static_cast<size_t>(n));
    for (int taken = 0; taken < n;) {
      const int k = write_data(0, static_cast<uint16_t>(taken), n - taken);
      taken += k;
      if (taken < n) wait_activity(100);
    }
    bytes += n;
  }
  while (output_state(0) != 0)
    wait_activity(100);
  printf("%.3f s %ld bytes %ld requests\n", now_s() - t0, bytes, requests);
  fclose(f);
  return 0;
}

int receive(long want) {
  long got = 0;
  double t0 = 0;
  while (got < want) {
    const int n = read_data(0);
    if (n > 0 && got == 0) t0 = now_s();
    got += n;
    // Once all has come there is nothing to wait for: a wait here would count in the time.
    if (got < want && n < buf_size) wait_activity(1000);
  }
  printf("%.3f s %ld bytes %ld requests\n", now_s() - t0, got, requests);
  return 0;
}

int chargen(double seconds) {
  // The access port goes to packet mode on six ESC characters, as the console's S(tart does.
  memset(seg + at_buf, 27, 6);
  if (write_data(0, 0, 6) != 6) die("escapes not taken");
  while (output_state(0) != 0)
    wait_activity(100);
  if (request(0, fn_packet_mode) != 0) die("packet mode refused");
  const double until_link = now_s() + 10;
  memcpy(seg + at_buf, "300", 3);
  put(word(3), 3);
  put(word(4), 0);
  while (request(1, fn_call_request, at_buf, word(3), word(4)) != 0) {
    if (now_s() > until_link) {
      fprintf(stderr, "wire_client: call refused with %d\n", get(at_result));
      return 1;
    }
    wait_activity(100);
  }
  long got = 0;
  requests = 0;
  const double t0 = now_s();
  // Read five times a second, not on every activity: the driver's own wake-ups are measured.
  while (now_s() - t0 < seconds) {
    got += read_data(1);
    usleep(200000);
  }
  printf("%.3f s %ld bytes %ld requests\n", now_s() - t0, got, requests);
  return 0;
}

int chan_state(int ch) {
  put(word(9), -1);
  request(ch, fn_chan_state, word(9));
  return get(word(9));
}

void packet_mode() {
  const double until = now_s() + 10;
  while (request(0, fn_packet_mode) != 0) {
    if (now_s() > until) die("packet mode refused");
    wait_activity(100);
  }
}

// The line's DTE/DCE role, the rest of its characteristics as they are.
void set_role(int dte) {
  constexpr uint16_t at_line = 0x180;
  if (request(0, fn_read_line, at_line) != 0) die("line characteristics not read");
  put(static_cast<uint16_t>(at_line + offsetof(LineChars, dte)), static_cast<int16_t>(dte));
  if (request(0, fn_set_line, at_line) != 0) die("line characteristics refused");
}

constexpr int max_calls = 16;

int packet_send(int calls, long bytes) {
  packet_mode();
  memcpy(seg + at_buf, "2222", 4);
  for (int ch = 0; ch < calls; ++ch) {
    put(word(3), 4);
    put(word(4), 0);
    if (request(ch, fn_call_request, at_buf, word(3), word(4)) != 0) die("call refused");
  }
  const double until = now_s() + 20;
  for (int ch = 0; ch < calls; ++ch) {
    int s;
    while ((s = chan_state(ch)) != chan_connected && s != chan_accepted) {
      if (s == chan_cleared || s == chan_idle || now_s() > until) die("call not connected");
      wait_activity(100);
    }
  }
  for (int i = 0; i < packet_buf_size; ++i)
    seg[at_buf + i] = static_cast<uint8_t>('a' + i % 26);
  long left[max_calls];
  for (int ch = 0; ch < calls; ++ch)
    left[ch] = bytes;
  long total = 0;
  requests = 0;
  const double t0 = now_s();
  for (bool more = true; more;) {
    more = false;
    bool took = false; // a write was taken whole: there may be room for the next at once
    for (int ch = 0; ch < calls; ++ch) {
      if (left[ch] == 0) continue;
      const int asked = static_cast<int>(std::min<long>(left[ch], packet_buf_size));
      const int k = write_data(ch, 0, asked);
      left[ch] -= k;
      total += k;
      took |= k == asked;
      more |= left[ch] > 0;
    }
    if (more && !took) wait_activity(100);
  }
  for (int ch = 0; ch < calls; ++ch)
    while (output_state(ch) != 0)
      wait_activity(100);
  printf("%.3f s %ld bytes %ld requests\n", now_s() - t0, total, requests);
  return 0;
}

int packet_receive(int calls, long bytes, int dte) {
  set_role(dte);
  packet_mode();
  for (int ch = 0; ch < calls; ++ch)
    if (request(ch, fn_wait_call) != 0) die("wait for a call refused");
  bool accepted[max_calls] = {};
  long got[max_calls] = {};
  long total = 0;
  double t0 = 0, t1 = 0;
  const double until = now_s() + 60;
  for (bool more = true; more && now_s() < until && (total == 0 || now_s() - t1 < 2);) {
    more = false;
    bool came = false, full = false; // full: a read filled its buffer, more may wait
    for (int ch = 0; ch < calls; ++ch) {
      if (!accepted[ch]) {
        more = true;
        if (chan_state(ch) != chan_incoming) continue;
        put(word(3), 0);
        if (request(ch, fn_accept_call, at_buf, word(3)) != 0) die("accept refused");
        accepted[ch] = true;
        came = full = true; // the data follows: read at once
      }
      if (got[ch] >= bytes) continue;
      const int n = read_data(ch, packet_buf_size);
      if (n > 0 && total == 0) t0 = now_s();
      got[ch] += n;
      total += n;
      came |= n > 0;
      full |= n == packet_buf_size;
      more |= got[ch] < bytes;
    }
    if (came) t1 = now_s();
    // As the console does: a read that did not fill its buffer took all there was, so the
    // next waits for the driver's activity.
    if (more && !full) wait_activity(100);
  }
  printf("%.3f s %ld bytes %ld requests\n", t1 - t0, total, requests);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "xsend" && argc == 5) || (mode == "xrecv" && argc == 6)) {
    const int calls = atoi(argv[3]);
    if (calls < 1 || calls > max_calls) return 2;
    attach(argv[2]);
    if (mode == "xsend") return packet_send(calls, atol(argv[4]));
    return packet_receive(calls, atol(argv[4]), std::string(argv[5]) == "dte" ? 1 : 0);
  }
  if (argc != 4) {
    fprintf(stderr, "usage: wire_client send|recv|chargen|idle SOCKET ARG\n"
                    "       wire_client xsend SOCKET CALLS BYTES\n"
                    "       wire_client xrecv SOCKET CALLS BYTES dte|dce\n");
    return 2;
  }
  attach(argv[2]);
  if (mode == "send") return send_file(argv[3]);
  if (mode == "recv") return receive(atol(argv[3]));
  if (mode == "chargen") return chargen(atof(argv[3]));
  if (mode == "idle") {
    usleep(static_cast<useconds_t>(atof(argv[3]) * 1e6));
    return 0;
  }
  return 2;
}
