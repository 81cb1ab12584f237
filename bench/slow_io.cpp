// A model of a network file system for nfs_bench.sh, loaded with LD_PRELOAD:
// every open, read and pread of the process (those cdfspan makes) waits
// SLOW_IO_US microseconds (500 if unset) before it is done, as each would
// wait on the server. Only the time is modelled; the data come from the
// local file.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <ctime>

namespace {

long delay_us() {
  static const long us = [] {
    const char* v = std::getenv("SLOW_IO_US");
    return v != nullptr ? std::strtol(v, nullptr, 10) : 500L;
  }();
  return us;
}

void stall() {
  const long us = delay_us();
  if (us <= 0) return;
  timespec t{us / 1'000'000, us % 1'000'000 * 1000};
  while (nanosleep(&t, &t) != 0) {
  }
}

// The next definition of `name`: libc's.
template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The C library's functions, with its signatures; its headers name their
// parameters with reserved names, which these definitions cannot take.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

// NOLINTBEGIN(cert-dcl50-cpp): the C library's variadic signature.
int open(const char* path, int flags, ...) {
  mode_t mode = 0;  // present when O_CREAT or O_TMPFILE is
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  stall();
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}
// NOLINTEND(cert-dcl50-cpp)

ssize_t read(int fd, void* buf, size_t n) {
  stall();
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  return real(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  stall();
  static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return real(fd, buf, n, offset);
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
