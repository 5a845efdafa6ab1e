/* header_c_check.c - the public header seen by a C compiler.
 *
 * Owns: compile-time proof that orvexlet.h is valid C11 and gives the same
 * layout in C as in C++ (every offset of the settings record, the interface
 * table, the device parameter pair, the $ZDLL descriptor and the external
 * device table), plus a few small pieces written the way a C host or library
 * author would write them, which the C++ tests call across the language
 * boundary.
 *
 * Callers: orvexlet_header_test.cpp only, on the test's main thread.
 */
#include "orvexlet.h"

#include <stddef.h>

#define ROW(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " at " #offset)

/* The settings record, every row. */
_Static_assert(sizeof(VMSettings) == 212, "VMSettings is 212 bytes in C");
_Static_assert(_Alignof(VMSettings) == 4, "VMSettings is packed to 4 in C");
ROW(VMSettings, DataFile, 0x00);
ROW(VMSettings, ReadOnly, 0x08);
ROW(VMSettings, JournalingEnabled, 0x0C);
ROW(VMSettings, LockAreaSize, 0x10);
ROW(VMSettings, RoutineCacheSize, 0x14);
ROW(VMSettings, DeviceTableSize, 0x18);
ROW(VMSettings, DeviceNameSize, 0x1C);
ROW(VMSettings, DBCacheSize, 0x20);
ROW(VMSettings, NullSubscripts, 0x24);
ROW(VMSettings, TransactLevelLimit, 0x28);
ROW(VMSettings, TrapOnEof, 0x2C);
ROW(VMSettings, FrameCount, 0x30);
ROW(VMSettings, JournalCache, 0x34);
ROW(VMSettings, LocaleFileName, 0x38);
ROW(VMSettings, ProcessStorage, 0x40);
ROW(VMSettings, Interface, 0x44);
ROW(VMSettings, DevUse, 0x4C);
ROW(VMSettings, DevReadStr, 0x54);
ROW(VMSettings, DevReadChar, 0x5C);
ROW(VMSettings, DevWriteStr, 0x64);
ROW(VMSettings, DevWriteChar, 0x6C);
ROW(VMSettings, DevWriteNL, 0x74);
ROW(VMSettings, DevWriteFF, 0x7C);
ROW(VMSettings, DevWriteTAB, 0x84);
ROW(VMSettings, DevGetX, 0x8C);
ROW(VMSettings, DevGetY, 0x94);
ROW(VMSettings, DevSetX, 0x9C);
ROW(VMSettings, DevSetY, 0xA4);
ROW(VMSettings, DevGetKEY, 0xAC);
ROW(VMSettings, DevSetKEY, 0xB4);
ROW(VMSettings, DevZEOF, 0xBC);
ROW(VMSettings, DevGetZA, 0xC4);
ROW(VMSettings, DevGetZB, 0xCC);

/* The counted string. */
_Static_assert(sizeof(ORXString) == 32770, "ORXString is 32,770 bytes in C");
ROW(ORXString, Data, 2);

/* The interface table: 25 entries, the version text, two area pointers. */
_Static_assert(sizeof(VMInterface) == 224, "VMInterface is 28 slots in C");
ROW(VMInterface, GetError, 0 * 8);
ROW(VMInterface, Execute, 1 * 8);
ROW(VMInterface, Eval, 2 * 8);
ROW(VMInterface, ValueToDouble, 3 * 8);
ROW(VMInterface, ValueToInt32, 4 * 8);
ROW(VMInterface, ValueToInt64, 5 * 8);
ROW(VMInterface, ValueToString, 6 * 8);
ROW(VMInterface, DoubleToValue, 7 * 8);
ROW(VMInterface, Int32ToValue, 8 * 8);
ROW(VMInterface, Int64ToValue, 9 * 8);
ROW(VMInterface, CallFunction, 10 * 8);
ROW(VMInterface, CallProcedure, 11 * 8);
ROW(VMInterface, GetLocal, 12 * 8);
ROW(VMInterface, SetLocal, 13 * 8);
ROW(VMInterface, GetGlobal, 14 * 8);
ROW(VMInterface, SetGlobal, 15 * 8);
ROW(VMInterface, KillLocal, 16 * 8);
ROW(VMInterface, KillGlobal, 17 * 8);
ROW(VMInterface, SetTest, 18 * 8);
ROW(VMInterface, OrderLocal, 19 * 8);
ROW(VMInterface, OrderGlobal, 20 * 8);
ROW(VMInterface, IncrementLocal, 21 * 8);
ROW(VMInterface, IncrementGlobal, 22 * 8);
ROW(VMInterface, DataLocal, 23 * 8);
ROW(VMInterface, DataGlobal, 24 * 8);
ROW(VMInterface, VersionText, 25 * 8);
ROW(VMInterface, LabelTable, 26 * 8);
ROW(VMInterface, OperandStack, 27 * 8);

/* Device parameter pairs and the $ZDLL descriptor pair. */
_Static_assert(sizeof(DeviceParam) == 16, "DeviceParam is 16 bytes in C");
ROW(DeviceParam, Keyword, 0);
ROW(DeviceParam, Value, 8);
_Static_assert(sizeof(ZdllDescriptor) == 16, "ZdllDescriptor is 16 bytes in C");
ROW(ZdllDescriptor, Function, 0);
ROW(ZdllDescriptor, Name, 8);

/* The external device table: 19 entries. */
_Static_assert(sizeof(ZDeviceTable) == 19 * 8, "ZDeviceTable is 19 entries in C");
ROW(ZDeviceTable, Open, 0 * 8);
ROW(ZDeviceTable, Close, 1 * 8);
ROW(ZDeviceTable, Use, 2 * 8);
ROW(ZDeviceTable, ReadStr, 3 * 8);
ROW(ZDeviceTable, ReadChar, 4 * 8);
ROW(ZDeviceTable, WriteStr, 5 * 8);
ROW(ZDeviceTable, WriteChar, 6 * 8);
ROW(ZDeviceTable, WriteNL, 7 * 8);
ROW(ZDeviceTable, WriteFF, 8 * 8);
ROW(ZDeviceTable, WriteTAB, 9 * 8);
ROW(ZDeviceTable, GetX, 10 * 8);
ROW(ZDeviceTable, GetY, 11 * 8);
ROW(ZDeviceTable, SetX, 12 * 8);
ROW(ZDeviceTable, SetY, 13 * 8);
ROW(ZDeviceTable, GetKEY, 14 * 8);
ROW(ZDeviceTable, SetKEY, 15 * 8);
ROW(ZDeviceTable, ZEOF, 16 * 8);
ROW(ZDeviceTable, GetZA, 17 * 8);
ROW(ZDeviceTable, GetZB, 18 * 8);

/* The status codes are plain 32-bit integers in C too. */
_Static_assert(sizeof(DeviceStatus) == 4 && (DeviceStatus)-1 < 0, "DeviceStatus is a signed int32");
_Static_assert(sizeof(VMStatus) == 4 && (VMStatus)-1 < 0, "VMStatus is a signed int32");

/* The settings record's size as the C compiler sees it. */
size_t HeaderCheckSettingsSize(void) { return sizeof(VMSettings); }

/* A DevUse callback as a C host writes it: it answers with the number of
 * positional parameters (pairs without a keyword), plus 100 when a mnemonic
 * space was given, so the caller can see every argument arrived. */
static DeviceStatus CountPositionalUse(VMInterface* vm, const DeviceParam* pairs, uint32_t count,
                                       const ORXValue* mnemonicSpace) {
  (void)vm;
  DeviceStatus positional = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (pairs[i].Keyword == NULL) ++positional;
  }
  return positional + (mnemonicSpace != NULL ? 100 : 0);
}

_Static_assert(_Generic(&CountPositionalUse, DevUseCallback: 1, default: 0),
               "a C function of the documented shape is a DevUseCallback");

/* Stores the C callback above into a settings record. */
void HeaderCheckInstallDevUse(VMSettings* settings) { settings->DevUse = CountPositionalUse; }

/* A $ZDLL function as a C library writes it: the sum of its arguments,
 * read and written only through the interface table. Fails with 1 when
 * given no argument. */
static int32_t SumArguments(VMInterface* vm, ORXValue* result, int32_t argc, ORXValue** argv) {
  if (argc < 1) return 1;
  int64_t total = 0;
  for (int32_t i = 0; i < argc; ++i) total += vm->ValueToInt64(argv[i]);
  vm->Int64ToValue(total, result);
  return 0;
}

static const ZdllDescriptor kSumLibrary[] = {
    {SumArguments, "Sum"},
    {NULL, NULL},
};

/* The descriptor array a C library's "ZDLL" export would return. */
const ZdllDescriptor* HeaderCheckZdll(void) { return kSumLibrary; }

_Static_assert(_Generic(&SumArguments, ZdllFunction: 1, default: 0),
               "a C function of the documented shape is a ZdllFunction");
_Static_assert(_Generic(&HeaderCheckZdll, ZdllExportProc: 1, default: 0),
               "a C function of the documented shape is a \"ZDLL\" export");
