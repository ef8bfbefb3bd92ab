// Preloaded into corvane-ctl by tests: makes one kind of call on one file
// fail or kill the process, to see what a run leaves when a step fails or
// the run dies there. $CORVANE_TEST_FAIL is "CALL NAME ERRNO" (ERRNO a
// number, "KILL" for SIGKILL before the call, or "STOP" for SIGSTOP before
// it, the call made once the process is continued): CALL is "rename" or
// "link" (NAME the target's last component), "unlink" (NAME the removed
// entry's last component) or "open-write" (an open for writing of NAME).
// Every other call passes through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int matches(const char* call, const char* path, int* err) {
  const char* fault = getenv("CORVANE_TEST_FAIL");
  if (!fault || !path) return 0;
  char want_call[32], want_name[256], what[32];
  if (sscanf(fault, "%31s %255s %31s", want_call, want_name, what) != 3) return 0;
  if (strcmp(call, want_call) != 0) return 0;
  const char* slash = strrchr(path, '/');
  if (strcmp(slash ? slash + 1 : path, want_name) != 0) return 0;
  if (strcmp(what, "KILL") == 0) kill(getpid(), SIGKILL);
  if (strcmp(what, "STOP") == 0) {
    kill(getpid(), SIGSTOP);
    return 0;
  }
  *err = atoi(what);
  return 1;
}

int rename(const char* from, const char* to) {
  int err;
  if (matches("rename", to, &err)) {
    errno = err;
    return -1;
  }
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return real(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  int err;
  if (matches("rename", to, &err)) {
    errno = err;
    return -1;
  }
  int (*real)(int, const char*, int, const char*) =
      (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  return real(fromfd, from, tofd, to);
}

int unlink(const char* path) {
  int err;
  if (matches("unlink", path, &err)) {
    errno = err;
    return -1;
  }
  int (*real)(const char*) = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
  return real(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  int err;
  if (matches("unlink", path, &err)) {
    errno = err;
    return -1;
  }
  int (*real)(int, const char*, int) = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
  return real(dirfd, path, flags);
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  int err;
  if (matches("link", to, &err)) {
    errno = err;
    return -1;
  }
  int (*real)(int, const char*, int, const char*, int) =
      (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
  return real(fromfd, from, tofd, to, flags);
}

static int opens_for_writing(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

// open and open64 alike: `real` names the call passed through.
static int open_as(const char* real_name, const char* path, int flags, mode_t mode) {
  int err;
  if (opens_for_writing(flags) && matches("open-write", path, &err)) {
    errno = err;
    return -1;
  }
  int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, real_name);
  return real(path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return open_as("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return open_as("open64", path, flags, mode);
}
