/*
 * Tests read_mantra on both of its inputs, files in a temporary directory and a replaced standard
 * input. Whole Result values are compared, so the wording and causes of an error are pinned as
 * firmly as the text of a mantra. The standard input tests swap descriptor 0 of the test process
 * itself and put it back before they compare, so later tests find the original stream. with_stdin
 * also collects what read_mantra left unread, which shows where its reading stopped.
 */
#include "corvane-ctl/mantra.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::TempDir;

const Error kEmpty("Mantra cannot be empty.");

// Trimming goes by the Unicode White_Space property: U+00A0, U+3000, U+2028, U+2029 and U+0085 go,
// while U+200B and U+FEFF lack the property and stay, so a zero width space alone counts as a
// mantra.
TEST(ReadMantra, FileTextIsTrimmedAtBothEndsOnly) {
  TempDir dir;
  const struct {
    const char* what;
    std::string content;
    Result<std::string> expected;
  } cases[] = {
      {"plain", "mantra", "mantra"},
      {"spaces, tabs, newlines", " \t\n my mantra \t\n\n", "my mantra"},
      {"Windows line end", "mantra\r\n", "mantra"},
      {"two lines keep the inner break", "line one\nline two\n", "line one\nline two"},
      {"inner CRLF kept", "a\r\nb\r\n", "a\r\nb"},
      {"no-break and ideographic spaces", "\xC2\xA0\xE3\x80\x80mantra\xE3\x80\x80\xC2\xA0", "mantra"},
      {"line and paragraph separators", "\xE2\x80\xA8mantra\xE2\x80\xA9\xC2\x85", "mantra"},
      {"zero width space kept", "\xE2\x80\x8Bmantra\xE2\x80\x8B\n", "\xE2\x80\x8Bmantra\xE2\x80\x8B"},
      {"zero width space alone", "\xE2\x80\x8B", "\xE2\x80\x8B"},
      {"byte order mark kept", "\xEF\xBB\xBFmantra\n", "\xEF\xBB\xBFmantra"},
      {"empty", "", std::unexpected(kEmpty)},
      {"white space only", " \n\n\t \r\n\xE3\x80\x80", std::unexpected(kEmpty)},
  };
  for (const auto& c : cases) {
    dir.write("m.txt", c.content);
    EXPECT_EQ(read_mantra(dir.file("m.txt")), c.expected) << c.what;
  }
}

TEST(ReadMantra, FileErrorsCarryThePathAndTheCause) {
  TempDir dir;
  // The byte 0xFF cannot occur in UTF-8, so this file opens and reads normally and fails only at
  // the text check.
  dir.write("bad.txt", "ok\xFF\n");
  const struct {
    std::string path;
    std::string cause;
  } cases[] = {
      {dir.file("missing.txt"), "No such file or directory (os error 2)"},
      {dir.path(), "Is a directory (os error 21)"},
      {dir.file("bad.txt"), "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_mantra(c.path), std::unexpected(Error("Failed to read mantra from " + c.path, {c.cause})))
        << c.path;
}

TEST(ReadMantra, OnlyTheExactDashIsStandardInput) {
  TempDir dir;
  dir.write("-", "from a file named dash\n");
  // The argument ends in a dash but is not equal to "-", so read_mantra takes its file branch.
  EXPECT_EQ(read_mantra(dir.file("-")), "from a file named dash");
  EXPECT_EQ(read_mantra(dir.path() + "/./-"), "from a file named dash");
}

// Runs read_mantra("-") with standard input replaced by `fd` (-1: closed),
// then returns what was left unread on it.
struct StdinRun {
  Result<SecretString> result;
  std::string rest;
};

// nullopt closes descriptor 0, so read fails with EBADF; an empty string gives an open pipe that
// is at its end at once.
StdinRun with_stdin(const std::optional<std::string>& input) {
  int saved = ::dup(STDIN_FILENO);
  StdinRun run;
  if (input) {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    // Written before anything reads, so the input must fit the pipe's buffer. The write end is
    // closed next, or the draining loop below would wait for more input for ever.
    EXPECT_EQ(::write(p[1], input->data(), input->size()), static_cast<ssize_t>(input->size()));
    ::close(p[1]);
    ::dup2(p[0], STDIN_FILENO);
    ::close(p[0]);
  } else {
    ::close(STDIN_FILENO);
  }
  run.result = read_mantra("-");
  char buf[256];
  ssize_t n;
  while (input && (n = ::read(STDIN_FILENO, buf, sizeof buf)) > 0) run.rest.append(buf, static_cast<size_t>(n));
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  return run;
}

TEST(ReadMantra, StandardInputGivesItsFirstLine) {
  const struct {
    const char* what;
    std::optional<std::string> input;
    Result<std::string> expected;
    std::string rest;
  } cases[] = {
      {"two lines", "first line\nsecond line\n", "first line", "second line\n"},
      {"CRLF and spaces", "  the mantra \r\nnext", "the mantra", "next"},
      {"no final line feed", "only line", "only line", ""},
      {"later invalid bytes are not read", "ok\n\xFF\xFE", "ok", "\xFF\xFE"},
      {"empty line first", "\nsecond\n", std::unexpected(kEmpty), "second\n"},
      {"ends at once", "", std::unexpected(kEmpty), ""},
      {"closed", std::nullopt, std::unexpected(kEmpty), ""},
      {"invalid UTF-8, no context", "\xFF\n", std::unexpected(Error("stream did not contain valid UTF-8")), ""},
  };
  for (const auto& c : cases) {
    StdinRun run = with_stdin(c.input);
    EXPECT_EQ(run.result, c.expected) << c.what;
    EXPECT_EQ(run.rest, c.rest) << c.what;
  }
}

TEST(ReadMantra, StandardInputReadErrorIsTheBareSystemError) {
  TempDir dir;
  int saved = ::dup(STDIN_FILENO);
  // A directory can be opened read-only, but read on it fails with EISDIR, an error
  // read_stdin_line neither retries nor treats as empty.
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDIN_FILENO);
  ::close(fd);
  auto r = read_mantra("-");
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  EXPECT_EQ(r, std::unexpected(Error("Is a directory (os error 21)")));
}

}  // namespace
}  // namespace corvane
