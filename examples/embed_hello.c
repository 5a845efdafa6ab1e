/* embed_hello.c - the smallest host of the M engine: it creates the VM on a
 * datafile, runs a line of M whose output comes back through a callback,
 * reads a local variable and a global, and shows the text of an error.
 *
 * It uses nothing but the public header orvexlet.h and links against
 * liborvexlet.so. Build it with the project (build/bin/embed_hello), or by
 * hand from the project's folder:
 *
 *   cc -std=c11 -Iinclude examples/embed_hello.c -Lbuild/bin -lorvexlet \
 *      -Wl,-rpath,$PWD/build/bin -o embed_hello
 *
 * Usage: embed_hello DATAFILE (make one first: build/bin/orvexmkdb DATAFILE).
 */
#include <stdio.h>
#include <string.h>

#include <orvexlet.h>

/* Values cross the boundary as images: a counted string (ORXString) is one,
 * and every buffer that receives a value has room for the largest string. */
static ORXString gLine;   /* the line or name handed to the VM */
static ORXString gValue;  /* a value handed back by the VM */
static ORXString gText;   /* that value as text */

static const ORXValue* Counted(const char* text) {
  gLine.Length = (uint16_t)strlen(text);
  memcpy(gLine.Data, text, gLine.Length);
  return (const ORXValue*)&gLine;
}

/* The text of a value (a string, or a number in canonic form). */
static const char* TextOf(VMInterface* vm, const ORXValue* value) {
  vm->ValueToString(value, &gText);
  gText.Data[gText.Length] = '\0'; /* Data has room for one byte more */
  return gText.Data;
}

/* The principal device: WRITE and WRITE ! of the M code land here. */
static DeviceStatus WriteText(VMInterface* vm, const ORXValue* value) {
  ORXString text;
  vm->ValueToString(value, &text);
  fwrite(text.Data, 1, text.Length, stdout);
  return DeviceStatusDone;
}
static DeviceStatus WriteNewLine(VMInterface* vm) {
  (void)vm;
  putchar('\n');
  return DeviceStatusDone;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: embed_hello DATAFILE\n");
    return 2;
  }

  /* 1. Settings: the defaults, the datafile and the two output callbacks. */
  VMSettings settings;
  GetDefaultSettingsVM(&settings);
  settings.DataFile = argv[1];
  settings.DevWriteStr = WriteText;
  settings.DevWriteNL = WriteNewLine;
  if (CreateOrvexletVM(&settings) != 0) {
    fprintf(stderr, "embed_hello: the VM did not start on %s\n", argv[1]);
    return 1;
  }
  VMInterface* vm = settings.Interface;

  /* 2. Run a line of M. */
  VMStatus status = vm->Execute(Counted("S greeting=\"Hello from M\",^visits=$G(^visits)+1 W greeting,!"));
  printf("Execute: status %d\n", (int)status);

  /* 3. Read a local variable and a global back. */
  if (vm->GetLocal("greeting", 0, NULL, (ORXValue*)&gValue) == VMStatusSuccess)
    printf("greeting = %s\n", TextOf(vm, (const ORXValue*)&gValue));
  if (vm->GetGlobal("visits", NULL, 0, NULL, (ORXValue*)&gValue) == VMStatusSuccess)
    printf("^visits = %s\n", TextOf(vm, (const ORXValue*)&gValue));

  /* 4. A line that fails: the status says so, GetError gives $ZERROR. */
  status = vm->Execute(Counted("S x=1/0"));
  vm->GetError((ORXValue*)&gValue);
  printf("Execute: status %d, error %s\n", (int)status, TextOf(vm, (const ORXValue*)&gValue));
  status = vm->Execute(Counted("W nosuch"));
  vm->GetError((ORXValue*)&gValue);
  printf("Execute: status %d, error %s\n", (int)status, TextOf(vm, (const ORXValue*)&gValue));

  /* 5. Release the VM: 0 when every change reached the datafile. */
  const uint32_t freed = FreeOrvexletVM();
  printf("FreeOrvexletVM: %u\n", (unsigned)freed);
  return freed == 0 ? 0 : 1;
}
