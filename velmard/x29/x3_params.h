// The X.3 parameters of a channel as the PAD side of X.29 sees them, kept in the channel's own
// PAD parameters (the ones the console's PAD menu reads and sets, numbered its own way) and in
// two more that only X.29 uses (break handling and discard output).
//
// Kept, by X.3 number:
//   2  echo                 0, 1            console parameter 1 (echo enabled)
//   3  data forwarding      0, 2 (CR)       console parameter 7 (forward character 0 or 0x0d);
//                                           another forward character reads as its X.3 class
//   4  idle timer           0..255          console parameter 8 (forward time-out)
//   7  action on break      sums of 1 (interrupt), 2 (reset), 4 (indication of break),
//                           16 (discard); 8 (escape to the PAD's command state) is not kept
//   8  discard output       0, 1
//  13  LF insertion         0, 4 (in the echo)  console parameter 5 (LF on CR)
// Every other parameter, and the values not listed, are answered with the error flag.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "x29/pad_message.h"

namespace x29 {

// The console's PAD parameters by its own numbers (1-8 and 16).
using ConsolePad = std::array<int16_t, 17>;

namespace x3 {
constexpr uint8_t kEcho = 2;
constexpr uint8_t kForwarding = 3;
constexpr uint8_t kIdleTimer = 4;
constexpr uint8_t kBreak = 7;
constexpr uint8_t kDiscard = 8;
constexpr uint8_t kLfInsertion = 13;
} // namespace x3

// Parameter 7's actions.
namespace on_break {
constexpr uint8_t kInterrupt = 1;
constexpr uint8_t kReset = 2;
constexpr uint8_t kIndication = 4;
constexpr uint8_t kEscape = 8;
constexpr uint8_t kDiscard = 16;
} // namespace on_break

// Parameters 7 and 8, which the console has no place for.
struct BreakState {
  uint8_t action = on_break::kInterrupt | on_break::kIndication;
  uint8_t discard = 0;
  bool operator==(const BreakState &) const = default;
};

// The parameters kept, in the order a read of all of them lists them.
std::span<const uint8_t> kept_params();

// The value of a kept parameter; nothing for one that is not kept.
std::optional<uint8_t> read_param(const ConsolePad &pad, const BreakState &b, uint8_t ref);
// Sets a parameter: 0 when done, else the param_error code (the parameter is left as it was).
uint8_t set_param(ConsolePad &pad, BreakState &b, uint8_t ref, uint8_t value);

// A set, read, or set-and-read message (or the parameter field of an indication of break)
// applied to the parameters; initial is what a message without parameters sets them back to.
// Returns the parameter indication that answers it as X.29 says (a set answers only when a
// parameter could not be set, with those parameters flagged), or nothing.
struct Profile {
  ConsolePad pad{};
  BreakState brk;
};
std::optional<Message> apply(const Message &m, ConsolePad &pad, BreakState &b,
                             const Profile &initial);

} // namespace x29
