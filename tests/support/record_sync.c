// Preloaded into corvane-ctl by tests: calls through to the C library and,
// for every flush and rename that succeeds, appends a line to the file named
// by $CORVANE_TEST_SYNC_LOG, in call order:
//   fsync PATH / fdatasync PATH   (the path of the descriptor, from /proc)
//   rename FROM TO                (both absolute, the directories' links resolved)
//   unlink PATH                   (the same way)
//   pwrite PATH                   (a write at an offset: an update in place)
// Paths never hold a line feed here.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int open_log(void) {
  const char* log = getenv("CORVANE_TEST_SYNC_LOG");
  if (!log || !*log) return -1;
  return open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

static void path_of_fd(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, size - 1);
  out[n > 0 ? (size_t)n : 0] = '\0';
}

// Writes `path` as seen from `dirfd`: absolute, its directory's links
// resolved, so that the same file always gets the same name.
static void print_path(int log, int dirfd, const char* path) {
  const char* slash = strrchr(path, '/');
  char parent[PATH_MAX] = ".";
  if (slash == path) {
    strcpy(parent, "/");
  } else if (slash) {
    size_t len = (size_t)(slash - path);
    if (len >= sizeof parent) len = sizeof parent - 1;
    memcpy(parent, path, len);
    parent[len] = '\0';
  }
  char dir[PATH_MAX] = "";
  int fd = openat(dirfd, parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    path_of_fd(fd, dir, sizeof dir);
    close(fd);
  }
  dprintf(log, "%s/%s", strcmp(dir, "/") == 0 ? "" : dir, slash ? slash + 1 : path);
}

static void record_fd_call(const char* call, int fd) {
  int log = open_log();
  if (log < 0) return;
  char path[PATH_MAX];
  path_of_fd(fd, path, sizeof path);
  dprintf(log, "%s %s\n", call, path);
  close(log);
}

static void record_rename(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  int log = open_log();
  if (log < 0) return;
  dprintf(log, "rename ");
  print_path(log, olddirfd, oldpath);
  dprintf(log, " ");
  print_path(log, newdirfd, newpath);
  dprintf(log, "\n");
  close(log);
}

static void record_unlink(int dirfd, const char* path) {
  int log = open_log();
  if (log < 0) return;
  dprintf(log, "unlink ");
  print_path(log, dirfd, path);
  dprintf(log, "\n");
  close(log);
}

// The C library's own `name`, looked up once.
#define REAL(name) \
  static __typeof__(&name) real_##name; \
  if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

// Each call keeps its errno: the program reads it after a failure.

int fsync(int fd) {
  REAL(fsync);
  int rc = real_fsync(fd), err = errno;
  if (rc == 0) record_fd_call("fsync", fd);
  errno = err;
  return rc;
}

int fdatasync(int fd) {
  REAL(fdatasync);
  int rc = real_fdatasync(fd), err = errno;
  if (rc == 0) record_fd_call("fdatasync", fd);
  errno = err;
  return rc;
}

int rename(const char* oldpath, const char* newpath) {
  REAL(rename);
  int rc = real_rename(oldpath, newpath), err = errno;
  if (rc == 0) record_rename(AT_FDCWD, oldpath, AT_FDCWD, newpath);
  errno = err;
  return rc;
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  REAL(renameat);
  int rc = real_renameat(olddirfd, oldpath, newdirfd, newpath), err = errno;
  if (rc == 0) record_rename(olddirfd, oldpath, newdirfd, newpath);
  errno = err;
  return rc;
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  REAL(renameat2);
  int rc = real_renameat2(olddirfd, oldpath, newdirfd, newpath, flags), err = errno;
  if (rc == 0) record_rename(olddirfd, oldpath, newdirfd, newpath);
  errno = err;
  return rc;
}

int unlink(const char* path) {
  REAL(unlink);
  int rc = real_unlink(path), err = errno;
  if (rc == 0) record_unlink(AT_FDCWD, path);
  errno = err;
  return rc;
}

int unlinkat(int dirfd, const char* path, int flags) {
  REAL(unlinkat);
  int rc = real_unlinkat(dirfd, path, flags), err = errno;
  if (rc == 0) record_unlink(dirfd, path);
  errno = err;
  return rc;
}

// Either name of a write at an offset, recorded when it wrote something.
static ssize_t recorded_pwrite(int fd, ssize_t rc) {
  int err = errno;
  if (rc > 0) record_fd_call("pwrite", fd);
  errno = err;
  return rc;
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  REAL(pwrite);
  return recorded_pwrite(fd, real_pwrite(fd, buf, count, offset));
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
  REAL(pwrite64);
  return recorded_pwrite(fd, real_pwrite64(fd, buf, count, offset));
}
