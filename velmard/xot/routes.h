// Where an outgoing XOT call goes: the route whose prefix is the longest start of the called
// address; the gateway of the line (the route with the empty prefix) when no other matches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmard {

// One --xot-route: calls whose called address starts with prefix go to host:port.
struct XotRoute {
  std::string prefix; // called address digits; empty matches every address
  std::string host;
  std::string port; // "1998" unless given
};

namespace xot {

class RouteTable {
public:
  void add(const XotRoute &r) { routes_.push_back(r); }
  // nullptr when nothing matches (no gateway and no prefix of called).
  const XotRoute *lookup(std::string_view called) const;
  bool empty() const { return routes_.empty(); }

private:
  std::vector<XotRoute> routes_;
};

} // namespace xot
} // namespace velmard
