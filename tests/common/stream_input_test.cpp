// Reading input streams in pieces: every read sees the same text whatever the
// size of the pieces, pipes can be rewound, and text that no read reaches
// takes no memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "quorvane/common/array.hpp"
#include "quorvane/common/format.hpp"
#include "quorvane/common/freeform.hpp"
#include "quorvane/common/internal/input_file.hpp"
#include "quorvane/common/internal/test_hooks.hpp"
#include "quorvane/common/input_lines.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using detail::InputFile;
using testing::write_file;

class StreamInput : public testing::TempDirTest {
 protected:
  void TearDown() override {
    test_hooks::set_input_piece_size(InputFile::default_piece_size);
    TempDirTest::TearDown();
  }
};

// The lines of a text as a reader must see them: split at LF, a CR before the
// LF (or at the very end) dropped, no line after a final LF.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t lf = text.find('\n', at);
    std::size_t end = lf == std::string::npos ? text.size() : lf;
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    at = end + 1;
  }
  return out;
}

// A text of numbers, separators, slashes, junk, line ends of both kinds and
// long runs of blanks, sometimes without a final LF.
std::string random_text(std::mt19937& rng) {
  static const char* const parts[] = {"1",  "-2.5", "3*4", "2*", ",",  "/",    " ",   "\t",     "\r",
                                      "\n", "\r\n", "!x",  "x",  "1e5", "12345678901234567890.5", "."};
  std::uniform_int_distribution<int> pick(0, std::size(parts) - 1);
  std::uniform_int_distribution<int> count(0, 60);
  std::string t;
  int n = count(rng);
  for (int i = 0; i < n; ++i) {
    if (rng() % 17 == 0) t.append(rng() % 40, ' ');
    t += parts[pick(rng)];
  }
  return t;
}

// One script of reads (free-form reads of 0 to 3 reals, whole-line reads of 0
// to 9 characters, rewinds), every outcome written down.
std::vector<std::string> run_script(unsigned seed) {
  std::vector<std::string> log;
  auto r = testing::run_captured([&] {
    if (!open_input(1, "f")) {
      log.push_back("not opened");
      return;
    }
    std::mt19937 rng(seed);
    for (int step = 0; step < 40; ++step) {
      const unsigned op = rng() % 7;
      if (op == 0) {
        rewind(1);
        log.push_back("rewind");
      } else if (op <= 2) {
        std::string line;
        const std::size_t len = rng() % 10;
        ReadStatus st = read_line(1, line, len);
        std::string s = "line ";
        s += std::to_string(static_cast<int>(st));
        s += " [" + line + "]";
        log.push_back(s);
      } else {
        std::vector<double> v(rng() % 4, -1.0);
        FreeRead in(1);
        in.get(std::span<double>(v));
        std::string s = "read " + std::to_string(static_cast<int>(in.status())) + " " +
                        std::to_string(in.assigned()) + (in.ended_by_slash() ? " /" : "");
        for (double x : v) {
          s += ' ';
          s += std::to_string(x);
        }
        log.push_back(s);
      }
    }
  });
  log.push_back("status " + std::to_string(r.status) + " " + r.err);
  return log;
}

TEST_F(StreamInput, PiecesOfAnySizeReadTheSameAsTheWholeFile) {
  std::mt19937 rng(13);
  for (int trial = 0; trial < 300; ++trial) {
    const std::string text = random_text(rng);
    write_file("f", text);
    test_hooks::set_input_piece_size(InputFile::default_piece_size);
    const std::vector<std::string> whole = run_script(trial);
    for (std::size_t piece : {1, 2, 3, 5, 8, 64}) {
      test_hooks::set_input_piece_size(piece);
      ASSERT_EQ(run_script(trial), whole) << "piece " << piece << " text [" << text << "]";
    }
  }
}

TEST_F(StreamInput, WholeLineReadsMatchTheLinesOfTheText) {
  // Texts whose length is a multiple of the piece size, a CR or a LF at a
  // piece's edge, no final LF, an empty file.
  const std::string texts[] = {"",        "\n",       "abc",       "abcd",         "ab\r\n",   "abc\r",
                               "a\rb\n\n", "abcd\nefgh", "abc\r\ndef\r\n", "\r\r\n\r", "x\n\n\ny"};
  for (const std::string& text : texts) {
    write_file("f", text);
    for (std::size_t piece : {1, 2, 4, 4096}) {
      test_hooks::set_input_piece_size(piece);
      std::vector<std::string> got;
      testing::run_captured([&] {
        ASSERT_TRUE(open_input(1, "f"));
        std::string line;
        while (read_line(1, line, 3) == ReadStatus::ok) got.push_back(line);
      });
      std::vector<std::string> want;
      for (const std::string& l : lines_of(text)) want.push_back(fixed(l, 3));
      EXPECT_EQ(got, want) << "piece " << piece << " text [" << text << "]";
    }
  }
}

TEST_F(StreamInput, ValueAtTheVeryEndOfAFileOfAPageOrAPiece) {
  for (std::size_t size : {4095, 4096, 4097, 8192}) {
    std::string text(size - 2, ' ');
    text += "-7";  // no LF after it
    write_file("f", text);
    for (std::size_t piece : {std::size_t{4096}, InputFile::default_piece_size}) {
      test_hooks::set_input_piece_size(piece);
      double v = 0.0;
      ReadStatus after = ReadStatus::ok;
      testing::run_captured([&] {
        ASSERT_TRUE(open_input(1, "f"));
        {
          FreeRead in(1);
          in.get(v);
          EXPECT_TRUE(in.ok());
        }
        FreeRead in(1);
        double w = 0.0;
        in.get(w);
        after = in.status();
      });
      EXPECT_EQ(v, -7.0) << size << " " << piece;
      EXPECT_EQ(after, ReadStatus::end_of_file) << size << " " << piece;
    }
  }
}

TEST_F(StreamInput, APipeIsKeptSoThatTheMeshReaderCanRewindIt) {
  test_hooks::set_input_piece_size(4);
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const std::string mesh = "2\n0 10 2\n30 2 ! x\n1\n0 50 2\n";
    const int fd = ::open("pipe", O_WRONLY);
    // In small writes, so that the reader meets the pipe's end of data often.
    for (std::size_t at = 0; fd >= 0 && at < mesh.size(); at += 3)
      if (::write(fd, mesh.data() + at, std::min<std::size_t>(3, mesh.size() - at)) < 0) ::_exit(1);
    ::_exit(0);
  }
  auto r = testing::run_captured([] {
    open_log();
    read_mesh("pipe");
  });
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(mesh_data::xnode.vector(), (std::vector<double>{0, 5, 10, 20, 30}));
  EXPECT_EQ(mesh_data::znode.vector(), (std::vector<double>{0, 25, 50}));
}

// A file of the given head followed by zero bytes up to size (a sparse file:
// the tail takes no room on the disk).
void write_with_tail(const std::string& name, const std::string& head, off_t size) {
  write_file(name, head);
  ASSERT_EQ(::truncate(name.c_str(), size), 0);
}

TEST_F(StreamInput, TextNoReadReachesTakesNoMemory) {
  if (test_hooks::address_sanitizer) GTEST_SKIP() << "the address sanitizer needs more address space than the limit";
  const off_t gigabyte = off_t{1} << 30;
  // After the mesh's last line; after the model's last value on its line;
  // after the part of a line that a whole-line read keeps.
  write_with_tail("mesh", "1\n0 100 4\n1\n0 50 2\n", gigabyte);
  write_with_tail("model", "4 2\n1 2 3 4\n5 6 7 8 ", gigabyte);
  write_with_tail("lines", "\n! comment\nfirst line", gigabyte);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{600ul << 20, 600ul << 20};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(10);
    int failed = 0;
    const int status = run_guarded([&] {
      open_log();
      read_mesh("mesh");
      if (mesh_data::nx != 4 || mesh_data::nz != 2) failed = 11;
      Array2<double> model;
      model.allocate(4, 2);
      read_model("model", "background", model);
      if (model(4, 2) != 8.0) failed = 12;
      if (!open_input(1, "lines")) failed = 13;
      std::string line(500, ' ');
      if (!input_lines::read_next_line(1, line) || line.substr(0, 11) != std::string("first line\0", 11)) failed = 14;
      close(1);
    });
    ::_exit(status != 0 ? 20 + status : failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quorvane
