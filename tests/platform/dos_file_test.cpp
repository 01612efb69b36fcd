// Text file reading: carriage returns dropped, ^Z ends the file, lines split at the reader's
// size without losing a byte, and what does not open.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/dos_file.h"

namespace {

constexpr int line_max = 129; // what the file send reads per line

class DosFileTest : public ::testing::Test {
protected:
  std::string dir;
  void SetUp() override {
    char templ[] = "/tmp/dos_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string make(const std::string &name, const std::string &content) {
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return path;
  }
  // Every line of the file, each with the count it was returned with, until the end.
  std::vector<std::string> lines(const std::string &content, int max = line_max) {
    std::vector<std::string> out;
    DosFile f;
    EXPECT_EQ(dos_open(f, make("f.txt", content).c_str()), 0);
    std::vector<char> buf(static_cast<size_t>(max) + 1, '#');
    for (int guard = 0; guard < 100000; ++guard) {
      int n = dos_read_line(f, buf.data(), max);
      if (n < 0) break;
      EXPECT_LE(n, max);
      EXPECT_EQ(buf[static_cast<size_t>(n)], 0); // always NUL-ended after the count
      out.emplace_back(buf.data(), static_cast<size_t>(n));
    }
    EXPECT_EQ(dos_read_line(f, buf.data(), max), -1); // the end stays the end
    after_ctrl_z = f.after_ctrl_z;
    dos_close(f);
    return out;
  }
  int after_ctrl_z = -1; // of the file lines() read last
};

using Lines = std::vector<std::string>;

TEST_F(DosFileTest, ReadsLinesAsTextMode) {
  EXPECT_EQ(lines("ab\ncd\n"), Lines({"ab\n", "cd\n"}));
  EXPECT_EQ(lines("ab\r\ncd\r\n"), Lines({"ab\n", "cd\n"}));
  EXPECT_EQ(lines("a\rb\r\r\nc"), Lines({"ab\n", "c"})); // every CR goes; a last line may lack LF
  EXPECT_EQ(lines("\n\r\n\n"), Lines({"\n", "\n", "\n"}));
  EXPECT_EQ(lines(std::string("a\0b\n", 4)), Lines({std::string("a\0b\n", 4)}));
}

TEST_F(DosFileTest, ControlZEndsTheFile) {
  EXPECT_EQ(lines("ab\ncd\x1a"
                  "ef\ngh\n"),
            Lines({"ab\n", "cd"}));
  EXPECT_EQ(lines("ab\n\x1a\n"), Lines({"ab\n"}));
  EXPECT_EQ(lines("\x1a"
                  "ab\n"),
            Lines());
}

// Whether anything stood behind the ^Z that ended the file, also when the ^Z is the last
// byte of a chunk.
TEST_F(DosFileTest, TellsWhetherTextFollowedTheControlZ) {
  const struct {
    std::string content;
    int after;
  } cases[] = {
      {"ab\n", 0},
      {"ab\n\x1a", 0},
      {"ab\n\x1a\n", 1},
      {std::string(dos_file_chunk - 1, 'x') + "\x1a", 0},
      {std::string(dos_file_chunk - 1, 'x') + "\x1a" + "more", 1},
  };
  for (const auto &c : cases) {
    lines(c.content);
    EXPECT_EQ(after_ctrl_z, c.after) << c.content.size() << " bytes";
  }
}

TEST_F(DosFileTest, EmptyFilesGiveTheEndAtOnce) {
  EXPECT_EQ(lines(""), Lines());
  EXPECT_EQ(lines("\r\r\r"), Lines());
}

TEST_F(DosFileTest, LongLinesAreSplitAtTheSize) {
  std::string x200(200, 'x');
  EXPECT_EQ(lines(x200 + "\n"), Lines({std::string(129, 'x'), std::string(71, 'x') + "\n"}));
  // A line of exactly the size leaves its line feed for the next read: an empty line.
  EXPECT_EQ(lines(std::string(129, 'y') + "\nz\n"), Lines({std::string(129, 'y'), "\n", "z\n"}));
  // CRs dropped do not count against the size.
  EXPECT_EQ(lines(std::string(128, 'w') + "\r\r\n"), Lines({std::string(128, 'w') + "\n"}));
  EXPECT_EQ(lines("abcdef", 1), Lines({"a", "b", "c", "d", "e", "f"}));
}

// A large file of mixed lines, read across many chunks: the lines put together are the file
// without its CRs, byte for byte.
TEST_F(DosFileTest, NothingIsLostAcrossChunks) {
  std::mt19937 rng(7);
  std::string content, expected;
  while (content.size() < 10 * dos_file_chunk) {
    uint32_t v = rng() % 100;
    char c = v < 5 ? '\r' : (v < 12 ? '\n' : (v < 14 ? '\t' : static_cast<char>(' ' + v % 90)));
    if (v == 99) c = static_cast<char>(0xE9); // bytes above 127 pass as they are
    content += c;
    if (c != '\r') expected += c;
  }
  content += std::string(700, 'L'); // and one line longer than a chunk
  expected += std::string(700, 'L');
  for (int max : {line_max, 7, dos_file_chunk + 3}) {
    std::string joined;
    for (const std::string &l : lines(content, max))
      joined += l;
    EXPECT_EQ(joined, expected) << "size " << max;
  }
}

// Only a readable regular file opens; anything else is told apart by why.
TEST_F(DosFileTest, OnlyReadableRegularFilesOpenAndTheOthersSayWhy) {
  DosFile f;
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string name;
    int result;
  } cases[] = {
      {dir + "/missing.txt", dos_not_found},
      {dir + "/missing/deeper.txt", dos_not_found},
      {"", dos_not_found},
      {dir, dos_directory},
      {"/dev/null", dos_device},
      {fifo, dos_fifo}, // and naming it did not hang
  };
  for (const auto &c : cases) {
    EXPECT_EQ(dos_open(f, c.name.c_str()), c.result) << c.name;
    EXPECT_EQ(f.fd, -1) << c.name;
  }
  if (geteuid() != 0) {
    std::string locked = make("locked.txt", "secret\n");
    chmod(locked.c_str(), 0);
    EXPECT_EQ(dos_open(f, locked.c_str()), dos_no_access);
  }
  dos_close(f); // closing what is not open is harmless
  dos_close(f);

  // The name is taken as it is: no shell, no expansion.
  std::string odd = make("a b;$(x)*", "odd\n");
  ASSERT_EQ(dos_open(f, odd.c_str()), 0);
  char buf[line_max + 1];
  EXPECT_EQ(dos_read_line(f, buf, line_max), 4);
  EXPECT_STREQ(buf, "odd\n");
  dos_close(f);
}

} // namespace
