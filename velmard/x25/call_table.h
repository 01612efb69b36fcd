// What a packet layer does with a packet received on a logical channel in each state of call
// set-up and clearing: X.25 Annex C, Table C-4 for the DCE; a DTE acts by the same table with
// the roles of the waiting and clearing states exchanged (p2 and p3, p6 and p7), since its own
// call request is its DTE waiting state and the network's incoming call its DCE waiting state.
//
// The table is written in the states as the receiving end holds them (ready, its own call
// waiting, the other side's call waiting, data transfer, its own clear waiting) so that one
// table drives both roles; the state's X.25 name, and with it the diagnostic of an error
// ("packet type invalid for state pN", 19 + N), comes from the role.
#pragma once

#include <cstdint>
#include <string_view>

#include "x25/packet.h"

namespace x25 {

enum class Role;

enum class CallTableState { ready, own_call, peer_call, data_transfer, own_clear };
constexpr int kCallTableStates = 5;

// The rows: the packets of call set-up and clearing, and every other packet of a call (data,
// interrupt, reset, flow control), which in data transfer goes to the reset and flow control
// procedures.
enum class CallTableRow { call_request, call_accepted, clear_request, clear_confirmation, other };
constexpr int kCallTableRows = 5;

enum class CallAction {
  normal,    // the procedure of the state goes on (the state's own function)
  error,     // cleared: a clear request with "packet type invalid for the state"
  discard,   // nothing is done
  collision, // a call request that crosses this end's own: call collision (p5)
  transfer,  // data transfer: to the reset and flow control procedures
};

CallTableRow call_table_row(PacketType t);
CallAction call_table(CallTableRow row, CallTableState state);
// The X.25 number of the state for a role: p1 .. p7 (the DCE's own call is p3, a DTE's p2).
int call_state_number(Role role, CallTableState state);
// "packet type invalid for state pN": 19 + N.
uint8_t invalid_for_state(Role role, CallTableState state);
std::string_view call_action_name(CallAction a);

} // namespace x25
