// Fuzz check of the screen model: any byte sequence through the ANSI console driver, mixed with
// BIOS video calls, keeps the model inside its 80x25 cells with the cursor on the screen, and the
// operations do what they say on the cells they touch.
//
// Input: bytes go to ansi_put, except 0xFF, which starts a BIOS call: the next byte picks the call
// and the bytes after it are its arguments, as signed bytes so that rows and columns off the
// screen come too. 0xFF 0x00 puts 0xFF itself.
#pragma once

#include <cstring>

#include "fuzz/corpus.h"
#include "platform/ansi_console.h"

namespace fuzz {

// The screen with guard bytes on both sides, so that a write outside the cells shows even
// without a sanitizer.
struct GuardedScreen {
  uint8_t before[64];
  PcScreen s;
  AnsiParser p;
  uint8_t after[64];
};

inline const char *screen_fault(const GuardedScreen &g) {
  for (size_t i = 0; i < sizeof g.before; ++i)
    if (g.before[i] != 0xA5 || g.after[i] != 0xA5) return "write outside the screen record";
  const PcScreen &s = g.s;
  if (s.row < 0 || s.row >= screen_rows || s.col < 0 || s.col >= screen_cols)
    return "cursor off the screen";
  if (s.saved_row < 0 || s.saved_row >= screen_rows || s.saved_col < 0 ||
      s.saved_col >= screen_cols)
    return "saved cursor off the screen";
  if (g.p.count < 0 || g.p.count > ansi_param_slots) return "escape parameter count out of range";
  if (g.p.state > ansi_csi_ignore) return "parser state out of range";
  for (bool d : s.dirty_rows) {
    uint8_t b;
    std::memcpy(&b, &d, 1);
    if (b > 1) return "dirty row flag corrupted";
  }
  return nullptr;
}

inline bool blank(const ScreenCell &c) {
  return c.ch == ' ' && c.attr == default_attr;
}

inline int clamped(int v, int lo, int hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// A glyph byte written outside an escape sequence lands at the cursor, which moves on by one
// (to the next line at the last column, scrolling at the bottom).
inline const char *check_glyph(const PcScreen &before, const PcScreen &s, uint8_t byte) {
  int row = before.row, col = before.col + 1, drawn_row = before.row;
  if (col == screen_cols) {
    col = 0;
    if (++row == screen_rows) {
      row = screen_rows - 1;
      drawn_row = row - 1;
    }
  }
  const ScreenCell c = s.cells[drawn_row][before.col];
  if (c.ch != byte || c.attr != before.attr) return "glyph not drawn at the cursor";
  if (s.row != row || s.col != col) return "cursor did not advance by one";
  return nullptr;
}

// Scrolling a rectangle up: the part on the screen moves, freed lines are blank, nothing else
// changes, the cursor stays.
inline const char *check_scroll(const PcScreen &before, const PcScreen &s, int lines, int top,
                                int left, int bottom, int right) {
  const int t = top < 0 ? 0 : top, l = left < 0 ? 0 : left;
  const int b = bottom > screen_rows - 1 ? screen_rows - 1 : bottom;
  const int r = right > screen_cols - 1 ? screen_cols - 1 : right;
  const bool empty = t > b || l > r;
  const int height = b - t + 1;
  const int n = lines <= 0 || lines > height ? height : lines;
  for (int y = 0; y < screen_rows; ++y)
    for (int x = 0; x < screen_cols; ++x) {
      const ScreenCell got = s.cells[y][x];
      if (empty || y < t || y > b || x < l || x > r) {
        if (std::memcmp(&got, &before.cells[y][x], sizeof got) != 0)
          return "scroll changed a cell outside its rectangle";
      } else if (y + n <= b) {
        if (std::memcmp(&got, &before.cells[y + n][x], sizeof got) != 0)
          return "scroll did not move a cell up";
      } else if (!blank(got)) {
        return "scroll left a freed cell not blank";
      }
    }
  if (s.row != before.row || s.col != before.col) return "scroll moved the cursor";
  return nullptr;
}

inline const char *check_screen(const uint8_t *data, size_t n) {
  static GuardedScreen g; // static: a screen is large, and each run starts from pc_reset
  std::memset(g.before, 0xA5, sizeof g.before);
  std::memset(g.after, 0xA5, sizeof g.after);
  pc_reset(g.s);
  ansi_reset(g.p);
  PcScreen &s = g.s;
  static PcScreen before;
  Bytes in(data, n);
  while (!in.empty()) {
    const uint8_t b = in.next();
    before = s;
    const AnsiState state_before = g.p.state;
    const char *fault = nullptr;
    if (b != 0xFF) {
      ansi_put(s, g.p, b);
      const bool control = b == 7 || b == 8 || b == 9 || b == 10 || b == 13 || b == 27;
      if (state_before == ansi_ground && !control) fault = check_glyph(before, s, b);
    } else {
      const uint8_t op = in.next();
      switch (op % 6) {
      case 0: ansi_put(s, g.p, 0xFF); break;
      case 1: {
        const int row = static_cast<int8_t>(in.next()), col = static_cast<int8_t>(in.next());
        bios_set_cursor(s, row, col);
        if (s.row != clamped(row, 0, screen_rows - 1) || s.col != clamped(col, 0, screen_cols - 1))
          fault = "set cursor did not put the cursor there";
        break;
      }
      case 2: {
        const uint8_t ch = in.next();
        bios_write_char(s, ch);
        if (s.cells[s.row][s.col].ch != ch) fault = "write char did not write the cell";
        if (s.cells[s.row][s.col].attr != before.cells[s.row][s.col].attr)
          fault = "write char changed the attribute";
        if (s.row != before.row || s.col != before.col) fault = "write char moved the cursor";
        break;
      }
      case 3: {
        const int lines = static_cast<int8_t>(in.next()), top = static_cast<int8_t>(in.next()),
                  left = static_cast<int8_t>(in.next()), bottom = static_cast<int8_t>(in.next()),
                  right = static_cast<int8_t>(in.next());
        bios_scroll_up(s, lines, top, left, bottom, right);
        fault = check_scroll(before, s, lines, top, left, bottom, right);
        break;
      }
      case 4: {
        int row = -1, col = -1;
        bios_read_cursor(s, &row, &col);
        if (row != s.row || col != s.col) fault = "read cursor gave another position";
        break;
      }
      default:
        pc_reset(s);
        for (const auto &line : s.cells)
          for (const ScreenCell &c : line)
            if (!blank(c)) fault = "reset left a cell not blank";
        if (s.row != 0 || s.col != 0) fault = "reset did not home the cursor";
        break;
      }
    }
    if (!fault) fault = screen_fault(g);
    if (fault) return fault;
  }
  return nullptr;
}

// Tokens for random inputs: the sequences the console writes and the BIOS call prefix.
inline std::vector<std::string_view> screen_tokens() {
  return {"\x1b[", "\x1b[2J",  "\x1b[K",   "\x1b[s", "\x1b[u", ";",  "1",        "25",
          "80",    "99999",    "H",        "f",      "m",      "A",  "B",        "C",
          "D",     "\xff\x01", "\xff\x03", "\r\n",   "\t",     "\b", "\x1b[?25h"};
}

} // namespace fuzz
