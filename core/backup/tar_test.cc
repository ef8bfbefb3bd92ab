/*
 * Tests the tar code against the system's own tar program in both directions, then against
 * unwanted members and damage. Archives written here are listed and extracted by that program, and
 * archives it makes in three formats are read back. The refusals use real links, directories and
 * FIFOs, followed by byte edits of an archive that is otherwise good.
 */
#include "core/backup/tar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::run_program;
using testing::TempDir;

// 64 MiB is far above any content used here, so a refusal under this limit has another cause than
// size.
constexpr size_t kLimit = 64 << 20;

std::vector<std::string> names_of(const std::vector<TarMember>& members) {
  std::vector<std::string> names;
  for (const TarMember& m : members) names.push_back(m.name);
  return names;
}

TEST(Tar, WhatIsWrittenGnuTarListsAndExtractsByteForByte) {
  // At 132 bytes the name exceeds the 100-byte field and forces a pax header.
  const std::string long_name = std::string(120, 'n') + ".client.toml";
  std::vector<TarMember> members;
  members.push_back({"server.toml", SecretString("a\r\nb\n"), 1700000000});
  members.push_back({"empty.client.toml", SecretString(""), 1700000001});
  members.push_back({long_name, SecretString(std::string(1000, 'x')), 1700000002});
  const SecretString archive = write_tar(members);

  TempDir dir;
  dir.write("backup.tar", std::string(archive.view()));
  auto listed = run_program("/usr/bin/tar", {"-tvf", dir.file("backup.tar")});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // The headers carry no owner names, so tar shows the numeric ids.
  EXPECT_NE(listed.out.find("-rw------- 0/0"), std::string::npos) << listed.out;
  auto extracted = run_program("/usr/bin/tar", {"-xf", dir.file("backup.tar"), "-C", dir.path()});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  for (const TarMember& m : members) EXPECT_EQ(dir.read(m.name), m.content.view()) << m.name;

  auto back = read_tar(archive.view(), kLimit);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(names_of(*back), names_of(members));
  EXPECT_EQ((*back)[2].content.view(), members[2].content.view());
  EXPECT_EQ((*back)[1].mtime, 1700000001);
}

// What GNU tar writes in its default format and as pax, long names
// included, reads back.
TEST(Tar, GnuTarsOwnFormatsRead) {
  TempDir dir;
  const std::string long_name = std::string(130, 'l') + ".client.toml";
  dir.write("server.toml", "[server]\n", 0600);
  dir.write(long_name, "x", 0600);
  for (const char* format : {"gnu", "pax", "ustar"}) {
    SCOPED_TRACE(format);
    const std::string archive = dir.file(std::string(format) + ".tar");
    std::vector<std::string> args{"-cf", archive, "--format", format, "-C", dir.path(), "./server.toml"};
    // The 142-byte name has no slash at which ustar could split it into prefix and name, so that
    // format gets only the short file.
    if (std::string(format) != "ustar") args.push_back(long_name);
    auto made = run_program("/usr/bin/tar", args);
    ASSERT_EQ(made.status, 0) << made.err;
    auto back = read_tar(dir.read(std::string(format) + ".tar"), kLimit);
    ASSERT_TRUE(back) << back.error().message;
    ASSERT_GE(back->size(), 1u);
    EXPECT_EQ((*back)[0].name, "./server.toml");
    EXPECT_EQ((*back)[0].content.view(), "[server]\n");
    if (back->size() > 1) {
      EXPECT_EQ((*back)[1].name, long_name);
    }
  }
}

TEST(Tar, EveryOtherMemberAndEveryDamageIsRefused) {
  TempDir dir;
  dir.write("f", "data", 0600);
  ASSERT_EQ(::symlink("f", dir.file("link").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::link(dir.file("f").c_str(), dir.file("hard").c_str()), 0);
  for (const char* member : {"link", "d", "fifo", "hard"}) {
    SCOPED_TRACE(member);
    // The hard link is the second member, after the file it links to.
    std::vector<std::string> args{"-cf", dir.file("t.tar"), "-C", dir.path()};
    // Tar stores the first name of a file as a regular member and only a later one as a hard link.
    if (std::string(member) == "hard") args.push_back("f");
    args.push_back(member);
    ASSERT_EQ(run_program("/usr/bin/tar", args).status, 0);
    auto read = read_tar(dir.read("t.tar"), kLimit);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message.find(member), std::string::npos) << read.error().message;
  }

  std::vector<TarMember> members;
  members.push_back({"server.toml", SecretString(std::string(1000, 's')), 0});
  const std::string good(write_tar(members).view());
  std::string bad_sum = good;
  // Byte 3 lies in the name field, so the header no longer matches its stored sum.
  bad_sum[3] = 'X';
  // The good archive is 2560 bytes: header, 1024 of padded data, two end blocks. The cuts leave
  // 600 of the 1000 data bytes, then all the data without end blocks. The last two cases add a
  // byte after the end and offer less than one block.
  for (const std::string& archive : {bad_sum, good.substr(0, 512 + 600), good.substr(0, 1536), good + "x",
                                     std::string(100, 'x')}) {
    EXPECT_FALSE(read_tar(archive, kLimit));
  }
  // A pax header whose record runs to its very end without a space.
  std::vector<TarMember> pax;
  pax.push_back({std::string(150, 'p') + ".client.toml", SecretString("x"), 0});
  std::string cut(write_tar(pax).view());
  const size_t record = 512;
  // Block 0 is the pax header and stays intact. Its checksum does not cover the data, so reading
  // gets as far as the record, where "999" is followed by a NUL and not a space.
  for (size_t i = record; i < record + 512; ++i) cut[i] = i < record + 3 ? '9' : '\0';
  EXPECT_FALSE(read_tar(cut, kLimit));
  // The limit is inclusive: 1000 bytes of content fail at 999 and pass at 1000.
  EXPECT_FALSE(read_tar(good, 999));
  EXPECT_TRUE(read_tar(good, 1000));
}

}  // namespace
}  // namespace corvane
