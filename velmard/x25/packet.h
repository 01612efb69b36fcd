// X.25 packet layer codec, modulo 8 and modulo 128.
//
// decode() turns the bytes of one packet (the information field of one LAPB I frame) into a
// Packet value once; every length and offset is checked first, and a packet that cannot be
// taken apart decodes into type invalid with the diagnostic code that X.25 gives for the fault
// (38 too short, 39 too long, 40 bad general format identifier, 33 unidentifiable, ...). The
// logical channel is filled in whenever the three header octets are there, so that the packet
// layer can answer on the right channel. encode() builds the bytes of a value.
//
// The numbering is a property of each packet (Packet::modulo), as its general format identifier
// says: modulo 8 (GFI 0x1) puts P(S), P(R) and the M bit in the packet type octet; modulo 128
// (GFI 0x2) has data, RR and RNR packets one octet longer, P(S) in octet 3 and P(R) with the M
// bit in octet 4, and window size facilities up to 127. The other packets differ only in the GFI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace x25 {

enum class PacketType : uint8_t {
  invalid,                // could not be decoded: see Packet::diagnostic
  call_request,           // call request (DTE) / incoming call (DCE), 0x0B
  call_accepted,          // call accepted (DTE) / call connected (DCE), 0x0F
  clear_request,          // clear request (DTE) / clear indication (DCE), 0x13
  clear_confirmation,     // 0x17
  data,                   // xxxxxxx0
  interrupt,              // 0x23
  interrupt_confirmation, // 0x27
  rr,                     // xxx00001
  rnr,                    // xxx00101
  reset_request,          // reset request / reset indication, 0x1B
  reset_confirmation,     // 0x1F
  restart_request,        // restart request / restart indication, 0xFB
  restart_confirmation,   // 0xFF
  diagnostic,             // 0xF1, DCE to DTE only
};

// Short name of a packet type for traces ("call-request", "data", ...).
std::string_view packet_type_name(PacketType t);

// General format identifier: modulo 8 or modulo 128 sequence numbering.
constexpr uint8_t kGfiModulo8 = 0x10;
constexpr uint8_t kGfiModulo128 = 0x20;
constexpr int kMaxWindow8 = 7;
constexpr int kMaxWindow128 = 127;
// The largest window a call of this modulo may have (7 or 127).
constexpr int max_window(int modulo) {
  return modulo == 128 ? kMaxWindow128 : kMaxWindow8;
}
constexpr size_t kMaxAddressDigits = 15;
constexpr size_t kMaxCallUserData = 16;        // call request without fast select
constexpr size_t kMaxFastSelectUserData = 128; // call, accepted and clear packets with fast select
constexpr size_t kMaxInterruptData = 32;
constexpr size_t kMaxDataField = 4096; // largest packet size X.25 defines

// Facility codes used here (others are skipped by their class length when decoding).
constexpr uint8_t kFacFastSelect = 0x01; // class A; parameter bit 8 set: fast select requested
constexpr uint8_t kFacPacketSize = 0x42; // class B; log2 of the size, from called, from calling
constexpr uint8_t kFacWindowSize = 0x43; // class B; window, from called, from calling
constexpr uint8_t kFastSelectUnrestricted = 0x80; // parameter value: may be accepted
constexpr uint8_t kFastSelectRestricted = 0xC0;   // parameter value: must be cleared

// Facilities of a call set-up packet. Values for a direction of transmission: "from called" is
// what the called DTE sends, "from calling" what the calling DTE sends.
struct Facilities {
  bool has_packet_size = false;
  uint16_t packet_size_from_called = 128; // bytes, a power of two 16..4096
  uint16_t packet_size_from_calling = 128;
  bool has_window_size = false;
  uint8_t window_from_called = 2; // 1..7, or 1..127 modulo 128
  uint8_t window_from_calling = 2;
  bool fast_select = false;
  bool fast_select_restricted = false; // the call may only be cleared, with clear user data
  bool reverse_charging = false;       // kept so that a relayed call says what it said

  bool operator==(const Facilities &) const = default;
};

// X.25 clearing causes (from a DCE; a DTE clears with 0x00 or 0x80 + its own code).
namespace clear_cause {
constexpr uint8_t kDteOriginated = 0x00;
constexpr uint8_t kNumberBusy = 0x01;
constexpr uint8_t kInvalidFacility = 0x03;
constexpr uint8_t kNetworkCongestion = 0x05;
constexpr uint8_t kOutOfOrder = 0x09;
constexpr uint8_t kAccessBarred = 0x0B;
constexpr uint8_t kNotObtainable = 0x0D;
constexpr uint8_t kRemoteProcedureError = 0x11;
constexpr uint8_t kLocalProcedureError = 0x13;
constexpr uint8_t kRpoaOutOfOrder = 0x15;
constexpr uint8_t kReverseChargingNotSubscribed = 0x19;
constexpr uint8_t kIncompatibleDestination = 0x21;
constexpr uint8_t kFastSelectNotSubscribed = 0x29;
constexpr uint8_t kShipAbsent = 0x39;
constexpr uint8_t kDteSpecific = 0x80; // 0x80 + n
} // namespace clear_cause

// X.25 diagnostic codes used here.
namespace diag {
constexpr uint8_t kNone = 0;
constexpr uint8_t kInvalidPs = 1;
constexpr uint8_t kInvalidPr = 2;
constexpr uint8_t kInvalidPacketType = 16; // 17..29: invalid for state r1..r3, p1..p7, d1..d3
constexpr uint8_t kInvalidForR1 = 17;
constexpr uint8_t kInvalidForP1 = 20;
constexpr uint8_t kInvalidForP2 = 21;
constexpr uint8_t kInvalidForP3 = 22;
constexpr uint8_t kInvalidForP4 = 23;
constexpr uint8_t kInvalidForD1 = 27;
constexpr uint8_t kPacketNotAllowed = 32;
constexpr uint8_t kUnidentifiablePacket = 33;
constexpr uint8_t kUnassignedChannel = 36;
constexpr uint8_t kRejectNotSubscribed = 37;
constexpr uint8_t kPacketTooShort = 38;
constexpr uint8_t kPacketTooLong = 39;
constexpr uint8_t kInvalidGfi = 40;
constexpr uint8_t kRestartNonZeroLci = 41;
constexpr uint8_t kUnauthorizedInterruptConfirmation = 43;
constexpr uint8_t kUnauthorizedInterrupt = 44;
constexpr uint8_t kTimerExpired = 48;
constexpr uint8_t kTimerIncomingCall = 49; // call request time-out
constexpr uint8_t kTimerClearIndication = 50;
constexpr uint8_t kTimerResetIndication = 51;
constexpr uint8_t kTimerRestartIndication = 52;
constexpr uint8_t kCallSetupProblem = 64;
constexpr uint8_t kFacilityCodeNotAllowed = 65;
constexpr uint8_t kFacilityParameterNotAllowed = 66;
constexpr uint8_t kInvalidCalledAddress = 67;
constexpr uint8_t kInvalidCallingAddress = 68;
constexpr uint8_t kInvalidFacilityLength = 69;
constexpr uint8_t kNoLogicalChannel = 71;
constexpr uint8_t kCallCollision = 72;
constexpr uint8_t kNotAlignedOctet = 82;
} // namespace diag

struct Packet {
  PacketType type = PacketType::invalid;
  uint16_t lcn = 0; // logical channel identifier, 12 bits (group << 8 | channel)
  bool q = false;   // qualifier bit (data packets)
  bool d = false;   // delivery confirmation bit (data and call set-up packets)
  bool m = false;   // more data (data packets)
  uint8_t ps = 0;   // P(S), data packets
  uint8_t pr = 0;   // P(R), data, RR and RNR packets
  // Sequence numbering of the packet: 8 (GFI 0x1) or 128 (GFI 0x2).
  uint8_t modulo = 8;

  // Call request / incoming call, and the optional address block of call accepted and clear
  // packets: digit strings (0-9 only after decoding; up to 15 each).
  bool has_address_block = false;
  std::string called;
  std::string calling;
  bool has_facilities = false; // a facility length octet is present (it may say 0)
  Facilities facilities;
  // Call user data, called user data (accept data, fast select), clear user data, interrupt
  // user data or the data field of a data packet.
  std::vector<uint8_t> user_data;

  // Clear, reset, restart: the cause octet and the diagnostic octet (has_diagnostic tells
  // whether the diagnostic octet is present). Diagnostic packets: the code in diagnostic and
  // the explanation (the first octets of the faulty packet) in user_data.
  uint8_t cause = 0;
  uint8_t diagnostic = 0;
  bool has_diagnostic = false;

  // Invalid packets: whether lcn was read (the packet was at least three octets with a valid
  // general format identifier) and the packet type identifier octet as it arrived.
  bool lcn_valid = false;
  uint8_t raw_type = 0;
};

// Decodes one packet. Never fails other than into type invalid with diagnostic set.
Packet decode(std::span<const uint8_t> bytes);

// Encodes a value. Fields that the type does not carry are ignored; lengths beyond what the
// format can carry are cut to the limit (callers check them before, see the k* limits).
std::vector<uint8_t> encode(const Packet &p);
// The bytes of a data packet, as encode(make_data(...)) with q set, with no value in between:
// the data is copied once, into the packet.
std::vector<uint8_t> encode_data(uint16_t lcn, uint8_t ps, uint8_t pr, bool m, bool q,
                                 std::span<const uint8_t> data, int modulo);

// Builders for the common packets.
Packet make_call_request(uint16_t lcn, std::string_view called, std::string_view calling,
                         const Facilities &fac, std::span<const uint8_t> user_data);
Packet make_call_accepted(uint16_t lcn, const Facilities *fac, std::span<const uint8_t> data);
Packet make_clear_request(uint16_t lcn, uint8_t cause, uint8_t diagnostic,
                          std::span<const uint8_t> user_data = {});
Packet make_simple(PacketType t, uint16_t lcn); // clear/reset/restart/interrupt confirmation
Packet make_data(uint16_t lcn, uint8_t ps, uint8_t pr, bool m, std::span<const uint8_t> data,
                 int modulo = 8);
Packet make_flow(PacketType rr_or_rnr, uint16_t lcn, uint8_t pr, int modulo = 8);
Packet make_interrupt(uint16_t lcn, std::span<const uint8_t> data);
Packet make_reset_request(uint16_t lcn, uint8_t cause, uint8_t diagnostic);
Packet make_restart_request(uint8_t cause, uint8_t diagnostic);
Packet make_diagnostic(uint8_t code, std::span<const uint8_t> explanation);

// Packet size <-> the facility's log2 code; 0 for a size that is not a power of two 16..4096.
uint8_t packet_size_code(unsigned size);
unsigned packet_size_from_code(uint8_t code); // 0 for a code outside 4..12

// True when every character is a decimal digit and there are at most 15 of them.
bool valid_address(std::string_view digits);

} // namespace x25
