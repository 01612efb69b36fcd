// tshark as the independent decoder of the driver's captures.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tshark {

inline bool installed() {
  return system("command -v tshark >/dev/null 2>&1") == 0;
}

// One row per frame: source|destination|protocol|info (filter: a display filter, or empty).
inline std::vector<std::string> rows(const std::string &path, const std::string &filter = "") {
  std::string cmd = "tshark -r '" + path +
                    "' -T fields -E separator='|' -e _ws.col.Source -e _ws.col.Destination "
                    "-e _ws.col.Protocol -e _ws.col.Info";
  if (!filter.empty()) cmd += " -Y '" + filter + "'";
  cmd += " 2>/dev/null";
  std::vector<std::string> out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[1024];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
      s.pop_back();
    out.push_back(s);
  }
  pclose(p);
  return out;
}

// Frames tshark finds malformed or in error.
inline std::vector<std::string> faults(const std::string &path) {
  return rows(path, "_ws.malformed || _ws.expert.severity >= error");
}

inline bool any(const std::vector<std::string> &rows, const std::string &a, const std::string &b) {
  for (const auto &r : rows)
    if (r.find(a) != std::string::npos && r.find(b) != std::string::npos) return true;
  return false;
}

inline std::string joined(const std::vector<std::string> &rows) {
  std::string all;
  for (const auto &r : rows)
    all += r + "\n";
  return all;
}

} // namespace tshark
