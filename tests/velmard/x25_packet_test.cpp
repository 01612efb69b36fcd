// The X.25 packet codec: exact bytes, round trips, malformed packets.
#include "x25/packet.h"

#include <gtest/gtest.h>

#include <random>

using namespace x25;

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v)
    out.push_back(static_cast<uint8_t>(b));
  return out;
}

std::vector<uint8_t> text(std::string_view s) {
  return {s.begin(), s.end()};
}

} // namespace

TEST(X25Packet, CallRequestBytes) {
  Facilities fac;
  fac.fast_select = true;
  const Packet p = make_call_request(0x101, "100", "999", fac, text("hi"));
  EXPECT_EQ(encode(p),
            bytes({0x11, 0x01, 0x0B, 0x33, 0x10, 0x09, 0x99, 0x02, 0x01, 0x80, 'h', 'i'}));
}

TEST(X25Packet, DataAndFlowBytes) {
  EXPECT_EQ(encode(make_data(5, 3, 6, true, text("A"))), bytes({0x10, 0x05, 0xD6, 'A'}));
  EXPECT_EQ(encode(make_flow(PacketType::rr, 5, 2)), bytes({0x10, 0x05, 0x41}));
  EXPECT_EQ(encode(make_flow(PacketType::rnr, 5, 7)), bytes({0x10, 0x05, 0xE5}));
  EXPECT_EQ(encode(make_restart_request(0, 0)), bytes({0x10, 0x00, 0xFB, 0x00, 0x00}));
  EXPECT_EQ(encode(make_clear_request(16, 0x83, 0)), bytes({0x10, 0x10, 0x13, 0x83, 0x00}));
}

// The data packet builder that skips the value gives the bytes of the value's encoding: both
// moduli, Q and M, empty, full and over-long data fields (cut to the largest field as encode
// cuts them).
TEST(X25Packet, DataBytesWithoutAValue) {
  struct Case {
    int modulo;
    bool q, m;
    size_t size;
  } cases[] = {{8, false, false, 0},  {8, true, true, 1},       {8, false, true, 4096},
               {128, true, false, 5}, {128, false, true, 4096}, {128, true, true, 4097}};
  for (const Case &c : cases) {
    const std::vector<uint8_t> data(c.size, 0x5A);
    Packet p = make_data(0x7FF, 100, 77, c.m, data, c.modulo);
    p.q = c.q;
    EXPECT_EQ(encode_data(0x7FF, 100, 77, c.m, c.q, data, c.modulo), encode(p))
        << c.modulo << " " << c.q << c.m << " " << c.size;
  }
}

// Modulo 128: GFI 0x2, P(S) in octet 3 (bit 1 clear), P(R) and M in octet 4, RR and RNR with
// the bare identifier in octet 3 and P(R) in octet 4; every sequence number 0..127 both ways.
TEST(X25Packet, Modulo128Layouts) {
  EXPECT_EQ(encode(make_data(5, 3, 6, true, text("A"), 128)), bytes({0x20, 0x05, 0x06, 0x0D, 'A'}));
  EXPECT_EQ(encode(make_data(0x123, 127, 127, false, {}, 128)), bytes({0x21, 0x23, 0xFE, 0xFE}));
  EXPECT_EQ(encode(make_flow(PacketType::rr, 5, 100, 128)), bytes({0x20, 0x05, 0x01, 0xC8}));
  EXPECT_EQ(encode(make_flow(PacketType::rnr, 5, 127, 128)), bytes({0x20, 0x05, 0x05, 0xFE}));
  Packet restart = make_restart_request(0, 0);
  restart.modulo = 128;
  EXPECT_EQ(encode(restart), bytes({0x20, 0x00, 0xFB, 0x00, 0x00}));
  Packet qd = make_data(1, 0, 0, false, text("q"), 128);
  qd.q = qd.d = true;
  EXPECT_EQ(encode(qd), bytes({0xE0, 0x01, 0x00, 0x00, 'q'}));

  for (int n = 0; n < 128; ++n) {
    const auto seq = static_cast<uint8_t>(n);
    const auto back_seq = static_cast<uint8_t>(127 - n);
    const Packet d = decode(encode(make_data(9, seq, back_seq, n % 2 == 0, text("x"), 128)));
    ASSERT_EQ(d.type, PacketType::data) << n;
    EXPECT_EQ(d.modulo, 128);
    EXPECT_EQ(d.ps, seq);
    EXPECT_EQ(d.pr, back_seq);
    EXPECT_EQ(d.m, n % 2 == 0);
    EXPECT_EQ(d.user_data, text("x"));
    for (PacketType t : {PacketType::rr, PacketType::rnr}) {
      const Packet f = decode(encode(make_flow(t, 9, seq, 128)));
      ASSERT_EQ(f.type, t) << n;
      EXPECT_EQ(f.pr, seq);
      EXPECT_EQ(f.modulo, 128);
    }
  }
  // Modulo 8 stays as it was, and a number beyond the modulo wraps in the builder.
  EXPECT_EQ(decode(bytes({0x10, 0x05, 0xD6, 'A'})).modulo, 8);
  EXPECT_EQ(make_data(1, 9, 8, false, {}).ps, 1);
  EXPECT_EQ(make_data(1, 130, 128, false, {}, 128).ps, 2);
}

// The window facility of a modulo-128 call goes to 127; the same values in a modulo-8 call are
// refused. A call set-up packet in modulo 128 keeps its modulo through decode and encode.
TEST(X25Packet, Modulo128Windows) {
  Facilities fac;
  fac.has_window_size = true;
  fac.window_from_called = 127;
  fac.window_from_calling = 64;
  Packet call = make_call_request(1, "1", "", fac, {});
  call.modulo = 128;
  const auto wire = encode(call);
  EXPECT_EQ(wire[0], 0x20);
  const Packet back = decode(wire);
  ASSERT_EQ(back.type, PacketType::call_request) << int(back.diagnostic);
  EXPECT_EQ(back.modulo, 128);
  EXPECT_EQ(back.facilities.window_from_called, 127);
  EXPECT_EQ(back.facilities.window_from_calling, 64);
  EXPECT_EQ(encode(back), wire);

  auto as_modulo8 = wire;
  as_modulo8[0] = 0x10;
  const Packet refused = decode(as_modulo8);
  EXPECT_EQ(refused.type, PacketType::invalid);
  EXPECT_EQ(refused.diagnostic, diag::kFacilityParameterNotAllowed);
  EXPECT_EQ(refused.modulo, 8);
  EXPECT_EQ(max_window(8), 7);
  EXPECT_EQ(max_window(128), 127);
}

TEST(X25Packet, RoundTrips) {
  Facilities nego;
  nego.fast_select = true;
  nego.has_packet_size = true;
  nego.packet_size_from_called = 256;
  nego.packet_size_from_calling = 64;
  nego.has_window_size = true;
  nego.window_from_called = 3;
  nego.window_from_calling = 7;
  Facilities plain;
  const std::vector<uint8_t> ud128(128, 0x5A);
  Packet qdata = make_data(7, 1, 2, false, text("q"));
  qdata.q = true;

  const std::vector<Packet> cases = {
      make_call_request(1, "12345", "678", nego, ud128),
      make_call_request(0xFFF, "", "", plain, {}),
      make_call_request(3, "123456789012345", "1", plain, std::vector<uint8_t>(16, 1)),
      make_call_accepted(4, nullptr, {}),
      make_call_accepted(4, &nego, text("welcome")),
      make_clear_request(9, 0x0D, 67),
      make_clear_request(9, 0x80, 0, text("bye")),
      make_simple(PacketType::clear_confirmation, 9),
      make_data(2, 7, 5, true, std::vector<uint8_t>(128, 0xEE)),
      qdata,
      make_flow(PacketType::rr, 2, 4),
      make_flow(PacketType::rnr, 2, 0),
      make_interrupt(2, text("\x01")),
      make_simple(PacketType::interrupt_confirmation, 2),
      make_reset_request(2, 0x05, 1),
      make_simple(PacketType::reset_confirmation, 2),
      make_restart_request(0x07, 0),
      make_simple(PacketType::restart_confirmation, 0),
      make_diagnostic(40, bytes({0x20, 0x01, 0x0B})),
  };
  for (const Packet &p : cases) {
    const std::vector<uint8_t> b = encode(p);
    const Packet d = decode(b);
    SCOPED_TRACE(std::string(packet_type_name(p.type)));
    ASSERT_NE(d.type, PacketType::invalid) << int(d.diagnostic);
    EXPECT_EQ(d.type, p.type);
    EXPECT_EQ(d.lcn, p.lcn);
    EXPECT_EQ(d.ps, p.ps);
    EXPECT_EQ(d.pr, p.pr);
    EXPECT_EQ(d.m, p.m);
    EXPECT_EQ(d.q, p.q);
    EXPECT_EQ(d.called, p.called);
    EXPECT_EQ(d.calling, p.calling);
    EXPECT_EQ(d.user_data, p.user_data);
    EXPECT_EQ(d.cause, p.cause);
    EXPECT_EQ(d.diagnostic, p.diagnostic);
    if (p.has_facilities) {
      EXPECT_EQ(d.facilities, p.facilities);
    }
    EXPECT_EQ(encode(d), b);
  }
}

TEST(X25Packet, SkipsFacilitiesItDoesNotUse) {
  // Throughput class (A), CUG (A), a class C and a class D facility, the marker, then window.
  const auto b = bytes({0x10, 0x01, 0x0B, 0x00, 0x10, 0x02, 0xAA, 0x03, 0x01, 0x80, 1,
                        2,    3,    0xC1, 0x01, 0x09, 0x00, 0x00, 0x43, 0x03, 0x03});
  const Packet p = decode(b);
  ASSERT_EQ(p.type, PacketType::call_request) << int(p.diagnostic);
  EXPECT_TRUE(p.facilities.has_window_size);
  EXPECT_EQ(p.facilities.window_from_called, 3);
  EXPECT_FALSE(p.facilities.fast_select);
}

struct Malformed {
  const char *what;
  std::vector<uint8_t> bytes;
  uint8_t diagnostic;
  bool lcn_valid;
};

TEST(X25Packet, MalformedPacketsDecodeIntoErrors) {
  const std::vector<Malformed> cases = {
      {"empty", {}, diag::kPacketTooShort, false},
      {"two octets", bytes({0x10, 0x01}), diag::kPacketTooShort, false},
      {"gfi extension", bytes({0x30, 0x01, 0x01}), diag::kInvalidGfi, false},
      {"modulo 128 rr without its p(r) octet", bytes({0x20, 0x01, 0x01}), diag::kPacketTooShort,
       true},
      {"modulo 128 data without its p(r) octet", bytes({0x20, 0x01, 0x04}), diag::kPacketTooShort,
       true},
      {"modulo 128 rr with bits in octet 3", bytes({0x20, 0x01, 0x41, 0x02}),
       diag::kUnidentifiablePacket, true},
      {"modulo 128 rnr with the low bit of octet 4", bytes({0x20, 0x01, 0x05, 0x03}),
       diag::kUnidentifiablePacket, true},
      {"modulo 128 rr too long", bytes({0x20, 0x01, 0x01, 0x02, 0x00}), diag::kPacketTooLong, true},
      {"modulo 128 window 128", bytes({0x20, 0x01, 0x0B, 0x00, 0x03, 0x43, 0x02, 0x80}),
       diag::kFacilityParameterNotAllowed, true},
      {"gfi 0", bytes({0x00, 0x01, 0x01}), diag::kInvalidGfi, false},
      {"q bit on rr", bytes({0x90, 0x01, 0x01}), diag::kInvalidGfi, true},
      {"d bit on clear", bytes({0x50, 0x01, 0x13, 0x00}), diag::kInvalidGfi, true},
      {"unknown type", bytes({0x10, 0x00, 0xF3}), diag::kUnidentifiablePacket, true},
      {"call without addresses", bytes({0x10, 0x01, 0x0B}), diag::kPacketTooShort, true},
      {"address digits missing", bytes({0x10, 0x01, 0x0B, 0xFF, 0x12}), diag::kPacketTooShort,
       true},
      {"called digit not bcd", bytes({0x10, 0x01, 0x0B, 0x01, 0xA0, 0x00}),
       diag::kInvalidCalledAddress, true},
      {"calling digit not bcd", bytes({0x10, 0x01, 0x0B, 0x11, 0x1F, 0x00}),
       diag::kInvalidCallingAddress, true},
      {"no facility length", bytes({0x10, 0x01, 0x0B, 0x00}), diag::kPacketTooShort, true},
      {"facility length beyond end", bytes({0x10, 0x01, 0x0B, 0x00, 0x05, 0x01, 0x80}),
       diag::kInvalidFacilityLength, true},
      {"facility length above 63", bytes({0x10, 0x01, 0x0B, 0x00, 0x40}),
       diag::kInvalidFacilityLength, true},
      {"facility cut in the middle", bytes({0x10, 0x01, 0x0B, 0x00, 0x02, 0x42, 0x07}),
       diag::kInvalidFacilityLength, true},
      {"class D without its length", bytes({0x10, 0x01, 0x0B, 0x00, 0x01, 0xC1}),
       diag::kInvalidFacilityLength, true},
      {"packet size code 3", bytes({0x10, 0x01, 0x0B, 0x00, 0x03, 0x42, 0x03, 0x07}),
       diag::kFacilityParameterNotAllowed, true},
      {"window 0", bytes({0x10, 0x01, 0x0B, 0x00, 0x03, 0x43, 0x00, 0x02}),
       diag::kFacilityParameterNotAllowed, true},
      {"window 8", bytes({0x10, 0x01, 0x0B, 0x00, 0x03, 0x43, 0x02, 0x08}),
       diag::kFacilityParameterNotAllowed, true},
      {"17 octets of call user data without fast select",
       [] {
         auto b = bytes({0x10, 0x01, 0x0B, 0x00, 0x00});
         b.resize(b.size() + 17, 'x');
         return b;
       }(),
       diag::kPacketTooLong, true},
      {"clear without cause", bytes({0x10, 0x01, 0x13}), diag::kPacketTooShort, true},
      {"interrupt without data", bytes({0x10, 0x01, 0x23}), diag::kPacketTooShort, true},
      {"interrupt of 33 octets",
       [] {
         auto b = bytes({0x10, 0x01, 0x23});
         b.resize(b.size() + 33, 1);
         return b;
       }(),
       diag::kPacketTooLong, true},
      {"reset without cause", bytes({0x10, 0x01, 0x1B}), diag::kPacketTooShort, true},
      {"reset too long", bytes({0x10, 0x01, 0x1B, 0x00, 0x00, 0x00}), diag::kPacketTooLong, true},
      {"rr too long", bytes({0x10, 0x01, 0x21, 0x00}), diag::kPacketTooLong, true},
      {"restart confirmation too long", bytes({0x10, 0x00, 0xFF, 0x00}), diag::kPacketTooLong,
       true},
      {"diagnostic without code", bytes({0x10, 0x00, 0xF1}), diag::kPacketTooShort, true},
      {"data field beyond 4096",
       [] {
         auto b = bytes({0x10, 0x01, 0x00});
         b.resize(b.size() + 4097, 0);
         return b;
       }(),
       diag::kPacketTooLong, true},
  };
  for (const Malformed &m : cases) {
    const Packet p = decode(m.bytes);
    EXPECT_EQ(p.type, PacketType::invalid) << m.what;
    EXPECT_EQ(p.diagnostic, m.diagnostic) << m.what;
    EXPECT_EQ(p.lcn_valid, m.lcn_valid) << m.what;
    if (m.lcn_valid) {
      EXPECT_EQ(p.lcn, (m.bytes[0] & 0x0F) << 8 | m.bytes[1]) << m.what;
    }
  }
}

TEST(X25Packet, TruncationsAndRandomBytesNeverCrash) {
  Facilities fac;
  fac.fast_select = true;
  fac.has_packet_size = true;
  fac.packet_size_from_called = fac.packet_size_from_calling = 256;
  const auto full = encode(make_call_request(1, "1234567", "89", fac, text("user data")));
  for (size_t n = 0; n < full.size(); ++n) {
    const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
    const Packet p = decode(cut);
    // Cut inside the header, addresses or facilities: an error; inside the user data: shorter.
    if (p.type != PacketType::invalid) {
      EXPECT_LT(p.user_data.size(), 9u);
    }
  }
  std::mt19937 rng(1234);
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> b(rng() % 40);
    for (auto &x : b)
      x = static_cast<uint8_t>(rng());
    if (!b.empty() && rng() % 2) // a valid GFI of either modulo, so that decoding goes deep
      b[0] = static_cast<uint8_t>((rng() % 2 ? 0x10 : 0x20) | (b[0] & 0x0F));
    const Packet p = decode(b);
    if (p.type != PacketType::invalid) {
      // Whatever decodes encodes again into something that decodes the same way.
      const Packet again = decode(encode(p));
      EXPECT_EQ(again.type, p.type);
      EXPECT_EQ(again.modulo, p.modulo);
      EXPECT_EQ(again.ps, p.ps);
      EXPECT_EQ(again.pr, p.pr);
      EXPECT_EQ(again.user_data, p.user_data);
    }
  }
}

TEST(X25Packet, PacketSizeCodes) {
  EXPECT_EQ(packet_size_code(128), 7);
  EXPECT_EQ(packet_size_code(4096), 12);
  EXPECT_EQ(packet_size_code(100), 0);
  EXPECT_EQ(packet_size_code(8), 0);
  EXPECT_EQ(packet_size_from_code(4), 16u);
  EXPECT_EQ(packet_size_from_code(13), 0u);
}

// X.121 address blocks: digit counts in the length octet (calling high, called low), digits two
// to an octet, called first, padded with a zero nibble; and back.
TEST(X25Packet, AddressBlockTable) {
  struct Case {
    const char *called, *calling;
    std::vector<uint8_t> block;
  };
  const Case cases[] = {
      {"1", "", bytes({0x01, 0x10})},
      {"", "7", bytes({0x10, 0x70})},
      {"12", "345", bytes({0x32, 0x12, 0x34, 0x50})},
      {"100", "999", bytes({0x33, 0x10, 0x09, 0x99})},
      {"311012345678901", "9", bytes({0x1F, 0x31, 0x10, 0x12, 0x34, 0x56, 0x78, 0x90, 0x19})},
      {"999999999999999", "000000000000000",
       bytes({0xFF, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00,
              0x00, 0x00})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.called) + "/" + c.calling);
    const auto wire = encode(make_call_request(1, c.called, c.calling, Facilities{}, {}));
    ASSERT_GE(wire.size(), 3 + c.block.size() + 1);
    EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 3, wire.begin() + 3 + c.block.size()), c.block);
    const Packet back = decode(wire);
    ASSERT_EQ(back.type, PacketType::call_request);
    EXPECT_EQ(back.called, c.called);
    EXPECT_EQ(back.calling, c.calling);
  }
  // A nibble above 9 names the address it is in.
  EXPECT_EQ(decode(bytes({0x10, 0x01, 0x0B, 0x11, 0xA0, 0x00})).diagnostic,
            diag::kInvalidCalledAddress);
  EXPECT_EQ(decode(bytes({0x10, 0x01, 0x0B, 0x11, 0x1F, 0x00})).diagnostic,
            diag::kInvalidCallingAddress);
}

// Facility fields: packet size (log2, from called then from calling), window, fast select, in
// the order encode() writes them; decoding gives the same values; bad parameters are refused.
TEST(X25Packet, FacilityTable) {
  auto fac = [](int ps_called, int ps_calling, int w_called, int w_calling, int fast) {
    Facilities f;
    if (ps_called) {
      f.has_packet_size = true;
      f.packet_size_from_called = static_cast<uint16_t>(ps_called);
      f.packet_size_from_calling = static_cast<uint16_t>(ps_calling);
    }
    if (w_called) {
      f.has_window_size = true;
      f.window_from_called = static_cast<uint8_t>(w_called);
      f.window_from_calling = static_cast<uint8_t>(w_calling);
    }
    f.fast_select = fast != 0;
    f.fast_select_restricted = fast == 2;
    return f;
  };
  struct Case {
    Facilities f;
    std::vector<uint8_t> field; // length octet and facilities
  };
  const Case cases[] = {
      {fac(0, 0, 0, 0, 0), bytes({0x00})},
      {fac(0, 0, 0, 0, 1), bytes({0x02, 0x01, 0x80})},
      {fac(0, 0, 0, 0, 2), bytes({0x02, 0x01, 0xC0})},
      {fac(16, 16, 0, 0, 0), bytes({0x03, 0x42, 0x04, 0x04})},
      {fac(4096, 1024, 0, 0, 0), bytes({0x03, 0x42, 0x0C, 0x0A})},
      {fac(0, 0, 1, 7, 0), bytes({0x03, 0x43, 0x01, 0x07})},
      {fac(1024, 1024, 7, 7, 0), bytes({0x06, 0x42, 0x0A, 0x0A, 0x43, 0x07, 0x07})},
      {fac(128, 256, 2, 3, 1), bytes({0x08, 0x01, 0x80, 0x42, 0x07, 0x08, 0x43, 0x02, 0x03})},
  };
  for (const Case &c : cases) {
    const auto wire = encode(make_call_request(1, "1", "", c.f, {}));
    ASSERT_EQ(wire.size(), 5 + c.field.size());
    EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 5, wire.end()), c.field);
    const Packet back = decode(wire);
    ASSERT_EQ(back.type, PacketType::call_request);
    EXPECT_EQ(back.facilities, c.f);
  }
  // Parameters outside what X.25 defines: packet size codes 4..12 only, windows 1..7.
  for (const auto &field : {bytes({0x03, 0x42, 0x03, 0x07}), bytes({0x03, 0x42, 0x07, 0x0D}),
                            bytes({0x03, 0x43, 0x00, 0x02}), bytes({0x03, 0x43, 0x02, 0x08})}) {
    auto wire = bytes({0x10, 0x01, 0x0B, 0x01, 0x10});
    wire.insert(wire.end(), field.begin(), field.end());
    const Packet back = decode(wire);
    EXPECT_EQ(back.type, PacketType::invalid);
    EXPECT_EQ(back.diagnostic, diag::kFacilityParameterNotAllowed);
  }
}
