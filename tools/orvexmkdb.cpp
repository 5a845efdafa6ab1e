// orvexmkdb.cpp - the command that creates an empty datafile.
//
//   orvexmkdb PATH [MB]
//
// Creates PATH as a new datafile of MB megabytes (1 by default, at most
// 131,072), making any missing directories, and refuses to touch an existing
// file. Exit codes: 0 created; 1 the creation failed (the $ZERROR text of the
// error goes to stderr); 2 bad arguments (a usage message goes to stderr).
//
// A single-threaded program: main owns the string stack and the error state.
#include <cstdio>
#include <cstring>
#include <string>

#include "db/db_struct.h"
#include "embed/orx_zerror.h"
#include "rt_error.h"
#include "rt_var.h"

namespace {

constexpr int kExitCreated = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Usage() {
  std::fprintf(stderr,
               "Usage: orvexmkdb PATH [MB]\n"
               "  Creates a new datafile PATH of MB megabytes (1 to %d; 1 when omitted).\n",
               orx::kMaxCreateMegabytes);
  return kExitUsage;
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

void PrintZError() {
  orx::StringStackGuard guard;
  const ORXValue* text = orx::GetZError();
  std::fwrite(orx::StringData(text), 1, orx::StringLength(text), stderr);
  std::fputc('\n', stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || argv[1][0] == '\0') return Usage();
  int32_t megabytes = 1;
  if (argc == 3 && !ParseMegabytes(argv[2], &megabytes)) return Usage();

  try {
    orx::InitStringStack();
    orx::CreateDatabaseFile(argv[1], megabytes);
  } catch (const orx::mexception&) {
    PrintZError();
    return kExitFailed;
  } catch (const orx::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return kExitFailed;
  } catch (...) {
    std::fprintf(stderr, "orvexmkdb: the datafile could not be created.\n");
    return kExitFailed;
  }
  return kExitCreated;
}
