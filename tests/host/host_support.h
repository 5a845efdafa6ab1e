/* host_support.h - what the host test programs share: failure lines, a
 * scratch directory, running a program with its output in files, and one M
 * line run through the VM interface table.
 *
 * Header only, plain C11, static inline functions: include it in the one source file
 * of a host program after defining HOST_SUPPORT_NAME, the name its failure
 * lines start with ("NAME:LINE: what"). The program owns gFailures' meaning:
 * its exit code is 0 only when it stayed 0.
 */
#ifndef ORX_HOST_SUPPORT_H
#define ORX_HOST_SUPPORT_H

#ifndef HOST_SUPPORT_NAME
#error "define HOST_SUPPORT_NAME before including host_support.h"
#endif

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <orvexlet.h>

static int gFailures;

static inline void Fail(int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "%s:%d: ", HOST_SUPPORT_NAME, line);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  ++gFailures;
}

/* The scratch directory: a fresh one under $ORX_TEST_TMP (made when
 * missing) or /tmp, named after the prefix. */
static char gScratch[4096];

static inline int MakeScratch(const char* prefix) {
  const char* base = getenv("ORX_TEST_TMP");
  if (base == NULL || base[0] == '\0') base = "/tmp";
  if (mkdir(base, 0777) != 0 && errno != EEXIST) return 0;
  snprintf(gScratch, sizeof gScratch, "%s/%s-XXXXXX", base, prefix);
  return mkdtemp(gScratch) != NULL;
}

static inline int RemoveScratchEntry(const char* path, const struct stat* info, int kind,
                              struct FTW* walk) {
  (void)info;
  (void)kind;
  (void)walk;
  remove(path);
  return 0;
}

/* Removes the scratch directory when every check passed; else keeps it and
 * says where it is. */
static inline void FinishScratch(void) {
  if (gScratch[0] == '\0') return;
  if (gFailures == 0) {
    nftw(gScratch, RemoveScratchEntry, 16, FTW_DEPTH | FTW_PHYS);
  } else {
    fprintf(stderr, "%s: scratch files kept in %s\n", HOST_SUPPORT_NAME, gScratch);
  }
}

/* Reads a small file into buf, NUL-terminated; "" when it cannot. */
static inline void ReadSmallFile(const char* path, char* buf, size_t size) {
  buf[0] = '\0';
  FILE* f = fopen(path, "rb");
  if (f == NULL) return;
  const size_t n = fread(buf, 1, size - 1, f);
  buf[n] = '\0';
  fclose(f);
}

/* Runs argv[0] with its standard output and error in the files named;
 * returns the wait status, -1 when it could not be run. */
static inline int RunProgram(char* const argv[], const char* outPath, const char* errPath) {
  fflush(NULL);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return status;
}

/* Runs one line of M through the table's Execute. */
static inline VMStatus ExecLine(VMInterface* vm, const char* line) {
  const size_t n = strlen(line);
  unsigned char* image = (unsigned char*)malloc(n + 2);
  if (image == NULL) abort();
  const uint16_t head = (uint16_t)n;
  memcpy(image, &head, 2);
  memcpy(image + 2, line, n);
  const VMStatus status = vm->Execute((const ORXValue*)image);
  free(image);
  return status;
}

#endif /* ORX_HOST_SUPPORT_H */
