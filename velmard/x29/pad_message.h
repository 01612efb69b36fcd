// X.29 PAD messages: the control messages that a packet mode DTE (a host) and a PAD exchange
// in data packets with the Q bit set, on a call whose call user data starts with the X.29
// protocol identifier.
//
// decode() turns one complete message (the user data of a whole M-bit sequence of Q-bit
// packets) into a Message value once; every length is checked first, and a message that
// cannot be taken apart decodes into kind invalid or unknown with the error type that an error
// message answers it with. encode() builds the bytes of a value. describe() is the text the
// trace shows: the message's name and its parameters ("set 2:1 3:2").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace x29 {

// The call user data of an X.29 call starts with these four octets.
constexpr std::array<uint8_t, 4> kProtocolId = {0x01, 0x00, 0x00, 0x00};
bool is_x29_call(std::span<const uint8_t> call_user_data);

// The message code, the first octet of every PAD message.
namespace code {
constexpr uint8_t kParameterIndication = 0x00;
constexpr uint8_t kInvitationToClear = 0x01;
constexpr uint8_t kSet = 0x02;
constexpr uint8_t kIndicationOfBreak = 0x03;
constexpr uint8_t kRead = 0x04;
constexpr uint8_t kError = 0x05;
constexpr uint8_t kSetAndRead = 0x06;
constexpr uint8_t kReselection = 0x07;
constexpr uint8_t kReselectionToaNpi = 0x08;
} // namespace code

// The error type octet of an error message: what was wrong with the message it answers.
namespace error_type {
constexpr uint8_t kShorterThanOctet = 0;  // less than eight bits
constexpr uint8_t kUnrecognisedCode = 1;  // the message code is not known
constexpr uint8_t kBadParameterField = 2; // parameter field incorrect for the message code
constexpr uint8_t kNotIntegralOctets = 3; // not an integral number of octets
constexpr uint8_t kUnsolicitedIndication = 4;
constexpr uint8_t kTooLong = 5;
} // namespace error_type

// The value octet of a parameter flagged in error in a parameter indication: why.
namespace param_error {
constexpr uint8_t kNone = 0;
constexpr uint8_t kNotSupported = 1; // no such parameter, or not kept here
constexpr uint8_t kBadValue = 2;     // the value is not allowed, or not kept here
constexpr uint8_t kCannotAlter = 3;
constexpr uint8_t kReadOnly = 4;
} // namespace param_error

// In a parameter field, bit 8 of the parameter reference flags an error (parameter indication).
constexpr uint8_t kErrorFlag = 0x80;
// A parameter reference of 0 marks the start of national parameters.
constexpr uint8_t kNationalMarker = 0x00;
// The longest message taken: longer ones are answered with an error (too long).
constexpr size_t kMaxMessage = 512;

enum class Kind : uint8_t {
  parameter_indication,
  invitation_to_clear,
  set,
  indication_of_break,
  read,
  error,
  set_and_read,
  reselection,
  unknown, // a message code this end does not know
  invalid, // empty, or a parameter field that does not fit the code
};
std::string_view kind_name(Kind k);

struct Param {
  uint8_t ref = 0;    // the X.3 parameter number (without the error flag)
  uint8_t value = 0;  // the value; for a parameter flagged in error, a param_error code
  bool error = false; // the error flag (bit 8 of the reference)

  bool operator==(const Param &) const = default;
};

struct Message {
  Kind kind = Kind::invalid;
  uint8_t code = 0; // the first octet as it arrived
  std::vector<Param> params;
  // Error messages: the error type and, when present, the code of the message it answers.
  uint8_t error_type = 0;
  bool has_error_code = false;
  uint8_t error_code = 0;
  // Kinds unknown and invalid: the error type an error message answers with.
  uint8_t fault = 0;
  // Reselection: the rest of the message as it arrived (not taken apart).
  std::vector<uint8_t> rest;
};

// Decodes one complete message. Never fails other than into kind unknown or invalid.
Message decode(std::span<const uint8_t> bytes);
// Encodes a value (kinds unknown and invalid encode as their code octet alone).
std::vector<uint8_t> encode(const Message &m);

// Builders.
Message make_params(Kind kind, std::span<const Param> params); // set, read, indication, ...
Message make_simple(Kind kind);                                // invitation to clear, break
Message make_error(uint8_t type, uint8_t answered_code);

// "set 2:1 3:2", "read 2 3", "parameter-indication 2:1 7:error(1)", "error type 1 code 0x0c".
std::string describe(const Message &m);

} // namespace x29
