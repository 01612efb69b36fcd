// The serial line's characteristics: read from the driver, changed field by field or set to
// the defaults, written back, and shown on one line at the foot of the screen.
#include "console/prompts.h"
#include "console/screen_io.h"
#include "driver/channel.h"
#include "link/link.h"
#include "status/show_result.h"

namespace {

constexpr int speed_count = 8;
const char *const speed_texts[speed_count] = {
    " 110 ", " 150 ", " 300 ", " 600 ", "1200 ", "2400 ", "4800 ", "9600 ",
};
static_assert(sizeof speed_texts / sizeof speed_texts[0] == speed_count);

// A speed code the console does not know is shown as such rather than read past the table.
const char *speed_text(int speed) {
  return (speed >= 0 && speed < speed_count) ? speed_texts[speed] : "  ?  ";
}

constexpr char parity_letters[] = "NOEMS";
static_assert(sizeof parity_letters - 1 == 5);

char parity_letter(int parity) {
  return (parity >= 0 && parity < 5) ? parity_letters[parity] : '?';
}

void read_line_chars() {
  set_params(0, seg_addr(line_chars), 0, 0, 0);
  channel_request(0, fn_read_line);
  show_result(0);
}

// One field of the change dialogue: its row, its label and the range of a new value. The
// XON/XOFF field is a yes/no question instead of a number.
struct LineField {
  int row;
  const char *label;
  int16_t LineChars::*field;
  int lowest, highest;
  bool yes_no;
};

const LineField line_fields[] = {
    {7, "Baud = %d", &LineChars::speed, 0, 7, false},
    {8, "Data Bits= %d", &LineChars::data_bits, 5, 8, false},
    {9, "Parity = %d", &LineChars::parity, 0, 4, false},
    {10, "Stop bits = %d", &LineChars::stop_bits, 0, 2, false},
    {11, "XOFF enabled = %c", &LineChars::xon_xoff, 0, 1, true},
    {12, "dxe (1=DTE) = %d", &LineChars::dte, 0, 1, false},
};
static_assert(sizeof line_fields / sizeof line_fields[0] == sizeof(LineChars) / 2,
              "one entry for each word of LineChars");

void change_field(const LineField &f) {
  int16_t &value = line_chars->*f.field;
  clear_lines(1, f.row, f.row);
  if (f.yes_no)
    con_printf(f.label, value == 1 ? 'Y' : 'N');
  else
    con_printf(f.label, value);
  if (ask_yes_no("   change") == 0) return;
  if (f.yes_no) {
    clear_lines(30, f.row, f.row);
    value = ask_yes_no("ok ") ? 1 : 0;
  } else {
    value = ask_number(30, f.row, "ok ", f.lowest, f.highest, 1);
  }
}

} // namespace

void set_line_chars() {
  read_line_chars(); // a failed read leaves the values of earlier requests to be changed
  clear_lines(1, 6, 6);
  if (ask_yes_no(" defaults")) {
    LineChars &l = *line_chars;
    l.speed = 4;
    l.data_bits = 8;
    l.parity = 0;
    l.stop_bits = 0;
    l.xon_xoff = 1;
    l.dte = 1;
  } else {
    clear_lines(1, 6, 6);
    for (const LineField &f : line_fields)
      change_field(f);
  }
  set_params(0, seg_addr(line_chars), 0, 0, 0);
  channel_request(0, fn_set_line);
  show_result(0);
  clear_lines(1, 6, 12);
  show_line_chars();
}

void show_line_chars() {
  read_line_chars();
  clear_lines(1, 24, 24);
  if (channel_table[0].result != 0) return;
  const LineChars &l = *line_chars;
  con_printf("LINE char: baud %s", speed_text(l.speed));
  con_printf("  len= %1d", l.data_bits);
  con_printf("  parity= %c", parity_letter(l.parity));
  con_printf("  stop= %1d", l.stop_bits);
  con_printf("  xon_xoff= %c", l.xon_xoff != 0 ? 'Y' : 'N');
  con_printf("  dxe= %s", l.dte == 1 ? "DTE" : "DCE");
}
