// rt_func_view_file.cpp - the $VIEW("FILE") group (contract in
// orx_view_groups.h): tests and time stamps of paths, deleting, renaming and
// copying files and directory trees, permissions, the file system of a path,
// and starting other programs.
//
// $VIEW("FILE",n,...) with argc counting the group and n. A sub-function
// number outside 1 to 22, or an argc other than the one of its row in
// kFileFunctions, raises FUNCTION; everything else reports failure in its
// result (0, -1 or the empty string) and never raises, except INTERRUPT from
// Ctrl-Break while sub-function 21 waits for its program.
//
// How Linux stands in for the system these sub-functions were made for:
//   - a path argument is the argument's string form, used whole; one that
//     holds a NUL byte could reach no system call whole and is refused with
//     the failure result;
//   - "\" is an ordinary character of a file name; "/" separates, and "/"
//     is the one root (12), of which 13 and 14 ask the file system of the
//     given path;
//   - 3 gives the creation time where the file system records one, else the
//     time of the last status change;
//   - the attribute letters (10, 19) map to what a path here has: "D" a
//     directory, "H" a name beginning with ".", "R" no write permission for
//     anyone; setting "R" takes every write permission away, setting without
//     it gives the owner write permission back; "A", "H" and "S" are accepted
//     and have no effect;
//   - 11 gives the path as it is, when it exists (there are no short names);
//   - 15, 17 and 18 work on the tree through system calls (fs_tree.h), never
//     through a shell, so no text of a path can ever run as a command;
//   - 20 and 21 run their command line through "/bin/sh -c" in the given
//     directory (running the command is what they are for); the child's
//     standard input and output are /dev/null, and the options text, which
//     chose between a shown and a hidden window, has no effect.
//
// Job thread only.
#include "func/orx_view_groups.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/rt_dev_con.h"
#include "platform/files.h"
#include "platform/fs_tree.h"
#include "platform/process.h"
#include "platform/time.h"
#include "rt_error.h"

namespace orx {

namespace {

// The argument counts (group and n included) of each sub-function, by n.
struct FileFunctionRow {
  uint8_t minArgc;
  uint8_t maxArgc;
};

constexpr FileFunctionRow kFileFunctions[] = {
    {0, 0},                                            // 0: none
    {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3},  // 1-7
    {4, 4}, {4, 5},                                    // 8 rename, 9 copy
    {3, 3}, {3, 3}, {2, 2}, {3, 3}, {3, 3}, {3, 3}, {3, 3},  // 10-16
    {4, 4}, {4, 4}, {4, 4},                            // 17-19
    {5, 5}, {5, 5},                                    // 20, 21
    {3, 3},                                            // 22
};
constexpr int32_t kLastFileFunction = 22;
static_assert(std::size(kFileFunctions) == kLastFileFunction + 1);

// $HOROLOG day of 1 January 1970.
constexpr int64_t kHorologDayOf1970 = 47117;
constexpr int64_t kSecondsPerDay = 86400;
// The longest full path sub-function 22 gives.
constexpr size_t kMaxFullPath = 260;
// The longest step of the wait of sub-function 21, in milliseconds; the
// first steps are shorter, so a quick program is not waited for long.
constexpr int64_t kLongestWaitStep = 100;

// The string form of an argument (an omitted one is empty); false when it
// holds a NUL byte.
bool TextOf(const ORXValue* v, std::string* text) {
  text->clear();
  if (v == nullptr) return true;
  char buf[64];
  const TextView t = ValueText(v, buf);
  text->assign(reinterpret_cast<const char*>(t.bytes), static_cast<size_t>(t.length));
  return text->find('\0') == std::string::npos;
}

const ORXValue* Truth(bool ok) { return ok ? OneValue() : ZeroValue(); }

const ORXValue* PushText(const std::string& text) {
  return MakeStringValue(text.data(), static_cast<uint32_t>(text.size()));
}

// The last component of a path, closing slashes ignored.
std::string_view LastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// $HOROLOG form of a time in seconds since 1970 UTC, shifted by the process's
// standard zone offset (daylight saving not applied). The seconds are kept
// in 0 to 86,399 also for times before 1970.
const ORXValue* PushHorologTime(int64_t utcSeconds) {
  const int64_t local = utcSeconds - 60 * static_cast<int64_t>(platform::ReadTimeOfDay().minutesWest);
  int64_t day = local / kSecondsPerDay;
  int64_t second = local % kSecondsPerDay;
  if (second < 0) {
    second += kSecondsPerDay;
    --day;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%lld,%lld", static_cast<long long>(day + kHorologDayOf1970),
                static_cast<long long>(second));
  return PushCString(text);
}

// 1: 1 file, 2 directory, 0 otherwise. Closing slashes are dropped, so a
// file written with one is still found; "/" stays.
const ORXValue* KindOf(const std::string& given) {
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  platform::PathStatus status;
  if (!platform::StatusOfPath(path, &status)) return ZeroValue();
  switch (status.kind) {
    case platform::PathKind::kRegularFile:
      return OneValue();
    case platform::PathKind::kDirectory:
      return PushInt32(2);
    default:
      return ZeroValue();
  }
}

enum class TimeStamp { Modified, Created, Accessed };

// 2, 3, 4.
const ORXValue* TimeOf(const std::string& path, TimeStamp which) {
  platform::PathStatus status;
  if (!platform::StatusOfPath(path, &status)) return EmptyValue();
  if (status.kind != platform::PathKind::kRegularFile && status.kind != platform::PathKind::kDirectory)
    return EmptyValue();
  switch (which) {
    case TimeStamp::Modified:
      return PushHorologTime(status.modifiedSeconds);
    case TimeStamp::Created:
      return PushHorologTime(status.hasBirthTime ? status.bornSeconds : status.changedSeconds);
    case TimeStamp::Accessed:
      return PushHorologTime(status.accessedSeconds);
  }
  return EmptyValue();
}

// 5.
const ORXValue* SizeOf(const std::string& path) {
  platform::PathStatus status;
  if (!platform::StatusOfPath(path, &status) || status.kind != platform::PathKind::kRegularFile)
    return EmptyValue();
  return PushInt64(status.size);
}

// 10: the letters in the order A C D H O R S, of which a path here can have
// D, H and R.
const ORXValue* AttributesOf(const std::string& path) {
  platform::PathStatus status;
  if (!platform::StatusOfPath(path, &status)) return PushInt32(-1);
  std::string letters;
  if (status.kind == platform::PathKind::kDirectory) letters += 'D';
  const std::string_view name = LastComponent(path);
  if (name.size() > 1 && name[0] == '.' && name != "..") letters += 'H';
  if ((status.mode & 0222) == 0) letters += 'R';
  return PushText(letters);
}

// 19: only R (read-only) has an effect; A, H and S are accepted.
const ORXValue* SetAttributes(const std::string& path, const std::string& letters) {
  const bool readOnly = letters.find_first_of("Rr") != std::string::npos;
  return Truth(platform::SetWritePermission(path, !readOnly));
}

// 11: there are no short names; an existing path is its own short form.
const ORXValue* ShortPathOf(const std::string& path) {
  platform::PathStatus status;
  if (path.empty() || !platform::StatusOfPath(path, &status)) return EmptyValue();
  return PushText(path);
}

// 13.
const ORXValue* DriveTypeOf(const std::string& path) {
  switch (platform::ClassOfFileSystem(path)) {
    case platform::FileSystemClass::kMissing:
      return PushCString("1");  // no root directory there
    case platform::FileSystemClass::kFixed:
      return PushCString("FIXED");
    case platform::FileSystemClass::kRemovable:
      return PushCString("REMOVABLE");
    case platform::FileSystemClass::kRemote:
      return PushCString("REMOTE");
    case platform::FileSystemClass::kOptical:
      return PushCString("CDROM");
    case platform::FileSystemClass::kMemory:
      return PushCString("RAMDISK");
  }
  return PushCString("UNKNOWN");
}

// 14.
const ORXValue* DriveSpaceOf(const std::string& path) {
  uint64_t total = 0, available = 0;
  if (!platform::FileSystemSpace(path, &total, &available)) return EmptyValue();
  char text[48];
  std::snprintf(text, sizeof text, "%llu,%llu", static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(available));
  return PushCString(text);
}

// Where 17 and 18 put `from`: inside `to` when that is an existing
// directory, else `to` itself. Empty when from has no name to take there
// (the root).
std::string DestinationOf(const std::string& from, const std::string& to) {
  if (platform::KindOfPath(to) != platform::PathKind::kDirectory) return to;
  std::string name(LastComponent(from));
  if (name.empty() || name == "." || name == ".." || name == "/")
    name = std::string(LastComponent(platform::ResolvedPath(from)));
  if (name.empty() || name == "/") return std::string();
  std::string destination = to;
  while (destination.size() > 1 && destination.back() == '/') destination.pop_back();
  if (destination != "/") destination += '/';
  return destination + name;
}

// 17 (copy) and 18 (move).
const ORXValue* CopyOrMoveTree(const std::string& from, const std::string& to, bool move) {
  if (from.empty() || to.empty()) return ZeroValue();
  const std::string destination = DestinationOf(from, to);
  if (destination.empty()) return ZeroValue();
  return Truth(move ? platform::MoveTree(from, destination) : platform::CopyTree(from, destination));
}

// A started child that the caller stops waiting for, normally or through
// an error, is let go still running (reaped by a later sweep).
class StartedChild {
 public:
  StartedChild() = default;
  ~StartedChild() {
    if (child_.pid > 0 && !child_.reaped) platform::ReleaseChild(&child_);
  }
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;
  platform::ChildProcess* get() { return &child_; }

 private:
  platform::ChildProcess child_;
};

// 20 (wait false) and 21 (wait true).
const ORXValue* StartProgram(const ORXValue* commandArg, const ORXValue* directoryArg, bool wait) {
  std::string command, directory;
  if (!TextOf(commandArg, &command) || !TextOf(directoryArg, &directory) || command.empty())
    return ZeroValue();
  StartedChild started;
  platform::ChildProcess* child = started.get();
  if (!platform::SpawnShellCommand(command, directory.empty() ? nullptr : directory.c_str(), false,
                                   false, child))
    return ZeroValue();
  if (!wait) return PushInt32(child->pid);
  int64_t step = 1;
  while (!platform::ChildHasEnded(child)) {
    platform::SleepMs(step);
    if (platform::ChildHasEnded(child)) break;
    CheckBreak();
    step = std::min(step * 2, kLongestWaitStep);
  }
  return PushInt32(child->exitStatus);
}

// 22: the full path of an existing regular file; the path is made absolute
// and normalised by its text alone (links are not resolved).
const ORXValue* FullPathOf(const std::string& path) {
  const std::string full = platform::FullPath(path);
  if (full.empty() || full.size() > kMaxFullPath) return EmptyValue();
  if (platform::KindOfPath(full) != platform::PathKind::kRegularFile) return EmptyValue();
  return PushText(full);
}

}  // namespace

const ORXValue* ViewFileSystem(uint32_t argc, const ORXValue* const* args) {
  const int32_t n = args[1] == nullptr ? 0 : ValueToInt32(args[1]);
  if (n < 1 || n > kLastFileFunction)
    throw RaiseZError(ZErrorCode::Function, place::ViewFileUnknownFunction);
  const FileFunctionRow& row = kFileFunctions[n];
  if (argc < row.minArgc || argc > row.maxArgc)
    throw RaiseZError(ZErrorCode::Function, place::ViewFileArgumentCount);

  if (n == 12) return PushCString("/");
  if (n == 20 || n == 21) return StartProgram(args[2], args[4], n == 21);

  // Every other sub-function takes a path as argument 2; a NUL byte in it,
  // or in a second path (8, 9, 17, 18), gives the failure result.
  std::string path, second;
  const bool pathOk = TextOf(args[2], &path);
  const bool secondIsPath = n == 8 || n == 9 || n == 17 || n == 18;
  const bool secondOk = TextOf(argc >= 4 ? args[3] : nullptr, &second) || !secondIsPath;
  if (!pathOk || !secondOk) {
    switch (n) {
      case 2: case 3: case 4: case 5: case 11: case 13: case 14: case 22:
        return n == 13 ? PushCString("1") : EmptyValue();
      case 10:
        return PushInt32(-1);
      default:
        return ZeroValue();
    }
  }
  switch (n) {
    case 1:
      return KindOf(path);
    case 2:
      return TimeOf(path, TimeStamp::Modified);
    case 3:
      return TimeOf(path, TimeStamp::Created);
    case 4:
      return TimeOf(path, TimeStamp::Accessed);
    case 5:
      return SizeOf(path);
    case 6:
      return Truth(platform::RemoveFile(path));
    case 7:
      return Truth(platform::RemoveEmptyDirectory(path));
    case 8:
      return Truth(platform::RenameWithoutReplacing(path, second));
    case 9: {
      // Without the fifth argument an existing target makes the copy fail.
      const bool failIfExists = argc < 5 || args[4] == nullptr || ValueIsTrue(args[4]);
      return Truth(platform::CopyRegularFile(path, second, !failIfExists));
    }
    case 10:
      return AttributesOf(path);
    case 11:
      return ShortPathOf(path);
    case 13:
      return DriveTypeOf(path);
    case 14:
      return DriveSpaceOf(path);
    case 15:
      return Truth(!path.empty() && platform::RemoveTree(path));
    case 16:
      return Truth(platform::CreateDirectory(path));
    case 17:
      return CopyOrMoveTree(path, second, false);
    case 18:
      return CopyOrMoveTree(path, second, true);
    case 19:
      return SetAttributes(path, second);
    case 22:
      return FullPathOf(path);
    default:
      return ZeroValue();
  }
}

}  // namespace orx
