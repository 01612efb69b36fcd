// Writes velmard(8) from its template with the sections that the option table makes:
//   velmard-man TEMPLATE VERSION OUTPUT
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "daemon/option_table.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: velmard-man TEMPLATE VERSION OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    fprintf(stderr, "velmard-man: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string page = velmard::fill_man_template(text.str());
  const std::string version_mark = "@VERSION@";
  for (size_t at; (at = page.find(version_mark)) != std::string::npos;)
    page.replace(at, version_mark.size(), argv[2]);
  std::ofstream out(argv[3]);
  out << page;
  if (!out.flush()) {
    fprintf(stderr, "velmard-man: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
