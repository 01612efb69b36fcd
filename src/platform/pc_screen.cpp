// The PC text screen model: what a byte and a finished control sequence do to the cells and
// the cursor. Whatever arrives, the cursor stays inside the 80x25 cells: every move is clamped.
#include "platform/pc_screen.h"

#include <cstring>

namespace {

// A blank screen of attribute 7 with the cursor home, so that the screen is ready before
// anything has been written.
constexpr PcScreen blank_screen() {
  PcScreen s{};
  for (auto &row : s.cells)
    for (auto &cell : row)
      cell = ScreenCell{' ', default_attr};
  s.attr = default_attr;
  for (bool &d : s.dirty_rows)
    d = true;
  return s;
}

// A finished sequence's numbers.
struct Params {
  const int *values;
  int count;
};

int clamp(int v, int lo, int hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

void touch(PcScreen &s) {
  ++s.generation;
}

void mark_row(PcScreen &s, int row) {
  s.dirty_rows[row] = true;
  ++s.generation;
}

void mark_all(PcScreen &s) {
  for (int r = 0; r < screen_rows; ++r)
    s.dirty_rows[r] = true;
  ++s.generation;
}

void blank_cells(PcScreen &s, int row, int from_col, int to_col, uint8_t attr) {
  for (int c = from_col; c <= to_col; ++c)
    s.cells[row][c] = ScreenCell{' ', attr};
  mark_row(s, row);
}

// Scrolls the whole screen up by one line; the new bottom line is blank.
void scroll_screen(PcScreen &s) {
  std::memmove(&s.cells[0][0], &s.cells[1][0], sizeof(s.cells[0]) * (screen_rows - 1));
  blank_cells(s, screen_rows - 1, 0, screen_cols - 1, s.attr);
  mark_all(s);
}

void line_down(PcScreen &s) {
  if (s.row < screen_rows - 1)
    ++s.row;
  else
    scroll_screen(s);
  touch(s);
}

void draw_glyph(PcScreen &s, uint8_t byte) {
  s.cells[s.row][s.col] = ScreenCell{byte, s.attr};
  mark_row(s, s.row);
  if (++s.col >= screen_cols) {
    s.col = 0;
    line_down(s);
  }
}

// A parameter as ANSI takes it: missing or 0 means 1.
int param_or_one(Params q, int i) {
  int v = i < q.count ? q.values[i] : 0;
  return v < 1 ? 1 : v;
}

int param_or_zero(Params q, int i) {
  return i < q.count ? q.values[i] : 0;
}

// ANSI colour numbers (red = 1, green = 2, blue = 4) to PC attribute bits (blue = 1, green = 2,
// red = 4).
constexpr uint8_t ansi_to_pc_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void set_attributes(PcScreen &s, Params q) {
  int n = q.count == 0 ? 1 : q.count; // ESC [ m is ESC [ 0 m
  for (int i = 0; i < n; ++i) {
    int p = param_or_zero(q, i);
    if (p == 0)
      s.attr = default_attr;
    else if (p == 1)
      s.attr |= 0x08;
    else if (p == 4)
      s.attr = static_cast<uint8_t>((s.attr & 0xF8) | 0x01); // underline: foreground 1
    else if (p == 5)
      s.attr |= 0x80;
    else if (p == 7)
      s.attr = static_cast<uint8_t>((s.attr & 0x88) | 0x70);
    else if (p >= 30 && p <= 37)
      s.attr = static_cast<uint8_t>((s.attr & 0xF8) | ansi_to_pc_colour[p - 30]);
    else if (p >= 40 && p <= 47)
      s.attr = static_cast<uint8_t>((s.attr & 0x8F) | (ansi_to_pc_colour[p - 40] << 4));
  }
  touch(s);
}

void run_csi(PcScreen &s, uint8_t final, Params q) {
  switch (final) {
  case 'H':
  case 'f':
    s.row = clamp(param_or_one(q, 0), 1, screen_rows) - 1;
    s.col = clamp(param_or_one(q, 1), 1, screen_cols) - 1;
    touch(s);
    break;
  case 'A':
    s.row = clamp(s.row - param_or_one(q, 0), 0, screen_rows - 1);
    touch(s);
    break;
  case 'B':
    s.row = clamp(s.row + param_or_one(q, 0), 0, screen_rows - 1);
    touch(s);
    break;
  case 'C':
    s.col = clamp(s.col + param_or_one(q, 0), 0, screen_cols - 1);
    touch(s);
    break;
  case 'D':
    s.col = clamp(s.col - param_or_one(q, 0), 0, screen_cols - 1);
    touch(s);
    break;
  case 'J':
    if (param_or_zero(q, 0) == 2) {
      for (int r = 0; r < screen_rows; ++r)
        blank_cells(s, r, 0, screen_cols - 1, s.attr);
      s.row = 0;
      s.col = 0;
      touch(s);
    }
    break;
  case 'K':
    if (param_or_zero(q, 0) == 0) blank_cells(s, s.row, s.col, screen_cols - 1, s.attr);
    break;
  case 's':
    s.saved_row = s.row;
    s.saved_col = s.col;
    break;
  case 'u':
    s.row = clamp(s.saved_row, 0, screen_rows - 1);
    s.col = clamp(s.saved_col, 0, screen_cols - 1);
    touch(s);
    break;
  case 'm': set_attributes(s, q); break;
  default: break; // not one of ours: swallowed
  }
}

void put_plain(PcScreen &s, uint8_t byte) {
  switch (byte) {
  case 13:
    s.col = 0;
    touch(s);
    break;
  case 10: line_down(s); break;
  case 8:
    if (s.col > 0) --s.col;
    touch(s);
    break;
  case 7:
    ++s.bells;
    touch(s);
    break;
  case 9:
    s.col = clamp((s.col / 8 + 1) * 8, 0, screen_cols - 1);
    touch(s);
    break;
  default: draw_glyph(s, byte); break;
  }
}

} // namespace

PcScreen screen = blank_screen();

void pc_reset(PcScreen &s) {
  uint32_t bells = s.bells;
  uint32_t generation = s.generation;
  std::memset(&s, 0, sizeof s);
  s.bells = bells; // the renderer compares these with what it has seen
  s.generation = generation;
  s.attr = default_attr;
  for (int r = 0; r < screen_rows; ++r)
    blank_cells(s, r, 0, screen_cols - 1, default_attr);
  touch(s);
}

void pc_byte(PcScreen &s, uint8_t byte) {
  put_plain(s, byte);
}

void pc_sequence(PcScreen &s, uint8_t final, const int *params, int count) {
  run_csi(s, final, Params{params, count < 0 ? 0 : count});
}

void bios_read_cursor(const PcScreen &s, int *row, int *col) {
  *row = s.row;
  *col = s.col;
}

void bios_set_cursor(PcScreen &s, int row, int col) {
  s.row = clamp(row, 0, screen_rows - 1);
  s.col = clamp(col, 0, screen_cols - 1);
  touch(s);
}

void bios_write_char(PcScreen &s, uint8_t byte) {
  s.cells[s.row][s.col].ch = byte;
  mark_row(s, s.row);
}

void bios_scroll_up(PcScreen &s, int lines, int top, int left, int bottom, int right) {
  // Only the part of the rectangle that lies on the screen is touched; an inverted or
  // off-screen rectangle changes nothing.
  if (top < 0) top = 0;
  if (left < 0) left = 0;
  if (bottom > screen_rows - 1) bottom = screen_rows - 1;
  if (right > screen_cols - 1) right = screen_cols - 1;
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  if (lines <= 0 || lines > height) lines = height; // 0 (or more than the height) blanks it
  size_t width = static_cast<size_t>(right - left + 1) * sizeof(ScreenCell);
  for (int r = top; r + lines <= bottom; ++r) {
    std::memmove(&s.cells[r][left], &s.cells[r + lines][left], width);
    mark_row(s, r);
  }
  for (int r = bottom - lines + 1; r <= bottom; ++r)
    blank_cells(s, r, left, right, default_attr);
}

bool pc_row_blank(const PcScreen &s, int row) {
  if (row < 0 || row >= screen_rows) return true;
  for (const ScreenCell &c : s.cells[row])
    if ((c.ch != ' ' && c.ch != 0) || (c.attr & 0x70) != 0) return false;
  return true;
}

void pc_row_text(const PcScreen &s, int row, char *out) {
  out[0] = 0;
  if (row < 0 || row >= screen_rows) return;
  int len = 0;
  for (int c = 0; c < screen_cols; ++c) {
    uint8_t ch = s.cells[row][c].ch;
    out[c] = static_cast<char>(ch == 0 ? ' ' : ch);
    if (out[c] != ' ') len = c + 1;
  }
  out[len] = 0;
}
