#include "core/common/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

namespace corvane {
namespace {

std::atomic<int> interruptions{0};
void count_interruption(int) { ++interruptions; }

// Whether the thread is asleep in the kernel (state S in its stat line).
bool is_sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// A write blocked on a full pipe is interrupted by a signal (no SA_RESTART)
// before it writes anything, so it fails with EINTR; the rest must still go
// out whole, in order.
TEST(WriteAll, RetriesAfterAnInterruptionAndWritesEverything) {
  struct sigaction action {}, old {};
  action.sa_handler = count_interruption;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int capacity = fcntl(fds[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // Fill the pipe so that the next write blocks before writing a byte.
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string filler(static_cast<size_t>(capacity), 'f');
  ASSERT_EQ(write(fds[1], filler.data(), filler.size()), capacity);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);

  std::string data(3 * static_cast<size_t>(capacity) + 17, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  std::atomic<pid_t> writer_tid{0};
  bool written = false;
  std::thread writer([&] {
    writer_tid = gettid();
    written = write_all(fds[1], data).has_value();
  });
  while (writer_tid == 0 || !is_sleeping(writer_tid)) std::this_thread::yield();
  pthread_kill(writer.native_handle(), SIGUSR1);
  while (interruptions == 0) std::this_thread::yield();

  std::string got;
  char buf[4096];
  while (got.size() < filler.size() + data.size()) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(got, filler + data);
  close(fds[0]);
  close(fds[1]);
  sigaction(SIGUSR1, &old, nullptr);
}

TEST(WriteAll, AFailedWriteReportsItsError) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
  auto lost = write_all(fds[1], "lost");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message, "Broken pipe (os error 32)");
  sigaction(SIGPIPE, &old, nullptr);
  close(fds[1]);

  EXPECT_TRUE(write_all(fds[1], ""));  // nothing to write: no write at all
  auto closed = write_all(fds[1], "x");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "Bad file descriptor (os error 9)");
}

TEST(WriteAll, AtAnOffsetLeavesTheDescriptorsOwnOffset) {
  const int fd = memfd_create("write_all_at", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_all(fd, "0123456789"));
  EXPECT_TRUE(write_all_at(fd, "abc", 4));
  EXPECT_TRUE(write_all_at(fd, "XY", 9));  // past the end: the file grows
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10);
  char buf[16] = {};
  ASSERT_EQ(pread(fd, buf, sizeof buf, 0), 11);
  EXPECT_EQ(std::string(buf, 11), "0123abc78XY");
  close(fd);
}

}  // namespace
}  // namespace corvane
