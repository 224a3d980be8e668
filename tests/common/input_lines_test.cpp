/*
 * Checks the line-input helpers: the stop messages for a missing file or for lack of memory,
 * read_next_line, strip_comment and check_input_file. Lines land in fixed-width strings, padded
 * with blanks or cut to the string's length. Messages go both to standard output and to
 * quorvane.log, opened by open_log, and both are compared with the same CRLF-ended text.
 */
#include "quorvane/common/input_lines.hpp"

#include <filesystem>

#include "quorvane/common/streams.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using testing::crlf;
using testing::read_file;
using testing::run_captured;
using testing::write_file;

class InputLinesTest : public testing::TempDirTest {};

// file_not_found drops the trailing blanks of the name and stops the run with status 0, after an
// empty line.
TEST_F(InputLinesTest, StopHelpers) {
  auto r = run_captured([] {
    open_log();
    file_not_found("mesh", "the mesh   ");
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.out, crlf({"", " ERROR: mesh file not found: the mesh"}));
  EXPECT_EQ(read_file("quorvane.log"), r.out);

  r = run_captured([] {
    open_log();
    out_of_memory();
  });
  EXPECT_EQ(r.out, crlf({"", "ERROR: Not enough memory, program terminated!", ""}));
  EXPECT_EQ(read_file("quorvane.log"), r.out);
}

// Lines with '!' or '%' in column 1, and lines of blanks alone, are skipped, but count still
// advances over them: the first line kept is the fourth, so count is 4.
TEST_F(InputLinesTest, ReadNextLineSkipsCommentsAndBlanksAndCounts) {
  write_file("f", "! comment\n\n% other\n1 2 3\n\t\n !x\n");
  run_captured([] {
    ASSERT_TRUE(open_input(1, "f"));
    std::string line(8, ' ');
    int count = 0;
    ASSERT_TRUE(read_next_line(1, line, &count));
    EXPECT_EQ(line, "1 2 3   ");
    EXPECT_EQ(count, 4);
    ASSERT_TRUE(read_next_line(1, line, &count));
    EXPECT_EQ(line, "\t       ");  // a tab is not a blank
    ASSERT_TRUE(read_next_line(1, line));
    EXPECT_EQ(line, " !x     ");  // only column 1 marks a comment
    EXPECT_FALSE(read_next_line(1, line, &count));
    EXPECT_EQ(count, 6);
  });
}

// A line longer than the target is cut to its width, and its CRLF is not kept.
TEST_F(InputLinesTest, ReadNextLineCutsLongLines) {
  write_file("f", "123456789\r\n");
  run_captured([] {
    ASSERT_TRUE(open_input(1, "f"));
    std::string line(4, ' ');
    ASSERT_TRUE(read_next_line(1, line));
    EXPECT_EQ(line, "1234");
  });
}

// Blanks run from the first '!' to the end, so the length never changes.
TEST(StripComment, BlanksFromTheFirstBang) {
  std::string a = "12 ! note ! more";
  strip_comment(a);
  EXPECT_EQ(a, "12              ");
  std::string b = "!all";
  strip_comment(b);
  EXPECT_EQ(b, "    ");
  std::string c = "no comment";
  strip_comment(c);
  EXPECT_EQ(c, "no comment");
}

// A folder is refused, and a name cut to the field's width is checked as cut, so "data" is
// reported. An empty name gets its own message. None of these stops the run.
TEST_F(InputLinesTest, CheckInputFile) {
  write_file("data.txt", "x");
  std::filesystem::create_directory("adir");
  auto r = run_captured([] {
    open_log();
    std::string name(12, ' ');
    bool ok = false;
    check_input_file("data", "data.txt", name, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(name, "data.txt    ");
    check_input_file("data", "adir", name, ok);
    EXPECT_FALSE(ok);
    std::string shorter(4, ' ');
    check_input_file("topo", "data.txt", shorter, ok);  // only "data" fits
    EXPECT_EQ(shorter, "data");
    EXPECT_FALSE(ok);
    check_input_file("topo", "", shorter, ok);
    EXPECT_FALSE(ok);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.stopped);
  const std::string expect = crlf({"", "Error: data file does not exist:", "adir", "", "Error: topo file does not exist:",
                                   "data", "", "Error: expecting topo file."});
  EXPECT_EQ(r.out, expect);
  EXPECT_EQ(read_file("quorvane.log"), expect);
}

}  // namespace
}  // namespace quorvane
