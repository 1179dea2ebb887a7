// An output file that takes its path's place only once the document written into it is
// complete (norv_openOutputFile, norv_closeOutputFile): what is at the path decides how.
//
// The path's symbolic links are followed first (at most 40, as the kernel does), so a link is
// kept and its target written; a link the kernel opens though its text names no path (a pipe's
// descriptor under /proc, reached through /dev/stdout) is itself the target. Then:
// - nothing there, or a regular file with one name: the document is written to a new file
//   beside it (".<name>.<pid>-<n>" in the same directory, the name cut short where a name of
//   the longest kind would be too long) and renamed over the name once
//   closed, so the name shows the old file or the whole new one, never a part. The new file has
//   the old one's owner, group and permission bits; a new name gets those of a file created by
//   fopen (0666 less the umask, applied by the kernel: the process's umask is never changed).
// - a FIFO, a character or block device, a regular file with more than one name (hard links),
//   or one whose owner or group the process cannot give a new file (another user's file that
//   the process may write): the document is written to an unnamed temporary file and copied into
//   the existing file at the end, as a stream, so that the FIFO's reader, the device or every name
//   of the file gets it and the special file stays what it is. A failed encoding leaves such a file
//   untouched; a failed copy (a full disk) leaves a regular file cut short, as any write in
//   place would: the price of keeping its links. SIGPIPE from a FIFO whose reader went away
//   is held back and taken as the write's failure (EPIPE), never as the process's end.
// - a directory or a socket is refused at once (EISDIR, ENXIO), and so is a file the process
//   may not write (EACCES, or EPERM for an immutable one), as an ordinary write would be.
// Failures are 12000 + errno (the C library's text), reported once; 118 a null argument, 1 out
// of memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "norv_enc.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"

struct NorvOutputFile {
  char *target;     // where the document goes: the path with its links followed
  char *temp;       // the new file renamed over target; null when written in place
  int data;         // the temporary's bytes, kept open past the stream's close
  uint8_t inPlace;  // copied into the existing file at target
  uint8_t regular;  // target is a regular file (cut to the document's length when copied)
};

namespace norvenc {
namespace {

constexpr int32_t kSystemFailureBase = 12000;
constexpr int kMaxLinks = 40;
constexpr int kNameAttempts = 100;

int32_t systemFailure(const QtzState *state, int error) {
  return qtz::report(state, kSystemFailureBase + error);
}

// What the path names once its links are followed.
struct Target {
  char path[PATH_MAX];
  bool exists = false;
  struct stat status {};
};

// Follows the links of path's last component into *target; 0 or an errno.
// A descriptor's link under /proc (what /dev/stdout leads to) reads as a name such as
// "pipe:[1234]" when the descriptor is a pipe or socket: no path, though the kernel opens the
// link itself. When the text of a link leads nowhere but the link opens, the link is the target.
int followLinks(const char *path, Target *target) {
  if (std::strlen(path) >= sizeof target->path) return ENAMETOOLONG;
  std::strcpy(target->path, path);
  char lastLink[PATH_MAX] = "";
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    if (lstat(target->path, &target->status) != 0) {
      if (errno != ENOENT) return errno;
      target->exists = lastLink[0] != '\0' && stat(lastLink, &target->status) == 0;
      if (target->exists) std::strcpy(target->path, lastLink);
      return 0;
    }
    target->exists = true;
    if (!S_ISLNK(target->status.st_mode)) return 0;
    char link[PATH_MAX];
    const ssize_t length = readlink(target->path, link, sizeof link - 1);
    if (length < 0) return errno;
    link[length] = '\0';
    std::strcpy(lastLink, target->path);
    // A relative link is relative to the directory holding it.
    const char *slash = link[0] == '/' ? nullptr : std::strrchr(target->path, '/');
    const size_t keep = slash == nullptr ? 0 : static_cast<size_t>(slash - target->path) + 1;
    if (keep + static_cast<size_t>(length) >= sizeof target->path) return ENAMETOOLONG;
    std::memcpy(target->path + keep, link, static_cast<size_t>(length) + 1);
  }
  return ELOOP;
}

// How many bytes of `base` the temporary's name keeps beside a tail of tailLength bytes and
// its leading dot, so that the name fits in NAME_MAX bytes (a target's name may be that long
// already); a UTF-8 character is never cut.
size_t keptNameBytes(const char *base, size_t tailLength) {
  const size_t room = NAME_MAX - 1 - tailLength;
  size_t keep = std::strlen(base);
  if (keep <= room) return keep;
  keep = room;
  while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  return keep;
}

// A new file beside target, open for writing with permission bits `mode` (less the umask);
// its name (".<name>.<pid>-<n>", the target's name cut short where the whole would be longer
// than a name may be) in *name (the state's block). A descriptor, or -1 with errno set.
int createBeside(const QtzState *state, const char *target, mode_t mode, char **name) {
  static std::atomic<uint32_t> serial{0};
  const char *slash = std::strrchr(target, '/');
  const size_t dirLength = slash == nullptr ? 0 : static_cast<size_t>(slash - target) + 1;
  const size_t size = std::strlen(target) + 48;
  qtz::OwnedBlock<char> path(state, static_cast<char *>(qtz::allocate(state, size)));
  if (!path) {
    errno = ENOMEM;
    return -1;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    char tail[40];
    const int tailLength =
        std::snprintf(tail, sizeof tail, ".%ld-%u", static_cast<long>(getpid()), serial++);
    const char *base = target + dirLength;
    std::snprintf(path.get(), size, "%.*s.%.*s%s", static_cast<int>(dirLength), target,
                  static_cast<int>(keptNameBytes(base, static_cast<size_t>(tailLength))), base,
                  tail);
    const int fd = open(path.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      *name = path.release();
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Writes all of the temporary's `length` bytes to fd; 0 or an errno.
int copyAll(int data, int fd, off_t length) {
  char buffer[65536];
  for (off_t at = 0; at < length;) {
    const ssize_t got = pread(data, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(fd, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno;
      done += put;
    }
    at += got;
  }
  return 0;
}

// copyAll into the file at target with this thread's SIGPIPE held back: a reader that went
// away gives EPIPE, and the signal it raised is taken off the thread again.
int copyIntoExisting(const NorvOutputFile *output, off_t length) {
  sigset_t pipe, before;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe, &before);
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (output->regular ? O_TRUNC : 0);
  const int fd = open(output->target, flags);
  int error = fd < 0 ? errno : copyAll(output->data, fd, length);
  if (fd >= 0 && close(fd) != 0 && error == 0) error = errno;
  if (error == EPIPE && !alreadyPending) {
    const timespec none{0, 0};
    sigtimedwait(&pipe, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return error;
}

void freeOutput(const QtzState *state, NorvOutputFile *output) {
  if (output->data >= 0) close(output->data);
  qtz::release(state, output->temp);
  qtz::release(state, output->target);
  qtz::release(state, output);
}
using OwnedOutput = qtz::Owner<NorvOutputFile, freeOutput, const QtzState>;

// The unnamed temporary of an output written in place: the stream in *file, a second
// descriptor of it in the record. 0 or an errno.
int openUnnamed(NorvOutputFile *output, FILE **file) {
  FILE *stream = std::tmpfile();
  if (stream == nullptr) return errno;
  output->data = fcntl(fileno(stream), F_DUPFD_CLOEXEC, 0);
  if (output->data < 0) {
    const int error = errno;
    std::fclose(stream);
    return error;
  }
  *file = stream;
  return 0;
}

// openBeside's answer when the old file's owner or group cannot be given to the new file.
constexpr int kOwnerNotKept = -1;

// Whether the new file fd has the old file's owner and group, given to it where they differ
// (the owner only by a privileged process, the group by a member of it).
bool ownerKept(int fd, const struct stat &old) {
  struct stat made {};
  if (fstat(fd, &made) != 0) return false;
  if (made.st_uid == old.st_uid && made.st_gid == old.st_gid) return true;
  return fchown(fd, old.st_uid, old.st_gid) == 0;
}

// The new file beside the target of an output renamed into place, with the old file's owner,
// group and permission bits when there is one: the stream in *file, its name and a second
// descriptor in the record. 0, kOwnerNotKept (nothing made) or an errno.
int openBeside(const QtzState *state, NorvOutputFile *output, const Target &target, FILE **file) {
  const mode_t mode = target.exists ? target.status.st_mode & 07777 : 0666;
  const int fd = createBeside(state, output->target, mode, &output->temp);
  if (fd < 0) return errno;
  int error = target.exists && !ownerKept(fd, target.status) ? kOwnerNotKept : 0;
  // The kernel applied the umask at creation (and a change of owner may clear the set-id bits);
  // an old file's bits are given back exactly.
  if (error == 0 && target.exists && fchmod(fd, mode) != 0) error = errno;
  if (error == 0) output->data = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (error == 0 && output->data < 0) error = errno;
  FILE *stream = error == 0 ? fdopen(fd, "wb") : nullptr;
  if (stream == nullptr) {
    if (error == 0) error = errno;
    close(fd);
    unlink(output->temp);
    return error;
  }
  *file = stream;
  return 0;
}

}  // namespace
}  // namespace norvenc

extern "C" {

NORV_API int32_t norv_openOutputFile(QtzState *state, const char *path, NorvOutputFile **output,
                                     FILE **file) {
  using namespace norvenc;
  if (state == nullptr) return QTZ_ERR_NULL;
  if (path == nullptr || output == nullptr || file == nullptr)
    return qtz::report(state, QTZ_ERR_NULL);
  if (path[0] == '\0') return systemFailure(state, ENOENT);
  Target target;
  if (const int error = followLinks(path, &target); error != 0) return systemFailure(state, error);
  const mode_t type = target.status.st_mode & S_IFMT;
  if (target.exists && type == S_IFDIR) return systemFailure(state, EISDIR);
  if (target.exists && type == S_IFSOCK) return systemFailure(state, ENXIO);
  // A file the process may not write is refused as writing it in place would be: renaming a
  // new file over it (allowed by a writable directory alone) would replace it all the same.
  if (target.exists && faccessat(AT_FDCWD, target.path, W_OK, AT_EACCESS) != 0)
    return systemFailure(state, errno);
  OwnedOutput made(state,
                   static_cast<NorvOutputFile *>(qtz::allocate(state, sizeof(NorvOutputFile))));
  if (!made) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  const bool regular = !target.exists || type == S_IFREG;
  *made.get() = NorvOutputFile{
      .target = nullptr,
      .temp = nullptr,
      .data = -1,
      .inPlace = static_cast<uint8_t>(target.exists && (!regular || target.status.st_nlink > 1)),
      .regular = static_cast<uint8_t>(regular),
  };
  const size_t size = std::strlen(target.path) + 1;
  made->target = static_cast<char *>(qtz::allocate(state, size));
  if (made->target == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  std::memcpy(made->target, target.path, size);
  FILE *stream = nullptr;
  int error = made->inPlace ? openUnnamed(made.get(), &stream)
                            : openBeside(state, made.get(), target, &stream);
  if (error == kOwnerNotKept) {
    // Another user's file the process may write: replacing it would make it the process's.
    qtz::release(state, made->temp);
    made->temp = nullptr;
    made->inPlace = 1;
    error = openUnnamed(made.get(), &stream);
  }
  if (error != 0)
    return error == ENOMEM ? qtz::report(state, QTZ_ERR_NO_MEMORY) : systemFailure(state, error);
  *output = made.release();
  *file = stream;
  return QTZ_OK;
}

NORV_API int32_t norv_closeOutputFile(QtzState *state, NorvOutputFile **output, int32_t keep,
                                      uint64_t *bytes) {
  using namespace norvenc;
  if (state == nullptr) return QTZ_ERR_NULL;
  if (output == nullptr) return qtz::report(state, QTZ_ERR_NULL);
  if (*output == nullptr) return QTZ_OK;
  OwnedOutput held(state, *output);
  *output = nullptr;
  int error = 0;
  struct stat written {};
  if (keep && fstat(held->data, &written) != 0) error = errno;
  if (keep && error == 0) {
    if (held->inPlace) {
      error = copyIntoExisting(held.get(), written.st_size);
    } else if (std::rename(held->temp, held->target) != 0) {
      error = errno;
    }
  }
  if (held->temp != nullptr && (!keep || error != 0)) unlink(held->temp);
  if (error != 0) return systemFailure(state, error);
  if (keep && bytes != nullptr) *bytes = static_cast<uint64_t>(written.st_size);
  return QTZ_OK;
}

}  // extern "C"
