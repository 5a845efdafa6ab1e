/* host_test.c - a host written in plain C that binds liborvexlet.so at run
 * time, the way any separately built program would.
 *
 * Owns: the proof that the library's C boundary works across a dlopen: the
 * eight exports found by name, the list and text exports used with no VM
 * (byte for byte on hand-built list images), and a VM created with all
 * seventeen callbacks null on a fresh datafile, driven only through its
 * interface table: lines, expressions, error texts, variables, $TEST, calls
 * of a stored routine, HALT. Then the VM is freed and a second VM opens
 * another fresh datafile in the same process and must start clean, and a
 * third reopens the first datafile, whose globals must still be there.
 *
 * Usage: host_test LIBRARY MKDB
 *   LIBRARY  full path of liborvexlet.so
 *   MKDB     full path of the orvexmkdb program (creates the datafiles)
 * Both default to the paths compiled in. Scratch files go to a fresh
 * directory under $ORX_TEST_TMP (or /tmp), removed at the end.
 *
 * Every failed check prints one line "host_test.c:LINE: what: got ..., want
 * ..."; the exit code is 0 only when every check passed. The program is
 * single-threaded except for one helper thread that requests a break while
 * the VM's thread runs an endless loop (CtrlBreakVM is the one export meant
 * for other threads).
 */
#define _XOPEN_SOURCE 700

#include <dlfcn.h>
#include <ftw.h>
#include <pthread.h>
#include <errno.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <orvexlet.h>

#define HOST_SUPPORT_NAME "host_test.c"
#include "host_support.h"

#ifndef ORX_HOST_LIBRARY
#define ORX_HOST_LIBRARY "liborvexlet.so"
#endif
#ifndef ORX_HOST_MKDB
#define ORX_HOST_MKDB "orvexmkdb"
#endif

/* ------------------------------------------------------------------------
 * Reporting.
 */

/* Bytes shown with C escapes, for messages; the result lives until the next
 * call with the same slot (0, 1 or 2). */
static const char* Shown(int slot, const void* bytes, size_t n) {
  static char buffers[3][512];
  char* out = buffers[slot % 3];
  const unsigned char* p = (const unsigned char*)bytes;
  size_t w = 0;
  size_t i = 0;
  for (; i < n && w + 8 < sizeof buffers[0]; ++i) {
    if (p[i] >= 32 && p[i] < 127 && p[i] != '\\') {
      out[w++] = (char)p[i];
    } else {
      w += (size_t)snprintf(out + w, sizeof buffers[0] - w, "\\x%02X", p[i]);
    }
  }
  if (i < n) w += (size_t)snprintf(out + w, sizeof buffers[0] - w, "...");
  out[w] = '\0';
  return out;
}

#define CHECK(cond, what) \
  do { \
    if (!(cond)) Fail(__LINE__, "%s: %s does not hold", (what), #cond); \
  } while (0)

#define CHECK_INT(got, want, what) \
  do { \
    const long long got_ = (long long)(got); \
    const long long want_ = (long long)(want); \
    if (got_ != want_) Fail(__LINE__, "%s: got %lld, want %lld", (what), got_, want_); \
  } while (0)

/* A status of an entry that runs M code; on a mismatch the last error text
 * is shown too. */
static const char* LastError(void);
#define CHECK_STATUS(got, want, what) \
  do { \
    const long long got_ = (long long)(got); \
    const long long want_ = (long long)(want); \
    if (got_ != want_) \
      Fail(__LINE__, "%s: got %lld, want %lld (last error \"%s\")", (what), got_, want_, \
           LastError()); \
  } while (0)

/* Counted bytes against expected bytes. */
#define CHECK_BYTES(gotBytes, gotLength, wantBytes, wantLength, what) \
  do { \
    const size_t gl_ = (size_t)(gotLength); \
    const size_t wl_ = (size_t)(wantLength); \
    if (gl_ != wl_ || memcmp((gotBytes), (wantBytes), wl_) != 0) \
      Fail(__LINE__, "%s: got \"%s\" (%zu bytes), want \"%s\" (%zu bytes)", (what), \
           Shown(0, (gotBytes), gl_), gl_, Shown(1, (wantBytes), wl_), wl_); \
  } while (0)

#define CHECK_TEXT(got, want, what) \
  do { \
    const char* g_ = (got); \
    const char* w_ = (want); \
    CHECK_BYTES(g_, strlen(g_), w_, strlen(w_), (what)); \
  } while (0)

/* A byte string that may hold NULs: a literal and its length. */
typedef struct Bytes {
  const char* data;
  size_t length;
} Bytes;
#define B(literal) ((Bytes){(literal), sizeof(literal) - 1})

/* ------------------------------------------------------------------------
 * The bound exports.
 */

static CreateOrvexletVMProc pCreate;
static FreeOrvexletVMProc pFree;
static GetDefaultSettingsVMProc pDefaults;
static CtrlBreakVMProc pBreak;
static ORXListGetProc pListGet;
static ORXListSetProc pListSet;
static ORXListLengthProc pListLength;
static ORXTextProc pText;

/* dlsym gives a data pointer; copying its bits is the portable way to turn
 * it into a function pointer. */
static int Bind(void* library, const char* name, void* slot, size_t size) {
  void* symbol = dlsym(library, name);
  if (symbol == NULL) {
    Fail(__LINE__, "dlsym(%s): %s", name, dlerror());
    return 0;
  }
  memcpy(slot, &symbol, size);
  return 1;
}

static int BindAll(void* library) {
  int ok = 1;
  ok &= Bind(library, "CreateOrvexletVM", &pCreate, sizeof pCreate);
  ok &= Bind(library, "FreeOrvexletVM", &pFree, sizeof pFree);
  ok &= Bind(library, "GetDefaultSettingsVM", &pDefaults, sizeof pDefaults);
  ok &= Bind(library, "CtrlBreakVM", &pBreak, sizeof pBreak);
  ok &= Bind(library, "ORXListGet", &pListGet, sizeof pListGet);
  ok &= Bind(library, "ORXListSet", &pListSet, sizeof pListSet);
  ok &= Bind(library, "ORXListLength", &pListLength, sizeof pListLength);
  ok &= Bind(library, "ORXText", &pText, sizeof pText);
  return ok;
}

/* ------------------------------------------------------------------------
 * Counted strings for the list and text exports. A buffer that receives an
 * ORXString is allocated with exactly the room the header promises
 * (sizeof(ORXString)), so a write past it is caught by the sanitizer builds.
 */

enum { kCountedRoom = sizeof(ORXString), kValueRoom = 32769 };

/* A counted string holding the bytes, the unused room filled with 0xEE. */
static ORXString* NewCounted(const void* bytes, size_t n) {
  ORXString* s = (ORXString*)malloc(kCountedRoom);
  if (s == NULL) abort();
  memset(s, 0xEE, kCountedRoom);
  s->Length = (uint16_t)n;
  if (n > 0) memcpy(s->Data, bytes, n);
  return s;
}

static ORXString* NewCountedText(const char* text) { return NewCounted(text, strlen(text)); }

/* ------------------------------------------------------------------------
 * Scratch directory and datafiles.
 */

static const char* gMkdb = ORX_HOST_MKDB;

/* The scratch directory goes whether the checks passed or not. */
static void RemoveScratch(void) {
  if (gScratch[0] != '\0') nftw(gScratch, RemoveScratchEntry, 16, FTW_DEPTH | FTW_PHYS);
}

/* Runs orvexmkdb PATH and reports whether it exited with 0. */
static int CreateDatafile(const char* path) {
  const pid_t child = fork();
  if (child < 0) return 0;
  if (child == 0) {
    execl(gMkdb, gMkdb, path, (char*)NULL);
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/* ------------------------------------------------------------------------
 * Value images, built by hand for strings and through the conversion entries
 * for numbers.
 */

static VMInterface* vm;

/* One value image owned by the host; room for a string of up to 200 bytes. */
typedef struct Val {
  _Alignas(8) unsigned char bytes[208];
} Val;

static const ORXValue* V(const Val* v) { return (const ORXValue*)v->bytes; }

static Val Str(const char* text) {
  Val v;
  memset(&v, 0, sizeof v);
  const size_t length = strlen(text);
  if (length > sizeof v.bytes - 2) abort();
  const uint16_t n = (uint16_t)length;
  memcpy(v.bytes, &n, 2);
  memcpy(v.bytes + 2, text, n);
  return v;
}
static Val I32(int32_t n) {
  Val v;
  memset(&v, 0, sizeof v);
  vm->Int32ToValue(n, (ORXValue*)v.bytes);
  return v;
}
static Val I64(int64_t n) {
  Val v;
  memset(&v, 0, sizeof v);
  vm->Int64ToValue(n, (ORXValue*)v.bytes);
  return v;
}
static Val Dbl(double d) {
  Val v;
  memset(&v, 0, sizeof v);
  vm->DoubleToValue(d, (ORXValue*)v.bytes);
  return v;
}
/* A value whose head names no kind of the boundary. */
static Val Foreign(uint16_t head) {
  Val v;
  memset(&v, 0, sizeof v);
  memcpy(v.bytes, &head, 2);
  return v;
}

/* The out buffer of the table entries: exactly the 32,769 bytes promised. */
static unsigned char* gOut;
static ORXValue* Out(void) { return (ORXValue*)gOut; }

/* Fills the out buffer with a marker so that "untouched" can be seen. */
static void MarkOut(void) { memset(gOut, 0x5A, kValueRoom); }
static int OutUntouched(void) { return gOut[0] == 0x5A && gOut[1] == 0x5A && gOut[2] == 0x5A; }

static uint16_t HeadOf(const ORXValue* v) {
  uint16_t head;
  memcpy(&head, v, 2);
  return head;
}

/* The text of a value through ValueToString, NUL-terminated; each call
 * overwrites the last. */
static const char* TextOf(const ORXValue* v) {
  static ORXString* text;
  static char copy[32768];
  if (text == NULL) text = (ORXString*)malloc(sizeof(ORXString));
  memset(text, 0xEE, sizeof(ORXString));
  vm->ValueToString(v, text);
  const size_t n = text->Length <= 32767 ? text->Length : 0;
  memcpy(copy, text->Data, n);
  copy[n] = '\0';
  return copy;
}

static const char* LastError(void) {
  MarkOut();
  vm->GetError(Out());
  return TextOf(Out());
}

static VMStatus Exec(const char* line) { return ExecLine(vm, line); }

/* Eval into gOut (marked first). */
static VMStatus EvalText(const char* expression) {
  const size_t n = strlen(expression);
  unsigned char* image = (unsigned char*)malloc(n + 2);
  if (image == NULL) abort();
  const uint16_t head = (uint16_t)n;
  memcpy(image, &head, 2);
  memcpy(image + 2, expression, n);
  MarkOut();
  const VMStatus status = vm->Eval((const ORXValue*)image, Out());
  free(image);
  return status;
}

/* The text of a global or local node, "<status N>" when the get fails. */
static const char* GlobalText(const char* name, int32_t nsubs, const ORXValue* const* subs) {
  static char failed[32];
  MarkOut();
  const VMStatus status = vm->GetGlobal(name, NULL, nsubs, subs, Out());
  if (status != VMStatusSuccess) {
    snprintf(failed, sizeof failed, "<status %d>", (int)status);
    return failed;
  }
  return TextOf(Out());
}
static const char* LocalText(const char* name, int32_t nsubs, const ORXValue* const* subs) {
  static char failed[32];
  MarkOut();
  const VMStatus status = vm->GetLocal(name, nsubs, subs, Out());
  if (status != VMStatusSuccess) {
    snprintf(failed, sizeof failed, "<status %d>", (int)status);
    return failed;
  }
  return TextOf(Out());
}

/* ------------------------------------------------------------------------
 * The settings record.
 */

static void TestSettingsRecord(void) {
  VMSettings s;
  memset(&s, 0x77, sizeof s);
  pDefaults(&s);
  CHECK(s.DataFile == NULL, "default DataFile");
  CHECK_INT(s.ReadOnly, 0, "default ReadOnly");
  CHECK_INT(s.JournalingEnabled, 1, "default JournalingEnabled");
  CHECK_INT(s.LockAreaSize, 1, "default LockAreaSize");
  CHECK_INT(s.RoutineCacheSize, 1, "default RoutineCacheSize");
  CHECK_INT(s.DeviceTableSize, 16, "default DeviceTableSize");
  CHECK_INT(s.DeviceNameSize, 400, "default DeviceNameSize");
  CHECK_INT(s.DBCacheSize, 20, "default DBCacheSize");
  CHECK_INT(s.NullSubscripts, 0, "default NullSubscripts");
  CHECK_INT(s.TransactLevelLimit, 255, "default TransactLevelLimit");
  CHECK_INT(s.TrapOnEof, 1, "default TrapOnEof");
  CHECK_INT(s.FrameCount, 1024, "default FrameCount");
  CHECK_INT(s.JournalCache, 4, "default JournalCache");
  CHECK(s.LocaleFileName == NULL, "default LocaleFileName");
  CHECK_INT(s.ProcessStorage, 8, "default ProcessStorage");
  CHECK(s.Interface == NULL, "default Interface");
  /* The callbacks, 17 pointers from offset 0x4C, all cleared. */
  const unsigned char* raw = (const unsigned char*)&s;
  int dirty = 0;
  for (size_t i = 0x4C; i < sizeof s; ++i) dirty |= raw[i];
  CHECK_INT(dirty, 0, "callbacks cleared by GetDefaultSettingsVM");

  /* No datafile, and a datafile that does not exist: creation fails with 2
   * and leaves Interface alone. */
  CHECK_INT(pCreate(&s), 2, "CreateOrvexletVM without a datafile");
  CHECK(s.Interface == NULL, "Interface after a failed creation");
  char missing[4200];
  snprintf(missing, sizeof missing, "%s/no-such.dat", gScratch);
  s.DataFile = missing;
  CHECK_INT(pCreate(&s), 2, "CreateOrvexletVM on a missing datafile");
  CHECK(s.Interface == NULL, "Interface after a failed creation");

  /* Releasing when no VM exists does nothing. */
  pFree();
}

/* ------------------------------------------------------------------------
 * The list and text exports.
 */

/* Three string elements a, b, c with short headers. */
static const Bytes kAbc = {"\x03\x01" "a" "\x03\x01" "b" "\x03\x01" "c", 9};

/* One ORXListGet: the result and the text written, or the marker text
 * "old" when the export left the buffer alone. */
static void ExpectListGet(int line, Bytes list, uint32_t index, uint32_t wantResult, Bytes want) {
  ORXString* l = NewCounted(list.data, list.length);
  ORXString* out = NewCountedText("old");
  const uint32_t result = pListGet(l, index, out);
  if (result != wantResult)
    Fail(line, "ORXListGet(\"%s\", %d): result %u, want %u", Shown(0, list.data, list.length),
         (int32_t)index, result, wantResult);
  if (out->Length != want.length || memcmp(out->Data, want.data, want.length) != 0)
    Fail(line, "ORXListGet(.., %d): got \"%s\", want \"%s\"", (int32_t)index,
         Shown(0, out->Data, out->Length > 400 ? 400 : out->Length),
         Shown(1, want.data, want.length));
  if (l->Length != list.length || memcmp(l->Data, list.data, list.length) != 0)
    Fail(line, "ORXListGet changed its list");
  free(l);
  free(out);
}

static void TestListGet(void) {
  const Bytes old = B("old");
  const Bytes none = B("");
  /* Positions, the index being read as a signed 32-bit integer. */
  ExpectListGet(__LINE__, kAbc, 1, 1, B("a"));
  ExpectListGet(__LINE__, kAbc, 2, 1, B("b"));
  ExpectListGet(__LINE__, kAbc, 3, 1, B("c"));
  ExpectListGet(__LINE__, kAbc, 0, 1, none);
  ExpectListGet(__LINE__, kAbc, 4, 1, none);
  ExpectListGet(__LINE__, kAbc, 0xFFFFFFFFu, 1, B("c"));   /* -1: the last */
  ExpectListGet(__LINE__, kAbc, 0xFFFFFFFEu, 0, old);      /* -2: RANGE */
  ExpectListGet(__LINE__, kAbc, 0x80000000u, 0, old);      /* the lowest int32 */
  ExpectListGet(__LINE__, kAbc, 0x7FFFFFFFu, 1, none);
  ExpectListGet(__LINE__, none, 1, 1, none);
  ExpectListGet(__LINE__, none, 0xFFFFFFF9u, 1, none);     /* -7 on an empty list: no RANGE */

  /* Number elements come back as their canonic text. */
  static const struct {
    Bytes element;
    const char* text;
  } numbers[] = {
      {{"\x03\x04\x00", 3}, "0"},
      {{"\x03\x04\xC8", 3}, "200"},
      {{"\x04\x04\x00\x01", 4}, "256"},
      {{"\x04\x04\x40\x9C", 4}, "40000"},
      {{"\x03\x05\xFF", 3}, "-1"},
      {{"\x03\x05\x7F", 3}, "-129"},
      {{"\x04\x05\x38\xFF", 4}, "-200"},
      {{"\x03\x05\x00", 3}, "-256"},
      {{"\x06\x05\xFE\x7F\xFF\xFF", 6}, "-32770"},
      {{"\x06\x04\xFF\xFF\xFF\x7F", 6}, "2147483647"},
      {{"\x06\x05\x00\x00\x00\x80", 6}, "-2147483648"},
      {{"\x0A\x04\x00\x00\x00\x00\x00\x00\x00\x01", 10}, "72057594037927936"},
      {{"\x04\x06\xFF\x0F", 4}, "1.5"},
      {{"\x04\x06\xFF\x05", 4}, ".5"},
      {{"\x04\x06\xFE\x19", 4}, ".25"},
      {{"\x04\x06\xFF\x01", 4}, ".1"},
      {{"\x04\x06\xFF\x1E", 4}, "3"},
      {{"\x04\x07\xFF\xF1", 4}, "-1.5"},
      {{"\x04\x07\xFF\xFB", 4}, "-.5"},
      {{"\x04\x06\xFF\x00", 4}, "0"},
      {{"\x03\x07\x00", 3}, "-1"},
      {{"\x0B\x06\x02\x00\x00\x64\xA7\xB3\xB6\xE0\x0D", 11}, "1E+20"},
  };
  for (size_t i = 0; i < sizeof numbers / sizeof numbers[0]; ++i) {
    const Bytes want = {numbers[i].text, strlen(numbers[i].text)};
    ExpectListGet(__LINE__, numbers[i].element, 1, 1, want);
  }

  /* A mixed list: string, undefined, int, a string that reads as a number
   * (passed on unchanged), a string with a NUL and high bytes, a decimal. */
  const Bytes mixed = B("\x03\x01" "x" "\x01" "\x03\x04\x07" "\x05\x01" "007"
                        "\x06\x01" "\x00\xE9\xFF" "z" "\x04\x06\xFF\x0F");
  ExpectListGet(__LINE__, mixed, 1, 1, B("x"));
  ExpectListGet(__LINE__, mixed, 2, 1, none);
  ExpectListGet(__LINE__, mixed, 3, 1, B("7"));
  ExpectListGet(__LINE__, mixed, 4, 1, B("007"));
  ExpectListGet(__LINE__, mixed, 5, 1, B("\x00\xE9\xFF" "z"));
  ExpectListGet(__LINE__, mixed, 6, 1, B("1.5"));
  ExpectListGet(__LINE__, mixed, 0xFFFFFFFFu, 1, B("1.5"));
  ExpectListGet(__LINE__, mixed, 7, 1, none);

  /* Malformed lists give 0 and leave out alone. */
  ExpectListGet(__LINE__, B("abc"), 1, 0, old);
  ExpectListGet(__LINE__, B("\x04\x08\x00\x00"), 1, 0, old); /* type 8 */
  ExpectListGet(__LINE__, B("\x05\x01\x41"), 1, 0, old);     /* longer than the list */
  ExpectListGet(__LINE__, B("\x02\x05"), 1, 0, old);         /* integer without data */
  ExpectListGet(__LINE__, B("\x00\x05"), 1, 0, old);         /* long header cut short */
  ExpectListGet(__LINE__, B("\x01"), 1, 1, none);            /* one undefined element */
  /* Elements after the one asked for are not examined. */
  ExpectListGet(__LINE__, B("\x03\x01" "a" "\x02\x05"), 1, 1, B("a"));
  ExpectListGet(__LINE__, B("\x03\x01" "a" "\x02\x05"), 2, 0, old);
}

static void TestLongElements(void) {
  /* A string of 254 bytes takes the long header: 00, (n+1) low, high, 01. */
  unsigned char list[32767];
  char text[32767];
  memset(text, 'q', sizeof text);
  list[0] = 0x00;
  list[1] = 0xFF;
  list[2] = 0x00;
  list[3] = 0x01;
  memcpy(list + 4, text, 254);
  const Bytes long254 = {(const char*)list, 258};
  ExpectListGet(__LINE__, long254, 1, 1, (Bytes){text, 254});

  /* The largest list: one long element of 32,763 bytes fills 32,767, and
   * the element fills most of an out buffer that is exactly one ORXString. */
  const uint16_t n1 = 32763 + 1;
  list[0] = 0x00;
  memcpy(list + 1, &n1, 2);
  list[3] = 0x01;
  for (int i = 0; i < 32763; ++i) text[i] = (char)('a' + i % 26);
  memcpy(list + 4, text, 32763);
  ExpectListGet(__LINE__, (Bytes){(const char*)list, 32767}, 1, 1, (Bytes){text, 32763});
  ORXString* big = NewCounted(list, 32767);
  CHECK_INT(pListLength(big), 1, "ORXListLength of the largest list");
  free(big);

  /* A counted length beyond 32,767 is not a string of this boundary. */
  ORXString* bad = NewCounted("", 0);
  bad->Length = 32768;
  ORXString* out = NewCountedText("old");
  ORXString* value = NewCountedText("v");
  CHECK_INT(pListGet(bad, 1, out), 0, "ORXListGet of a 32,768-byte length");
  CHECK_INT(pListLength(bad), 0, "ORXListLength of a 32,768-byte length");
  CHECK_INT(pText(bad, out), 0, "ORXText of a 32,768-byte length");
  CHECK_BYTES(out->Data, out->Length, "old", 3, "out after refused lengths");
  free(bad);
  bad = NewCountedText("v");
  bad->Length = 0xFFFF;
  CHECK_INT(pListSet(value, 1, bad), 0, "ORXListSet of a value with length 65,535");
  CHECK_BYTES(value->Data, value->Length, "v", 1, "list after a refused value");

  /* Null pointers are failures, not crashes. */
  CHECK_INT(pListGet(NULL, 1, out), 0, "ORXListGet of a null list");
  CHECK_INT(pListGet(out, 1, NULL), 0, "ORXListGet into a null buffer");
  CHECK_INT(pListSet(NULL, 1, value), 0, "ORXListSet of a null list");
  CHECK_INT(pListSet(out, 1, NULL), 0, "ORXListSet of a null value");
  CHECK_INT(pListLength(NULL), 0, "ORXListLength of a null list");
  CHECK_INT(pText(NULL, out), 0, "ORXText of a null value");
  CHECK_INT(pText(value, NULL), 0, "ORXText into a null buffer");
  CHECK_BYTES(out->Data, out->Length, "old", 3, "out after null arguments");
  free(bad);
  free(out);
  free(value);
}

static void TestListLength(void) {
  static const struct {
    Bytes list;
    uint32_t count;
  } cases[] = {
      {{"", 0}, 0},
      {{"\x01", 1}, 1},
      {{"\x01\x01", 2}, 2},
      {{"\x03\x01" "a" "\x03\x01" "b" "\x03\x01" "c", 9}, 3},
      {{"\x02\x01" "\x03\x04\x05" "\x01" "\x04\x06\xFF\x0F", 10}, 4},
      {{"abc", 3}, 0},                       /* 'a' claims 97 bytes */
      {{"\x03\x01" "a" "\x00\x01", 5}, 0},   /* long header cut short */
      {{"\x03\x01" "a" "\x04\x01" "b", 6}, 0}, /* last element runs past the end */
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    ORXString* l = NewCounted(cases[i].list.data, cases[i].list.length);
    const uint32_t got = pListLength(l);
    if (got != cases[i].count)
      Fail(__LINE__, "ORXListLength(\"%s\"): got %u, want %u",
           Shown(0, cases[i].list.data, cases[i].list.length), got, cases[i].count);
    free(l);
  }
}

/* One ORXListSet on a copy of list: result and the bytes left in the list. */
static void ExpectListSet(int line, Bytes list, uint32_t index, Bytes value, uint32_t wantResult,
                          Bytes want) {
  ORXString* l = NewCounted(list.data, list.length);
  ORXString* v = NewCounted(value.data, value.length);
  const uint32_t result = pListSet(l, index, v);
  if (result != wantResult)
    Fail(line, "ORXListSet(\"%s\", %d): result %u, want %u", Shown(0, list.data, list.length),
         (int32_t)index, result, wantResult);
  if (l->Length != want.length || memcmp(l->Data, want.data, want.length) != 0)
    Fail(line, "ORXListSet(.., %d): list \"%s\", want \"%s\"", (int32_t)index,
         Shown(0, l->Data, l->Length > 400 ? 400 : l->Length), Shown(1, want.data, want.length));
  if (v->Length != value.length) Fail(line, "ORXListSet changed its value");
  free(l);
  free(v);
}

static void TestListSet(void) {
  const Bytes ab = B("\x03\x01" "a" "\x03\x01" "b");
  ExpectListSet(__LINE__, ab, 5, B("e"), 1,
                B("\x03\x01" "a" "\x03\x01" "b" "\x01\x01" "\x03\x01" "e"));
  ExpectListSet(__LINE__, ab, 1, B("z"), 1, B("\x03\x01" "z" "\x03\x01" "b"));
  ExpectListSet(__LINE__, ab, 0, B(""), 1, B("\x02\x01" "\x03\x01" "b"));
  ExpectListSet(__LINE__, ab, 2, B("zz"), 1, B("\x03\x01" "a" "\x04\x01" "zz"));
  ExpectListSet(__LINE__, ab, 0xFFFFFFFFu, B("c"), 1, B("\x03\x01" "a" "\x03\x01" "c"));
  ExpectListSet(__LINE__, B(""), 0xFFFFFFFFu, B("c"), 1, B("\x03\x01" "c"));
  /* A host value is a string, also when it reads as a number. */
  ExpectListSet(__LINE__, B(""), 1, B("5"), 1, B("\x03\x01" "5"));
  ExpectListSet(__LINE__, B(""), 3, B("5"), 1, B("\x01\x01\x03\x01" "5"));
  /* Replacing a middle element keeps the rest byte for byte, whatever it is. */
  ExpectListSet(__LINE__, B("\x03\x04\x07" "\x01" "\x04\x06\xFF\x0F"), 2, B("\x00"), 1,
                B("\x03\x04\x07" "\x03\x01\x00" "\x04\x06\xFF\x0F"));
  /* Failures leave the list as it was. */
  ExpectListSet(__LINE__, ab, 0xFFFFFFFEu, B("x"), 0, ab);
  ExpectListSet(__LINE__, B("abc"), 2, B("x"), 0, B("abc"));

  /* A value of 254 bytes gets the long header. */
  char text[32000];
  memset(text, 'w', sizeof text);
  unsigned char want[300];
  memcpy(want, "\x03\x01" "a", 3);
  memcpy(want + 3, "\x00\xFF\x00\x01", 4);
  memcpy(want + 7, text, 254);
  ExpectListSet(__LINE__, ab, 2, (Bytes){text, 254}, 1, (Bytes){(const char*)want, 261});

  /* A result beyond 32,767 bytes fails and leaves the list as it was. */
  ORXString* list = NewCounted(ab.data, ab.length);
  ORXString* big = NewCounted(text, sizeof text);
  CHECK_INT(pListSet(list, 2, big), 1, "ORXListSet of a 32,000-byte element");
  CHECK_INT(list->Length, 3 + 4 + 32000, "length after a 32,000-byte element");
  ORXString* before = NewCounted(list->Data, list->Length);
  CHECK_INT(pListSet(list, 3, big), 0, "ORXListSet past 32,767 bytes");
  CHECK_BYTES(list->Data, list->Length, before->Data, before->Length, "list after a refused set");
  CHECK_INT(pListLength(list), 2, "ORXListLength after a refused set");
  free(before);
  free(big);
  free(list);

  /* Five elements after setting the fifth of two; the gaps are undefined. */
  list = NewCounted(ab.data, ab.length);
  ORXString* e = NewCountedText("e");
  CHECK_INT(pListSet(list, 5, e), 1, "ORXListSet of the fifth of two");
  CHECK_INT(pListLength(list), 5, "ORXListLength after the set");
  ExpectListGet(__LINE__, (Bytes){list->Data, list->Length}, 3, 1, B(""));
  ExpectListGet(__LINE__, (Bytes){list->Data, list->Length}, 5, 1, B("e"));
  free(e);
  free(list);
}

/* One ORXText case. */
static void ExpectText(int line, Bytes value, Bytes want) {
  ORXString* v = NewCounted(value.data, value.length);
  ORXString* out = NewCountedText("old");
  const uint32_t result = pText(v, out);
  if (result != 1)
    Fail(line, "ORXText(\"%s\"): result %u", Shown(0, value.data, value.length), result);
  if (out->Length != want.length || memcmp(out->Data, want.data, want.length) != 0)
    Fail(line, "ORXText(\"%s\"): got \"%s\", want \"%s\"", Shown(0, value.data, value.length),
         Shown(1, out->Data, out->Length > 400 ? 400 : out->Length),
         Shown(2, want.data, want.length));
  free(v);
  free(out);
}

static void TestText(void) {
  ExpectText(__LINE__, B("abc"), B("\"abc\""));
  ExpectText(__LINE__, B("12"), B("12"));
  ExpectText(__LINE__, B("-1.5"), B("-1.5"));
  ExpectText(__LINE__, B(".5"), B(".5"));
  ExpectText(__LINE__, B("0.5"), B("\"0.5\""));
  ExpectText(__LINE__, B("012"), B("\"012\""));
  ExpectText(__LINE__, B(""), B("\"\""));
  ExpectText(__LINE__, B("\""), B("\"\"\"\""));
  ExpectText(__LINE__, B("a\"b"), B("\"a\"\"b\""));
  ExpectText(__LINE__, B("\x01" "a"), B("$C(1)_\"a\""));
  ExpectText(__LINE__, B("a\nb"), B("\"a\"_$C(10)_\"b\""));
  ExpectText(__LINE__, B("\x00\x1F"), B("$C(0,31)"));
  ExpectText(__LINE__, B("\x01\"x"), B("$C(1)_\"\"\"x\""));
  ExpectText(__LINE__, B("\xE9\x7F "), B("\"\xE9\x7F \""));

  /* 300 control bytes: a $C list holds at most 255 codes. */
  char controls[300];
  memset(controls, 7, sizeof controls);
  char want[2000];
  size_t w = (size_t)sprintf(want, "$C(7");
  for (int i = 1; i < 255; ++i) w += (size_t)sprintf(want + w, ",7");
  w += (size_t)sprintf(want + w, ")_$C(7");
  for (int i = 1; i < 45; ++i) w += (size_t)sprintf(want + w, ",7");
  w += (size_t)sprintf(want + w, ")");
  ExpectText(__LINE__, (Bytes){controls, sizeof controls}, (Bytes){want, w});

  /* A literal longer than 32,767 bytes fails and leaves out alone. */
  char* many = (char*)malloc(20000);
  memset(many, 9, 20000);
  ORXString* v = NewCounted(many, 20000);
  ORXString* out = NewCountedText("old");
  CHECK_INT(pText(v, out), 0, "ORXText of a literal past 32,767 bytes");
  CHECK_BYTES(out->Data, out->Length, "old", 3, "out after a refused literal");
  free(out);
  free(v);
  free(many);
}

/* Many calls, half of them failing: each must put back what it used. */
static void TestExportsLeaveNothingBehind(void) {
  ORXString* good = NewCounted(kAbc.data, kAbc.length);
  ORXString* bad = NewCountedText("abc");
  ORXString* out = NewCountedText("");
  int wrong = 0;
  for (int i = 0; i < 200000 && wrong < 3; ++i) {
    if (pListGet(good, 2, out) != 1 || out->Length != 1 || out->Data[0] != 'b') ++wrong;
    if (pListGet(bad, 1, out) != 0) ++wrong;
    if (pListGet(good, 0xFFFFFFF0u, out) != 0) ++wrong;
  }
  CHECK_INT(wrong, 0, "repeated ORXListGet calls");
  free(out);
  free(bad);
  free(good);
}

static void TestListAndTextExports(const char* when) {
  const int before = gFailures;
  TestListGet();
  TestLongElements();
  TestListLength();
  TestListSet();
  TestText();
  if (gFailures != before) fprintf(stderr, "  (list and text exports %s)\n", when);
}

/* ------------------------------------------------------------------------
 * A VM with all callbacks null.
 */

static VMInterface* StartVM(const char* datafile) {
  VMSettings s;
  pDefaults(&s);
  s.DataFile = datafile;
  s.DBCacheSize = 2;
  /* GetDefaultSettingsVM has cleared the 17 callbacks: the principal device
   * has no operation at all. */
  const uint32_t created = pCreate(&s);
  if (created != 0) {
    Fail(__LINE__, "CreateOrvexletVM(%s): %u, want 0", datafile, created);
    return NULL;
  }
  if (s.Interface == NULL) Fail(__LINE__, "CreateOrvexletVM gave no interface table");
  return s.Interface;
}

static void TestConversions(void) {
  static const unsigned char int32Image[] = {0xFF, 0xFF, 0xF9, 0xFF, 0xFF, 0xFF};
  Val v = I32(-7);
  CHECK_BYTES(v.bytes, 6, int32Image, 6, "Int32ToValue(-7) image");
  CHECK_TEXT(TextOf(V(&v)), "-7", "ValueToString of the int32 -7");

  v = I64(5000000000LL);
  static const unsigned char int64Image[] = {0xFE, 0xFF, 0x00, 0xF2, 0x05,
                                             0x2A, 0x01, 0x00, 0x00, 0x00};
  CHECK_BYTES(v.bytes, 10, int64Image, 10, "Int64ToValue(5000000000) image");
  CHECK_TEXT(TextOf(V(&v)), "5000000000", "ValueToString of an int64");
  CHECK_INT(vm->ValueToInt32(V(&v)), 2147483647, "ValueToInt32 saturates an int64");
  CHECK_INT(vm->ValueToInt64(V(&v)), 5000000000LL, "ValueToInt64 of an int64");

  v = Dbl(0.5);
  CHECK_INT(HeadOf(V(&v)), 0xFFFD, "DoubleToValue head");
  double stored;
  memcpy(&stored, v.bytes + 2, 8);
  CHECK(stored == 0.5, "DoubleToValue keeps the double exactly");
  CHECK_TEXT(TextOf(V(&v)), ".5", "ValueToString of 0.5");
  v = Dbl(2.0);
  CHECK_INT(HeadOf(V(&v)), 0xFFFD, "a double holding 2 stays a double");
  CHECK_TEXT(TextOf(V(&v)), "2", "ValueToString of 2.0");
  v = Dbl(1e20);
  CHECK_TEXT(TextOf(V(&v)), "1E+20", "ValueToString of 1e20");
  v = Dbl(-3.9);
  CHECK_INT(vm->ValueToInt32(V(&v)), -3, "ValueToInt32 of -3.9");
  v = Dbl(1e300);
  CHECK(vm->ValueToInt64(V(&v)) == INT64_MAX, "ValueToInt64 of 1e300 saturates");

  v = Str("12abc");
  CHECK_INT(vm->ValueToInt32(V(&v)), 12, "ValueToInt32 of 12abc");
  v = Str("abc");
  CHECK_INT(vm->ValueToInt32(V(&v)), 0, "ValueToInt32 of abc");
  v = Str(".5");
  CHECK(vm->ValueToDouble(V(&v)) == 0.5, "ValueToDouble of .5");
  v = Str("");
  CHECK(vm->ValueToDouble(V(&v)) == 0.0, "ValueToDouble of the empty string");
  CHECK(vm->ValueToDouble(NULL) == 0.0, "ValueToDouble of null");
  CHECK_INT(vm->ValueToInt32(NULL), 0, "ValueToInt32 of null");
  CHECK_INT(vm->ValueToInt64(NULL), 0, "ValueToInt64 of null");
  CHECK_TEXT(TextOf(NULL), "", "ValueToString of null");
  vm->ValueToString(V(&v), NULL); /* a null out: nothing happens */
}

static void TestExecuteAndEval(void) {
  CHECK_STATUS(Exec("S X=1"), VMStatusSuccess, "Execute S X=1");
  /* With no write callback the principal device takes output silently. */
  CHECK_STATUS(Exec("W 1+1,!,\"text\""), VMStatusSuccess, "Execute WRITE with no callbacks");
  CHECK_STATUS(EvalText("$X"), VMStatusSuccess, "Eval $X");
  CHECK_TEXT(TextOf(Out()), "0", "$X with no callbacks");

  CHECK_STATUS(Exec("S X="), VMStatusSyntax, "Execute of a SET without a value");
  CHECK(strstr(LastError(), "SYNTAX") != NULL, "GetError after a syntax error names SYNTAX");
  CHECK_STATUS(Exec("W NOSUCH"), VMStatusUndefined, "Execute WRITE of an undefined local");
  CHECK_TEXT(LastError(), "<UNDEFINED> *NOSUCH", "GetError after UNDEFINED in direct mode");
  CHECK_STATUS(Exec("S Y=1/0"), VMStatusError, "Execute of a division by zero");
  CHECK(strncmp(LastError(), "<DIVIDE", 7) == 0, "GetError after a division by zero");
  /* A successful line leaves the last error text as it was. */
  CHECK_STATUS(Exec("S X=2"), VMStatusSuccess, "Execute after an error");
  CHECK(strncmp(LastError(), "<DIVIDE", 7) == 0, "GetError keeps the last error");
  CHECK_STATUS(EvalText("$ZERROR"), VMStatusSuccess, "Eval $ZERROR");
  CHECK(strncmp(TextOf(Out()), "<DIVIDE", 7) == 0, "$ZERROR agrees with GetError");

  CHECK_STATUS(vm->Execute(NULL), VMStatusInvalidArgument, "Execute of a null line");
  /* A number value runs its text: 5 is no command. */
  Val five = I32(5);
  CHECK_STATUS(vm->Execute(V(&five)), VMStatusSyntax, "Execute of the int32 5");

  CHECK_STATUS(EvalText("1+2"), VMStatusSuccess, "Eval 1+2");
  CHECK_INT(HeadOf(Out()), 0xFFFF, "Eval 1+2 gives an int32 image");
  CHECK_TEXT(TextOf(Out()), "3", "Eval 1+2");
  CHECK_STATUS(EvalText("X_\"y\""), VMStatusSuccess, "Eval of a local set by Execute");
  CHECK_TEXT(TextOf(Out()), "2y", "Eval X_\"y\"");
  CHECK_STATUS(EvalText("1 2"), VMStatusSuccess, "Eval stops at a blank");
  CHECK_TEXT(TextOf(Out()), "1", "Eval of 1 followed by a blank and 2");
  CHECK_STATUS(EvalText("1+"), VMStatusSyntax, "Eval of an operator without operand");
  CHECK(OutUntouched(), "Eval syntax error leaves out as it was");
  CHECK_STATUS(EvalText("NOSUCH"), VMStatusUndefined, "Eval of an undefined local");
  CHECK_INT(HeadOf(Out()), 0, "Eval of an undefined local writes the empty string");
  CHECK_STATUS(EvalText("1/0"), VMStatusError, "Eval of a division by zero");
  CHECK_INT(HeadOf(Out()), 0, "Eval error writes the empty string");
  MarkOut();
  CHECK_STATUS(vm->Eval(NULL, Out()), VMStatusInvalidArgument, "Eval of a null expression");
  CHECK_INT(HeadOf(Out()), 0, "Eval of a null expression writes the empty string");
  Val one = Str("1");
  CHECK_STATUS(vm->Eval(V(&one), NULL), VMStatusInvalidArgument, "Eval into a null buffer");

  /* The longest string comes back as a whole image of 32,769 bytes. */
  CHECK_STATUS(Exec("S L=\"\" F J=1:1:32767 S L=L_\" \""), VMStatusSuccess,
               "Execute building 32,767 bytes");
  CHECK_STATUS(EvalText("L"), VMStatusSuccess, "Eval of the longest string");
  CHECK_INT(HeadOf(Out()), 32767, "head of the longest string");
  CHECK(gOut[2] == ' ' && gOut[32768] == ' ', "bytes of the longest string");
  CHECK_INT(strlen(TextOf(Out())), 32767, "ValueToString of the longest string");
  /* And back in from the host: the whole image is read. */
  CHECK_STATUS(vm->SetLocal("L2", 0, NULL, Out()), VMStatusSuccess,
               "SetLocal of the longest string");
  CHECK_STATUS(EvalText("L2=L"), VMStatusSuccess, "Eval L2=L");
  CHECK_TEXT(TextOf(Out()), "1", "the longest string came back whole");

  /* An error trapped in the line itself but left in $ECODE still reports. */
  CHECK_STATUS(Exec("N $ET S $ET=\"Q\" S Y=1/0"), VMStatusError,
               "Execute with a trap leaving $ECODE");
  CHECK_STATUS(Exec("S $EC=\"\""), VMStatusSuccess, "clearing $ECODE");
}

static void TestSetTest(void) {
  CHECK_INT(vm->SetTest(1), 0, "SetTest(1) at start gives the previous 0");
  CHECK_STATUS(EvalText("$TEST"), VMStatusSuccess, "Eval $TEST");
  CHECK_TEXT(TextOf(Out()), "1", "$TEST after SetTest(1)");
  CHECK_INT(vm->SetTest(0), 1, "SetTest(0) gives the previous 1");
  CHECK_STATUS(EvalText("$TEST"), VMStatusSuccess, "Eval $TEST");
  CHECK_TEXT(TextOf(Out()), "0", "$TEST after SetTest(0)");
  CHECK_INT(vm->SetTest(7), 0, "SetTest(7) gives the previous 0");
  CHECK_INT(vm->SetTest(0), 1, "nonzero counts as true");
}

static void TestLocals(void) {
  const Val s1 = Str("1"), s01 = Str("01"), sb = Str("b"), empty = Str("");
  const Val i1 = I32(1), d1 = Dbl(1.0);
  const Val top = Str("top"), one = Str("one"), zeroOne = Str("zero-one"), bee = I32(-5);

  CHECK_STATUS(vm->SetLocal("A", 0, NULL, V(&top)), VMStatusSuccess, "SetLocal A");
  const ORXValue* subS1[] = {V(&s1)};
  const ORXValue* subI1[] = {V(&i1)};
  const ORXValue* subD1[] = {V(&d1)};
  const ORXValue* subS01[] = {V(&s01)};
  const ORXValue* subB[] = {V(&sb)};
  const ORXValue* subEmpty[] = {V(&empty)};
  CHECK_STATUS(vm->SetLocal("A", 1, subS1, V(&one)), VMStatusSuccess, "SetLocal A(\"1\")");
  CHECK_STATUS(vm->SetLocal("A", 1, subS01, V(&zeroOne)), VMStatusSuccess, "SetLocal A(\"01\")");
  CHECK_STATUS(vm->SetLocal("A", 1, subB, V(&bee)), VMStatusSuccess, "SetLocal A(\"b\")");
  /* The string 1, the int32 1 and the double 1.0 address one node; "01" another. */
  CHECK_TEXT(LocalText("A", 1, subI1), "one", "GetLocal A(1) by int32");
  CHECK_TEXT(LocalText("A", 1, subD1), "one", "GetLocal A(1) by double");
  CHECK_TEXT(LocalText("A", 1, subS01), "zero-one", "GetLocal A(\"01\")");
  CHECK_TEXT(LocalText("A", 1, subB), "-5", "GetLocal A(\"b\") holds an int32");
  CHECK_TEXT(LocalText("A", 0, NULL), "top", "GetLocal A");
  CHECK_STATUS(EvalText("A(1)_A(\"01\")"), VMStatusSuccess, "M code sees the nodes");
  CHECK_TEXT(TextOf(Out()), "onezero-one", "Eval A(1)_A(\"01\")");

  /* Undefined: 4 with out untouched; $DATA is a result. */
  MarkOut();
  CHECK_STATUS(vm->GetLocal("NOSUCH", 0, NULL, Out()), VMStatusUndefined,
               "GetLocal of an undefined");
  CHECK(OutUntouched(), "GetLocal of an undefined leaves out alone");
  CHECK_STATUS(vm->DataLocal("NOSUCH", 0, NULL, Out()), VMStatusSuccess,
               "DataLocal of an undefined");
  CHECK_INT(HeadOf(Out()), 0xFFFF, "DataLocal gives an int32");
  CHECK_TEXT(TextOf(Out()), "0", "DataLocal of an undefined");
  CHECK_STATUS(vm->DataLocal("A", 0, NULL, Out()), VMStatusSuccess, "DataLocal A");
  CHECK_TEXT(TextOf(Out()), "11", "DataLocal A");
  CHECK_STATUS(vm->DataLocal("A", 1, subS1, Out()), VMStatusSuccess, "DataLocal A(1)");
  CHECK_TEXT(TextOf(Out()), "1", "DataLocal A(1)");

  /* $ORDER: numbers first, then strings; direction 0 or less walks back. */
  CHECK_STATUS(vm->OrderLocal("A", 1, subEmpty, 1, Out()), VMStatusSuccess,
               "OrderLocal forward from \"\"");
  CHECK_TEXT(TextOf(Out()), "1", "first subscript of A");
  CHECK_STATUS(vm->OrderLocal("A", 1, subI1, 5, Out()), VMStatusSuccess, "OrderLocal direction 5");
  CHECK_TEXT(TextOf(Out()), "01", "subscript after 1");
  CHECK_STATUS(vm->OrderLocal("A", 1, subS01, 1, Out()), VMStatusSuccess, "OrderLocal after 01");
  CHECK_TEXT(TextOf(Out()), "b", "subscript after 01");
  CHECK_STATUS(vm->OrderLocal("A", 1, subB, 1, Out()), VMStatusSuccess, "OrderLocal at the end");
  CHECK_INT(HeadOf(Out()), 0, "OrderLocal at the end gives the empty string");
  CHECK_STATUS(vm->OrderLocal("A", 1, subEmpty, 0, Out()), VMStatusSuccess, "OrderLocal backward");
  CHECK_TEXT(TextOf(Out()), "b", "last subscript of A");
  CHECK_STATUS(vm->OrderLocal("A", 1, subS01, -1, Out()), VMStatusSuccess,
               "OrderLocal back from 01");
  CHECK_TEXT(TextOf(Out()), "1", "subscript before 01");

  /* $INCREMENT creates the node and counts. */
  CHECK_STATUS(vm->IncrementLocal("CNT", 0, NULL, Out()), VMStatusSuccess,
               "IncrementLocal of an undefined");
  CHECK_TEXT(TextOf(Out()), "1", "first increment");
  CHECK_STATUS(vm->IncrementLocal("CNT", 0, NULL, Out()), VMStatusSuccess, "IncrementLocal again");
  CHECK_TEXT(TextOf(Out()), "2", "second increment");
  CHECK_STATUS(vm->IncrementLocal("A", 1, subS01, Out()), VMStatusSuccess,
               "IncrementLocal of a text");
  CHECK_TEXT(TextOf(Out()), "1", "increment of zero-one");

  /* KILL of one node, then of the whole variable. */
  CHECK_STATUS(vm->KillLocal("A", 1, subI1), VMStatusSuccess, "KillLocal A(1)");
  CHECK_TEXT(LocalText("A", 1, subS1), "<status 4>", "A(1) after its KILL");
  CHECK_STATUS(vm->DataLocal("A", 0, NULL, Out()), VMStatusSuccess, "DataLocal A after one KILL");
  CHECK_TEXT(TextOf(Out()), "11", "A still has a value and subnodes");
  CHECK_STATUS(vm->KillLocal("A", 0, NULL), VMStatusSuccess, "KillLocal A");
  CHECK_STATUS(vm->DataLocal("A", 0, NULL, Out()), VMStatusSuccess, "DataLocal A after KILL");
  CHECK_TEXT(TextOf(Out()), "0", "A is gone");

  /* Names: 31 characters pass, 32 do not; "%" alone is a name. */
  CHECK_STATUS(vm->SetLocal("abcdefghijklmnopqrstuvwxyzABCDE", 0, NULL, V(&one)), VMStatusSuccess,
               "SetLocal with a 31-character name");
  CHECK_TEXT(LocalText("abcdefghijklmnopqrstuvwxyzABCDE", 0, NULL), "one", "31-character name");
  CHECK_STATUS(vm->SetLocal("%", 0, NULL, V(&one)), VMStatusSuccess, "SetLocal %");
  CHECK_TEXT(LocalText("%", 0, NULL), "one", "GetLocal %");
}

/* Argument checks of the variable entries, the first failing check deciding. */
static void TestVariableArgumentChecks(void) {
  const Val one = Str("1"), foreign = Foreign(0x8001);
  const ORXValue* subs64[64];
  const ORXValue* subs64WithNull[64];
  for (int i = 0; i < 64; ++i) subs64[i] = subs64WithNull[i] = V(&one);
  subs64WithNull[10] = NULL;
  const ORXValue* subNull[] = {V(&one), NULL};
  const ORXValue* subForeign[] = {V(&foreign)};
  const ORXValue* subOne[] = {V(&one)};
  static const char name32[] = "abcdefghijklmnopqrstuvwxyzABCDEF";
  struct Case {
    const char* what;
    VMStatus got;
    VMStatus want;
  };
  MarkOut();
  const struct Case cases[] = {
      {"GetLocal null name", vm->GetLocal(NULL, 0, NULL, Out()), VMStatusInvalidArgument},
      {"GetLocal 32-character name", vm->GetLocal(name32, 0, NULL, Out()), VMStatusSyntax},
      {"GetLocal name with a digit first", vm->GetLocal("1A", 0, NULL, Out()), VMStatusSyntax},
      {"GetLocal name with a caret", vm->GetLocal("^X", 0, NULL, Out()), VMStatusSyntax},
      {"GetLocal name with a blank", vm->GetLocal("A B", 0, NULL, Out()), VMStatusSyntax},
      {"GetLocal nsubs 64", vm->GetLocal("A", 64, subs64, Out()), VMStatusCountRange},
      {"GetLocal nsubs -1", vm->GetLocal("A", -1, NULL, Out()), VMStatusCountRange},
      {"GetLocal null subscript", vm->GetLocal("A", 2, subNull, Out()), VMStatusInvalidArgument},
      {"GetLocal foreign subscript",
       vm->GetLocal("A", 1, subForeign, Out()), VMStatusInvalidArgument},
      {"GetLocal null out", vm->GetLocal("A", 0, NULL, NULL), VMStatusInvalidArgument},
      {"SetLocal null value", vm->SetLocal("A", 0, NULL, NULL), VMStatusInvalidArgument},
      {"SetLocal foreign value", vm->SetLocal("A", 0, NULL, V(&foreign)), VMStatusInvalidArgument},
      {"KillLocal bad name", vm->KillLocal("A$", 0, NULL), VMStatusSyntax},
      {"OrderLocal null out", vm->OrderLocal("A", 1, subOne, 1, NULL), VMStatusInvalidArgument},
      {"IncrementLocal nsubs 64", vm->IncrementLocal("A", 64, subs64, Out()), VMStatusCountRange},
      {"DataLocal null subscript", vm->DataLocal("A", 2, subNull, Out()), VMStatusInvalidArgument},
      /* name before count, count before subscripts */
      {"name checked first", vm->GetLocal("1A", 64, subs64, Out()), VMStatusSyntax},
      {"count before subscripts", vm->GetLocal("A", 64, subs64WithNull, Out()),
       VMStatusCountRange},
      {"GetGlobal bad namespace", vm->GetGlobal("G", "1NS", 0, NULL, Out()), VMStatusSyntax},
      {"SetGlobal null name", vm->SetGlobal(NULL, NULL, 0, NULL, V(&one)), VMStatusInvalidArgument},
      {"KillGlobal nsubs -1", vm->KillGlobal("G", NULL, -1, NULL), VMStatusCountRange},
      {"OrderGlobal foreign subscript", vm->OrderGlobal("G", NULL, 1, subForeign, 1, Out()),
       VMStatusInvalidArgument},
      {"DataGlobal null out", vm->DataGlobal("G", NULL, 0, NULL, NULL), VMStatusInvalidArgument},
      {"IncrementGlobal bad name", vm->IncrementGlobal("G.", NULL, 0, NULL, Out()), VMStatusSyntax},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    CHECK_INT(cases[i].got, cases[i].want, cases[i].what);
  CHECK(OutUntouched(), "refused calls leave out alone");
}

static void TestGlobals(void) {
  const Val sa = Str("a"), i1 = I32(1), i2 = I32(2), empty = Str(""), v1 = Str("v1");
  const Val big = I64(9000000000LL), half = Dbl(0.5);
  const ORXValue* subA1[] = {V(&sa), V(&i1)};
  const ORXValue* subA2[] = {V(&sa), V(&i2)};
  const ORXValue* subA[] = {V(&sa)};
  const ORXValue* subAEmpty[] = {V(&sa), V(&empty)};

  CHECK_STATUS(vm->SetGlobal("G", NULL, 2, subA1, V(&v1)), VMStatusSuccess,
               "SetGlobal ^G(\"a\",1)");
  CHECK_STATUS(vm->SetGlobal("G", "", 2, subA2, V(&big)), VMStatusSuccess, "SetGlobal ^G(\"a\",2)");
  CHECK_STATUS(vm->SetGlobal("G", "%SYS", 0, NULL, V(&half)), VMStatusSuccess,
               "SetGlobal ^G in %SYS");
  CHECK_TEXT(GlobalText("G", 2, subA1), "v1", "GetGlobal ^G(\"a\",1)");
  CHECK_TEXT(GlobalText("G", 2, subA2), "9000000000", "GetGlobal ^G(\"a\",2)");
  CHECK_TEXT(GlobalText("G", 0, NULL), ".5", "GetGlobal ^G");
  CHECK_STATUS(EvalText("^G(\"a\",1)_\"/\"_^G(\"a\",2)"), VMStatusSuccess,
               "M code sees the globals");
  CHECK_TEXT(TextOf(Out()), "v1/9000000000", "Eval of ^G nodes");
  CHECK_STATUS(Exec("S ^H(1,\"x\")=5"), VMStatusSuccess, "Execute SET of a global");
  const Val h1 = I32(1), hx = Str("x");
  const ORXValue* subH[] = {V(&h1), V(&hx)};
  CHECK_TEXT(GlobalText("H", 2, subH), "5", "GetGlobal of a node set by M code");

  MarkOut();
  CHECK_STATUS(vm->GetGlobal("G", NULL, 1, subA, Out()), VMStatusUndefined,
               "GetGlobal of a node without value");
  CHECK(OutUntouched(), "GetGlobal without value leaves out alone");
  CHECK_STATUS(vm->DataGlobal("G", NULL, 1, subA, Out()), VMStatusSuccess, "DataGlobal ^G(\"a\")");
  CHECK_TEXT(TextOf(Out()), "10", "DataGlobal ^G(\"a\")");
  CHECK_STATUS(vm->DataGlobal("G", NULL, 0, NULL, Out()), VMStatusSuccess, "DataGlobal ^G");
  CHECK_TEXT(TextOf(Out()), "11", "DataGlobal ^G");
  CHECK_STATUS(vm->DataGlobal("NOGLOBAL", NULL, 0, NULL, Out()), VMStatusSuccess,
               "DataGlobal of none");
  CHECK_TEXT(TextOf(Out()), "0", "DataGlobal of none");

  CHECK_STATUS(vm->OrderGlobal("G", NULL, 2, subAEmpty, 1, Out()), VMStatusSuccess,
               "OrderGlobal first");
  CHECK_TEXT(TextOf(Out()), "1", "first subscript of ^G(\"a\")");
  CHECK_STATUS(vm->OrderGlobal("G", NULL, 2, subA1, 1, Out()), VMStatusSuccess, "OrderGlobal next");
  CHECK_TEXT(TextOf(Out()), "2", "subscript after 1");
  CHECK_STATUS(vm->OrderGlobal("G", NULL, 2, subA2, 1, Out()), VMStatusSuccess,
               "OrderGlobal at the end");
  CHECK_INT(HeadOf(Out()), 0, "OrderGlobal at the end gives the empty string");
  CHECK_STATUS(vm->OrderGlobal("G", NULL, 2, subAEmpty, -1, Out()), VMStatusSuccess,
               "OrderGlobal backward");
  CHECK_TEXT(TextOf(Out()), "2", "last subscript of ^G(\"a\")");

  CHECK_STATUS(vm->IncrementGlobal("CNT", NULL, 1, subA, Out()), VMStatusSuccess,
               "IncrementGlobal new");
  CHECK_TEXT(TextOf(Out()), "1", "first global increment");
  CHECK_STATUS(vm->IncrementGlobal("CNT", NULL, 1, subA, Out()), VMStatusSuccess,
               "IncrementGlobal again");
  CHECK_TEXT(TextOf(Out()), "2", "second global increment");
  CHECK_STATUS(EvalText("^CNT(\"a\")"), VMStatusSuccess, "M code sees the count");
  CHECK_TEXT(TextOf(Out()), "2", "^CNT(\"a\")");

  /* An empty subscript is the layer's SUBSCRIPT error when null subscripts
   * are off. */
  CHECK_STATUS(vm->SetGlobal("G", NULL, 2, subAEmpty, V(&v1)), VMStatusError,
               "SetGlobal with an empty subscript");
  CHECK(strstr(LastError(), "SUBSCRIPT") != NULL, "GetError after an empty subscript");
  /* The failed entry leaves $ECODE set. A host that goes on clears it:
   * while $ECODE is not empty, a run that moves the error counter (routine
   * compilation counts once per line) reports the last error again. */
  CHECK_STATUS(Exec("S $EC=\"\""), VMStatusSuccess, "clearing $ECODE");

  /* KILL of a subtree, then of the whole global. */
  CHECK_STATUS(vm->KillGlobal("H", NULL, 1, subH), VMStatusSuccess, "KillGlobal ^H(1)");
  CHECK_STATUS(vm->DataGlobal("H", NULL, 0, NULL, Out()), VMStatusSuccess, "DataGlobal ^H");
  CHECK_TEXT(TextOf(Out()), "0", "^H after killing its only subtree");
  CHECK_STATUS(vm->SetGlobal("K", NULL, 2, subA1, V(&v1)), VMStatusSuccess,
               "SetGlobal ^K(\"a\",1)");
  CHECK_STATUS(vm->KillGlobal("K", NULL, 0, NULL), VMStatusSuccess, "KillGlobal ^K");
  CHECK_STATUS(vm->DataGlobal("K", NULL, 0, NULL, Out()), VMStatusSuccess, "DataGlobal ^K");
  CHECK_TEXT(TextOf(Out()), "0", "^K after KILL");
}

/* The routine the call tests use, stored as source in ^ROUTINE and compiled
 * with $VIEW("ROU","c",name). */
static const char* const kRoutine[] = {
    "HOSTR ;routine of the C host test",
    "ADD(A,B) Q A+B",
    "CAT(X,Y) Q X_\"/\"_Y",
    "NOARG Q 42",
    "SETG(P,R) S ^OUT=P_\"|\"_R,LOC=P*2 Q",
    "EMPTY() S ^OUT=\"empty\" Q",
    "PLAIN S ^OUT=\"plain\" Q",
    " S ^OUT=\"plain+1\" Q",
    "U() Q UNDEFVAR",
    "H() S ^OUT=\"halted\" HALT",
};

static void StoreRoutine(void) {
  const Val name = Str("HOSTR");
  const int count = (int)(sizeof kRoutine / sizeof kRoutine[0]);
  for (int i = 0; i < count; ++i) {
    const Val n = I32(i + 1);
    const Val text = Str(kRoutine[i]);
    const ORXValue* subs[] = {V(&name), V(&n)};
    CHECK_STATUS(vm->SetGlobal("ROUTINE", NULL, 2, subs, V(&text)), VMStatusSuccess, kRoutine[i]);
  }
  const Val total = I32(count);
  const ORXValue* top[] = {V(&name)};
  CHECK_STATUS(vm->SetGlobal("ROUTINE", NULL, 1, top, V(&total)), VMStatusSuccess,
               "^ROUTINE(\"HOSTR\")");
  CHECK_STATUS(EvalText("$VIEW(\"ROU\",\"c\",\"HOSTR\")"), VMStatusSuccess, "compiling HOSTR");
  CHECK_TEXT(TextOf(Out()), "0", "errors compiling HOSTR");
}

static void TestCalls(void) {
  const Val one = I32(1), two = I32(2), a = Str("a"), half = Dbl(2.5), big = I64(10000000000LL);
  const ORXValue* oneTwo[] = {V(&one), V(&two)};
  const ORXValue* mixed[] = {V(&a), V(&half)};
  const ORXValue* bigOne[] = {V(&big), V(&one)};

  MarkOut();
  CHECK_STATUS(vm->CallFunction("$$ADD^HOSTR", 2, oneTwo, Out()), VMStatusSuccess,
               "CallFunction $$ADD^HOSTR");
  CHECK_INT(HeadOf(Out()), 0xFFFF, "$$ADD gives an int32");
  CHECK_TEXT(TextOf(Out()), "3", "$$ADD^HOSTR(1,2)");
  CHECK_STATUS(vm->CallFunction("$$ADD^HOSTR", 2, bigOne, Out()), VMStatusSuccess,
               "CallFunction with an int64");
  CHECK_TEXT(TextOf(Out()), "10000000001", "$$ADD^HOSTR(10000000000,1)");
  CHECK_STATUS(vm->CallFunction("$$CAT^HOSTR", 2, mixed, Out()), VMStatusSuccess,
               "CallFunction $$CAT^HOSTR");
  CHECK_TEXT(TextOf(Out()), "a/2.5", "$$CAT^HOSTR(\"a\",2.5)");
  CHECK_STATUS(vm->CallFunction("$$NOARG^HOSTR", 0, NULL, Out()), VMStatusSuccess,
               "CallFunction without arguments");
  CHECK_TEXT(TextOf(Out()), "42", "$$NOARG^HOSTR");

  /* A procedure with arguments: its effect on a global and on an unNEWed
   * local is seen afterwards; its formals are gone. */
  const Val twentyOne = I32(21), text = Str("t");
  const ORXValue* procArgs[] = {V(&twentyOne), V(&text)};
  CHECK_STATUS(vm->CallProcedure("SETG^HOSTR", 2, procArgs), VMStatusSuccess,
               "CallProcedure SETG^HOSTR");
  CHECK_TEXT(GlobalText("OUT", 0, NULL), "21|t", "^OUT after SETG^HOSTR");
  CHECK_TEXT(LocalText("LOC", 0, NULL), "42", "LOC after SETG^HOSTR");
  CHECK_TEXT(LocalText("P", 0, NULL), "<status 4>", "formal P after the call");
  CHECK_STATUS(vm->CallProcedure("EMPTY^HOSTR", 0, NULL), VMStatusSuccess,
               "CallProcedure with an empty formal list");
  CHECK_TEXT(GlobalText("OUT", 0, NULL), "empty", "^OUT after EMPTY^HOSTR");
  /* No arguments to a label without a formal list: PARAMETER. */
  CHECK_STATUS(vm->CallProcedure("PLAIN^HOSTR", 0, NULL), VMStatusError,
               "CallProcedure of a label without formals");
  CHECK(strstr(LastError(), "PARAMETER") != NULL, "GetError after PARAMETER");
  /* An offset without arguments runs from that line. */
  CHECK_STATUS(vm->CallProcedure("PLAIN+1^HOSTR", 0, NULL), VMStatusSuccess,
               "CallProcedure with an offset");
  CHECK_TEXT(GlobalText("OUT", 0, NULL), "plain+1", "^OUT after PLAIN+1^HOSTR");

  /* Errors inside the call. */
  MarkOut();
  CHECK_STATUS(vm->CallFunction("$$U^HOSTR", 0, NULL, Out()), VMStatusUndefined,
               "CallFunction raising UNDEFINED");
  CHECK_INT(HeadOf(Out()), 0, "out after an error in the function");
  CHECK_TEXT(LastError(), "<UNDEFINED> :U^HOSTR: *UNDEFVAR",
             "GetError after UNDEFINED in a routine");
  CHECK_STATUS(vm->CallProcedure("MISSING^HOSTR", 0, NULL), VMStatusError,
               "CallProcedure of a missing label");
  CHECK(strstr(LastError(), "NOLINE") != NULL, "GetError after a missing label");
  CHECK_STATUS(vm->CallFunction("$$MISSING^HOSTR", 0, NULL, Out()), VMStatusError,
               "CallFunction of a missing label");
  CHECK(strstr(LastError(), "NOLINE") != NULL, "GetError after a missing function label");
  CHECK_STATUS(vm->CallProcedure("A^NOSUCHR", 0, NULL), VMStatusError,
               "CallProcedure of a missing routine");
  CHECK(strstr(LastError(), "NOROUTINE") != NULL, "GetError after a missing routine");

  /* Entry texts and arguments refused before anything runs. */
  const Val foreign = Foreign(0xFFF0);
  const ORXValue* withNull[] = {V(&one), NULL};
  const ORXValue* withForeign[] = {V(&foreign)};
  const ORXValue* args64[64];
  for (int i = 0; i < 64; ++i) args64[i] = V(&one);
  struct Case {
    const char* what;
    VMStatus got;
    VMStatus want;
  };
  const struct Case cases[] = {
      {"function without $$", vm->CallFunction("ADD^HOSTR", 2, oneTwo, Out()), VMStatusSyntax},
      {"function with one $", vm->CallFunction("$ADD^HOSTR", 2, oneTwo, Out()), VMStatusSyntax},
      {"function of two characters", vm->CallFunction("$$", 0, NULL, Out()), VMStatusSyntax},
      {"function with an offset",
       vm->CallFunction("$$ADD+1^HOSTR", 2, oneTwo, Out()), VMStatusSyntax},
      {"null function entry", vm->CallFunction(NULL, 0, NULL, Out()), VMStatusSyntax},
      {"null procedure entry", vm->CallProcedure(NULL, 0, NULL), VMStatusSyntax},
      {"procedure offset with arguments",
       vm->CallProcedure("PLAIN+1^HOSTR", 2, oneTwo), VMStatusSyntax},
      {"argc 64", vm->CallFunction("$$ADD^HOSTR", 64, args64, Out()), VMStatusCountRange},
      {"argc -1", vm->CallProcedure("EMPTY^HOSTR", -1, NULL), VMStatusCountRange},
      {"null argument",
       vm->CallFunction("$$ADD^HOSTR", 2, withNull, Out()), VMStatusInvalidArgument},
      {"foreign argument",
       vm->CallProcedure("SETG^HOSTR", 1, withForeign), VMStatusInvalidArgument},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    CHECK_INT(cases[i].got, cases[i].want, cases[i].what);

  /* The job is as it was: a line still runs and sees its locals. */
  CHECK_STATUS(EvalText("LOC+1"), VMStatusSuccess, "Eval after the calls");
  CHECK_TEXT(TextOf(Out()), "43", "LOC+1 after the calls");
}

/* A break requested from another thread interrupts an endless loop. The
 * helper repeats the request until the loop has ended, so a request that
 * lands while the entry holds breaks aside is followed by another. */
static atomic_int gLoopEnded;

static void* RequestBreaks(void* unused) {
  (void)unused;
  const struct timespec pause = {0, 50 * 1000 * 1000};
  while (!atomic_load(&gLoopEnded)) {
    nanosleep(&pause, NULL);
    pBreak(1);
  }
  return NULL;
}

static void TestBreakFromAnotherThread(void) {
  atomic_store(&gLoopEnded, 0);
  pthread_t helper;
  if (pthread_create(&helper, NULL, RequestBreaks, NULL) != 0) {
    Fail(__LINE__, "cannot start the break thread");
    return;
  }
  const VMStatus status = Exec("F  S I=1");
  atomic_store(&gLoopEnded, 1);
  pthread_join(helper, NULL);
  pBreak(0);
  CHECK_INT(status, VMStatusError, "Execute interrupted by CtrlBreakVM");
  CHECK(strstr(LastError(), "INTERRUPT") != NULL, "GetError after a break");
  CHECK_STATUS(Exec("S I=2"), VMStatusSuccess, "Execute after the break");
}

/* A break pending on entry: Execute refuses with 5 and clears it; a
 * variable entry runs and leaves it pending. */
static void TestPendingBreak(void) {
  pBreak(1);
  CHECK_TEXT(LocalText("I", 0, NULL), "2", "GetLocal with a break pending");
  CHECK_STATUS(Exec("S I=3"), VMStatusError, "Execute with a break pending");
  CHECK(strstr(LastError(), "INTERRUPT") != NULL, "GetError after a pending break");
  CHECK_TEXT(LocalText("I", 0, NULL), "2", "the refused line did not run");
  CHECK_STATUS(Exec("S I=4"), VMStatusSuccess, "Execute after the break was taken");
  CHECK_TEXT(LocalText("I", 0, NULL), "4", "I after the line ran");
}

/* ------------------------------------------------------------------------
 * The three VMs.
 */

static void RunFirstVM(const char* datafile) {
  /* A request made and withdrawn before any VM exists leaves nothing. */
  pBreak(5);
  pBreak(0);
  vm = StartVM(datafile);
  if (vm == NULL) return;

  /* Only one VM per process: a second creation changes nothing. */
  VMSettings again;
  pDefaults(&again);
  again.DataFile = datafile;
  CHECK_INT(pCreate(&again), 1, "CreateOrvexletVM while a VM exists");
  CHECK(again.Interface == NULL, "Interface after the refused creation");

  CHECK_TEXT(vm->VersionText, ORX_VERSION_TEXT, "version text");
  CHECK(vm->LabelTable != NULL && vm->OperandStack != NULL, "data slots of the table");
  CHECK_TEXT(LastError(), "", "GetError before any error");

  TestConversions();
  TestExecuteAndEval();
  TestSetTest();
  TestLocals();
  TestVariableArgumentChecks();
  TestGlobals();
  StoreRoutine();
  TestCalls();
  TestBreakFromAnotherThread();
  TestPendingBreak();

  /* While a VM exists a failing list export records its error. */
  ORXString* list = NewCounted(kAbc.data, kAbc.length);
  ORXString* out = NewCountedText("old");
  CHECK_INT(pListGet(list, 0xFFFFFFFEu, out), 0, "ORXListGet -2 with a VM");
  CHECK(strstr(LastError(), "RANGE") != NULL, "GetError after a failing list export");
  CHECK_INT(pListGet(list, 2, out), 1, "ORXListGet with a VM");
  CHECK_BYTES(out->Data, out->Length, "b", 1, "ORXListGet with a VM");
  free(out);
  free(list);

  /* A procedure that HALTs ends its call with 6; what it did stays. */
  CHECK_STATUS(vm->CallProcedure("H^HOSTR", 0, NULL), VMStatusHalt, "CallProcedure of a HALT");
  CHECK_TEXT(GlobalText("OUT", 0, NULL), "halted", "^OUT after the HALT");
  pFree();
  pFree(); /* a second release finds no VM */
}

static void RunSecondVM(const char* datafile) {
  vm = StartVM(datafile);
  if (vm == NULL) return;

  /* Nothing of the first VM is here: its error texts, $ECODE, locals,
   * globals and routines. */
  CHECK_TEXT(LastError(), "", "GetError of a new VM");
  CHECK_STATUS(EvalText("$ECODE"), VMStatusSuccess, "Eval $ECODE");
  CHECK_TEXT(TextOf(Out()), "", "$ECODE of a new VM");
  CHECK_TEXT(LocalText("LOC", 0, NULL), "<status 4>", "local of the first VM");
  CHECK_TEXT(LocalText("CNT", 0, NULL), "<status 4>", "local of the first VM");
  CHECK_TEXT(GlobalText("OUT", 0, NULL), "<status 4>", "global of the first datafile");
  CHECK_STATUS(vm->DataGlobal("ROUTINE", NULL, 0, NULL, Out()), VMStatusSuccess,
               "DataGlobal ^ROUTINE");
  CHECK_TEXT(TextOf(Out()), "0", "no routine source in the new datafile");
  MarkOut();
  CHECK_STATUS(vm->CallFunction("$$ADD^HOSTR", 0, NULL, Out()), VMStatusError,
               "routine of the first datafile");
  CHECK(strstr(LastError(), "NOROUTINE") != NULL, "GetError for the first VM's routine");
  CHECK_INT(vm->SetTest(0), 0, "$TEST starts false");
  CHECK_STATUS(EvalText("$ZERROR"), VMStatusSuccess, "Eval $ZERROR");
  CHECK(strstr(TextOf(Out()), "NOROUTINE") != NULL, "$ZERROR is this VM's own");

  /* It works. */
  const Val two = Str("two");
  CHECK_STATUS(vm->SetGlobal("V2", NULL, 0, NULL, V(&two)), VMStatusSuccess,
               "SetGlobal in the second VM");
  CHECK_STATUS(Exec("S ^V2(1)=^V2_\"!\""), VMStatusSuccess, "Execute in the second VM");
  const Val one = I32(1);
  const ORXValue* sub1[] = {V(&one)};
  CHECK_TEXT(GlobalText("V2", 1, sub1), "two!", "^V2(1) in the second VM");
  /* A list built by M code reads the same through the list exports. */
  CHECK_STATUS(Exec("S $LIST(LI,3)=\"a\",$LIST(LI,1)=7"), VMStatusSuccess,
               "SET $LIST in the second VM");
  CHECK_STATUS(EvalText("$LISTLENGTH(LI)"), VMStatusSuccess, "Eval of $LISTLENGTH");
  CHECK_TEXT(TextOf(Out()), "3", "length of the list");
  CHECK_STATUS(EvalText("LI"), VMStatusSuccess, "Eval of the list");
  /* SET $LIST at position 1 writes a string element. */
  CHECK_INT(HeadOf(Out()), 7, "head of the list value");
  CHECK_BYTES(gOut + 2, 7, "\x03\x01" "7" "\x01" "\x03\x01" "a", 7,
              "bytes of the list built by M code");
  ORXString* list = NewCounted(gOut + 2, 7);
  ORXString* element = NewCountedText("old");
  CHECK_INT(pListGet(list, 3, element), 1, "ORXListGet of the list built by M code");
  CHECK_BYTES(element->Data, element->Length, "a", 1, "third element of the list built by M code");
  CHECK_INT(pListLength(list), 3, "ORXListLength of the list built by M code");
  free(element);
  free(list);

  CHECK_STATUS(Exec("HALT"), VMStatusHalt, "Execute HALT");
  pFree();
}

static void RunThirdVM(const char* datafile) {
  /* A break requested while no VM exists waits for the next polling point. */
  pBreak(1);
  vm = StartVM(datafile);
  if (vm == NULL) {
    pBreak(0);
    return;
  }
  CHECK_STATUS(Exec("S Z=1"), VMStatusError, "first Execute of a new VM with a break pending");
  CHECK(strstr(LastError(), "INTERRUPT") != NULL, "GetError after the pending break");
  CHECK_STATUS(Exec("S Z=1"), VMStatusSuccess, "second Execute of the new VM");

  const Val sa = Str("a"), i1 = I32(1);
  const ORXValue* subA1[] = {V(&sa), V(&i1)};
  CHECK_TEXT(GlobalText("G", 2, subA1), "v1", "^G(\"a\",1) kept in the first datafile");
  CHECK_TEXT(GlobalText("OUT", 0, NULL), "halted", "^OUT kept in the first datafile");
  CHECK_TEXT(GlobalText("V2", 0, NULL), "<status 4>", "the second datafile's global");
  CHECK_TEXT(LocalText("LOC", 0, NULL), "<status 4>", "no locals survive");
  /* The compiled routine is stored in the datafile too. */
  const Val one = I32(1), two = I32(2);
  const ORXValue* oneTwo[] = {V(&one), V(&two)};
  CHECK_STATUS(vm->CallFunction("$$ADD^HOSTR", 2, oneTwo, Out()), VMStatusSuccess,
               "$$ADD^HOSTR reopened");
  CHECK_TEXT(TextOf(Out()), "3", "$$ADD^HOSTR(1,2) reopened");
  pFree();
}

int main(int argc, char** argv) {
  const char* libraryPath = argc > 1 ? argv[1] : ORX_HOST_LIBRARY;
  if (argc > 2) gMkdb = argv[2];
  setvbuf(stderr, NULL, _IOLBF, 0);

  if (!MakeScratch("orx-host")) {
    fprintf(stderr, "host_test: cannot make a scratch directory\n");
    return 2;
  }
  void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "host_test: dlopen(%s): %s\n", libraryPath, dlerror());
    RemoveScratch();
    return 2;
  }
  if (!BindAll(library)) {
    RemoveScratch();
    return 1;
  }
  gOut = (unsigned char*)malloc(kValueRoom);
  if (gOut == NULL) abort();

  /* Before any VM exists. */
  pBreak(0);
  TestSettingsRecord();
  TestListAndTextExports("before any VM");
  TestExportsLeaveNothingBehind();

  char first[4200], second[4200];
  snprintf(first, sizeof first, "%s/first.dat", gScratch);
  snprintf(second, sizeof second, "%s/second/second.dat", gScratch);
  if (!CreateDatafile(first) || !CreateDatafile(second)) {
    Fail(__LINE__, "%s could not create the datafiles", gMkdb);
  } else {
    RunFirstVM(first);
    TestListAndTextExports("after FreeOrvexletVM");
    RunSecondVM(second);
    RunThirdVM(first);
  }
  pBreak(0); /* callable with no VM, from any state */

  free(gOut);
  dlclose(library);
  RemoveScratch();
  if (gFailures != 0) {
    fprintf(stderr, "host_test: %d check(s) failed\n", gFailures);
    return 1;
  }
  printf("host_test: all checks passed\n");
  return 0;
}
