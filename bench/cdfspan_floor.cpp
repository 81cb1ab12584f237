// The floor under cdfspan's cost per file: a program of the same shape (the
// files named on the command line in turn, one line per file on standard
// output) that makes only the system calls no reader of a file can avoid:
// open, fstat for the size, one read each of a page at the head, the middle
// and the tail, close. Its output goes through stdio's full buffering, so
// it writes a few times per thousand files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  constexpr off_t kPiece = 4096;
  static unsigned char piece[kPiece];
  for (int i = 1; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "cannot open %s\n", argv[i]);
      continue;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      std::fprintf(stderr, "cannot stat %s\n", argv[i]);
      close(fd);
      continue;
    }
    const off_t size = st.st_size;
    const off_t at[3] = {0, size / 2, size > kPiece ? size - kPiece : 0};
    // Something of each piece goes into the line, so no read is idle.
    unsigned sum = 0;
    for (off_t offset : at) {
      if (pread(fd, piece, kPiece, offset) > 0) sum += piece[0];
    }
    close(fd);
    std::printf("%s  %lld  %u\n", argv[i], static_cast<long long>(size), sum);
  }
  return 0;
}
