// Where the conversion entry's document goes, for each kind of thing already at the output path:
// a new name and a regular file are replaced whole (keeping the file's owner and permission
// bits), a symbolic link's target is written and the link kept, a file of two names or another
// user's file is written in place so every name and its owner keep it, a FIFO's waiting reader
// gets the document as a stream, a device stays a device (a copy of /dev/full reports the full
// disk), a directory and a file the process may not write are refused.
// A failed conversion leaves every one of them as it was, with no temporary file left over.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver_support.h"
#include "enc_convert.h"
#include "norv_enc.h"
#include "testkit_files.h"
#include "testkit_state.h"

namespace {

using norvenc::encodeTiffFileToTfx;

const std::vector<uint8_t> kOldBytes = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
const std::vector<uint8_t> kNewBytes = {'n', 'e', 'w'};

struct stat statOf(const std::string &path, bool follow) {
  struct stat status {};
  if ((follow ? stat(path.c_str(), &status) : lstat(path.c_str(), &status)) != 0)
    status.st_mode = 0;
  return status;
}

class OutputFileTest : public norvtest::TrackedStateTest {
 protected:
  OutputFileTest() { wantContexts_ = true; }

  void SetUp() override {
    norvtest::TrackedStateTest::SetUp();
    ASSERT_TRUE(enctest::writeTiff(input_, {{enctest::glyphPage(200, 130, 7)}}));
    ASSERT_EQ(encodeTiffFileToTfx(input_.c_str(), dir_.file("reference.tfx").c_str(), state_), 0)
        << errors_.text();
    document_ = norvtest::readFile(dir_.file("reference.tfx"));
    ASSERT_FALSE(document_.empty());
  }

  int32_t convert(const std::string &out, bool good = true) {
    const std::string in = good ? input_ : dir_.file("missing.tif");
    return encodeTiffFileToTfx(in.c_str(), out.c_str(), state_);
  }

  norvtest::TempDir dir_{"outfile"};
  std::string input_ = dir_.file("in.tif");
  std::vector<uint8_t> document_;
};

// Each case makes what is at `path` before the conversion; `holder` is the file that must get
// the document (path itself, or the end of its links), `twin` another name that must see the
// same bytes.
struct Case {
  const char *what;
  std::function<void(const std::string &dir)> make;
  const char *path;
  const char *holder;
  const char *twin;  // "" for none
};

void writeOld(const std::string &path, mode_t mode) {
  ASSERT_TRUE(norvtest::writeFile(path, kOldBytes));
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// A name as long as a directory entry's may be; its temporary's name must be no longer.
const std::string kLongestName = std::string(NAME_MAX - 4, 'n') + ".tfx";

const Case kCases[] = {
    {"new name", [](const std::string &) {}, "out.tfx", "out.tfx", ""},
    {"new name of the longest kind", [](const std::string &) {}, kLongestName.c_str(),
     kLongestName.c_str(), ""},
    {"regular file of the longest name",
     [](const std::string &d) { writeOld(d + "/" + kLongestName, 0600); }, kLongestName.c_str(),
     kLongestName.c_str(), ""},
    {"regular file, mode 600", [](const std::string &d) { writeOld(d + "/out.tfx", 0600); },
     "out.tfx", "out.tfx", ""},
    {"regular file, mode 640", [](const std::string &d) { writeOld(d + "/out.tfx", 0640); },
     "out.tfx", "out.tfx", ""},
    {"relative link to a file in another directory",
     [](const std::string &d) {
       ASSERT_EQ(mkdir((d + "/sub").c_str(), 0700), 0);
       writeOld(d + "/sub/real.tfx", 0604);
       ASSERT_EQ(symlink("sub/real.tfx", (d + "/out.tfx").c_str()), 0);
     },
     "out.tfx", "sub/real.tfx", ""},
    {"chain of two links",
     [](const std::string &d) {
       writeOld(d + "/real.tfx", 0600);
       ASSERT_EQ(symlink((d + "/real.tfx").c_str(), (d + "/mid").c_str()), 0);
       ASSERT_EQ(symlink("mid", (d + "/out.tfx").c_str()), 0);
     },
     "out.tfx", "real.tfx", ""},
    {"link to nothing yet",
     [](const std::string &d) { ASSERT_EQ(symlink("made.tfx", (d + "/out.tfx").c_str()), 0); },
     "out.tfx", "made.tfx", ""},
    {"file of two names",
     [](const std::string &d) {
       writeOld(d + "/out.tfx", 0600);
       ASSERT_EQ(link((d + "/out.tfx").c_str(), (d + "/twin.tfx").c_str()), 0);
     },
     "out.tfx", "out.tfx", "twin.tfx"},
};

TEST_F(OutputFileTest, DocumentGoesWhereThePathLeadsAndFailureLeavesItAlone) {
  for (const Case &c : kCases) {
    for (const bool good : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (good ? "" : ", failed conversion"));
      norvtest::TempDir dir("outcase");
      c.make(dir.path());
      const std::string path = dir.file(c.path), holder = dir.file(c.holder);
      const struct stat pathBefore = statOf(path, false), holderBefore = statOf(holder, true);
      const std::vector<uint8_t> before = norvtest::readFile(holder);
      const std::string holderDir = holder.substr(0, holder.rfind('/'));
      const std::vector<std::string> namesBefore = norvtest::listDirectory(holderDir);

      const int32_t status = convert(path, good);
      if (good) {
        ASSERT_EQ(status, 0) << errors_.text();
        EXPECT_EQ(norvtest::readFile(holder), document_);
      } else {
        EXPECT_NE(status, 0);
        EXPECT_EQ(norvtest::readFile(holder), before);
      }
      if (c.twin[0] != '\0') {
        EXPECT_EQ(norvtest::readFile(dir.file(c.twin)), norvtest::readFile(holder));
        EXPECT_EQ(statOf(holder, true).st_ino, holderBefore.st_ino);
        EXPECT_EQ(statOf(holder, true).st_nlink, 2u);
      }
      // The path is what it was (a link stays a link), the file keeps its permission bits.
      if (pathBefore.st_mode != 0) {
        EXPECT_EQ(statOf(path, false).st_mode & S_IFMT, pathBefore.st_mode & S_IFMT);
      }
      if (holderBefore.st_mode != 0) {
        EXPECT_EQ(statOf(holder, true).st_mode, holderBefore.st_mode);
      }
      // Nothing else appeared beside it: no temporary file stays.
      std::vector<std::string> namesAfter = norvtest::listDirectory(holderDir);
      if (good && holderBefore.st_mode == 0)
        std::erase(namesAfter, holder.substr(holder.rfind('/') + 1));
      EXPECT_EQ(namesAfter, namesBefore);
    }
  }
}

// A new file has the permission bits of any file the process creates (the umask applied).
TEST_F(OutputFileTest, NewFileHasTheBitsOfAFileCreatedByTheProcess) {
  const std::string made = dir_.file("made_by_fopen");
  ASSERT_TRUE(norvtest::writeFile(made, kOldBytes));
  ASSERT_EQ(convert(dir_.file("new.tfx")), 0) << errors_.text();
  EXPECT_EQ(statOf(dir_.file("new.tfx"), true).st_mode, statOf(made, true).st_mode);
}

// A reader waiting at a FIFO reads the whole document; the FIFO stays one. The FIFO has a
// second name through which the test frees a reader that the conversion left waiting.
TEST_F(OutputFileTest, FifoReaderGetsTheDocument) {
  const std::string fifo = dir_.file("pipe"), keep = dir_.file("pipe_keep");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(link(fifo.c_str(), keep.c_str()), 0);
  std::vector<uint8_t> read;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    uint8_t buffer[4096];
    ssize_t n = 0;
    while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
      read.insert(read.end(), buffer, buffer + n);
    if (fd >= 0) close(fd);
    done = true;
  });
  const int32_t status = convert(fifo);
  while (!done) {
    const int fd = open(keep.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  reader.join();
  EXPECT_EQ(status, 0) << errors_.text();
  EXPECT_EQ(read, document_);
  EXPECT_TRUE(S_ISFIFO(statOf(fifo, false).st_mode));
}

// A pipe named through its descriptor's link (/proc/self/fd/N, or a link to that, as
// /dev/stdout is): the link's text ("pipe:[...]") names no path, and the pipe's reader gets the
// document.
TEST_F(OutputFileTest, PipeNamedByItsDescriptorGetsTheDocument) {
  if (access("/proc/self/fd/0", F_OK) != 0) GTEST_SKIP() << "no /proc here";
  for (const bool throughLink : {false, true}) {
    SCOPED_TRACE(throughLink ? "link to the descriptor" : "the descriptor");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string path = "/proc/self/fd/" + std::to_string(ends[1]);
    if (throughLink) {
      const std::string link = dir_.file("stdout.tfx");
      ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
      path = link;
    }
    std::vector<uint8_t> read;
    std::thread reader([&] {
      uint8_t buffer[4096];
      ssize_t n = 0;
      while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0)
        read.insert(read.end(), buffer, buffer + n);
    });
    const int32_t status = convert(path);
    // The conversion's own descriptor of the pipe is closed; the test's ends the reading.
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(status, 0) << errors_.text();
    EXPECT_EQ(read, document_);
  }
}

// A directory is refused. Device nodes (made where the process may): a copy of /dev/null takes
// the document, a copy of /dev/full reports the full disk; both stay character devices.
TEST_F(OutputFileTest, DevicesStayDevicesAndDirectoriesAreRefused) {
  const std::string directory = dir_.file("dir");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  EXPECT_EQ(convert(directory), 12000 + EISDIR);
  EXPECT_TRUE(S_ISDIR(statOf(directory, false).st_mode));
  struct Device {
    const char *name;
    unsigned minor;
    int32_t status;
  };
  const Device devices[] = {{"null", 3, 0}, {"full", 7, 12000 + ENOSPC}};
  for (const Device &d : devices) {
    SCOPED_TRACE(d.name);
    const std::string node = dir_.file(d.name);
    if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, d.minor)) != 0)
      GTEST_SKIP() << "no device nodes here: " << std::strerror(errno);
    EXPECT_EQ(convert(node), d.status) << errors_.text();
    EXPECT_TRUE(S_ISCHR(statOf(node, false).st_mode));
  }
}

constexpr uid_t kNobody = 65534;

// Opens an output file at `path`, writes "new" and keeps it: the first failing status, -2 when
// the stream refused the bytes, -3 when a refusal handed out a record.
int32_t putNew(QtzState *state, const std::string &path) {
  NorvOutputFile *output = nullptr;
  FILE *file = nullptr;
  int32_t status = norv_openOutputFile(state, path.c_str(), &output, &file);
  if (status == 0 && (std::fputs("new", file) < 0 || std::fclose(file) != 0)) status = -2;
  if (status == 0) status = norv_closeOutputFile(state, &output, 1, nullptr);
  if (output != nullptr) status = -3;
  return status;
}

// What putNew answers for `path` in a child process running as `user` (user and group) when the
// test runs as root (whom no permission bit stops), else as the test's user. -1 when the child
// could not be run.
int32_t openAsAnotherUser(QtzState *state, const std::string &path, uid_t user = kNobody) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0))
      _exit(1);
    const int32_t status = putNew(state, path);
    const bool told = write(pipeEnds[1], &status, sizeof status) == sizeof status;
    _exit(told ? 0 : 1);
  }
  close(pipeEnds[1]);
  int32_t status = -1;
  if (child < 0 || read(pipeEnds[0], &status, sizeof status) != sizeof status) status = -1;
  close(pipeEnds[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return status;
}

// A file the process may not write is refused before anything is written, also where the
// directory would let a new file be renamed over it; the file and the directory stay as they
// were. A writable file in the same directory takes the document.
TEST_F(OutputFileTest, FileTheProcessMayNotWriteIsRefused) {
  norvtest::TempDir dir("outperm");
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  writeOld(dir.file("readonly.tfx"), 0444);
  writeOld(dir.file("writable.tfx"), 0666);
  ASSERT_EQ(symlink("readonly.tfx", dir.file("link.tfx").c_str()), 0);
  if (openAsAnotherUser(state_, dir.file("probe.tfx")) == 12000 + EACCES)
    GTEST_SKIP() << "the temporary directory is out of the other user's reach";
  struct Refusal {
    const char *path;
    const char *holder;
    int32_t status;
  };
  const Refusal cases[] = {
      {"readonly.tfx", "readonly.tfx", 12000 + EACCES},
      {"link.tfx", "readonly.tfx", 12000 + EACCES},
      {"writable.tfx", "writable.tfx", 0},
  };
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.path);
    const std::vector<std::string> names = norvtest::listDirectory(dir.path());
    const struct stat before = statOf(dir.file(c.holder), true);
    EXPECT_EQ(openAsAnotherUser(state_, dir.file(c.path)), c.status);
    EXPECT_EQ(norvtest::listDirectory(dir.path()), names);
    if (c.status != 0) {
      EXPECT_EQ(norvtest::readFile(dir.file(c.holder)), kOldBytes);
      EXPECT_EQ(statOf(dir.file(c.holder), true).st_ino, before.st_ino);
    } else {
      EXPECT_EQ(norvtest::readFile(dir.file(c.holder)), kNewBytes);
    }
  }
}

// Another user's file keeps its owner and group: a process that may give them (root) gives
// them to the file renamed over it; one that may only write the file writes it in place.
TEST_F(OutputFileTest, ReplacedFileKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root makes a file of another user";
  constexpr uid_t kOther = kNobody;
  norvtest::TempDir dir("outowner");
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string theirs = dir.file("theirs.tfx"), mine = dir.file("mine.tfx");
  writeOld(theirs, 0640);
  ASSERT_EQ(chown(theirs.c_str(), kOther, kOther), 0);
  writeOld(mine, 0666);
  const std::vector<std::string> names = norvtest::listDirectory(dir.path());
  {
    SCOPED_TRACE("root replaces another user's file");
    ASSERT_EQ(convert(theirs), 0) << errors_.text();
    const struct stat after = statOf(theirs, true);
    EXPECT_EQ(after.st_uid, kOther);
    EXPECT_EQ(after.st_gid, kOther);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(norvtest::readFile(theirs), document_);
  }
  {
    SCOPED_TRACE("another user writes root's file");
    const struct stat before = statOf(mine, true);
    EXPECT_EQ(openAsAnotherUser(state_, mine), 0);
    const struct stat after = statOf(mine, true);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(norvtest::readFile(mine), kNewBytes);
  }
  EXPECT_EQ(norvtest::listDirectory(dir.path()), names);
}

// A full disk while the document is written: the old file stays whole, nothing is left beside
// it.
TEST_F(OutputFileTest, FullDiskLeavesTheOldFile) {
  norvtest::TempDir dir("outfull");
  const std::string out = dir.file("out.tfx");
  writeOld(out, 0600);
  int32_t status = 0;
  {
    norvtest::FileSizeLimit limit(document_.size() / 2);
    status = convert(out);
  }
  EXPECT_NE(status, 0);
  EXPECT_EQ(norvtest::readFile(out), kOldBytes);
  EXPECT_EQ(norvtest::listDirectory(dir.path()), std::vector<std::string>{"out.tfx"});
}

// Fills the file system that holds `path` with a file of that name, until no block is left.
void fillBlocks(const std::string &path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::vector<char> block(4096, 0);
  while (write(fd, block.data(), block.size()) > 0) {
  }
  EXPECT_EQ(errno, ENOSPC);
  close(fd);
}

// An existing file on a file system with no room for the new file beside it (no inode left,
// with or without a block) or for its bytes (no block left): the conversion fails and reports
// the system's reason (the writer's failure too), and the old file stays, byte for byte and the
// same file, with nothing new beside it. Written in place instead, it would be cut short before the
// document failed to fit.
TEST_F(OutputFileTest, NoRoomBesideAnExistingFileLeavesIt) {
  struct Room {
    const char *what;
    uint64_t inodes;  // the root directory, the old file and the filler take one each
    bool fill;
    int32_t status;
  };
  const Room cases[] = {
      {"no inode left", 2, false, 12000 + ENOSPC},
      {"no inode and no block left", 3, true, 12000 + ENOSPC},
      {"no block left", 8, true, 2001},
  };
  for (const Room &c : cases) {
    SCOPED_TRACE(c.what);
    norvtest::SmallFileSystem small(64 << 10, c.inodes);
    if (!small.mounted()) GTEST_SKIP() << small.why();
    const std::string out = small.file("out.tfx");
    writeOld(out, 0600);
    if (c.fill) fillBlocks(small.file("filler"));
    const struct stat before = statOf(out, false);
    const std::vector<std::string> names = norvtest::listDirectory(small.path());
    const size_t reported = errors_.size();
    EXPECT_EQ(convert(out), c.status) << errors_.text();
    const std::string said = errors_.text().substr(reported);
    EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
    EXPECT_EQ(norvtest::readFile(out), kOldBytes);
    EXPECT_EQ(statOf(out, false).st_ino, before.st_ino);
    EXPECT_EQ(norvtest::listDirectory(small.path()), names);
  }
}

// A full disk is told in the conversion entry's sentence, which names both files, with the
// system's reason: a file size limit (EFBIG) and a file system with no block left (ENOSPC).
TEST_F(OutputFileTest, FullDiskIsToldWithTheSystemsReason) {
  struct Full {
    const char *what;
    bool smallFileSystem;  // else a file size limit of half the document
    const char *reason;
  };
  const Full cases[] = {
      {"file size limit", false, "File too large"},
      {"no block left", true, "No space left on device"},
  };
  for (const Full &c : cases) {
    SCOPED_TRACE(c.what);
    norvtest::TempDir dir("outtold");
    std::unique_ptr<norvtest::SmallFileSystem> small;
    std::string out = dir.file("out.tfx");
    if (c.smallFileSystem) {
      small = std::make_unique<norvtest::SmallFileSystem>(64 << 10, 8);
      if (!small->mounted()) GTEST_SKIP() << small->why();
      fillBlocks(small->file("filler"));
      out = small->file("out.tfx");
    }
    int32_t status = 0;
    testing::internal::CaptureStderr();
    {
      std::unique_ptr<norvtest::FileSizeLimit> limit;
      if (!c.smallFileSystem)
        limit = std::make_unique<norvtest::FileSizeLimit>(document_.size() / 2);
      status = norvenc::convertTiffFileToTfx(input_.c_str(), out.c_str());
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2001);
    EXPECT_EQ(said, "Could not convert \"" + input_ + "\" to \"" + out +
                        "\": Error during write: " + c.reason + " (status 2001).\n");
  }
}

// Every allocation of an output file failing in turn, over an existing file and over a link:
// status 1, the path as it was, nothing left beside it and nothing held; then it opens and a
// kept document takes its place.
TEST_F(OutputFileTest, FailedAllocationsLeaveThePathAlone) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "link" : "file");
    norvtest::TempDir dir("outalloc");
    const std::string real = dir.file("real.tfx"), path = dir.file(linked ? "link" : "real.tfx");
    writeOld(real, 0600);
    if (linked) {
      ASSERT_EQ(symlink("real.tfx", path.c_str()), 0);
    }
    const std::vector<std::string> names = norvtest::listDirectory(dir.path());
    uint64_t bytes = 0;
    const long attempts = norvtest::failEachRequest([&](long) {
      NorvOutputFile *output = nullptr;
      FILE *file = nullptr;
      const int32_t status = norv_openOutputFile(state_, path.c_str(), &output, &file);
      if (status == 0) {
        EXPECT_TRUE(std::fputs("new", file) >= 0 && std::fclose(file) == 0);
        EXPECT_EQ(norv_closeOutputFile(state_, &output, 1, &bytes), 0);
        return true;
      }
      EXPECT_EQ(status, QTZ_ERR_NO_MEMORY);
      EXPECT_EQ(output, nullptr);
      EXPECT_EQ(norvtest::readFile(real), kOldBytes);
      EXPECT_EQ(norvtest::listDirectory(dir.path()), names);
      return false;
    });
    EXPECT_GT(attempts, 1);
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(norvtest::readFile(real), kNewBytes);
    EXPECT_EQ(norvtest::listDirectory(dir.path()), names);
  }
}

// The output file alone, without a converted document to compare with.
class OutputFilePathTest : public norvtest::TrackedStateTest {};

// A user other than the files' owners, who converts into them.
constexpr uid_t kConverter = 65533;

// Makes a directory with exactly `mode` (the umask and a sticky bit's need of chmod aside), the
// owner `owner` and the group `group`.
void makeDirectory(const std::string &path, mode_t mode, uid_t owner, gid_t group) {
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  ASSERT_EQ(chown(path.c_str(), owner, group), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Links are followed as the kernel follows them for an open (its protection of sticky
// directories, whatever the running kernel's setting): in a sticky directory that anyone may
// write, a link whose owner is neither the process nor the directory's owner is refused, and
// the file it leads to is neither replaced nor made. Every link of a chain is held to it.
TEST_F(OutputFilePathTest, LinksInAStickySharedDirectoryAreFollowedOnlyAsTheKernelWould) {
  if (geteuid() != 0) GTEST_SKIP() << "only root makes links of another user";
  struct LinkCase {
    const char *what;
    mode_t sharedMode;
    uid_t sharedOwner;
    uid_t linkOwner;
    const char *text;  // the link's text, from shared/ to a file in victim/
    bool chain;        // shared/out.tfx is root's link to shared/mid, which has `text`
    int32_t status;
  };
  const LinkCase cases[] = {
      {"another user's link", 01777, 0, kNobody, "../victim/important.conf", false, 12000 + EACCES},
      {"another user's link to nothing yet", 01777, 0, kNobody, "../victim/made.tfx", false,
       12000 + EACCES},
      {"another user's link to a file of two names", 01777, 0, kNobody, "../victim/twin.conf",
       false, 12000 + EACCES},
      {"another user's link behind the process's own", 01777, 0, kNobody,
       "../victim/important.conf", true, 12000 + EACCES},
      {"the directory owner's link", 01777, kNobody, kNobody, "../victim/important.conf", false, 0},
      {"the process's own link", 01777, kNobody, 0, "../victim/important.conf", false, 0},
      {"a sticky directory only its group may write", 01775, 0, kNobody, "../victim/important.conf",
       false, 0},
      {"a directory anyone may write, not sticky", 0777, 0, kNobody, "../victim/important.conf",
       false, 0},
  };
  for (const LinkCase &c : cases) {
    SCOPED_TRACE(c.what);
    norvtest::TempDir dir("outlinks");
    const std::string victim = dir.file("victim"), shared = dir.file("shared");
    ASSERT_EQ(mkdir(victim.c_str(), 0755), 0);
    writeOld(victim + "/important.conf", 0600);
    writeOld(victim + "/twin.conf", 0600);
    ASSERT_EQ(link((victim + "/twin.conf").c_str(), (victim + "/twin2.conf").c_str()), 0);
    makeDirectory(shared, c.sharedMode, c.sharedOwner, c.sharedOwner);
    const std::string out = shared + "/out.tfx", last = c.chain ? shared + "/mid" : out;
    ASSERT_EQ(symlink(c.text, last.c_str()), 0);
    ASSERT_EQ(lchown(last.c_str(), c.linkOwner, c.linkOwner), 0);
    if (c.chain) {
      ASSERT_EQ(symlink("mid", out.c_str()), 0);
    }
    const std::string holder = shared + "/" + c.text;
    const bool existed = statOf(holder, true).st_mode != 0;
    const ino_t inode = statOf(holder, true).st_ino;
    const std::vector<std::string> names = norvtest::listDirectory(victim);

    EXPECT_EQ(putNew(state_, out), c.status) << errors_.text();
    if (c.status == 0) {
      EXPECT_EQ(norvtest::readFile(holder), kNewBytes);
    } else {
      EXPECT_EQ(norvtest::listDirectory(victim), names);
      if (existed) {
        EXPECT_EQ(norvtest::readFile(holder), kOldBytes);
        EXPECT_EQ(statOf(holder, true).st_ino, inode);
      }
    }
    EXPECT_TRUE(S_ISLNK(statOf(out, false).st_mode));
  }
}

// A file in a sticky directory that others may write (anyone, or its group), owned by neither
// the converting process nor the directory's owner, is refused as the kernel refuses an open
// that may create there: another user may have put it there to receive the document. Refused
// in place (a user who may write it) and by renaming (root, who could give it its owner), a
// FIFO as a regular file; the file stays as it was.
TEST_F(OutputFilePathTest, AnotherUsersFileInAStickyDirectoryIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root makes files of other users";
  struct PlantedCase {
    const char *what;
    mode_t sharedMode;
    uid_t sharedOwner;
    gid_t sharedGroup;
    uid_t fileOwner;
    bool fifo;
    uid_t user;  // who converts
    int32_t status;
  };
  const PlantedCase cases[] = {
      {"another user's file, anyone may write the directory", 01777, 0, 0, kNobody, false,
       kConverter, 12000 + EACCES},
      {"another user's file, root converting", 01777, 0, 0, kNobody, false, 0, 12000 + EACCES},
      {"another user's file, the converting user's group may write the directory", 01775, 0,
       kConverter, kNobody, false, kConverter, 12000 + EACCES},
      {"another user's FIFO", 01777, 0, 0, kNobody, true, kConverter, 12000 + EACCES},
      {"the directory owner's file", 01777, kNobody, kNobody, kNobody, false, kConverter, 0},
      {"the converting user's own file", 01777, 0, 0, kConverter, false, kConverter, 0},
      {"another user's file, directory not sticky", 0777, 0, 0, kNobody, false, kConverter, 0},
  };
  for (const PlantedCase &c : cases) {
    SCOPED_TRACE(c.what);
    norvtest::TempDir dir("outplanted");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir.file("shared"), out = shared + "/out.tfx";
    makeDirectory(shared, c.sharedMode, c.sharedOwner, c.sharedGroup);
    if (c.fifo) {
      ASSERT_EQ(mkfifo(out.c_str(), 0666), 0);
    } else {
      writeOld(out, 0666);
    }
    ASSERT_EQ(chown(out.c_str(), c.fileOwner, c.fileOwner), 0);
    ASSERT_EQ(chmod(out.c_str(), 0666), 0);
    const struct stat before = statOf(out, false);
    // A reader for the FIFO, so that a write into it would not wait.
    const int reader = c.fifo ? open(out.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    if (c.user == 0) {
      EXPECT_EQ(putNew(state_, out), c.status) << errors_.text();
    } else {
      EXPECT_EQ(openAsAnotherUser(state_, out, c.user), c.status);
    }
    const struct stat after = statOf(out, false);
    EXPECT_EQ(after.st_uid, before.st_uid);
    if (c.fifo) {
      uint8_t byte = 0;
      EXPECT_LE(read(reader, &byte, 1), 0);
      close(reader);
    } else {
      EXPECT_EQ(norvtest::readFile(out), c.status == 0 ? kNewBytes : kOldBytes);
    }
    if (c.status != 0) {
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    EXPECT_EQ(norvtest::listDirectory(shared), std::vector<std::string>{"out.tfx"});
  }
}

// A file written in place gets the document through the descriptor opened with the output,
// whatever its name leads to by the time the document is complete: a link or another file
// swapped in meanwhile receives nothing.
TEST_F(OutputFilePathTest, InPlaceFileSwappedDuringTheConversionKeepsTheDocument) {
  struct Swap {
    const char *what;
    bool link;  // a link to elsewhere.tfx, else another file moved over the name
  };
  for (const Swap &c : {Swap{"swapped for a link", true}, Swap{"swapped for a file", false}}) {
    SCOPED_TRACE(c.what);
    norvtest::TempDir dir("outswap");
    const std::string out = dir.file("out.tfx"), twin = dir.file("twin.tfx");
    const std::string elsewhere = dir.file("elsewhere.tfx"), swap = dir.file("swap");
    writeOld(out, 0600);
    ASSERT_EQ(link(out.c_str(), twin.c_str()), 0);
    writeOld(elsewhere, 0600);
    NorvOutputFile *output = nullptr;
    FILE *file = nullptr;
    ASSERT_EQ(norv_openOutputFile(state_, out.c_str(), &output, &file), 0) << errors_.text();
    if (c.link) {
      ASSERT_EQ(symlink("elsewhere.tfx", swap.c_str()), 0);
    } else {
      writeOld(swap, 0600);
    }
    ASSERT_EQ(rename(swap.c_str(), out.c_str()), 0);
    ASSERT_TRUE(std::fputs("new", file) >= 0 && std::fclose(file) == 0);
    EXPECT_EQ(norv_closeOutputFile(state_, &output, 1, nullptr), 0) << errors_.text();
    EXPECT_EQ(norvtest::readFile(twin), kNewBytes);
    EXPECT_EQ(norvtest::readFile(elsewhere), kOldBytes);
    if (!c.link) {
      EXPECT_EQ(norvtest::readFile(out), kOldBytes);
    }
  }
}

// In a directory the process may not write, a file it may write is written in place, as an
// ordinary write would; a new name or a file it may not write there is refused.
TEST_F(OutputFilePathTest, WritableFileInADirectoryThatIsNotWritableIsWrittenInPlace) {
  norvtest::TempDir dir("outrodir");
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  if (openAsAnotherUser(state_, dir.file("probe.tfx")) == 12000 + EACCES)
    GTEST_SKIP() << "the temporary directory is out of the other user's reach";
  const std::string locked = dir.file("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  writeOld(locked + "/writable.tfx", 0666);
  writeOld(locked + "/readonly.tfx", 0444);
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  struct Locked {
    const char *name;
    int32_t status;
  };
  const Locked cases[] = {
      {"writable.tfx", 0},
      {"readonly.tfx", 12000 + EACCES},
      {"new.tfx", 12000 + EACCES},
  };
  for (const Locked &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = locked + "/" + c.name;
    const struct stat before = statOf(path, false);
    const std::vector<std::string> names = norvtest::listDirectory(locked);
    EXPECT_EQ(openAsAnotherUser(state_, path), c.status);
    EXPECT_EQ(norvtest::listDirectory(locked), names);
    if (before.st_mode != 0) {
      EXPECT_EQ(norvtest::readFile(path), c.status == 0 ? kNewBytes : kOldBytes);
      EXPECT_EQ(statOf(path, false).st_ino, before.st_ino);
    }
  }
  ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
}

// The id of a process that has ended (a child that exited at once and was waited for).
pid_t endedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  if (child > 0) waitpid(child, nullptr, 0);
  return child;
}

// A conversion killed while it writes (SIGKILL, in a child of its own) leaves its temporary
// beside the output; the next conversion of that output removes it, and the old file was never
// touched. Also for a name of the longest kind, which the temporary's name cuts short.
TEST_F(OutputFilePathTest, TemporaryOfAKilledConversionIsRemovedByTheNext) {
  for (const std::string &name : {std::string("out.tfx"), kLongestName}) {
    SCOPED_TRACE(name.size());
    norvtest::TempDir dir("outkilled");
    const std::string out = dir.file(name);
    writeOld(out, 0600);
    const pid_t child = fork();
    if (child == 0) {
      NorvOutputFile *output = nullptr;
      FILE *file = nullptr;
      if (norv_openOutputFile(state_, out.c_str(), &output, &file) != 0) _exit(1);
      std::fputs("part of a document", file);
      std::fflush(file);
      kill(getpid(), SIGKILL);
      _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    ASSERT_EQ(norvtest::listDirectory(dir.path()).size(), 2u);
    EXPECT_EQ(norvtest::readFile(out), kOldBytes);
    EXPECT_EQ(putNew(state_, out), 0) << errors_.text();
    EXPECT_EQ(norvtest::listDirectory(dir.path()), std::vector<std::string>{name});
    EXPECT_EQ(norvtest::readFile(out), kNewBytes);
  }
}

// The name the writer gives the temporary of `target` made by process `pid` with serial `n`.
std::string temporaryOf(const std::string &target, const std::string &pid, const std::string &n) {
  return "." + target + "." + pid + "-" + n + ".norv-partial";
}

// A leftover beside the output is removed only when its name is exactly one the writer gives a
// temporary of that output (decimal numbers without leading zeros, a process id and a serial a
// process may have, nothing added or left out) and its process has ended. Every other name
// stays, above all a user's file that merely looks like a temporary: a name of the form older
// versions gave (".<name>.<pid>-<n>", without the tag), which a user may give a file.
TEST_F(OutputFilePathTest, LeftoversAreRemovedOnlyUnderTheWritersOwnNames) {
  norvtest::TempDir dir("outnames");
  const std::string out = dir.file("out.tfx");
  writeOld(out, 0600);
  const std::string ended = std::to_string(endedProcess());
  const auto temporary = [&](const std::string &pid, const std::string &n) {
    return temporaryOf("out.tfx", pid, n);
  };
  struct Leftover {
    std::string name;
    bool removed;
  };
  const Leftover leftovers[] = {
      {temporary(ended, "0"), true},
      {temporary(ended, "12"), true},
      {temporary(ended, "4294967295"), true},  // the last serial
      // The forms older versions gave, and a user's file like them.
      {".out.tfx.2023-12", false},
      {".out.tfx." + ended + "-0", false},
      {".out.tfx.000" + ended + "-0", false},
      // Not as the writer gives them.
      {temporary("0" + ended, "0"), false},
      {temporary(ended, "00"), false},
      {temporary(ended, "012"), false},
      {temporary(ended, "4294967296"), false},  // past the serial's 32 bits
      {temporary("0", "1"), false},
      {temporary("2147483648", "1"), false},  // past any process id
      {temporary("+" + ended, "1"), false},
      {temporary(" " + ended, "1"), false},
      {temporary(ended, ""), false},
      {temporary("", "1"), false},
      {temporary(ended, "1") + "x", false},
      {temporary(ended, "1") + ".norv-partial", false},
      {"x" + temporary(ended, "1"), false},
      {".out.tfx." + ended + "-1.NORV-PARTIAL", false},
      {".out.tfx." + ended + "--1.norv-partial", false},
      {".out.tfx.." + ended + "-1.norv-partial", false},
      {temporaryOf("out.tf", ended, "1"), false},  // the name cut short where it need not be
      {temporaryOf("other.tfx", ended, "1"), false},
      {temporaryOf("out.tfx", ended, "1").substr(1), false},
      {".norv-partial", false},
      // Of processes that run: this one, its parent.
      {temporary(std::to_string(getpid()), "2"), false},
      {temporary(std::to_string(getppid()), "3"), false},
  };
  for (const Leftover &l : leftovers) writeOld(dir.file(l.name), 0600);
  const std::vector<std::string> before = norvtest::listDirectory(dir.path());
  ASSERT_EQ(before.size(), std::size(leftovers) + 1);
  EXPECT_EQ(putNew(state_, out), 0) << errors_.text();
  EXPECT_EQ(norvtest::readFile(out), kNewBytes);
  for (const Leftover &l : leftovers) {
    SCOPED_TRACE(l.name);
    EXPECT_EQ(statOf(dir.file(l.name), false).st_mode == 0, l.removed);
    if (!l.removed) {
      EXPECT_EQ(norvtest::readFile(dir.file(l.name)), kOldBytes);
    }
  }
}

// Only the process's own temporaries that nobody writes are removed: a link, a directory, a
// FIFO, a file of two names, another user's file and one on which a lock is held (an open file's
// lock, as a conversion on another machine sharing the directory holds it, or a process's
// record lock) stay under a temporary's name of an ended process, and so do their targets.
TEST_F(OutputFilePathTest, OnlyTemporariesNobodyWritesAreRemoved) {
  norvtest::TempDir dir("outstale");
  const std::string out = dir.file("out.tfx");
  writeOld(out, 0600);
  const std::string ended = std::to_string(endedProcess());
  const auto temporary = [&](int n) { return temporaryOf("out.tfx", ended, std::to_string(n)); };
  const std::string stale = temporary(0);
  writeOld(dir.file(stale), 0600);
  ASSERT_EQ(mkdir(dir.file(temporary(5)).c_str(), 0700), 0);
  writeOld(dir.file("target"), 0600);
  ASSERT_EQ(symlink("target", dir.file(temporary(6)).c_str()), 0);
  writeOld(dir.file(temporary(7)), 0600);
  ASSERT_EQ(link(dir.file(temporary(7)).c_str(), dir.file("second name").c_str()), 0);
  if (geteuid() == 0) {
    writeOld(dir.file(temporary(8)), 0666);
    ASSERT_EQ(chown(dir.file(temporary(8)).c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(mkfifo(dir.file(temporary(9)).c_str(), 0600), 0);
  // temporary(4) and temporary(10) are written by someone: a lock of each kind is held.
  struct Held {
    int n;
    int command;
  };
  std::vector<int> writing;
  for (const Held &h : {Held{4, F_OFD_SETLK}, Held{10, F_SETLK}}) {
    writeOld(dir.file(temporary(h.n)), 0600);
    writing.push_back(open(dir.file(temporary(h.n)).c_str(), O_WRONLY | O_CLOEXEC));
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(writing.back(), h.command, &lock), 0) << std::strerror(errno);
  }

  std::vector<std::string> names = norvtest::listDirectory(dir.path());
  EXPECT_EQ(putNew(state_, out), 0) << errors_.text();
  for (const int fd : writing) close(fd);
  std::erase(names, stale);
  EXPECT_EQ(norvtest::listDirectory(dir.path()), names);
  EXPECT_EQ(norvtest::readFile(dir.file("target")), kOldBytes);
  EXPECT_EQ(norvtest::readFile(out), kNewBytes);
}

// Directories under `root` making a path of exactly `length` bytes that ends in "/name".
std::string deepPath(const std::string &root, size_t length, const std::string &name) {
  std::string path = root;
  size_t room = length - root.size() - 1 - name.size();  // directories, with their '/'
  while (room > 0) {
    size_t part = std::min<size_t>(200, room - 1);
    if (room - part - 1 == 1) --part;  // the last directory needs a byte and its '/'
    path += "/" + std::string(part, 'd');
    room -= part + 1;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return "";
  }
  return path + "/" + name;
}

// Paths as long as the system takes (up to PATH_MAX - 1 bytes) are written: the temporary's
// name and a link's text are taken relative to their directory, so neither may make a path
// longer than the system takes.
TEST_F(OutputFilePathTest, PathsAsLongAsTheSystemTakesAreWritten) {
  struct LongCase {
    const char *what;
    size_t length;
    bool existing;
    bool linked;  // path is a link to "../<a 200-byte name>", joined longer than PATH_MAX
  };
  const LongCase cases[] = {
      {"new name, PATH_MAX - 7 bytes", PATH_MAX - 7, false, false},
      {"new name, PATH_MAX - 1 bytes", PATH_MAX - 1, false, false},
      {"existing file, PATH_MAX - 1 bytes", PATH_MAX - 1, true, false},
      {"link whose text passes PATH_MAX beside its directory", PATH_MAX - 100, false, true},
  };
  for (const LongCase &c : cases) {
    SCOPED_TRACE(c.what);
    norvtest::TempDir dir("outlong");
    const std::string path = deepPath(dir.path(), c.length, "out.tfx");
    ASSERT_EQ(path.size(), c.length);
    std::string holder = path;
    if (c.existing) writeOld(path, 0600);
    if (c.linked) {
      const std::string name(200, 'r');
      const std::string parent = path.substr(0, path.rfind('/'));
      holder = parent.substr(0, parent.rfind('/')) + "/" + name;
      ASSERT_EQ(symlink(("../" + name).c_str(), path.c_str()), 0);
      ASSERT_GT(parent.size() + 4 + name.size(), size_t{PATH_MAX});
    }
    EXPECT_EQ(putNew(state_, path), 0) << errors_.text();
    EXPECT_EQ(norvtest::readFile(holder), kNewBytes);
  }
}

}  // namespace
