// An output file that takes its path's place only once the document written into it is
// complete (norv_openOutputFile, norv_closeOutputFile): what is at the path decides how.
//
// The links of the path's last name are followed here (at most 40, as the kernel does), so that
// a link is kept and its target written, but only as the kernel would follow them for an open:
// a link in a sticky directory that anyone may write (a shared scratch or drop folder) is
// followed only when its owner is the process (its effective user) or the directory's owner,
// else the path is refused (EACCES). A link the kernel opens though its text names no path (a
// pipe's descriptor under /proc, reached through /dev/stdout) is itself the target. Every step
// works from a descriptor of the directory that holds the name, so the length of the whole path
// never matters beyond the first. An existing file is opened for writing at once (refused as an
// ordinary open refuses it: EACCES, EPERM, EROFS, ETXTBSY; a directory EISDIR, a socket ENXIO;
// a FIFO waits for its reader) and must be the file examined (EAGAIN when the name was given to
// another file meanwhile). Then:
// - nothing there, or a regular file with one name: the document is written to a new file
//   beside it (".<name>.<pid>-<n>.norv-partial" in the same directory, the name cut short where
//   a name of the longest kind would be too long) and renamed over the name once closed, so the
//   name shows the old file or the whole new one, never a part. A conversion killed before it
//   finished leaves that file; the next one of the same name removes it, once no process of
//   that id runs and none holds the lock the writer keeps on it (only a name exactly of that
//   form, and only the process's own regular file of one name: never a link or another user's
//   file). Names without the tag, as older versions made them, stay: a user may give them. The new
//   file has the old one's owner, group and permission bits; a new name gets those of a file
//   created by fopen (0666 less the umask, applied by the kernel: the process's umask is never
//   changed).
// - a FIFO, a character or block device, a regular file with more than one name (hard links),
//   one whose owner or group the process cannot give a new file (another user's file that the
//   process may write), or one in a directory that refuses a new file (EACCES, EPERM: the process
//   may not write it; EROFS: a read-only file system, the file being mounted writable from
//   another): the document is written to an unnamed temporary file and copied at the end, as a
//   stream, through the descriptor opened at the start, so that the FIFO's reader, the device or
//   every name of the file gets it and the special file stays what it is, whatever the name leads
//   to by then. A failed encoding leaves such a file untouched; a failed copy (a full disk) leaves
//   a regular file cut short, as any write in place would: the price of keeping its links. SIGPIPE
//   from a FIFO whose reader went away is held back and taken as the write's failure (EPIPE), never
//   as the process's end.
// - a regular file or FIFO in a sticky directory that others may write (its group or anyone),
//   owned by neither the process nor the directory's owner, is refused (EACCES) before it is
//   opened, as the kernel refuses an open that may create there: another user may have put it
//   there to receive the document.
// A new file that cannot be made beside an existing one for want of anything else (space,
// inodes, a quota, descriptors) is the output's failure, and the file stays as it was: written in
// place, it would be cut to nothing before the document failed to fit.
// Failures are 12000 + errno (the C library's text), reported once; 118 a null argument, 1 out
// of memory.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "norv_enc.h"
#include "qtz_internal.h"
#include "qtz_owners_internal.h"

struct NorvOutputFile {
  int dir;          // the directory that holds the target
  char *name;       // the target's name in dir
  char *temp;       // the new file's name in dir, renamed over name; null when written in place
  int data;         // the temporary's bytes, kept open past the stream's close
  int existing;     // the file written in place, opened with the output; -1 when renamed over
  uint8_t regular;  // existing is a regular file (cut to the document's length when copied)
};

namespace norvenc {
namespace {

constexpr int32_t kSystemFailureBase = 12000;
constexpr int kMaxLinks = 40;
constexpr int kNameAttempts = 100;

int32_t systemFailure(const QtzState *state, int error) {
  return qtz::report(state, kSystemFailureBase + error);
}

// A descriptor closed with its holder.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() { reset(-1); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  void swap(Descriptor &other) {
    const int fd = fd_;
    fd_ = other.fd_;
    other.fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// What the path names once its links are followed: a name in a directory.
struct Target {
  Descriptor dir;
  char name[NAME_MAX + 1] = "";
  bool exists = false;
  bool throughLink = false;  // a link whose text names no path, opened as the link itself
  struct stat status {};
};

// Whether a name in a sticky directory that others may write is off limits to the process:
// owned by neither the process nor the directory's owner. `others` are the directory's write
// bits that count (anyone's for a link; group's or anyone's for a file that may be created).
bool plantedByAnother(int dir, const struct stat &entry, mode_t others) {
  struct stat holder {};
  if (fstat(dir, &holder) != 0) return true;
  if ((holder.st_mode & S_ISVTX) == 0 || (holder.st_mode & others) == 0) return false;
  return entry.st_uid != geteuid() && entry.st_uid != holder.st_uid;
}

// Splits `text` (a path, changed in place) into the directory that holds its last name, opened
// relative to `at`, and that name (".", the directory itself, for a text ending in '/').
// A descriptor, or -1 with errno set.
int openHolder(int at, char *text, const char **name) {
  char *slash = std::strrchr(text, '/');
  const char *dir = ".";
  *name = text;
  if (slash != nullptr) {
    *name = slash + 1;
    dir = slash == text ? "/" : text;
    *slash = '\0';
  }
  if (**name == '\0') *name = ".";
  return openat(at, dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Follows the links of path's last name into *target; 0 or an errno.
// A descriptor's link under /proc (what /dev/stdout leads to) reads as a name such as
// "pipe:[1234]" when the descriptor is a pipe or socket: no path, though the kernel opens the
// link itself. When the text of a link leads nowhere but the link opens, the link is the target.
int followLinks(const char *path, Target *target) {
  if (std::strlen(path) >= PATH_MAX) return ENAMETOOLONG;
  char text[PATH_MAX];
  std::strcpy(text, path);
  Descriptor linkDir;  // the directory holding the last link followed, which its text starts from
  char linkName[NAME_MAX + 1] = "";
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    const char *name = nullptr;
    Descriptor dir(openHolder(linkDir.get() >= 0 ? linkDir.get() : AT_FDCWD, text, &name));
    if (std::strlen(name) > NAME_MAX) return ENAMETOOLONG;
    if (dir.get() < 0 || fstatat(dir.get(), name, &target->status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return errno;
      if (linkName[0] != '\0' && fstatat(linkDir.get(), linkName, &target->status, 0) == 0) {
        target->dir.swap(linkDir);
        std::strcpy(target->name, linkName);
        target->exists = target->throughLink = true;
        return 0;
      }
      if (dir.get() < 0) return ENOENT;
      target->dir.swap(dir);
      std::strcpy(target->name, name);
      return 0;
    }
    if (!S_ISLNK(target->status.st_mode)) {
      target->dir.swap(dir);
      std::strcpy(target->name, name);
      target->exists = true;
      return 0;
    }
    if (plantedByAnother(dir.get(), target->status, S_IWOTH)) return EACCES;
    char link[PATH_MAX];
    const ssize_t length = readlinkat(dir.get(), name, link, sizeof link - 1);
    if (length < 0) return errno;
    link[length] = '\0';
    std::strcpy(linkName, name);
    std::memcpy(text, link, static_cast<size_t>(length) + 1);
    linkDir.swap(dir);
  }
  return ELOOP;
}

// Opens the existing target for writing, as examined (checked by device and inode); a
// descriptor, or -1 with errno set.
int openExisting(const Target &target) {
  const int follow = target.throughLink ? 0 : O_NOFOLLOW;
  Descriptor fd(openat(target.dir.get(), target.name, O_WRONLY | O_NOCTTY | O_CLOEXEC | follow));
  struct stat opened {};
  if (fd.get() < 0 || fstat(fd.get(), &opened) != 0) return -1;
  if (opened.st_dev != target.status.st_dev || opened.st_ino != target.status.st_ino) {
    errno = EAGAIN;  // the name changed while it was examined
    return -1;
  }
  return fd.release();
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

// Takes a lock of the whole file fd (F_WRLCK or F_RDLCK) held by its open file, whatever
// process holds it (and released when it closes, also when that process is killed); false when
// another holds a lock that excludes it, or the file system keeps no locks.
bool lockWhole(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether the name is still the file that was examined (not removed or given to another).
bool stillNames(int dir, const char *name, const struct stat &file) {
  struct stat now {};
  return fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == file.st_dev &&
         now.st_ino == file.st_ino;
}

// What ends the name of every temporary of this program's: a name no user gives, so that the
// sweep of leftovers below never takes a user's file (".out.pdf.2023-12") for one.
constexpr char kTemporaryTag[] = ".norv-partial";
constexpr size_t kTemporaryTagLength = sizeof kTemporaryTag - 1;

// The name createBeside gives the temporary that process `pid` makes beside the target `name`
// with serial `serial`: ".<name>.<pid>-<serial>.norv-partial", the numbers in decimal without
// leading zeros and the target's name cut short where the whole would be longer than a name may
// be; in `out` (NAME_MAX + 1 bytes).
void temporaryName(char *out, const char *name, unsigned long pid, unsigned long serial) {
  char tail[64];
  const int tailLength = std::snprintf(tail, sizeof tail, ".%lu-%lu%s", pid, serial, kTemporaryTag);
  std::snprintf(out, NAME_MAX + 1, ".%.*s%s",
                static_cast<int>(keptNameBytes(name, static_cast<size_t>(tailLength))), name, tail);
}

// The process id in `entry` when it is a temporary's name exactly as temporaryName gives it for
// the target `name` (a process id and a serial a process may have, nothing more or less), else
// 0. Names of the form without the tag, which older versions gave, are not taken: a user may
// give such a name.
long temporaryOwner(const char *name, const char *entry) {
  const size_t length = std::strlen(entry);
  if (length <= kTemporaryTagLength ||
      std::strcmp(entry + length - kTemporaryTagLength, kTemporaryTag) != 0)
    return 0;
  // The start of the digits (at most 10) that end at `end`, or `end` for none.
  const auto digitsFrom = [entry](size_t end) {
    size_t from = end;
    while (from > 0 && end - from <= 10 && entry[from - 1] >= '0' && entry[from - 1] <= '9') --from;
    return end - from <= 10 ? from : end;
  };
  const size_t serialEnd = length - kTemporaryTagLength, serialFrom = digitsFrom(serialEnd);
  if (serialFrom == serialEnd || serialFrom == 0 || entry[serialFrom - 1] != '-') return 0;
  const size_t pidEnd = serialFrom - 1, pidFrom = digitsFrom(pidEnd);
  if (pidFrom == pidEnd) return 0;
  const unsigned long pid = std::strtoul(entry + pidFrom, nullptr, 10);
  const unsigned long serial = std::strtoul(entry + serialFrom, nullptr, 10);
  if (pid == 0 || pid > INT_MAX || serial > UINT32_MAX) return 0;
  char expected[NAME_MAX + 1];
  temporaryName(expected, name, pid, serial);
  return std::strcmp(expected, entry) == 0 ? static_cast<long>(pid) : 0;
}

// Removes the file `entry` of dir when it is a temporary nobody writes: the process's own
// regular file of one name, on which no process (here or on another machine sharing the file
// system) holds the lock that createBeside takes. A link, another user's file or one that
// cannot be opened or locked stays.
void removeWhenUnlocked(int dir, const char *entry) {
  struct stat seen {};
  if (fstatat(dir, entry, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
      seen.st_uid != geteuid() || seen.st_nlink != 1)
    return;
  Descriptor fd(openat(dir, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (fd.get() < 0 || fstat(fd.get(), &opened) != 0 || opened.st_ino != seen.st_ino ||
      opened.st_dev != seen.st_dev || !lockWhole(fd.get(), F_RDLCK))
    return;
  if (stillNames(dir, entry, opened)) unlinkat(dir, entry, 0);
}

// Removes what conversions of the target that were killed before they finished left beside it:
// its temporaries (temporaryOwner) of a process that no longer runs here and that nobody
// writes (removeWhenUnlocked). A directory the process may not list is left alone.
void removeStaleTemporaries(const NorvOutputFile *output) {
  const int fd = openat(output->dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR *listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return;
  }
  const long self = static_cast<long>(getpid());
  while (const dirent *entry = readdir(listing)) {
    const long owner = temporaryOwner(output->name, entry->d_name);
    if (owner == 0 || owner == self) continue;
    if (kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) continue;
    removeWhenUnlocked(output->dir, entry->d_name);
  }
  closedir(listing);
}

// A new file beside the target in its directory, open for writing with permission bits `mode`
// (less the umask); its name (temporaryName) in *name (the state's block). The file is locked while
// it is open, so that a later conversion removes it only once nobody writes it (a conversion
// killed by a signal leaves it: removeStaleTemporaries). A descriptor, or -1 with errno set.
int createBeside(const QtzState *state, const NorvOutputFile *output, mode_t mode, char **name) {
  static std::atomic<uint32_t> serial{0};
  const size_t size = NAME_MAX + 1;
  qtz::OwnedBlock<char> made(state, static_cast<char *>(qtz::allocate(state, size)));
  if (!made) {
    errno = ENOMEM;
    return -1;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temporaryName(made.get(), output->name, static_cast<unsigned long>(getpid()), serial++);
    Descriptor fd(openat(output->dir, made.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0 && errno != EEXIST) return -1;
    if (fd.get() < 0) continue;
    // Another machine's conversion may have found the file before its lock was taken, and
    // removed it: then another name is taken.
    struct stat file {};
    lockWhole(fd.get(), F_WRLCK);
    if (fstat(fd.get(), &file) == 0 && !stillNames(output->dir, made.get(), file)) continue;
    *name = made.release();
    return fd.release();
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

// copyAll into the file opened at the start (a regular file cut to nothing first) with this
// thread's SIGPIPE held back: a reader that went away gives EPIPE, and the signal it raised is
// taken off the thread again. The descriptor is closed.
int copyIntoExisting(NorvOutputFile *output, off_t length) {
  sigset_t pipe, before;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe, &before);
  const int fd = output->existing;
  output->existing = -1;
  int error = output->regular && ftruncate(fd, 0) != 0 ? errno : 0;
  if (error == 0) error = copyAll(output->data, fd, length);
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == EPIPE && !alreadyPending) {
    const timespec none{0, 0};
    sigtimedwait(&pipe, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return error;
}

void freeOutput(const QtzState *state, NorvOutputFile *output) {
  for (const int fd : {output->data, output->existing, output->dir})
    if (fd >= 0) close(fd);
  qtz::release(state, output->temp);
  qtz::release(state, output->name);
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

// openBeside's answers when nothing was made and the document may go in place instead: the old
// file's owner or group cannot be given to a new file, or its directory refuses new files.
constexpr int kOwnerNotKept = -1;
constexpr int kNotCreated = -2;

// Whether a failure to create a file (its errno) is the directory's refusal, which an ordinary
// write of the existing file does not meet, rather than a shortage that writing in place would
// meet too, after cutting the file short.
bool refusesNewFiles(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// Gives the new file fd the old file's owner and group where they differ (the owner only a
// privileged process may give, the group a member of it): 0, kOwnerNotKept when the process
// may not, or an errno.
int keepOwner(int fd, const struct stat &old) {
  struct stat made {};
  if (fstat(fd, &made) != 0) return errno;
  if (made.st_uid == old.st_uid && made.st_gid == old.st_gid) return 0;
  if (fchown(fd, old.st_uid, old.st_gid) == 0) return 0;
  return errno == EPERM || errno == EINVAL ? kOwnerNotKept : errno;
}

// The new file beside the target of an output renamed into place, with the old file's owner,
// group and permission bits when there is one: the stream in *file, its name and a second
// descriptor in the record. What killed conversions of the target left beside it goes first.
// 0, kOwnerNotKept, kNotCreated (nothing made) or an errno.
int openBeside(const QtzState *state, NorvOutputFile *output, const Target &target, FILE **file) {
  const mode_t mode = target.exists ? target.status.st_mode & 07777 : 0666;
  removeStaleTemporaries(output);
  const int fd = createBeside(state, output, mode, &output->temp);
  if (fd < 0) return target.exists && refusesNewFiles(errno) ? kNotCreated : errno;
  int error = target.exists ? keepOwner(fd, target.status) : 0;
  // The kernel applied the umask at creation (and a change of owner may clear the set-id bits);
  // an old file's bits are given back exactly.
  if (error == 0 && target.exists && fchmod(fd, mode) != 0) error = errno;
  if (error == 0) output->data = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (error == 0 && output->data < 0) error = errno;
  FILE *stream = error == 0 ? fdopen(fd, "wb") : nullptr;
  if (stream == nullptr) {
    if (error == 0) error = errno;
    close(fd);
    unlinkat(output->dir, output->temp, 0);
    qtz::release(state, output->temp);
    output->temp = nullptr;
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
  const bool regular = !target.exists || type == S_IFREG;
  if (target.exists && type == S_IFDIR) return systemFailure(state, EISDIR);
  if (target.exists && type == S_IFSOCK) return systemFailure(state, ENXIO);
  if (target.exists && (regular || type == S_IFIFO) &&
      plantedByAnother(target.dir.get(), target.status, S_IWGRP | S_IWOTH))
    return systemFailure(state, EACCES);
  // An existing file is opened now, as writing it in place would open it: a file the process may
  // not write is refused even where the directory would let a new file be renamed over it.
  Descriptor existing(target.exists ? openExisting(target) : -1);
  if (target.exists && existing.get() < 0) return systemFailure(state, errno);
  OwnedOutput made(state,
                   static_cast<NorvOutputFile *>(qtz::allocate(state, sizeof(NorvOutputFile))));
  if (!made) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  *made.get() = NorvOutputFile{
      .dir = -1,
      .name = nullptr,
      .temp = nullptr,
      .data = -1,
      .existing = -1,
      .regular = static_cast<uint8_t>(regular),
  };
  const size_t size = std::strlen(target.name) + 1;
  made->name = static_cast<char *>(qtz::allocate(state, size));
  if (made->name == nullptr) return qtz::report(state, QTZ_ERR_NO_MEMORY);
  std::memcpy(made->name, target.name, size);
  made->dir = target.dir.release();
  const bool inPlace =
      target.exists && (!regular || target.throughLink || target.status.st_nlink > 1);
  FILE *stream = nullptr;
  int error = inPlace ? kNotCreated : openBeside(state, made.get(), target, &stream);
  // In place: a special file or one of several names, another user's file the process may write
  // (replacing it would make it the process's), or a file in a directory that refuses new files.
  if (error == kOwnerNotKept || error == kNotCreated) {
    made->existing = existing.release();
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
    if (held->existing >= 0) {
      error = copyIntoExisting(held.get(), written.st_size);
    } else if (renameat(held->dir, held->temp, held->dir, held->name) != 0) {
      error = errno;
    }
  }
  if (held->temp != nullptr && (!keep || error != 0)) unlinkat(held->dir, held->temp, 0);
  if (error != 0) return systemFailure(state, error);
  if (keep && bytes != nullptr) *bytes = static_cast<uint64_t>(written.st_size);
  return QTZ_OK;
}

}  // extern "C"
