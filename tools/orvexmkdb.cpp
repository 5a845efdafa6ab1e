// orvexmkdb.cpp - the command that creates an empty datafile.
//
//   orvexmkdb PATH [MB]
//   orvexmkdb --upgrade PATH
//   orvexmkdb --help
//
// Creates PATH as a new datafile of MB megabytes (1 by default, at most
// 131,072), making any missing directories, and refuses to touch an existing
// file. A PATH that begins with "-" is refused (it is far more often a
// mistyped option than a file name; ./-name names such a file).
// Exit codes: 0 created (or the usage asked for with --help or -h); 1 the
// creation failed: stderr says what failed (the file exists, a folder cannot
// be made, the file cannot be created or written) with the path and the
// system's reason, and nothing is left at PATH; 2 bad arguments (the usage
// text goes to stderr).
//
// --upgrade converts a datafile made by an earlier build, whose block checks
// do not cover the block number, to this build's checks (db_upgrade.h); a VM
// refuses such a file until then. Exit codes: 0 converted, or already in
// this build's form; 1 refused (the blocks as they were) or failed part way
// (run it again): stderr says why; 2 bad arguments.
//
// A single-threaded program: main owns the string stack and the error state.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/rt_log.h"
#include "db/db_struct.h"
#include "db/db_upgrade.h"
#include "rt_error.h"
#include "rt_var.h"

namespace {

constexpr int kExitCreated = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: orvexmkdb PATH [MB]\n"
    "  Creates a new datafile PATH of MB megabytes (1 to %d; 1 when omitted),\n"
    "  making any missing folders. An existing file is never touched.\n"
    "  PATH must not begin with \"-\" (write ./-name for such a file).\n"
    "       orvexmkdb --upgrade PATH\n"
    "  Converts a datafile made by an earlier build to this build's block checks.\n";

int Usage(std::FILE* stream, int exitCode) {
  std::fprintf(stream, kUsage, orx::kMaxCreateMegabytes);
  return exitCode;
}

// Reads MB: decimal digits only, from 1 to kMaxCreateMegabytes.
bool ParseMegabytes(const char* text, int32_t* megabytes) {
  if (*text == '\0') return false;
  int64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > orx::kMaxCreateMegabytes) return false;
  }
  if (value < 1) return false;
  *megabytes = static_cast<int32_t>(value);
  return true;
}

int Failed(const std::string& path, const std::string& what) {
  std::fprintf(stderr, "orvexmkdb: %s: %s\n", path.c_str(), what.c_str());
  return kExitFailed;
}

std::string WithReason(const char* what, int error) {
  return error != 0 ? std::string(what) + " (" + std::strerror(error) + ")" : std::string(what);
}

// Creates the datafile and says what failed. The library's errors name the
// step (DATABASE: the file could not be made; WRITE: it could not be
// written); errno, taken at once, gives the system's reason.
int Create(const std::string& path, int32_t megabytes) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    return Failed(path, S_ISDIR(st.st_mode) ? "a folder of that name exists"
                                            : "a file of that name exists; it is left as it is");
  }
  int folderError = 0;
  if (!orx::CreateDirectories(path, &folderError)) {
    // A file standing where a folder must be made: mkdir says "exists".
    const int reason = folderError == EEXIST ? ENOTDIR : folderError;
    return Failed(path, WithReason("its folder cannot be made", reason));
  }
  try {
    orx::InitStringStack();
    errno = 0;
    orx::CreateDatabaseFile(path, megabytes);
  } catch (const orx::mexception&) {
    const int error = errno;
    if (orx::GetErrorState().code == static_cast<int32_t>(orx::ZErrorCode::Write)) {
      return Failed(path,
                    WithReason("the datafile could not be written", error) + "; nothing was left there");
    }
    return Failed(path, WithReason("the datafile cannot be created", error));
  } catch (const orx::exception& e) {
    return Failed(path, e.what());
  } catch (...) {
    return Failed(path, "the datafile could not be created");
  }
  return kExitCreated;
}

int Upgrade(const std::string& path) {
  const orx::UpgradeResult r = orx::UpgradeDatafile(path);
  switch (r.status) {
    case orx::UpgradeStatus::kAlreadyCurrent:
      std::printf("orvexmkdb: %s: already carries this build's block checks; nothing was changed\n", path.c_str());
      return kExitCreated;
    case orx::UpgradeStatus::kConverted:
      std::printf("orvexmkdb: %s: converted (%llu blocks stamped, %u before-images replayed)\n", path.c_str(),
                  static_cast<unsigned long long>(r.blocksStamped), r.imagesReplayed);
      return kExitCreated;
    case orx::UpgradeStatus::kRefused:
      return Failed(path, "not converted: " + r.reason);
    case orx::UpgradeStatus::kFailed:
      return Failed(path, "conversion cut short: " + r.reason + "; run it again");
  }
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    return Usage(stdout, kExitCreated);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--upgrade") == 0) {
    if (argc != 3 || argv[2][0] == '\0') return Usage(stderr, kExitUsage);
    return Upgrade(argv[2]);
  }
  if (argc < 2 || argc > 3 || argv[1][0] == '\0') return Usage(stderr, kExitUsage);
  if (argv[1][0] == '-') {
    std::fprintf(stderr, "orvexmkdb: %s: a datafile name must not begin with \"-\"\n", argv[1]);
    return Usage(stderr, kExitUsage);
  }
  int32_t megabytes = 1;
  if (argc == 3 && !ParseMegabytes(argv[2], &megabytes)) return Usage(stderr, kExitUsage);
  // A file size limit (ulimit -f) must fail the write, not end the program
  // with a half-written file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  return Create(argv[1], megabytes);
}
