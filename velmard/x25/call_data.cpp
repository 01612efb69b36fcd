#include "x25/call_data.h"

#include "x25/packet.h"

namespace x25 {

namespace {

bool is_blank(uint8_t c) {
  return c == ' ' || c == '\r' || c == '\n';
}

} // namespace

int parse_call_request(std::span<const uint8_t> text, CallRequestData &out) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_blank(text[begin]))
    ++begin;
  while (end > begin && is_blank(text[end - 1]))
    --end;
  size_t star = begin;
  while (star < end && text[star] != '*')
    ++star;
  size_t address_end = star;
  while (address_end > begin && is_blank(text[address_end - 1]))
    --address_end;

  std::string address;
  for (size_t i = begin; i < address_end; ++i) {
    if (text[i] < '0' || text[i] > '9') return kBadCallFormat;
    address.push_back(static_cast<char>(text[i]));
  }
  if (address.empty() || address.size() > kMaxAddressDigits) return kBadCallFormat;

  std::vector<uint8_t> user_data;
  if (star < end)
    user_data.assign(text.begin() + static_cast<ptrdiff_t>(star + 1),
                     text.begin() + static_cast<ptrdiff_t>(end));
  if (user_data.size() > kMaxCallRequestUserData) return kBadCallFormat;
  out.address = std::move(address);
  out.user_data = std::move(user_data);
  return 0;
}

std::vector<uint8_t> build_call_data(std::string_view calling, std::span<const uint8_t> user_data) {
  std::vector<uint8_t> out(calling.begin(), calling.end());
  if (!user_data.empty()) {
    out.push_back('*');
    out.insert(out.end(), user_data.begin(), user_data.end());
  }
  return out;
}

} // namespace x25
