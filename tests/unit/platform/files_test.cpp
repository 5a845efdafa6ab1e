// files_test.cpp - File, the path functions and the error texts.
//
// The transfer loop is checked twice: with a stand-in transfer that moves
// fewer bytes than asked and is cut by EINTR (so the chunk cap, the offsets
// and the retries are seen call by call), and against a real file with a
// buffer of several megabytes.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_tmp.h"

namespace orx::platform {
namespace {

using testing::ModeOf;
using testing::ReadTextFile;
using testing::TempDir;
using testing::UmaskScope;
using testing::WriteTextFile;

// Checks file access on two levels. detail::TransferAt is run with FakeRead in place of a system
// call; the test scripts its behaviour in a FakeTransfer, points g_fake at it, and afterwards
// reads the recorded calls from the same object. File and the path functions then work on real
// files below a TempDir made for the test, with content from Pattern where size or position
// matters. Error checks clear errno first, so that a number left by an earlier call cannot pass
// for the expected one.
std::vector<unsigned char> Pattern(size_t n, unsigned seed) {
  std::vector<unsigned char> bytes(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat quickly, the lowest 8 after 256 steps. Bits 16 to 23
    // repeat after 2^24 steps, so data read from a wrong offset does not match by accident.
    bytes[i] = static_cast<unsigned char>(x >> 16);
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// The transfer loop, driven by a stand-in.

struct FakeTransfer {
  std::vector<unsigned char> file;  // what a read sees
  size_t most_per_call = 0;         // the stand-in moves at most this much
  int interrupt_every = 0;          // every n-th call fails with EINTR (0: never)
  int fail_at_call = -1;            // this call fails with EIO
  int zero_at_call = -1;            // this call moves nothing
  int calls = 0;
  std::vector<size_t> asked;        // n of each call that moved bytes
  std::vector<off_t> offsets;       // offset of each call that moved bytes
};
// The transfer signature has no room for a context argument, so FakeRead finds its state here. It
// must be set before TransferAt runs with FakeRead, and the object must outlive that run.
FakeTransfer* g_fake = nullptr;

// Behaves like pread on f.file, with faults injected by call number. The tests run in a fixed
// order: interrupt, failure, empty move, end of file. calls counts the faulty calls too, while
// asked and offsets record the moves alone, so a retry after EINTR leaves no extra entry.
ssize_t FakeRead(int /*fd*/, void* buffer, size_t n, off_t offset) {
  FakeTransfer& f = *g_fake;
  int call = f.calls++;
  // Calls count from 0: with interrupt_every 3, calls 2, 5 and 8 are interrupted. The value 1
  // would interrupt without end, and a loop that retries would not return.
  if (f.interrupt_every > 0 && call % f.interrupt_every == f.interrupt_every - 1) {
    errno = EINTR;
    return -1;
  }
  if (call == f.fail_at_call) {
    errno = EIO;
    return -1;
  }
  if (call == f.zero_at_call) return 0;
  if (static_cast<size_t>(offset) >= f.file.size()) return 0;
  // The end-of-file test above guarantees that the subtraction does not wrap and that at least one
  // byte is left.
  size_t move = std::min({n, f.most_per_call, f.file.size() - static_cast<size_t>(offset)});
  std::memcpy(buffer, f.file.data() + offset, move);
  f.asked.push_back(n);
  f.offsets.push_back(offset);
  return static_cast<ssize_t>(move);
}

TEST(TransferLoop, CapsEachCallRetriesInterruptsAndContinuesPartialMoves) {
  struct Case {
    // The fields describe one request: n bytes from offset in a file of file_size bytes. With size
    // 1500000, offset 1000000 and n 900000, just 500000 bytes remain, and that is the expected
    // count.
    size_t file_size;
    size_t most_per_call;
    int interrupt_every;
    int64_t offset;
    size_t n;
    int64_t expected;
  };
  const Case cases[] = {
      // Whole buffer larger than a chunk, the stand-in moving whole chunks.
      {3 * kMaxTransferChunk + 5, kMaxTransferChunk * 4, 0, 0, 3 * kMaxTransferChunk + 5,
       static_cast<int64_t>(3 * kMaxTransferChunk + 5)},
      // Partial moves and interrupts on the way.
      {2500000, 700001, 3, 10, 2400000, 2400000},
      // The end of the file comes first: the count read.
      {1500000, kMaxTransferChunk, 2, 1000000, 900000, 500000},
      // At the end: nothing read.
      {100, 100, 0, 100, 50, 0},
      // Nothing asked: no call at all.
      {100, 100, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << c.file_size << " offset " << c.offset
                                      << " n " << c.n);
    FakeTransfer fake;
    fake.file = Pattern(c.file_size, 7);
    fake.most_per_call = c.most_per_call;
    fake.interrupt_every = c.interrupt_every;
    g_fake = &fake;
    // One byte more than is asked for: the last one keeps 0xEE unless the loop writes too far. It
    // also gives the buffer storage when n is 0.
    std::vector<unsigned char> out(c.n + 1, 0xEE);
    // FakeRead ignores the descriptor, so 3 need not be open. The last argument is zero_is_error:
    // false makes an empty move the end of the data.
    int64_t got = detail::TransferAt(FakeRead, 3, c.offset, out.data(), c.n, false);
    ASSERT_EQ(got, c.expected);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, fake.file.begin() + c.offset));
    EXPECT_EQ(out[c.n], 0xEE) << "wrote past the buffer";
    int64_t expected_offset = c.offset;
    for (size_t i = 0; i < fake.asked.size(); ++i) {
      EXPECT_LE(fake.asked[i], kMaxTransferChunk) << "call " << i;
      EXPECT_EQ(fake.offsets[i], expected_offset) << "call " << i;
      expected_offset += std::min({fake.asked[i], c.most_per_call,
                                   c.file_size - static_cast<size_t>(fake.offsets[i])});
    }
    if (c.n == 0) {
      EXPECT_EQ(fake.calls, 0);
    }
  }
  // Each fake lived for one round of the loop, so the pointer must not stay set.
  g_fake = nullptr;
}

TEST(TransferLoop, ErrorsAndEmptyMoves) {
  FakeTransfer fake;
  fake.file = Pattern(3000000, 1);
  fake.most_per_call = kMaxTransferChunk;
  g_fake = &fake;
  std::vector<unsigned char> out(3000000);

  // A failing call fails the whole transfer with its error number.
  fake.fail_at_call = 1;
  errno = 0;
  // Call 0 moves a whole chunk before call 1 fails, yet the result is -1: bytes already moved are
  // not reported once an error occurs.
  EXPECT_EQ(detail::TransferAt(FakeRead, 3, 0, out.data(), out.size(), false), -1);
  EXPECT_EQ(errno, EIO);

  // A call that moves nothing ends a read with what it had ...
  fake = FakeTransfer{fake.file, kMaxTransferChunk};
  // Calls 0 and 1 move a chunk each and call 2 returns 0, which gives two chunks. The assignment
  // above reset the call counter inside the same object, so g_fake is still right.
  fake.zero_at_call = 2;
  EXPECT_EQ(detail::TransferAt(FakeRead, 3, 0, out.data(), out.size(), false),
            static_cast<int64_t>(2 * kMaxTransferChunk));

  // ... and fails a write (zero_is_error) instead of looping for ever.
  fake = FakeTransfer{fake.file, kMaxTransferChunk};
  fake.zero_at_call = 1;
  errno = 0;
  EXPECT_EQ(detail::TransferAt(FakeRead, 3, 0, out.data(), out.size(), true), -1);
  EXPECT_EQ(errno, EIO);

  // A negative offset is refused before any call.
  fake = FakeTransfer{fake.file, kMaxTransferChunk};
  errno = 0;
  EXPECT_EQ(detail::TransferAt(FakeRead, 3, -1, out.data(), 10, false), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(fake.calls, 0);
  g_fake = nullptr;
}

// ---------------------------------------------------------------------------
// File on a real file.

TEST(File, WriteAtReadAtRoundTripAcrossSeveralChunks) {
  TempDir dir;
  File file;
  ASSERT_TRUE(file.Open(dir.File("data"), OpenMode::kCreateNew)) << LastErrorText();
  // Three full chunks and a remainder, so one capped call cannot move it all.
  const size_t n = 3 * kMaxTransferChunk + 12345;
  // 4103 is not a multiple of the usual 4096-byte page, so the transfers are unaligned, and the
  // file begins with a gap that was not written.
  const int64_t offset = 4096 + 7;
  std::vector<unsigned char> written = Pattern(n, 42);
  ASSERT_EQ(file.WriteAt(offset, written.data(), n), static_cast<int64_t>(n));
  EXPECT_EQ(file.Size(), offset + static_cast<int64_t>(n));

  std::vector<unsigned char> read(n, 0);
  ASSERT_EQ(file.ReadAt(offset, read.data(), n), static_cast<int64_t>(n));
  EXPECT_TRUE(read == written);

  // The hole before the offset reads as zero bytes.
  std::vector<unsigned char> hole(offset, 0xFF);
  ASSERT_EQ(file.ReadAt(0, hole.data(), hole.size()), offset);
  EXPECT_TRUE(std::all_of(hole.begin(), hole.end(), [](unsigned char b) { return b == 0; }));

  // Reads reaching past the end give the count read; at the end, 0.
  std::vector<unsigned char> tail(100);
  const int64_t end = offset + static_cast<int64_t>(n);
  // 100 bytes are asked for where 30 are left.
  EXPECT_EQ(file.ReadAt(end - 30, tail.data(), tail.size()), 30);
  EXPECT_EQ(0, std::memcmp(tail.data(), written.data() + n - 30, 30));
  EXPECT_EQ(file.ReadAt(end, tail.data(), tail.size()), 0);
  EXPECT_EQ(file.ReadAt(end + 1000, tail.data(), tail.size()), 0);
  // Zero bytes succeed without touching anything.
  EXPECT_EQ(file.ReadAt(0, nullptr, 0), 0);
  EXPECT_EQ(file.WriteAt(0, nullptr, 0), 0);
}

TEST(File, OpenModes) {
  TempDir dir;
  const std::string existing = dir.File("existing");
  const std::string missing = dir.File("missing");
  struct Case {
    const char* what;
    // Points at one of the two names above; the loop recreates or removes the files behind them
    // before the open.
    const std::string* path;
    OpenMode mode;
    bool opens;
    int error;          // errno when it does not open
    int64_t size_after; // size seen once open
  };
  const Case cases[] = {
      {"read existing", &existing, OpenMode::kRead, true, 0, 5},
      {"read missing", &missing, OpenMode::kRead, false, ENOENT, 0},
      {"read-write existing", &existing, OpenMode::kReadWrite, true, 0, 5},
      {"read-write missing", &missing, OpenMode::kReadWrite, false, ENOENT, 0},
      {"create-new existing", &existing, OpenMode::kCreateNew, false, EEXIST, 0},
      {"create-new missing", &missing, OpenMode::kCreateNew, true, 0, 0},
      {"create-or-truncate existing", &existing, OpenMode::kCreateOrTruncate, true, 0, 0},
      {"create-or-truncate missing", &missing, OpenMode::kCreateOrTruncate, true, 0, 0},
      {"append existing", &existing, OpenMode::kAppend, true, 0, 5},
      {"append missing", &missing, OpenMode::kAppend, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Earlier cases truncate one file and create the other. Resetting both keeps the cases
    // independent of their order: "hello" gives the size 5, and the other name is free.
    WriteTextFile(existing, "hello");
    ::unlink(missing.c_str());
    File file;
    errno = 0;
    bool opened = file.Open(*c.path, c.mode);
    ASSERT_EQ(opened, c.opens);
    EXPECT_EQ(file.IsOpen(), c.opens);
    if (!c.opens) {
      EXPECT_EQ(errno, c.error);
      continue;
    }
    EXPECT_EQ(file.Size(), c.size_after);
    // Without this flag a program started by exec would inherit the descriptor.
    EXPECT_TRUE(fcntl(file.Descriptor(), F_GETFD) & FD_CLOEXEC) << "not close-on-exec";
  }
}

TEST(File, OpenNoWiderThanMakesAndNarrowsButNeverWidens) {
  // Fixes the one result that depends on the umask: 0666 & ~022 = 0644.
  const UmaskScope umask(022);
  TempDir dir;
  const std::string path = dir.File("beside");
  struct Case {
    const char* what;
    mode_t existing;  // 0: no file before the open
    OpenMode mode;
    mode_t permissions;
    mode_t after;
  };
  // For an existing file the expected mode is existing & permissions: 0660 & 0640 = 0640, 0755 &
  // 0600 = 0600, and 0400 & 0640 = 0400, which stays narrower than asked. The 0400 case opens for
  // reading because its owner has no write permission.
  const Case cases[] = {
      {"new, private", 0, OpenMode::kCreateNew, 0600, 0600},
      {"new, group may read", 0, OpenMode::kCreateOrTruncate, 0640, 0640},
      {"new, the umask still applies", 0, OpenMode::kAppend, 0666, 0644},
      {"existing, wider: narrowed", 0644, OpenMode::kAppend, 0600, 0600},
      {"existing, wider for the group: narrowed", 0660, OpenMode::kReadWrite, 0640, 0640},
      {"existing, executable bits go too", 0755, OpenMode::kReadWrite, 0600, 0600},
      {"existing, narrower: left as it is", 0400, OpenMode::kRead, 0640, 0400},
      {"existing, as wide: left as it is", 0640, OpenMode::kCreateOrTruncate, 0640, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(path.c_str());
    if (c.existing != 0) {
      WriteTextFile(path, "kept");
      // chmod is not subject to the umask; creating the file with 0660 under 022 would have left
      // 0640.
      ASSERT_EQ(::chmod(path.c_str(), c.existing), 0);
    }
    File file;
    ASSERT_TRUE(file.OpenNoWiderThan(path, c.mode, c.permissions)) << LastErrorText();
    EXPECT_EQ(ModeOf(path), c.after) << std::oct << ModeOf(path);
  }
  File file;
  errno = 0;
  // kReadWrite does not create a file, so the permissions do not come into play and the plain open
  // error must come through.
  EXPECT_FALSE(file.OpenNoWiderThan(dir.File("missing"), OpenMode::kReadWrite, 0600));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(file.IsOpen());
}

TEST(File, PermissionsToFollowAreTheReadAndWriteBits) {
  TempDir dir;
  const std::string path = dir.File("reference");
  WriteTextFile(path, "x");
  // The expected value is mode & 0666: 0755 becomes 0644, and 04711 becomes 0600, losing the
  // set-user-ID bit along with the execute bits.
  for (const auto& [mode, follow] : {std::pair<mode_t, mode_t>{0600, 0600}, {0640, 0640}, {0755, 0644},
                                     {0444, 0444}, {04711, 0600}}) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(PermissionsToFollow(path), follow) << std::oct << mode;
  }
  // Nothing to follow: the owner alone.
  EXPECT_EQ(PermissionsToFollow(dir.File("missing")), 0600u);
}

TEST(File, OpenOwnForRewriteEmptiesOnlyAPlainFileOfItsOwn) {
  TempDir dir;
  const std::string victim = dir.File("victim");
  const std::string name = dir.File("dump.txt");
  struct Case {
    const char* what;
    std::function<void()> plant;  // what stands at the name before the open
    bool opens;
    int error;
  };
  // ELOOP is what open gives for a symbolic link under O_NOFOLLOW. ENXIO is what a non-blocking
  // open for writing gives on a FIFO without a reader; a blocking one would wait and hang the
  // test. A second hard link looks like an ordinary file and is told apart by its link count.
  const Case cases[] = {
      {"nothing there: made", [] {}, true, 0},
      {"an own file: emptied", [&] { WriteTextFile(name, "an older and longer dump"); }, true, 0},
      {"a symbolic link to a file", [&] { ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0); }, false, ELOOP},
      {"a dangling symbolic link",
       [&] { ASSERT_EQ(::symlink(dir.File("nowhere").c_str(), name.c_str()), 0); }, false, ELOOP},
      {"a second name of a file", [&] { ASSERT_EQ(::link(victim.c_str(), name.c_str()), 0); }, false, EPERM},
      {"a FIFO without a reader", [&] { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); }, false, ENXIO},
      {"a directory", [&] { ASSERT_EQ(::mkdir(name.c_str(), 0700), 0); }, false, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(name.c_str());
    ::rmdir(name.c_str());
    // Must come before plant(), because link() needs an existing target, and after the old name is
    // removed, so that nothing is written through a link from the previous case.
    WriteTextFile(victim, "not to be touched");
    c.plant();
    File file;
    errno = 0;
    ASSERT_EQ(file.OpenOwnForRewrite(name), c.opens) << LastErrorText();
    // Saved at once, since the file checks below make calls of their own that may change errno.
    const int error = errno;
    EXPECT_EQ(ReadTextFile(victim), "not to be touched");
    // An open that creates files and follows the dangling link would make its target.
    EXPECT_FALSE(FileExists(dir.File("nowhere"))) << "made through the link";
    if (!c.opens) {
      EXPECT_EQ(error, c.error) << ErrorText(error);
      EXPECT_FALSE(file.IsOpen());
      continue;
    }
    EXPECT_EQ(file.Size(), 0);
    ASSERT_EQ(file.Write("new", 3), 3);
    // Non-blocking mode may serve the open, but it must not stay on the descriptor that the caller
    // writes to.
    EXPECT_EQ(fcntl(file.Descriptor(), F_GETFL) & O_NONBLOCK, 0) << "left non-blocking";
    file.Close();
    EXPECT_EQ(ReadTextFile(name), "new");
  }
  // A file of another user can only be planted by root (or that user).
  if (::geteuid() != 0) return;
  ::unlink(name.c_str());
  ::rmdir(name.c_str());
  WriteTextFile(name, "another user's");
  // The id 65534 just has to differ from that of the test, which is 0 here.
  ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
  File file;
  errno = 0;
  // Root passes the permission bits of the file, so the refusal must come from a check of the
  // owner.
  EXPECT_FALSE(file.OpenOwnForRewrite(name));
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(ReadTextFile(name), "another user's");
}

TEST(File, ReadOnlyRefusesWritesAndAppendWritesAtTheEnd) {
  TempDir dir;
  const std::string path = dir.File("f");
  WriteTextFile(path, "abc");
  File reader;
  ASSERT_TRUE(reader.Open(path, OpenMode::kRead));
  errno = 0;
  EXPECT_EQ(reader.WriteAt(0, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(reader.Truncate(0));

  File appender;
  ASSERT_TRUE(appender.Open(path, OpenMode::kAppend));
  // No seek comes first: the file holds "abc", and both writes must land behind what is there,
  // giving "abcdef".
  EXPECT_EQ(appender.Write("de", 2), 2);
  EXPECT_EQ(appender.Write("f", 1), 1);
  EXPECT_TRUE(appender.Close());
  EXPECT_EQ(ReadTextFile(path), "abcdef");
}

TEST(File, SequentialReadWriteSeekTruncateSync) {
  TempDir dir;
  File file;
  ASSERT_TRUE(file.Open(dir.File("seq"), OpenMode::kCreateOrTruncate));
  const size_t n = kMaxTransferChunk + 999;
  std::vector<unsigned char> written = Pattern(n, 3);
  EXPECT_EQ(file.Write(written.data(), n), static_cast<int64_t>(n));
  // A seek by 0 from the current position reports that position, which shows that Write advanced
  // it by the full count over more than one chunk.
  EXPECT_EQ(file.Seek(0, SEEK_CUR), static_cast<int64_t>(n));
  EXPECT_EQ(file.Seek(10, SEEK_SET), 10);
  std::vector<unsigned char> read(n);
  // The position is 10, so n bytes are asked for where n - 10 are left.
  EXPECT_EQ(file.Read(read.data(), n), static_cast<int64_t>(n - 10)) << "short read at the end";
  EXPECT_EQ(0, std::memcmp(read.data(), written.data() + 10, n - 10));
  EXPECT_EQ(file.Seek(-5, SEEK_END), static_cast<int64_t>(n - 5));
  // A position before the start of the file is refused.
  EXPECT_EQ(file.Seek(-1, SEEK_SET), -1);

  EXPECT_TRUE(file.Truncate(100));
  EXPECT_EQ(file.Size(), 100);
  EXPECT_TRUE(file.Truncate(5000));  // extends with zero bytes
  EXPECT_EQ(file.Size(), 5000);
  // Preset to a nonzero value, so the 0 checked below must have been read from the file. Offset
  // 4999 is the last byte of the extended 5000.
  unsigned char byte = 0xAA;
  EXPECT_EQ(file.ReadAt(4999, &byte, 1), 1);
  EXPECT_EQ(byte, 0);
  errno = 0;
  EXPECT_FALSE(file.Truncate(-1));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_TRUE(file.Sync());
}

TEST(File, ExclusiveLockIsRefusedToASecondOpenOfTheSameFile) {
  TempDir dir;
  const std::string path = dir.File("locked");
  File first;
  ASSERT_TRUE(first.Open(path, OpenMode::kCreateNew));
  File second;
  // Needs its own open(): a duplicate of the first descriptor would share its lock and show no
  // conflict.
  ASSERT_TRUE(second.Open(path, OpenMode::kReadWrite));

  ASSERT_TRUE(first.LockExclusiveNoWait()) << LastErrorText();
  // flock locks belong to the open file description: another open() of the
  // same file, even in this process, is refused without waiting.
  errno = 0;
  EXPECT_FALSE(second.LockExclusiveNoWait());
  EXPECT_EQ(errno, EWOULDBLOCK);
  // Taking it again through the holder's own description is no conflict.
  EXPECT_TRUE(first.LockExclusiveNoWait());

  EXPECT_TRUE(first.Unlock());
  EXPECT_TRUE(second.LockExclusiveNoWait());
  // The roles are now swapped, which shows that Unlock gave the lock up completely and that second
  // really holds it.
  EXPECT_FALSE(first.LockExclusiveNoWait());

  // Closing the holder frees the lock.
  second = File();
  EXPECT_TRUE(first.LockExclusiveNoWait());
}

TEST(File, MoveTransfersOwnershipAndClosesOnce) {
  TempDir dir;
  File a;
  ASSERT_TRUE(a.Open(dir.File("m"), OpenMode::kCreateNew));
  // Kept as a plain number so that the descriptor can be followed through both moves and probed
  // after Close.
  int fd = a.Descriptor();
  File b(std::move(a));
  EXPECT_FALSE(a.IsOpen());
  EXPECT_EQ(b.Descriptor(), fd);
  File c;
  c = std::move(b);
  EXPECT_FALSE(b.IsOpen());
  EXPECT_EQ(c.Descriptor(), fd);
  EXPECT_TRUE(c.Close());
  // fcntl gives -1 for a number that is not open. Nothing may be opened between Close and this
  // probe, because the system hands out the lowest free number and could reuse this one.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor still open after Close";
  EXPECT_TRUE(c.Close()) << "closing a closed File";

  File d;
  ASSERT_TRUE(d.Open(dir.File("m"), OpenMode::kRead));
  // From here on the test owns the descriptor and has to close it itself.
  int released = d.Release();
  EXPECT_FALSE(d.IsOpen());
  EXPECT_NE(fcntl(released, F_GETFD), -1) << "Release must not close";
  ::close(released);
}

// ---------------------------------------------------------------------------
// Paths.

TEST(Paths, ExistenceTests) {
  TempDir dir;
  WriteTextFile(dir.File("file"), "x");
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0777), 0);
  ASSERT_EQ(::symlink(dir.File("file").c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("nothing").c_str(), dir.File("dangling").c_str()), 0);
  struct Case {
    std::string path;
    bool file;
    bool directory;
  };
  // Links are judged by their target, so a dangling one is neither file nor directory. /dev/null
  // exists but is a device, and FileExists accepts regular files.
  const Case cases[] = {
      {dir.File("file"), true, false},    {dir.File("sub"), false, true},
      {dir.File("link"), true, false},    {dir.File("dangling"), false, false},
      {dir.File("missing"), false, false}, {"/dev/null", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileExists(c.path), c.file) << c.path;
    EXPECT_EQ(IsDirectory(c.path), c.directory) << c.path;
  }
}

TEST(Paths, RemoveAndCreateDirectory) {
  TempDir dir;
  WriteTextFile(dir.File("f"), "x");
  EXPECT_TRUE(RemoveFile(dir.File("f")));
  EXPECT_FALSE(FileExists(dir.File("f")));
  errno = 0;
  EXPECT_FALSE(RemoveFile(dir.File("f")));
  EXPECT_EQ(errno, ENOENT);

  EXPECT_TRUE(CreateDirectory(dir.File("d")));
  EXPECT_TRUE(IsDirectory(dir.File("d")));
  errno = 0;
  EXPECT_FALSE(CreateDirectory(dir.File("d")));
  EXPECT_EQ(errno, EEXIST);
  errno = 0;
  // Missing parents are not created on the way; the error is that of the missing parent.
  EXPECT_FALSE(CreateDirectory(dir.File("no/such/parent")));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(RemoveFile(dir.File("d")));  // not for directories
  EXPECT_TRUE(IsDirectory(dir.File("d")));
}

TEST(Paths, CopyFile) {
  TempDir dir;
  const std::string from = dir.File("from");
  const std::string to = dir.File("to");
  // More than two chunks and not a multiple of one, so a copy that stopped after the first chunk
  // or lost the remainder would differ.
  std::vector<unsigned char> big = Pattern(2 * kMaxTransferChunk + 77, 9);
  WriteTextFile(from, std::string(big.begin(), big.end()));
  ASSERT_EQ(::chmod(from.c_str(), 0640), 0);

  EXPECT_TRUE(CopyFile(from, to, false)) << LastErrorText();
  EXPECT_EQ(ReadTextFile(to), ReadTextFile(from));
  struct stat st;
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  // 0640 differs from the 0644 that a new file commonly gets, so the bits must have come from the
  // source.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  WriteTextFile(to, "old and longer than nothing");
  errno = 0;
  EXPECT_FALSE(CopyFile(from, to, false));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadTextFile(to), "old and longer than nothing") << "refused copy changed the target";

  // Shorter than the text it replaces, so a target that was not emptied first would keep the old
  // tail.
  WriteTextFile(from, "new");
  EXPECT_TRUE(CopyFile(from, to, true));
  EXPECT_EQ(ReadTextFile(to), "new");

  // Onto itself (also through another spelling): refused, content kept.
  errno = 0;
  // Comparing the two strings would miss this. Emptying the target before noticing that both are
  // one file would destroy the source.
  EXPECT_FALSE(CopyFile(from, dir.path() + "/./from", true));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ReadTextFile(from), "new");

  errno = 0;
  EXPECT_FALSE(CopyFile(dir.File("missing"), dir.File("x"), true));
  EXPECT_EQ(errno, ENOENT);
  // A copy that fails on its source must not leave an empty target behind.
  EXPECT_FALSE(FileExists(dir.File("x")));
  errno = 0;
  EXPECT_FALSE(CopyFile(dir.path(), dir.File("x"), true));
  EXPECT_EQ(errno, EISDIR);

  // A limit takes bits away from the copy, a fresh one or an overwritten one.
  ASSERT_EQ(::chmod(from.c_str(), 0664), 0);
  ASSERT_EQ(::chmod(to.c_str(), 0666), 0);
  // The limit masks the mode of the source: 0664 & 0600 = 0600. The target starts at 0666, so the
  // bits must also be taken away from a file that already exists. In the next copy 0664 & 0640 =
  // 0640.
  EXPECT_TRUE(CopyFile(from, to, true, 0600));
  EXPECT_EQ(ModeOf(to), 0600u);
  EXPECT_TRUE(CopyFile(from, dir.File("fresh"), false, 0640));
  EXPECT_EQ(ModeOf(dir.File("fresh")), 0640u);
}

TEST(Paths, FullPathAgainstABase) {
  struct Case {
    const char* base;
    const char* path;
    const char* expected;
  };
  // The result is worked out from the text, so the directories need not exist. An absolute path
  // ignores the base, and ".." at the root stays there: from "/a/b", "../../../c" goes up twice,
  // the third step has no effect, and "/c" remains. A backslash is an ordinary character.
  const Case cases[] = {
      {"/base", "x.dat", "/base/x.dat"},
      {"/base", "sub/../x.dat", "/base/x.dat"},
      {"/base/", "./a//b/./c/", "/base/a/b/c"},
      {"/base", "/x.dat", "/x.dat"},
      {"/base", "/a/../../..", "/"},
      {"/a/b", "../../../c", "/c"},
      {"/", ".", "/"},
      {"/base", "..", "/"},
      {"/base", "a\\b", "/base/a\\b"},
      {"/base", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FullPath(c.base, c.path), c.expected) << c.base << " + " << c.path;
  }
}

TEST(Paths, FullPathAgainstTheCurrentDirectory) {
  std::string cwd = CurrentDirectory();
  ASSERT_FALSE(cwd.empty());
  ASSERT_EQ(cwd.front(), '/');
  // When the current directory is "/", joining it as it stands would give "//a/b.txt", so it is
  // left out.
  EXPECT_EQ(FullPath("a/b.txt"), (cwd == "/" ? "" : cwd) + "/a/b.txt");
  EXPECT_EQ(FullPath("/x/y/../z"), "/x/z");
  EXPECT_EQ(FullPath("."), cwd);
  errno = 0;
  EXPECT_EQ(FullPath(""), "");
  EXPECT_EQ(errno, EINVAL);
  // A relative base is taken against the current directory.
  EXPECT_EQ(FullPath("rel", "f"), (cwd == "/" ? "" : cwd) + "/rel/f");
}

TEST(Paths, SplitPath) {
  struct Case {
    std::string path;
    const char* directory;
    const char* name;
    const char* extension;
    unsigned flags;
  };
  // Longer than kMaxSplitPart, to show that a part is cut and the path is not refused.
  const std::string long_name(300, 'n');
  const Case cases[] = {
      {"/dir/name.ext", "/dir/", "name", ".ext", kSplitDirectory | kSplitName | kSplitExtension},
      {"name", "", "name", "", kSplitName},
      {"dir/.", "dir/.", "", "", kSplitDirectory},
      {"dir/..", "dir/..", "", "", kSplitDirectory},
      {".", ".", "", "", kSplitDirectory},
      {"..", "..", "", "", kSplitDirectory},
      {"/", "/", "", "", kSplitDirectory},
      {"", "", "", "", 0},
      {"a/b/", "a/b/", "", "", kSplitDirectory},
      {"archive.tar.gz", "", "archive.tar", ".gz", kSplitName | kSplitExtension},
      {"dir.d/name", "dir.d/", "name", "", kSplitDirectory | kSplitName},
      {".profile", "", "", ".profile", kSplitExtension},
      {"name.", "", "name", ".", kSplitName | kSplitExtension},
      {"/a/*.dat", "/a/", "*", ".dat", kSplitDirectory | kSplitName | kSplitExtension | kSplitWildcard},
      {"x.d?t", "", "x", ".d?t", kSplitName | kSplitExtension | kSplitWildcard},
      {"/w*/x.y", "/w*/", "x", ".y", kSplitDirectory | kSplitName | kSplitExtension},
      // "\" is an ordinary character of a name here.
      {"C:\\dir\\name.ext", "", "C:\\dir\\name", ".ext", kSplitName | kSplitExtension},
      {"/d/" + long_name + ".e", "/d/", nullptr, ".e", kSplitDirectory | kSplitName | kSplitExtension},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.size() > 40 ? c.path.substr(0, 40) + "..." : c.path);
    SplitPathResult r = SplitPath(c.path);
    EXPECT_EQ(r.drive, "");
    EXPECT_EQ(r.directory, c.directory);
    // A null name marks the case with the cut part, where the pieces cannot join back to the whole
    // path.
    if (c.name != nullptr) {
      EXPECT_EQ(r.name, c.name);
      EXPECT_EQ(r.drive + r.directory + r.name + r.extension, c.path) << "parts do not join back";
    } else {
      EXPECT_EQ(r.name, std::string(kMaxSplitPart, 'n')) << "long part not cut to 255";
    }
    EXPECT_EQ(r.extension, c.extension);
    EXPECT_EQ(r.flags, c.flags);
  }
}

// ---------------------------------------------------------------------------
// Error texts.

TEST(ErrorTexts, EnglishTextOrNothing) {
  EXPECT_EQ(ErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(ErrorText(EACCES), "Permission denied");
  // strerror would answer "Unknown error 99999" here; ErrorText gives nothing, so a caller can
  // tell that there is no text.
  EXPECT_EQ(ErrorText(99999), "");
  EXPECT_EQ(ErrorText(-1), "");
  errno = EEXIST;
  EXPECT_EQ(LastErrorText(), "File exists");
  EXPECT_EQ(errno, EEXIST) << "LastErrorText must keep errno";
}

TEST(Wildcard, MatchesAsAWhole) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } const cases[] = {
      {"data.dat.2024-03-15.001", "data.dat.????" "-??" "-??" ".???*", true},
      {"data.dat.2024-03-15.1000", "data.dat.????" "-??" "-??" ".???*", true},
      {"data.dat.2024-03-15.01", "data.dat.????" "-??" "-??" ".???*", false},
      {"data.dat.2024-03-15.001.tr", "data.dat.*.tr", true},
      {"data.dat.2024-03-15.001", "data.dat.*.tr", false},
      {"abc", "*", true},
      {"", "*", true},
      {"", "?", false},
      {"aXbYc", "a*b*c", true},
      {"aXbYd", "a*b*c", false},
      {"aab", "*ab", true},
      {"abab", "*ab*ab", true},
      {"ab", "ab*", true},
      {"ab", "abc", false},
      {"abc", "ab", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST(Wildcard, ListDirectoryFiltersNamesAndReportsAMissingDirectory) {
  TempDir dir;
  for (const char* name : {"a.1", "a.22", "b.1", "a.x"}) {
    File f;
    ASSERT_TRUE(f.Open(dir.path() + "/" + name, OpenMode::kCreateNew));
  }
  // A subdirectory whose name fits the pattern is listed like a file.
  ASSERT_TRUE(CreateDirectory(dir.path() + "/a.sub"));
  std::vector<std::string> names;
  ASSERT_TRUE(ListDirectory(dir.path(), "a.?*", &names));
  // The system returns directory entries in no particular order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.1", "a.22", "a.sub", "a.x"}));
  // names still holds four entries from the call before. Finding just "a.22" shows that the list
  // is replaced, not added to.
  ASSERT_TRUE(ListDirectory(dir.path(), "a.??", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"a.22"}));
  EXPECT_FALSE(ListDirectory(dir.path() + "/missing", "*", &names));
  EXPECT_EQ(errno, ENOENT);
  // A failed call empties the list as well, so a caller does not go on with the names of an
  // earlier listing.
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace orx::platform
