#include "xot/routes.h"

namespace velmard::xot {

const XotRoute *RouteTable::lookup(std::string_view called) const {
  const XotRoute *best = nullptr;
  for (const XotRoute &r : routes_) {
    if (called.substr(0, r.prefix.size()) != r.prefix) continue;
    // The longest prefix wins; between equal ones, the first given.
    if (!best || r.prefix.size() > best->prefix.size()) best = &r;
  }
  return best;
}

} // namespace velmard::xot
