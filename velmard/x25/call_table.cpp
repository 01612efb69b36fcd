#include "x25/call_table.h"

#include <array>

#include "x25/packet_layer.h"

namespace x25 {

namespace {

using enum CallAction;

// X.25 Annex C, Table C-4, by the receiving end's own states. Columns: ready (p1), own call
// waiting (DCE p3 / DTE p2), the other side's call waiting (DCE p2 / DTE p3), data transfer
// (p4), own clear waiting (DCE p7 / DTE p6).
constexpr std::array<std::array<CallAction, kCallTableStates>, kCallTableRows> kTable = {{
    // ready   own call   peer call data      own clear
    {normal, collision, error, error, discard}, // call request / incoming call
    {error, normal, error, error, discard},     // call accepted / call connected
    {normal, normal, normal, normal, normal},   // clear request / indication
    {error, error, error, error, normal},       // clear confirmation
    {error, error, error, transfer, discard},   // data, interrupt, reset, flow control
}};
static_assert(kTable.size() == static_cast<size_t>(CallTableRow::other) + 1);
static_assert(kTable[0].size() == static_cast<size_t>(CallTableState::own_clear) + 1);

// p-numbers by role: {DTE, DCE} for each state.
constexpr std::array<std::array<int, 2>, kCallTableStates> kStateNumbers = {{
    {1, 1}, // ready
    {2, 3}, // own call: DTE waiting for a DTE, DCE waiting for a DCE
    {3, 2}, // the other side's call
    {4, 4}, // data transfer
    {6, 7}, // own clear: DTE clear request, DCE clear indication
}};
static_assert(kStateNumbers.size() == static_cast<size_t>(CallTableState::own_clear) + 1);

constexpr std::array<std::string_view, 5> kActionNames = {"normal", "error", "discard", "collision",
                                                          "transfer"};
static_assert(kActionNames.size() == static_cast<size_t>(CallAction::transfer) + 1);

} // namespace

CallTableRow call_table_row(PacketType t) {
  switch (t) {
  case PacketType::call_request: return CallTableRow::call_request;
  case PacketType::call_accepted: return CallTableRow::call_accepted;
  case PacketType::clear_request: return CallTableRow::clear_request;
  case PacketType::clear_confirmation: return CallTableRow::clear_confirmation;
  default: return CallTableRow::other;
  }
}

CallAction call_table(CallTableRow row, CallTableState state) {
  const auto r = static_cast<size_t>(row), s = static_cast<size_t>(state);
  if (r >= kTable.size() || s >= kTable[r].size()) return CallAction::discard;
  return kTable[r][s];
}

int call_state_number(Role role, CallTableState state) {
  const auto s = static_cast<size_t>(state);
  if (s >= kStateNumbers.size()) return 1;
  return kStateNumbers[s][role == Role::dte ? 0 : 1];
}

uint8_t invalid_for_state(Role role, CallTableState state) {
  return static_cast<uint8_t>(diag::kInvalidForP1 - 1 + call_state_number(role, state));
}

std::string_view call_action_name(CallAction a) {
  const auto i = static_cast<size_t>(a);
  return i < kActionNames.size() ? kActionNames[i] : "?";
}

} // namespace x25
