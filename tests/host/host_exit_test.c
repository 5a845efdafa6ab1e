/* host_exit_test.c - a host that ends its process with the VM still created.
 *
 * Owns: the proof that a host which returns from main (or calls exit) without
 * FreeOrvexletVM ends with its own exit code, not with an abort from the
 * library's daemon threads, and that the next process finds the datafile
 * whole: what the ended host had set is there, a transaction it left open
 * is not.
 *
 * Usage: host_exit_test MKDB
 *   MKDB  full path of the orvexmkdb program (default: the path compiled in)
 * The program runs copies of itself as the hosts under test:
 *   host_exit_test --host MODE DATAFILE
 * where MODE is one of the rows of kHosts below. Scratch files go to a fresh
 * directory under $ORX_TEST_TMP (or /tmp), removed at the end when every
 * check passed.
 *
 * Every failed check prints one line "host_exit_test.c:LINE: what"; the exit
 * code is 0 only when every check passed.
 */
#define _XOPEN_SOURCE 700

#define HOST_SUPPORT_NAME "host_exit_test.c"
#include "host_support.h"

#ifndef ORX_HOST_MKDB
#define ORX_HOST_MKDB "orvexmkdb"
#endif

/* ------------------------------------------------------------------------
 * The hosts under test: each creates a VM on the datafile, runs its line
 * and ends its process in its own way, never calling FreeOrvexletVM.
 */

/* The principal device's WRITE: the host decides to end right here, in the
 * middle of the M line. */
static DeviceStatus ExitOnWrite(VMInterface* vm, const ORXValue* value) {
  (void)vm;
  (void)value;
  exit(3);
}

typedef struct HostCase {
  const char* mode;
  const char* line;  /* run before the host ends */
  int exitCode;      /* the code the host ends with */
  int endBy;         /* 0 return from main, 1 exit(), 2 exit() inside a WRITE callback */
} HostCase;

static const HostCase kHosts[] = {
    {"return", "S ^EXIT(1)=\"returned\"", 0, 0},
    {"code", "S ^EXIT(2)=\"with code\"", 7, 1},
    {"open", "TSTART  S ^EXIT(3)=\"never committed\"", 0, 0},
    {"callback", "S ^EXIT(4)=\"in a callback\" W \"bye\"", 3, 2},
};

static int RunHost(const char* mode, const char* datafile) {
  const HostCase* host = NULL;
  for (size_t i = 0; i < sizeof kHosts / sizeof kHosts[0]; ++i) {
    if (strcmp(kHosts[i].mode, mode) == 0) host = &kHosts[i];
  }
  if (host == NULL) return 90;
  VMSettings s;
  GetDefaultSettingsVM(&s);
  s.DataFile = datafile;
  s.DBCacheSize = 2;
  s.DevWriteStr = ExitOnWrite;
  if (CreateOrvexletVM(&s) != 0) return 91;
  const VMStatus status = ExecLine(s.Interface, host->line);
  if (status != VMStatusSuccess) return 92;
  if (host->endBy == 1) exit(host->exitCode);
  if (host->endBy == 2) return 93; /* the callback should have ended it */
  return host->exitCode;
}

/* The checking host: a VM on the datafile the others left, reading what
 * they set; prints "$G(^EXIT(1))|$G(^EXIT(2))|$D(^EXIT(3))|$G(^EXIT(4))"
 * and frees the VM. */
static int RunChecker(const char* datafile) {
  VMSettings s;
  GetDefaultSettingsVM(&s);
  s.DataFile = datafile;
  s.DBCacheSize = 2;
  const uint32_t created = CreateOrvexletVM(&s);
  if (created != 0) {
    printf("CreateOrvexletVM: %u", created);
    return 0;
  }
  static const char expression[] = "$G(^EXIT(1))_\"|\"_$G(^EXIT(2))_\"|\"_$D(^EXIT(3))_\"|\"_$G(^EXIT(4))";
  unsigned char image[sizeof expression + 2];
  const uint16_t head = (uint16_t)(sizeof expression - 1);
  memcpy(image, &head, 2);
  memcpy(image + 2, expression, sizeof expression - 1);
  static unsigned char out[2 + 32768];
  const VMStatus status = s.Interface->Eval((const ORXValue*)image, (ORXValue*)out);
  if (status != VMStatusSuccess) {
    printf("Eval: %d", (int)status);
  } else {
    uint16_t length;
    memcpy(&length, out, 2);
    if (length <= 32767) fwrite(out + 2, 1, length, stdout);
  }
  const uint32_t freed = FreeOrvexletVM();
  if (freed != 0) printf(" FreeOrvexletVM: %u", freed);
  return 0;
}

/* ------------------------------------------------------------------------
 * The driver.
 */

static char gSelf[4096];

/* Runs `host_exit_test --host MODE DATAFILE` and checks that it ended with
 * the exit code given, by itself, saying nothing on standard error. */
static void ExpectHostEnds(const char* mode, int exitCode, const char* datafile) {
  char outPath[4200], errPath[4200], text[4096];
  snprintf(outPath, sizeof outPath, "%s/%s.out", gScratch, mode);
  snprintf(errPath, sizeof errPath, "%s/%s.err", gScratch, mode);
  char* argv[] = {gSelf, (char*)"--host", (char*)mode, (char*)datafile, NULL};
  const int status = RunProgram(argv, outPath, errPath);
  ReadSmallFile(errPath, text, sizeof text);
  if (status == -1) {
    Fail(__LINE__, "host %s could not be run", mode);
  } else if (WIFSIGNALED(status)) {
    Fail(__LINE__, "host %s ended by signal %d; standard error: %s", mode, WTERMSIG(status), text);
  } else if (WEXITSTATUS(status) != exitCode) {
    Fail(__LINE__, "host %s exit code %d, want %d; standard error: %s", mode, WEXITSTATUS(status),
         exitCode, text);
  } else if (text[0] != '\0') {
    Fail(__LINE__, "host %s wrote to standard error: %s", mode, text);
  }
}

/* Runs the checking host and compares what it printed. */
static void ExpectDatafileHolds(const char* want, const char* after, const char* datafile) {
  char outPath[4200], errPath[4200], text[4096], errors[4096];
  snprintf(outPath, sizeof outPath, "%s/check.out", gScratch);
  snprintf(errPath, sizeof errPath, "%s/check.err", gScratch);
  char* argv[] = {gSelf, (char*)"--check", (char*)datafile, NULL};
  const int status = RunProgram(argv, outPath, errPath);
  ReadSmallFile(outPath, text, sizeof text);
  ReadSmallFile(errPath, errors, sizeof errors);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Fail(__LINE__, "after host %s the checking host failed (status %d): %s", after, status, errors);
  } else if (strcmp(text, want) != 0) {
    Fail(__LINE__, "after host %s the datafile holds \"%s\", want \"%s\"", after, text, want);
  }
}

static int RunDriver(const char* mkdb) {
  if (!MakeScratch("orx-host-exit")) {
    Fail(__LINE__, "cannot make a scratch directory");
    return 1;
  }
  char datafile[4200], mkdbOut[4200], mkdbErr[4200];
  snprintf(datafile, sizeof datafile, "%s/exit.dat", gScratch);
  snprintf(mkdbOut, sizeof mkdbOut, "%s/mkdb.out", gScratch);
  snprintf(mkdbErr, sizeof mkdbErr, "%s/mkdb.err", gScratch);
  char* mkdbArgv[] = {(char*)mkdb, datafile, NULL};
  const int made = RunProgram(mkdbArgv, mkdbOut, mkdbErr);
  if (made == -1 || !WIFEXITED(made) || WEXITSTATUS(made) != 0) {
    Fail(__LINE__, "%s %s failed", mkdb, datafile);
    return 1;
  }

  /* Each host ends with its own code; the next process sees its changes,
   * except those of a transaction it never committed. */
  ExpectHostEnds("return", 0, datafile);
  ExpectDatafileHolds("returned||0|", "return", datafile);
  ExpectHostEnds("code", 7, datafile);
  ExpectDatafileHolds("returned|with code|0|", "code", datafile);
  ExpectHostEnds("open", 0, datafile);
  ExpectDatafileHolds("returned|with code|0|", "open", datafile);
  ExpectHostEnds("callback", 3, datafile);
  ExpectDatafileHolds("returned|with code|0|in a callback", "callback", datafile);

  FinishScratch();
  return gFailures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "--host") == 0) return RunHost(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "--check") == 0) return RunChecker(argv[2]);
  const ssize_t n = readlink("/proc/self/exe", gSelf, sizeof gSelf - 1);
  if (n <= 0) {
    fprintf(stderr, "host_exit_test: cannot find its own program file\n");
    return 1;
  }
  gSelf[n] = '\0';
  const int result = RunDriver(argc >= 2 ? argv[1] : ORX_HOST_MKDB);
  if (result == 0) printf("host_exit_test: all checks passed\n");
  return result;
}
