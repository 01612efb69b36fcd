// The data log: a private directory (an existing one made private), a private file per call,
// and the data both ways in lines that keep every byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "driver/data_log.h"
#include "wire_client.h"

using namespace velmard;

namespace {

std::string read_all(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(DataLog, EveryByteKeptInAPrivateFilePerCall) {
  wire_test::TempDir tmp;
  const std::string dir = tmp.path + "/log";
  mkdir(dir.c_str(), 0755); // made private when taken
  DataLog log;
  std::string why;
  ASSERT_TRUE(log.open_dir(dir, &why)) << why;
  EXPECT_EQ(mode_of(dir), 0700u);

  ASSERT_TRUE(log.begin(3, 1, "31101234", "call to 31101234", &why)) << why;
  ASSERT_TRUE(log.begin(4, 1, "31101234", "call to 31101234", &why)) << why;
  const std::string file = log.file(3);
  EXPECT_NE(file.find("-p1-ch03-31101234.log"), std::string::npos) << file;
  EXPECT_NE(log.file(4), file);
  EXPECT_EQ(mode_of(file), 0600u);
  const uint8_t sent[] = {'p', 'w', '\\', '\r', 0x00, 0xff};
  log.data(3, true, sent, sizeof sent);
  const uint8_t received[] = {'o', 'k', '\n'};
  log.data(3, false, received, sizeof received);
  log.end(3, "cleared by the other side");
  EXPECT_FALSE(log.logging(3));
  EXPECT_TRUE(log.logging(4));

  std::istringstream lines(read_all(file));
  std::string first, out, in, last, extra;
  std::getline(lines, first);
  std::getline(lines, out);
  std::getline(lines, in);
  std::getline(lines, last);
  EXPECT_FALSE(std::getline(lines, extra));
  EXPECT_EQ(first.rfind("# ", 0), 0u);
  EXPECT_NE(first.find("Z port 1 channel 3: call to 31101234"), std::string::npos) << first;
  EXPECT_EQ(out.substr(out.find(' ')), " > pw\\\\\\x0d\\x00\\xff") << out;
  EXPECT_EQ(in.substr(in.find(' ')), " < ok\\x0a") << in;
  EXPECT_NE(last.find("Z call ended: cleared by the other side"), std::string::npos) << last;
}

TEST(DataLog, ADirectoryThatIsNotOneIsRefused) {
  wire_test::TempDir tmp;
  const std::string file = tmp.path + "/plain";
  std::ofstream(file) << "x";
  DataLog log;
  std::string why;
  EXPECT_FALSE(log.open_dir(file, &why));
  EXPECT_NE(why.find("is not a directory"), std::string::npos) << why;
  EXPECT_FALSE(log.enabled());
}

} // namespace
