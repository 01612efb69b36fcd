#include "driver/call_format.h"

static bool is_blank(uint8_t b) {
  return b == ' ' || b == '\r' || b == '\n' || b == '\t';
}

bool parse_call_request_data(const uint8_t *text, size_t n, CallRequestData *out) {
  size_t begin = 0, end = n;
  while (begin < end && is_blank(text[begin]))
    ++begin;
  while (end > begin && is_blank(text[end - 1]))
    --end;
  size_t star = begin;
  while (star < end && text[star] != '*')
    ++star;
  const size_t digits = star - begin;
  if (digits < 1 || digits > 15) return false;
  for (size_t i = begin; i < star; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  out->address.assign(reinterpret_cast<const char *>(text + begin), digits);
  out->user_data.clear();
  if (star < end) out->user_data.assign(text + star + 1, text + end);
  return true;
}
