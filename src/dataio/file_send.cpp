// File send: a text file sent on a channel line by line, then a wait until all is sent.
#include <cstdio>

#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/window.h"
#include "dataio/channel_data.h"
#include "dataio/io_menu.h"
#include "dataio/streams.h"
#include "dataio/tty.h"
#include "driver/channel.h"
#include "platform/dos_file.h"
#include "status/chan_state.h"
#include "status/show_result.h"

// A Linux path is long: the name takes what receive_buf can hold besides its ending NUL.
constexpr int file_name_max = channel_buf_capacity;
constexpr int file_line_max = 129; // characters read from the file per line
constexpr int expand_limit = 130;
constexpr int all_data_sent_event = event_all_sent;
static_assert(file_name_max < channel_buf_size, "the name's NUL must fit behind it");
static_assert(file_line_max < channel_buf_size);
// The end of a line is marked at expand_limit at the latest, with room for the line feed.
static_assert(expand_limit + 1 < channel_buf_size);

void expand_tabs(const char *source, char *dest, int16_t limit) {
  int out = 0;
  for (int in = 0; out <= limit; ++in) {
    char c = source[in];
    if (c == '\t') {
      int spaces = tab_distance(static_cast<int16_t>(out));
      // The last tab stop is the end of send_buf; never write past it.
      for (int i = 0; i < spaces && out < channel_buf_size; ++i)
        dest[out++] = ' ';
    } else {
      dest[out++] = c;
      if (c == 0) break;
    }
  }
}

// The I/O status words of one direct status read.
struct IoStatusRead {
  int ok;
  int input_count;
  int output_state;
};

// Read I/O status (15), issued directly, so nothing is shown and there is no pause.
static IoStatusRead read_io_status(int16_t channel) {
  SegWord input_count(0);
  SegWord input_state(0);
  SegWord output_state(0);
  set_params(channel, input_count.addr(), input_state.addr(), output_state.addr(), 0);
  channel_request(channel, fn_io_status);
  return {channel_table[channel].result == 0, input_count.get(), output_state.get()};
}

// Arm (26) or disarm (27) the all data sent event of a channel other than 0.
static void all_sent_event(int16_t channel, int16_t function, int16_t flag_addr) {
  if (channel == 0) return;
  SegWord kind(all_data_sent_event);
  SegWord flag(flag_addr);
  set_params(channel, kind.addr(), function == fn_arm_event ? flag.addr() : 0, 0, 0);
  channel_request(channel, function);
}

// Why a name did not open, by DosOpenResult; each is written below the prompt.
static const char *const open_failure_texts[] = {
    "",
    "\n\rfile not found...",
    "\n\rfile is a directory...",
    "\n\rfile is a FIFO or socket...",
    "\n\rfile is a device...",
    "\n\rfile not readable (permission denied)...",
};
static_assert(sizeof open_failure_texts / sizeof open_failure_texts[0] == dos_open_result_count);

// What the send changed of the file, each counted once per line of the file.
struct SendChanges {
  int split;        // lines longer than file_line_max, sent as several lines
  int cut;          // lines that lost bytes: a NUL and what followed it, or what the
                    // expansion of TABs pushed past the line's room
  int after_ctrl_z; // the file went on behind the ^Z that ended it
};

// 1 when the line read loses bytes on its way to send_buf: a NUL ends it, and an expansion
// past expand_limit is cut there (the end mark then stands on the byte at expand_limit).
static int line_is_cut(const char *line, int count) {
  int out = 0;
  for (int i = 0; i < count && line[i] != '\n'; ++i) {
    if (line[i] == 0) return 1;
    out += line[i] == '\t' ? tab_distance(static_cast<int16_t>(out)) : 1;
    if (out > expand_limit) return 1;
  }
  return 0;
}

// The final line of a send that went through: "file sent", and what it changed of the file.
static void show_sent(const SendChanges &c) {
  char text[160];
  int n = snprintf(text, sizeof text, "\n\rfile sent");
  const char *sep = ": ";
  if (c.split > 0) {
    n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s%d %s split", sep, c.split,
                  c.split == 1 ? "line" : "lines");
    sep = ", ";
  }
  if (c.cut > 0) {
    n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s%d %s cut", sep, c.cut,
                  c.cut == 1 ? "line" : "lines");
    sep = ", ";
  }
  if (c.after_ctrl_z != 0)
    snprintf(text + n, sizeof text - static_cast<size_t>(n), "%stext after ^Z not sent", sep);
  win_puts(text);
}

// What a file send stopped by a key says instead of "file sent".
static void show_stopped(int lines, const char *how) {
  char text[80];
  snprintf(text, sizeof text, "\n\rstopped by a key, %d lines %s", lines, how);
  win_puts(text);
}

// Reads and shows (without local echo) what has arrived; 1 when the read was full, so that
// more may wait.
static int show_read_data(int16_t channel, int echo) {
  int count = read_channel_data(channel);
  if (count > 0 && echo == 0) show_received(channel, count);
  return count == channel_buf_capacity;
}

// Marks the end of the line in send_buf and returns its length, end marks included.
static int mark_line_end(ChannelRecord &r, int add_lf) {
  int end = 0;
  while (end < expand_limit && r.send_buf[end] != 10 && r.send_buf[end] != 0)
    ++end;
  r.send_buf[end] = 13;
  int length = end + 1;
  if (add_lf != 0) r.send_buf[length++] = 10;
  return length;
}

enum SendOutcome { send_done, send_stopped, send_call_lost, send_driver_gone };

// Sends one line in as many writes as the driver needs; counts it in lines once the driver
// has taken it whole.
static SendOutcome send_line(int16_t channel, int length, int echo, int add_lf, int *lines) {
  ChannelRecord &r = channel_table[channel];
  int taken = 0;
  while (taken < length) {
    // A pass whose write was taken whole, or whose read was full, goes on at once; one that
    // waits for room in the channel's output waits for the driver's activity or a key.
    int busy = 0;
    io_status(channel);
    if (driver_gone(channel)) return send_driver_gone;
    if (r.xmit_ready == 1) {
      int took = write_channel_data(channel, taken, length - taken);
      if (echo != 0)
        for (int i = taken; i < taken + took; ++i)
          show_data_char(r.send_buf[i]);
      busy = took == length - taken;
      taken += took;
      // The line feed that the line does not carry is shown once the whole line has been
      // taken: one shown after a part would step the echo down in the middle of the line.
      if (add_lf == 0 && taken >= length) show_data_char(10);
      if (taken >= length) ++*lines;
    }
    io_status(channel);
    if (r.recv_ready != 0 && show_read_data(channel, echo)) busy = 1;
    if (key_hit_paced(busy) != 0) return send_stopped;
    show_chan_state(channel, 0, 0);
    if (driver_gone(channel)) return send_driver_gone;
    if (r.state != 3) return send_call_lost;
  }
  return send_done;
}

enum WaitOutcome { wait_all_sent_done, wait_stopped, wait_call_lost, wait_driver_gone, wait_none };

// Waits until the driver reports that all output has been sent, or a key is pressed.
static WaitOutcome wait_all_sent(int16_t channel, int echo) {
  ChannelRecord &r = channel_table[channel];
  SegWord all_sent(1);
  if (channel == 0) {
    IoStatusRead s = read_io_status(channel);
    if (driver_gone(channel)) return wait_driver_gone;
    if (s.ok && s.output_state == output_idle) all_sent.set(0);
  } else {
    all_sent_event(channel, fn_arm_event, all_sent.addr());
    if (driver_gone(channel)) return wait_driver_gone;
  }
  win_puts("\n\rwaiting for all data sent...");
  WaitOutcome outcome = wait_all_sent_done;
  while (all_sent.get() != 0) {
    // A failed status read says nothing about the output: only a reported 0 ends the wait.
    IoStatusRead s = read_io_status(channel);
    if (driver_gone(channel)) return wait_driver_gone;
    if (s.ok && s.output_state == output_idle) all_sent.set(0);
    int busy = s.input_count > 0 && show_read_data(channel, echo);
    // Once all is sent the pass ends without a pause; a key then does not undo the report.
    if (key_hit_paced(busy || all_sent.get() == 0) != 0) {
      if (all_sent.get() != 0) outcome = wait_stopped;
      break;
    }
    show_chan_state(channel, 0, 0);
    if (driver_gone(channel)) return wait_driver_gone;
    if (r.state != 3) {
      all_sent_event(channel, fn_disarm_event, 0);
      return wait_call_lost;
    }
  }
  all_sent_event(channel, fn_disarm_event, 0);
  return outcome;
}

void file_send(int16_t channel) {
  ChannelRecord &r = channel_table[channel];
  clear_lines(1, 7, 7);
  con_puts("TEXT file name (CR:exit) :");
  int name_length = read_text(13, r.receive_buf, file_name_max);
  if (name_length == 0) {
    clear_lines(1, 7, 23);
    return;
  }
  r.receive_buf[name_length] = 0;
  DosFile file;
  int opened = dos_open(file, reinterpret_cast<const char *>(r.receive_buf));
  if (opened != dos_opened) {
    con_puts(opened > 0 && opened < dos_open_result_count ? open_failure_texts[opened]
                                                          : open_failure_texts[dos_not_found]);
    get_menu_key(0);
    clear_lines(1, 7, 23);
    return;
  }
  int echo = ask_yes_no("   local echo");
  int add_lf = ask_yes_no("   add LFs");
  set_window(1, 8, 80, 23);
  clear_window();

  SendOutcome outcome = send_done;
  int lines = 0; // lines the driver has taken whole
  char *line = reinterpret_cast<char *>(r.receive_buf);
  SendChanges changes = {0, 0, 0};
  int continued = 0;     // the line read goes on with the file's line read before it
  int split_counted = 0; // the file's line in hand has been counted as split
  int cut_counted = 0;   // ... as cut
  int count = 0;
  while (outcome == send_done && (count = dos_read_line(file, line, file_line_max)) >= 0) {
    if (continued == 0) {
      split_counted = 0;
      cut_counted = 0;
    } else if (split_counted == 0) {
      ++changes.split;
      split_counted = 1;
    }
    continued = count == file_line_max && line[count - 1] != '\n';
    if (cut_counted == 0 && line_is_cut(line, count)) {
      ++changes.cut;
      cut_counted = 1;
    }
    expand_tabs(line, reinterpret_cast<char *>(r.send_buf), expand_limit);
    int length = mark_line_end(r, add_lf);
    outcome = send_line(channel, length, echo, add_lf, &lines);
  }
  WaitOutcome waited = wait_none;
  if (outcome == send_done || outcome == send_stopped) waited = wait_all_sent(channel, echo);
  if (outcome == send_driver_gone || waited == wait_driver_gone) {
    // The driver-missing text is on the status line and its key has been pressed.
    dos_close(file);
    clear_window();
    full_window();
    return;
  }
  if (outcome == send_call_lost || waited == wait_call_lost) {
    win_puts("\n\rCall lost...");
  } else if (waited == wait_stopped) {
    show_stopped(lines, "taken, not all sent");
  } else if (outcome == send_stopped) {
    show_stopped(lines, "sent");
  } else {
    changes.after_ctrl_z = file.after_ctrl_z;
    beep();
    show_sent(changes);
  }

  dos_close(file);
  get_menu_key(0);
  clear_window();
  full_window();
}
