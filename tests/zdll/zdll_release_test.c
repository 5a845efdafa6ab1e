/* zdll_release_test.c - a host linked with liborvexlet.so proves that
 * FreeOrvexletVM lets go of outside code: the $ZDLL libraries are unloaded
 * and every external device left open is closed (its library's log shows the
 * close) and its library unloaded. A second VM in the same process then
 * starts with an empty $ZDLL list and the last return code 0.
 *
 * The fixture libraries lie beside liborvexlet.so, where the VM looks for a
 * bare name first. Argument: the path of orvexmkdb (default: compiled in).
 */
#define _XOPEN_SOURCE 700
#define HOST_SUPPORT_NAME "zdll_release_test"
#include "../host/host_support.h"

#ifndef ORX_HOST_MKDB
#define ORX_HOST_MKDB "orvexmkdb"
#endif

/* 1 when a file whose name ends with the text is mapped into the process. */
static int Mapped(const char* fileName) {
  FILE* maps = fopen("/proc/self/maps", "r");
  if (maps == NULL) return -1;
  char line[8192];
  int found = 0;
  const size_t n = strlen(fileName);
  while (!found && fgets(line, sizeof line, maps) != NULL) {
    size_t length = strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == ' ')) line[--length] = '\0';
    if (length >= n + 1 && line[length - n - 1] == '/' && strcmp(line + length - n, fileName) == 0) {
      found = 1;
    }
  }
  fclose(maps);
  return found;
}

/* The text of an expression, "" after a failure. */
static void EvalText(VMInterface* vm, const char* expression, char* out, size_t size) {
  static unsigned char value[32800];
  static ORXString text;
  const size_t n = strlen(expression);
  unsigned char* image = (unsigned char*)malloc(n + 2);
  if (image == NULL) abort();
  const uint16_t head = (uint16_t)n;
  memcpy(image, &head, 2);
  memcpy(image + 2, expression, n);
  out[0] = '\0';
  if (vm->Eval((const ORXValue*)image, (ORXValue*)value) == VMStatusSuccess) {
    vm->ValueToString((const ORXValue*)value, &text);
    const size_t length = text.Length < size - 1 ? text.Length : size - 1;
    memcpy(out, text.Data, length);
    out[length] = '\0';
  }
  free(image);
}

static VMInterface* CreateVM(const char* datafile) {
  VMSettings settings;
  GetDefaultSettingsVM(&settings);
  settings.DataFile = datafile;
  if (CreateOrvexletVM(&settings) != 0 || settings.Interface == NULL) {
    Fail(__LINE__, "the VM was not created on %s", datafile);
    return NULL;
  }
  return settings.Interface;
}

static void ExpectEval(int line, VMInterface* vm, const char* expression, const char* wanted) {
  char got[256];
  EvalText(vm, expression, got, sizeof got);
  if (strcmp(got, wanted) != 0) Fail(line, "%s gave \"%s\", wanted \"%s\"", expression, got, wanted);
}

int main(int argc, char** argv) {
  const char* mkdb = argc >= 2 ? argv[1] : ORX_HOST_MKDB;
  if (!MakeScratch("orx-zdll-release")) {
    Fail(__LINE__, "cannot make a scratch directory");
    return 1;
  }
  char datafile[4200], mkdbOut[4200], mkdbErr[4200], logPath[4200];
  snprintf(datafile, sizeof datafile, "%s/zdll.dat", gScratch);
  snprintf(mkdbOut, sizeof mkdbOut, "%s/mkdb.out", gScratch);
  snprintf(mkdbErr, sizeof mkdbErr, "%s/mkdb.err", gScratch);
  snprintf(logPath, sizeof logPath, "%s/ztest.log", gScratch);
  char* mkdbArgv[] = {(char*)mkdb, datafile, NULL};
  const int made = RunProgram(mkdbArgv, mkdbOut, mkdbErr);
  if (made == -1 || !WIFEXITED(made) || WEXITSTATUS(made) != 0) {
    Fail(__LINE__, "%s %s failed", mkdb, datafile);
    return 1;
  }
  /* The device library writes its log into the current directory. */
  if (chdir(gScratch) != 0) {
    Fail(__LINE__, "cannot enter %s", gScratch);
    return 1;
  }

  VMInterface* vm = CreateVM(datafile);
  if (vm == NULL) return 1;
  if (ExecLine(vm, "S x=$ZDLL(\"LOAD\",\"libzdll_demo.so\")") != VMStatusSuccess)
    Fail(__LINE__, "LOAD failed");
  ExpectEval(__LINE__, vm, "$ZDLL(\"CALL\",\"libzdll_demo.so\",\"ADD\",2,3)", "5");
  if (ExecLine(vm, "S x=$ZDLL(\"CALL\",\"libzdll_demo.so\",\"RET\",7)") != VMStatusError)
    Fail(__LINE__, "a function returning 7 did not fail the line");
  ExpectEval(__LINE__, vm, "$VIEW(\"ERR\",3)", "7");
  if (ExecLine(vm, "O \"|ZTEST|left\",\"|ZTEST|current\" U \"|ZTEST|current\" W \"x\"") !=
      VMStatusSuccess)
    Fail(__LINE__, "the external devices did not open");
  if (Mapped("libzdll_demo.so") != 1) Fail(__LINE__, "libzdll_demo.so is not loaded after LOAD");
  if (Mapped("ZTEST.so") != 1) Fail(__LINE__, "ZTEST.so is not loaded while its devices are open");

  if (FreeOrvexletVM() != 0) Fail(__LINE__, "FreeOrvexletVM reported unwritten changes");
  if (Mapped("libzdll_demo.so") != 0) Fail(__LINE__, "libzdll_demo.so is still loaded after release");
  if (Mapped("ZTEST.so") != 0) Fail(__LINE__, "ZTEST.so is still loaded after release");
  char log[4096];
  ReadSmallFile(logPath, log, sizeof log);
  const char* wanted = "open left\nopen current\nuse 0\nwrite x\nclose 0\nclose 0\n";
  if (strcmp(log, wanted) != 0) Fail(__LINE__, "the device log is\n%s\nwanted\n%s", log, wanted);

  /* A second VM: nothing of the first one's list or return code is left. */
  vm = CreateVM(datafile);
  if (vm == NULL) return 1;
  ExpectEval(__LINE__, vm, "$VIEW(\"ERR\",3)", "0");
  if (ExecLine(vm, "S x=$ZDLL(\"LOAD\",\"libzdll_demo.so\")") != VMStatusSuccess)
    Fail(__LINE__, "LOAD in the second VM failed");
  ExpectEval(__LINE__, vm, "$ZDLL(\"CALL\",\"libzdll_demo.so\",\"EXPORTCALLS\")", "1");
  FreeOrvexletVM();
  if (Mapped("libzdll_demo.so") != 0) Fail(__LINE__, "libzdll_demo.so is still loaded after release");

  FinishScratch();
  if (gFailures == 0) printf("zdll_release_test: all checks passed\n");
  return gFailures == 0 ? 0 : 1;
}
