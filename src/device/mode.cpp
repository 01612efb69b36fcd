#include "device/mode.h"

#include "console/screen_io.h"
#include "dataio/io_menu.h"
#include "device/menus.h"
#include "driver/channel.h"
#include "status/show_result.h"
#include "timers/timers.h"

constexpr uint8_t esc = 27;
constexpr int escapes_awaited = 4; // the other end announces packet mode with these
constexpr int escapes_sent = 6;    // and we announce it with these

// Reads what channel 0 has received and counts the ESC characters in it (parity bit ignored).
// Returns 1 once the count has reached escapes_awaited.
static int count_escapes(int *escapes, int *full) {
  ChannelRecord &r = channel_table[0];
  SegWord capacity(channel_buf_capacity);
  SegWord count(0);
  SegWord spare(0);
  set_params(0, seg_addr(r.receive_buf), capacity.addr(), count.addr(), spare.addr());
  channel_request(0, fn_read_data);
  if (r.result != 0) return 0;
  int n = count.get();
  if (n > channel_buf_capacity) n = channel_buf_capacity; // never beyond what was offered
  *full = n == channel_buf_capacity;
  for (int i = 0; i < n; ++i) {
    if ((r.receive_buf[i] & 0x7f) == esc && ++*escapes >= escapes_awaited) return 1;
  }
  return 0;
}

void wait_for_packet() {
  ChannelRecord &r = channel_table[0];
  int escapes = 0;
  int done = 0;
  start_timer(0, 20);
  clear_lines(1, 4, 4);
  con_printf("waiting for packet mode, hit key to abort...");
  while (done == 0) {
    io_status(0);
    if (driver_gone(0)) return;
    int busy = 0; // a full read: more may wait
    if (r.recv_ready != 0 && count_escapes(&escapes, &busy)) done = 1;
    if (driver_gone(0)) return;
    // Otherwise the pass sleeps until a key, received data or the timer's end.
    if (key_hit_paced(busy || done)) {
      done = 1;
      continue;
    }
    if (load_word(r.timer_running) != 0) continue;
    done = 1;
    // The message lands on the next row, which may still hold the device status line.
    con_printf("\n\r");
    erase_line();
    con_printf("TIMEOUT waiting");
    get_menu_key(0);
  }
  if (escapes >= escapes_awaited) {
    channel_request(0, fn_packet_mode);
    if (r.result == 0) {
      con_printf(" Packet mode...");
      beep();
      delay(500);
    } else {
      con_printf(" ERROR, not Packet mode...");
      show_result(0);
    }
  }
  if (load_word(r.timer_running) == 1) end_timer(0);
  show_device(1);
}

void start_packet() {
  ChannelRecord &r = channel_table[0];
  clear_lines(1, 4, 4);
  con_printf("sending escapes...");
  for (int i = 0; i < escapes_sent; ++i)
    r.send_buf[i] = esc;
  SegWord count(escapes_sent);
  SegWord taken(0);
  SegWord spare(0);
  set_params(0, seg_addr(r.send_buf), count.addr(), taken.addr(), spare.addr());
  channel_request(0, fn_write_data);
  show_result(0);
  // Packet mode is asked for whatever became of the escapes.
  channel_request(0, fn_packet_mode);
  show_result(0);
  if (r.result == 0) {
    con_printf("packet mode set...");
    delay(500);
  } else {
    con_printf("packet mode NOT set...");
    get_menu_key(0);
  }
  clear_lines(1, 4, 4);
  show_device(1);
}

void mode_menu() {
  for (;;) {
    clear_lines(1, 3, 4);
    con_printf("[%s] C(haracter,  P(acket,  W(ait for packet, S(tart packet :",
               line_chars->dte == 1 ? "DTE" : "DCE");
    int key = get_menu_key(1);
    if (key == ' ') break;
    switch (key) {
    case 'C':
      channel_request(0, fn_char_mode);
      show_result(0);
      break;
    case 'P':
      channel_request(0, fn_packet_mode);
      show_result(0);
      break;
    case 'W':
      if (channel_table[0].active != 0) wait_for_packet();
      break;
    case 'S':
      if (channel_table[0].active != 0) start_packet();
      break;
    default: break;
    }
  }
  show_device(0);
  clear_lines(1, 3, 5);
}
