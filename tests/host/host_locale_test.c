/* host_locale_test.c - a host that runs under a locale with a decimal comma.
 *
 * Owns: the proof that M numbers do not follow the host's locale. A host
 * (a GUI toolkit does this for its users) may call setlocale(LC_ALL, ...) with
 * a locale whose radix character is ",", which changes what printf and strtod
 * do in the whole process. The library must still write 1/4 as ".25", read
 * "1.5" as one and a half, and compare "1.5" with the number 1.5 as equal.
 *
 * The program sets LC_ALL to de_DE.UTF-8 before the VM exists, checks that
 * the C library really uses a decimal comma now, then creates a VM on a fresh
 * datafile with a principal device that collects what WRITE sends, and runs
 * a table of lines against their expected output. Links the library like an
 * ordinary host.
 *
 * Usage: host_locale_test MKDB
 *   MKDB  full path of the orvexmkdb program (default: the path compiled in)
 * Scratch files go to a fresh directory under $ORX_TEST_TMP (or /tmp), kept
 * when a check failed.
 *
 * Exit code: 0 when every check passed, 1 when one failed (each failure is
 * one line "host_locale_test.c:LINE: ..."), 77 (reported as skipped) only
 * when the machine has no de_DE.UTF-8 locale; scripts/setup installs it with
 * the package locales-all.
 */
#define _XOPEN_SOURCE 700
#define HOST_SUPPORT_NAME "host_locale_test.c"

#include <locale.h>

#include "host_support.h"

#ifndef ORX_HOST_MKDB
#define ORX_HOST_MKDB "orvexmkdb"
#endif

enum { kSkipped = 77 };
static const char kCommaLocale[] = "de_DE.UTF-8";

#define CHECK_TEXT(got, want, what)                                                 \
  do {                                                                              \
    const char* g_ = (got);                                                         \
    const char* w_ = (want);                                                        \
    if (strcmp(g_, w_) != 0) Fail(__LINE__, "%s: got \"%s\", want \"%s\"", (what), g_, w_); \
  } while (0)

/* ------------------------------------------------------------------------
 * The principal device: WRITE output is collected into gWritten.
 */

static VMInterface* vm;
static char gWritten[4096];
static size_t gWrittenLength;

static void Collect(const char* bytes, size_t n) {
  if (gWrittenLength + n >= sizeof gWritten) n = sizeof gWritten - 1 - gWrittenLength;
  memcpy(gWritten + gWrittenLength, bytes, n);
  gWrittenLength += n;
  gWritten[gWrittenLength] = '\0';
}

static ORXString* gText; /* one counted buffer of the size the header promises */

/* The text of a value through ValueToString, NUL-terminated; each call
 * overwrites the last. */
static const char* TextOf(const ORXValue* value) {
  static char copy[32769];
  vm->ValueToString(value, gText);
  const size_t n = gText->Length <= 32767 ? gText->Length : 0;
  memcpy(copy, gText->Data, n);
  copy[n] = '\0';
  return copy;
}

static DeviceStatus WriteStr(VMInterface* table, const ORXValue* value) {
  (void)table;
  const char* text = TextOf(value);
  Collect(text, strlen(text));
  return DeviceStatusDone;
}

static DeviceStatus WriteNL(VMInterface* table) {
  (void)table;
  Collect("\n", 1);
  return DeviceStatusDone;
}

/* ------------------------------------------------------------------------
 * Values and entries.
 */

/* A value image with room for a string of up to 254 bytes. */
typedef struct Val {
  _Alignas(8) unsigned char bytes[256];
} Val;

static const ORXValue* Str(Val* v, const char* text) {
  const uint16_t n = (uint16_t)strlen(text);
  if (n > sizeof v->bytes - 2) abort();
  memcpy(v->bytes, &n, 2);
  memcpy(v->bytes + 2, text, n);
  return (const ORXValue*)v->bytes;
}

static unsigned char* gOut; /* the 32,769-byte out buffer of the table entries */

static const char* LastError(void) {
  vm->GetError((ORXValue*)gOut);
  return TextOf((const ORXValue*)gOut);
}

/* Runs a line and returns what it wrote; "<status N: error>" on failure. */
static const char* Written(const char* line) {
  static char failed[600];
  gWrittenLength = 0;
  gWritten[0] = '\0';
  const VMStatus status = ExecLine(vm, line);
  if (status != VMStatusSuccess) {
    snprintf(failed, sizeof failed, "<status %d: %s>", (int)status, LastError());
    return failed;
  }
  return gWritten;
}

/* The text of an expression through Eval; "<status N: error>" on failure. */
static const char* Evaluated(const char* expression) {
  static char failed[600];
  Val image;
  const VMStatus status = vm->Eval(Str(&image, expression), (ORXValue*)gOut);
  if (status != VMStatusSuccess) {
    snprintf(failed, sizeof failed, "<status %d: %s>", (int)status, LastError());
    return failed;
  }
  return TextOf((const ORXValue*)gOut);
}

/* ------------------------------------------------------------------------
 * The checks.
 */

struct Case {
  const char* code;
  const char* want;
};

/* Canonic output, number literals and numeric interpretation of strings. */
static const struct Case kWrites[] = {
    {"W 1/4", ".25"},
    {"W -1/4", "-.25"},
    {"W 1.5*2", "3"},
    {"W 2.5+.25", "2.75"},
    {"W 1E3/7", "142.857142857"},
    {"W 1/3", ".333333333333"},
    {"W .000001*3", ".000003"}, /* plain notation rewritten from an exponent form */
    {"W 1E20*3", "3E+20"},
    {"W 1E-15*2", "2E-15"},
    {"W 2**.5", "1.41421356237"},
    {"W 7.5#2", "1.5"},
    {"W .3#.1", "0"},
    {"S X=\"2,5\"+0 W X", "2"}, /* a comma ends the number */
    {"S X=\"2.5\"+0 W X", "2.5"},
    {"W +\"1.5E1\"", "15"},
    {"W \"1.5\"*\"1.5\"", "2.25"},
    {"W 1/4_\"|\"_-1.5_\"|\"_+(2.5_0)", ".25|-1.5|2.5"}, /* 2.5_0 is "2.50" */
    /* = compares texts, so the number's text must be "1.5" and not "1,5". */
    {"W \"1.5\"=1.5,\"1,5\"=1.5,1/2=\".5\"", "101"},
    {"W \"1.5\">1.4,\"1.5\"<1.6,\"1,5\">1.4,.1+.2=.3", "1101"},
    /* A canonic number subscript sorts as a number, "1,5" as a string. */
    {"K A S A(\"1,5\")=1,A(\"1.5\")=2,A(2)=3 W $O(A(\"\")),\"|\",$O(A(1.5)),\"|\",$O(A(2))",
     "1.5|2|1,5"},
    {"W 10/4,!,-2.5", "2.5\n-2.5"},
};

/* The same through Eval and the conversion entries. */
static const struct Case kEvals[] = {
    {"1/4", ".25"},
    {"3.75-1", "2.75"},
    {"\"0.5\"+0", ".5"},
};

static void CheckNumbers(void) {
  for (size_t i = 0; i < sizeof kWrites / sizeof kWrites[0]; ++i)
    CHECK_TEXT(Written(kWrites[i].code), kWrites[i].want, kWrites[i].code);
  for (size_t i = 0; i < sizeof kEvals / sizeof kEvals[0]; ++i)
    CHECK_TEXT(Evaluated(kEvals[i].code), kEvals[i].want, kEvals[i].code);

  _Alignas(8) unsigned char number[16];
  vm->DoubleToValue(0.25, (ORXValue*)number);
  CHECK_TEXT(TextOf((const ORXValue*)number), ".25", "ValueToString of DoubleToValue(0.25)");
  vm->DoubleToValue(-1234.5, (ORXValue*)number);
  CHECK_TEXT(TextOf((const ORXValue*)number), "-1234.5", "ValueToString of DoubleToValue(-1234.5)");

  Val text;
  const double half = vm->ValueToDouble(Str(&text, "1.5"));
  if (half != 1.5) Fail(__LINE__, "ValueToDouble(\"1.5\"): got %a, want 1.5", half);
  const double two = vm->ValueToDouble(Str(&text, "2,5"));
  if (two != 2.0) Fail(__LINE__, "ValueToDouble(\"2,5\"): got %a, want 2", two);

  /* $ZHOROLOG: digits, the point, at most six digits. */
  const char* zh = Written("W $ZH");
  const size_t whole = strspn(zh, "0123456789");
  const size_t fraction = zh[whole] == '.' ? strspn(zh + whole + 1, "0123456789") : 0;
  if (whole == 0 || zh[whole] != '.' || fraction > 6 || zh[whole + 1 + fraction] != '\0')
    Fail(__LINE__, "$ZHOROLOG: got \"%s\", want digits, a point and up to six digits", zh);
}

/* ------------------------------------------------------------------------
 * Datafile and VM.
 */

/* Runs MKDB PATH, its output into files in the scratch directory; true when
 * it exited with 0, else a failure line with what it wrote to stderr. */
static int CreateDatafile(const char* mkdb, const char* path) {
  char outPath[4200], errPath[4200];
  snprintf(outPath, sizeof outPath, "%s/mkdb.out", gScratch);
  snprintf(errPath, sizeof errPath, "%s/mkdb.err", gScratch);
  char* argv[] = {(char*)mkdb, (char*)path, NULL};
  const int status = RunProgram(argv, outPath, errPath);
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return 1;
  char said[1024];
  ReadSmallFile(errPath, said, sizeof said);
  Fail(__LINE__, "%s could not create %s (wait status %d): %s", mkdb, path, status, said);
  return 0;
}

static void RunVM(const char* datafile) {
  VMSettings s;
  GetDefaultSettingsVM(&s);
  s.DataFile = datafile;
  s.DBCacheSize = 2;
  s.DevWriteStr = WriteStr;
  s.DevWriteNL = WriteNL;
  const uint32_t created = CreateOrvexletVM(&s);
  if (created != 0 || s.Interface == NULL) {
    Fail(__LINE__, "CreateOrvexletVM(%s): %u, want 0", datafile, created);
    return;
  }
  vm = s.Interface;
  CheckNumbers();
  FreeOrvexletVM();
}

int main(int argc, char** argv) {
  const char* mkdb = argc > 1 ? argv[1] : ORX_HOST_MKDB;
  setvbuf(stderr, NULL, _IOLBF, 0);

  if (setlocale(LC_ALL, kCommaLocale) == NULL) {
    printf("host_locale_test: skipped: the locale %s is not installed "
           "(scripts/setup installs the package locales-all)\n",
           kCommaLocale);
    return kSkipped;
  }
  /* The locale must really have changed how the C library writes numbers,
   * else this program would prove nothing. */
  char probe[32];
  snprintf(probe, sizeof probe, "%g", 0.25);
  if (strcmp(probe, "0,25") != 0 || strcmp(localeconv()->decimal_point, ",") != 0) {
    fprintf(stderr, "host_locale_test: %s writes 0.25 as \"%s\"; a decimal comma was expected\n",
            kCommaLocale, probe);
    return 1;
  }

  if (!MakeScratch("orx-locale")) {
    fprintf(stderr, "host_locale_test: cannot make a scratch directory\n");
    return 2;
  }
  gOut = (unsigned char*)malloc(32769);
  gText = (ORXString*)malloc(sizeof(ORXString));
  if (gOut == NULL || gText == NULL) abort();

  char datafile[4200];
  snprintf(datafile, sizeof datafile, "%s/locale.dat", gScratch);
  if (CreateDatafile(mkdb, datafile)) RunVM(datafile);

  free(gText);
  free(gOut);
  FinishScratch();
  if (gFailures != 0) {
    fprintf(stderr, "host_locale_test: %d check(s) failed\n", gFailures);
    return 1;
  }
  printf("host_locale_test: all checks passed under %s\n", kCommaLocale);
  return 0;
}
