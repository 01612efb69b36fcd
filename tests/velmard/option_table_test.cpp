// velmard's option table: --help, the usage after a bad option and velmard(8) all name every
// option with its argument, default and range, and the program parses what the table lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "daemon/option_table.h"
#include "daemon/port_options.h"

using namespace velmard;

namespace {

// Runs a shell command; its standard output and error in *out; the exit code.
int shell(const std::string &command, std::string *out) {
  const std::string cmd = command + " 2>&1 </dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  out->clear();
  char b[512];
  while (fgets(b, sizeof b, p))
    *out += b;
  const int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int run(const std::string &args, std::string *out) {
  return shell(std::string(VELMARD_BINARY) + " " + args, out);
}

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Roff's spelling of an option name as the man page writes it.
std::string roff_name(const std::string &name) {
  std::string out = "\\-\\-";
  for (char c : name)
    out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// Text with its line breaks and runs of blanks made single blanks (wrapped text compares so).
std::string flat(const std::string &text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

TEST(OptionTable, HelpAndTheBadOptionUsageNameEveryOptionWithItsDefaultAndRange) {
  std::string help, bad;
  ASSERT_EQ(run("--help", &help), 0);
  EXPECT_EQ(help, options_usage()); // the program prints the table's text
  ASSERT_EQ(run("--no-such-option", &bad), 2);
  EXPECT_NE(bad.find("unknown option '--no-such-option'"), std::string::npos) << bad;
  EXPECT_NE(bad.find(options_usage()), std::string::npos);
  const std::string text = flat(help);
  for (const OptionSpec &o : option_table) {
    std::string head = std::string("--") + o.name;
    if (o.argument) head += std::string(" ") + o.argument;
    EXPECT_NE(text.find(head), std::string::npos) << head;
    EXPECT_NE(text.find(flat(o.meaning)), std::string::npos) << o.name;
    if (o.default_value) {
      EXPECT_NE(text.find(std::string("(default: ") + o.default_value + ")"), std::string::npos)
          << o.name;
    }
    if (!option_range(o).empty()) {
      EXPECT_NE(text.find(option_range(o)), std::string::npos) << o.name;
    }
  }
  for (const LineKindSpec &k : line_kinds)
    EXPECT_NE(text.find(k.form), std::string::npos) << k.form;
  for (const ExitCodeSpec &e : exit_codes)
    EXPECT_NE(text.find(flat(e.meaning)), std::string::npos) << e.code;
}

// The installed page is the one the build wrote from the template and the table.
TEST(OptionTable, TheManPageNamesEveryOptionLineKindAndExitCode) {
  const std::string page = read_file(VELMARD_MAN_PAGE);
  ASSERT_FALSE(page.empty()) << VELMARD_MAN_PAGE;
  EXPECT_EQ(page.find("@OPTIONS@"), std::string::npos);
  EXPECT_EQ(page.find("@VERSION@"), std::string::npos);
  EXPECT_NE(page.find(options_man()), std::string::npos);
  for (const char *section : {".SH OPTIONS", ".SH LINES", ".SH \"EXIT STATUS\"", ".SH STATUS",
                              ".SH \"DATA LOG\"", ".SH \"SERIAL DEVICES\""})
    EXPECT_NE(page.find(section), std::string::npos) << section;
  for (const OptionSpec &o : option_table)
    EXPECT_NE(page.find(".TP\n.B" + std::string(o.argument ? "I \"" : " ") + roff_name(o.name)),
              std::string::npos)
        << o.name;
  for (const ExitCodeSpec &e : exit_codes)
    EXPECT_NE(page.find(".TP\n.B " + std::to_string(e.code) + "\n"), std::string::npos);
  // groff reads it without a warning, where groff is installed.
  if (system("command -v groff >/dev/null 2>&1") == 0) {
    std::string warnings;
    shell(std::string("groff -man -Tutf8 -ww -z ") + VELMARD_MAN_PAGE, &warnings);
    EXPECT_EQ(warnings, "");
  }
}

// Every option of the table is one the program takes: a flag refuses a value, an option with
// an argument asks for one, and a port option also has its one-port forms.
TEST(OptionTable, TheProgramTakesEveryOptionOfTheTable) {
  std::string out;
  for (const OptionSpec &o : option_table) {
    const std::string name = std::string("--") + o.name;
    if (o.argument) {
      EXPECT_EQ(run(name, &out), 2) << name;
      EXPECT_NE(out.find(name + " needs a value"), std::string::npos) << out;
    } else if (o.id != opt_help && o.id != opt_version) {
      EXPECT_EQ(run(name + "=1", &out), 2) << name;
      EXPECT_NE(out.find(name + " takes no value"), std::string::npos) << out;
    }
    if (o.apply) {
      EXPECT_TRUE(is_port_option(name));
      EXPECT_TRUE(is_port_option(std::string("--com1-") + o.name));
      EXPECT_TRUE(is_port_option(std::string("--com2-") + o.name));
    } else {
      EXPECT_FALSE(is_port_option(std::string("--com1-") + o.name)) << o.name;
    }
  }
  // A bad value says why and where the list is, without the whole list.
  EXPECT_EQ(run("--window 128", &out), 2);
  EXPECT_NE(out.find("--window '128': expected 1 to 127"), std::string::npos) << out;
  EXPECT_EQ(out.find("Exit codes"), std::string::npos) << out;
  EXPECT_EQ(run("--json", &out), 2);
  EXPECT_NE(out.find("--json goes with --status"), std::string::npos) << out;
  // A value within its range that the port's other values do not allow: refused at load too.
  EXPECT_EQ(run("--window 9", &out), 2);
  EXPECT_NE(out.find("port 1: --window 9 needs --modulo 128"), std::string::npos) << out;
  EXPECT_EQ(run("--com2-lapb-k 8", &out), 2);
  EXPECT_NE(out.find("port 2: --lapb-k 8 needs --lapb-modulo 128"), std::string::npos) << out;
}

} // namespace
