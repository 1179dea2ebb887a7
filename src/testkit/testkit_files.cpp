// Temporary files and directories, whole-file reads and writes, small file systems.
#include "testkit_files.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace norvtest {
namespace {

std::string pattern(const std::string &stem) {
  return ::testing::TempDir() + stem + "_XXXXXX";
}

}  // namespace

FILE *openMemoryFile(MemoryFile *file, bool buffered) {
  cookie_io_functions_t functions{};
  functions.read = [](void *cookie, char *buffer, size_t size) -> ssize_t {
    auto *f = static_cast<MemoryFile *>(cookie);
    const size_t n =
        f->position >= f->data.size() ? 0 : std::min(size, f->data.size() - f->position);
    std::memcpy(buffer, f->data.data() + f->position, n);
    f->position += n;
    return static_cast<ssize_t>(n);
  };
  functions.write = [](void *cookie, const char *buffer, size_t size) -> ssize_t {
    auto *f = static_cast<MemoryFile *>(cookie);
    // `taken` counts every byte ever accepted, not the data's size, so rewriting after a seek
    // still uses up the limit: with limit 10 and 8 taken, a 4-byte write is refused whole and
    // nothing is stored.
    if (f->limit >= 0 && f->taken + size > static_cast<size_t>(f->limit)) {
      errno = ENOSPC;
      return 0;
    }
    f->taken += size;
    // A write past the end after a seek grows the data, and resize fills the gap with zero bytes.
    if (f->data.size() < f->position + size) f->data.resize(f->position + size);
    std::memcpy(f->data.data() + f->position, buffer, size);
    f->position += size;
    return static_cast<ssize_t>(size);
  };
  functions.seek = [](void *cookie, off64_t *offset, int whence) -> int {
    auto *f = static_cast<MemoryFile *>(cookie);
    // Any whence other than SEEK_SET and SEEK_CUR is measured from the end.
    const off64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<off64_t>(f->position)
                                              : static_cast<off64_t>(f->data.size());
    // A seek only moves the position; the data grows at the next write.
    if (base + *offset < 0) return -1;
    f->position = static_cast<size_t>(base + *offset);
    *offset = static_cast<off64_t>(f->position);
    return 0;
  };
  functions.close = [](void *cookie) -> int {
    auto *f = static_cast<MemoryFile *>(cookie);
    // Counted before the result, so a failing close is counted too.
    ++f->closes;
    return f->failClose ? -1 : 0;
  };
  FILE *stream = fopencookie(file, "w+", functions);
  // With no buffer, each stdio write calls the write function above at once, so a refused write is
  // reported by that call.
  if (stream != nullptr && !buffered) std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

TempFile::TempFile(const std::string &stem) : path_(pattern(stem)) {
  // mkstemp replaces the X's in path_ itself; on failure made_ stays false and the destructor
  // removes nothing.
  const int fd = mkstemp(path_.data());
  made_ = fd >= 0;
  if (made_) close(fd);
}

TempFile::~TempFile() {
  if (made_) std::remove(path_.c_str());
}

TempDir::TempDir(const std::string &stem) {
  std::string name = pattern(stem);
  // path_ stays empty on failure, which is what made() reports.
  if (mkdtemp(name.data()) != nullptr) path_ = name;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::vector<uint8_t> readFile(const std::string &path, bool *ok) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes;
  // In blocks: a stream iterator appends the bytes one at a time, which in the sanitizer build
  // cost more than the tests that read whole pages and documents did with them.
  char block[1 << 16];
  // A short last block sets failbit but still has a positive gcount, so it is appended before the
  // loop ends.
  while (in && (in.read(block, sizeof block) || in.gcount() > 0))
    bytes.insert(bytes.end(), block, block + in.gcount());
  // A normal end sets eofbit along with failbit, so eof() counts as success, for an empty file
  // too; a file that cannot be opened has only failbit set, so ok is false.
  if (ok != nullptr) *ok = in.good() || in.eof();
  return bytes;
}

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

bool writeFile(const std::string &path, const std::string &text) {
  return writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  rlimit limit{};
  // Only the soft limit is changed; the hard limit is kept as read.
  EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  savedCurrent_ = limit.rlim_cur;
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
  savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = bytes;
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0) << std::strerror(errno);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  // Read again so the hard limit is written back as it stands now.
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = savedCurrent_;
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, savedHandler_);
}

SmallFileSystem::SmallFileSystem(uint64_t bytes, uint64_t inodes) {
  if (!dir_.made()) {
    why_ = "no temporary directory";
    return;
  }
  const std::string options =
      "size=" + std::to_string(bytes) + ",nr_inodes=" + std::to_string(inodes) + ",mode=0700";
  mounted_ =
      mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  if (!mounted_) why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
}

SmallFileSystem::~SmallFileSystem() {
  // A detached unmount succeeds even while files on it are open; dir_ is destroyed after this
  // body, so the directory is removed only once unmounted.
  if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
}

std::vector<std::string> listDirectory(const std::string &path) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overload, a missing or unreadable directory gives an empty list instead of
  // an exception.
  for (const auto &entry : std::filesystem::directory_iterator(path, error))
    names.push_back(entry.path().filename().string());
  // Sorted because directory_iterator yields entries in no set order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace norvtest
