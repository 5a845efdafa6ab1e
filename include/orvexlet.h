/* orvexlet.h - the public C boundary of liborvexlet.so.
 *
 * Owns: every type and declaration a separately built program needs to drive
 * the VM library (a host), to extend it with a $ZDLL library, or to supply an
 * external device library: the settings record, the host callbacks of the
 * principal device, the VM interface table, the eight exports, and the
 * contracts of the "ZDLL" and "GetZDevice" exports.
 *
 * Invariants: this is a binary interface shared with programs built apart from
 * the library. Every size and offset below is fixed and checked at compile
 * time; never reorder, widen or insert a field. The header is plain C11 and
 * valid C++20, includes <stdint.h> only, and targets 64-bit Linux.
 *
 * Callers: hosts bind the exports by name (dlopen of liborvexlet.so, then
 * dlsym) or link against the library. All exports and table entries belong to
 * the thread that created the VM, except CtrlBreakVM, which any thread may
 * call at any time. Callbacks, $ZDLL functions and external device operations
 * are always called on the VM's thread. No C++ exception ever crosses this
 * boundary in either direction: an exception thrown out of a callback counts
 * as a device failure.
 */
#ifndef ORVEXLET_H
#define ORVEXLET_H

#include <stdint.h>

/* Exports keep default visibility although the library builds with
 * -fvisibility=hidden. */
#if defined(__GNUC__) || defined(__clang__)
#define ORX_EXPORT __attribute__((visibility("default")))
#else
#define ORX_EXPORT
#endif

/* Layout checks that read the same in C and in C++. */
#ifdef __cplusplus
#define ORX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ORX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#if defined(__GNUC__) || defined(__clang__)
#define ORX_OFFSET_OF(type, field) __builtin_offsetof(type, field)
#endif

/* The text in slot 25 of the VM interface table. */
#define ORX_VERSION_TEXT "1.32 64"
/* The names under which an extension library exports its entry function. */
#define ORX_ZDLL_EXPORT_NAME "ZDLL"
#define ORX_ZDEVICE_EXPORT_NAME "GetZDevice"

#ifdef __cplusplus
extern "C" {
#endif

ORX_STATIC_ASSERT(sizeof(void*) == 8, "the boundary is defined for 64-bit programs only");

/* A value image: a little-endian u16 head, then the payload. A head below
 * 0x8000 is a string of that many bytes; 0xFFFF an int32, 0xFFFE an int64,
 * 0xFFFD a double. Only ever handled through pointers. */
typedef struct ORXValue ORXValue;

#pragma pack(push, 1)
/* A counted string: u16 length (0 to 32,767), then the bytes, no terminator.
 * Buffers that receive one have room for 2 + 32,768 bytes. */
typedef struct ORXString {
  uint16_t Length;
  char Data[32768];
} ORXString;
#pragma pack(pop)

ORX_STATIC_ASSERT(sizeof(ORXString) == 32770, "ORXString is a u16 length and 32,768 bytes");

/* The table of entry points through which a host runs M code; defined below.
 * Every callback receives its address first. */
typedef struct VMInterface VMInterface;

/* ------------------------------------------------------------------------
 * Device parameters and the host callbacks of the principal device.
 */

/* One device parameter of an OPEN, USE or CLOSE argument. Keyword is null for
 * a positional parameter; Value is null when a keyword stands alone. The
 * parameters arrive as an array of these with a separate count; the values
 * are valid during the call only. */
typedef struct DeviceParam {
  const ORXValue* Keyword;
  const ORXValue* Value;
} DeviceParam;

ORX_STATIC_ASSERT(sizeof(DeviceParam) == 16, "DeviceParam is two pointers");

/* The result of every host callback and external device operation. Any value
 * other than the named ones is a host-specific failure n, which M code sees
 * as the user-named error "DLLDEVICE%d" (principal device) or "DEVICE%d"
 * (external device). */
typedef int32_t DeviceStatus;
enum {
  DeviceStatusDone = 0,          /* the operation completed */
  DeviceStatusReadFailure = 1,   /* M error READ */
  DeviceStatusWriteFailure = 2,  /* M error WRITE */
  DeviceStatusEndOfInput = 3,    /* end of input or time-out: ENDOFFILE, or "" / -1 for reads when not trapped */
  DeviceStatusDeviceFailure = 4  /* M error DEVICE */
};

/* Host callbacks, one per principal-device operation, in the order of the
 * settings record. Conventions:
 * - timeoutMs: the M time-out in seconds times 1,000, cut to whole
 *   milliseconds; -1 when the command gave none.
 * - ORXValue* out: a buffer with room for 2 + 32,768 bytes; write a whole
 *   value image into it (normally an ORXString of at most 32,767 bytes, or a
 *   number image).
 * - const ORXValue* value: a string or a number image; convert it with
 *   VMInterface.ValueToString.
 * - A null callback makes the operation absent: the device then does what it
 *   does for any device without that operation. */

/* USE of the principal device with parameters; mnemonicSpace may be null. */
typedef DeviceStatus (*DevUseCallback)(VMInterface* vm, const DeviceParam* pairs, uint32_t count,
                                       const ORXValue* mnemonicSpace);
/* READ x, READ x#n, READ x:t; maxLength is -1 when no #n was given. */
typedef DeviceStatus (*DevReadStrCallback)(VMInterface* vm, int32_t maxLength, int32_t timeoutMs,
                                           ORXValue* out);
/* READ *x: the character code into *out. */
typedef DeviceStatus (*DevReadCharCallback)(VMInterface* vm, int32_t timeoutMs, int32_t* out);
/* WRITE of an expression. */
typedef DeviceStatus (*DevWriteStrCallback)(VMInterface* vm, const ORXValue* value);
/* WRITE *n. */
typedef DeviceStatus (*DevWriteCharCallback)(VMInterface* vm, int32_t code);
/* WRITE ! */
typedef DeviceStatus (*DevWriteNLCallback)(VMInterface* vm);
/* WRITE # */
typedef DeviceStatus (*DevWriteFFCallback)(VMInterface* vm);
/* WRITE ?n: column is the operand of ?n unchanged. */
typedef DeviceStatus (*DevWriteTABCallback)(VMInterface* vm, int32_t column);
/* Reading $X. */
typedef DeviceStatus (*DevGetXCallback)(VMInterface* vm, int32_t* out);
/* Reading $Y. */
typedef DeviceStatus (*DevGetYCallback)(VMInterface* vm, int32_t* out);
/* SET $X. */
typedef DeviceStatus (*DevSetXCallback)(VMInterface* vm, int32_t column);
/* SET $Y. */
typedef DeviceStatus (*DevSetYCallback)(VMInterface* vm, int32_t row);
/* Reading $KEY. */
typedef DeviceStatus (*DevGetKEYCallback)(VMInterface* vm, ORXValue* out);
/* SET $KEY. */
typedef DeviceStatus (*DevSetKEYCallback)(VMInterface* vm, const ORXValue* value);
/* Reading $ZEOF: *out is 0 before the call. */
typedef DeviceStatus (*DevZEOFCallback)(VMInterface* vm, int32_t* out);
/* Reading $ZA. */
typedef DeviceStatus (*DevGetZACallback)(VMInterface* vm, ORXValue* out);
/* Reading $ZB. */
typedef DeviceStatus (*DevGetZBCallback)(VMInterface* vm, ORXValue* out);

/* ------------------------------------------------------------------------
 * The settings record.
 *
 * Fill it with GetDefaultSettingsVM, set DataFile and the other choices,
 * store the callbacks, then call CreateOrvexletVM. The library copies the
 * paths and callback pointers before CreateOrvexletVM returns, so the record
 * may be discarded afterwards; the callbacks must stay callable until
 * FreeOrvexletVM has returned. Sizes in MB are multiplied by 1,048,576.
 *
 *   offset  field               default
 *   0x00    DataFile            null   existing datafile; required
 *   0x08    ReadOnly            0      nonzero: read-only, no daemons, no journal
 *   0x0C    JournalingEnabled   1      nonzero: journal and its daemon
 *   0x10    LockAreaSize        1      MB
 *   0x14    RoutineCacheSize    1      MB
 *   0x18    DeviceTableSize     16     device slots, principal device included
 *   0x1C    DeviceNameSize      400    bytes per device name
 *   0x20    DBCacheSize         20     MB of database buffer cache
 *   0x24    NullSubscripts      0      nonzero: empty global subscripts allowed
 *   0x28    TransactLevelLimit  255    highest $TLEVEL
 *   0x2C    TrapOnEof           1      nonzero: a read at end of input raises ENDOFFILE
 *   0x30    FrameCount          1024   frames of the job's frame stack
 *   0x34    JournalCache        4      MB of journal buffer
 *   0x38    LocaleFileName      null   national collation file; null/empty/missing: built-in tables
 *   0x40    ProcessStorage      8      MB of local-variable storage
 *   0x44    Interface           null   written by CreateOrvexletVM on success only
 *   0x4C    DevUse .. DevGetZB  null   17 callbacks, 8 bytes apart (last at 0xCC)
 *   0xD4    end (212 bytes, packed to 4)
 *
 * The path fields are const: the library only reads and copies them.
 */
#pragma pack(push, 4)
typedef struct VMSettings {
  const char* DataFile;
  uint32_t ReadOnly;
  uint32_t JournalingEnabled;
  uint32_t LockAreaSize;
  uint32_t RoutineCacheSize;
  uint32_t DeviceTableSize;
  uint32_t DeviceNameSize;
  uint32_t DBCacheSize;
  uint32_t NullSubscripts;
  uint32_t TransactLevelLimit;
  uint32_t TrapOnEof;
  uint32_t FrameCount;
  uint32_t JournalCache;
  const char* LocaleFileName;
  uint32_t ProcessStorage;
  VMInterface* Interface;
  DevUseCallback DevUse;
  DevReadStrCallback DevReadStr;
  DevReadCharCallback DevReadChar;
  DevWriteStrCallback DevWriteStr;
  DevWriteCharCallback DevWriteChar;
  DevWriteNLCallback DevWriteNL;
  DevWriteFFCallback DevWriteFF;
  DevWriteTABCallback DevWriteTAB;
  DevGetXCallback DevGetX;
  DevGetYCallback DevGetY;
  DevSetXCallback DevSetX;
  DevSetYCallback DevSetY;
  DevGetKEYCallback DevGetKEY;
  DevSetKEYCallback DevSetKEY;
  DevZEOFCallback DevZEOF;
  DevGetZACallback DevGetZA;
  DevGetZBCallback DevGetZB;
} VMSettings;
#pragma pack(pop)

ORX_STATIC_ASSERT(sizeof(VMSettings) == 212, "VMSettings is 212 bytes");
#ifdef ORX_OFFSET_OF
ORX_STATIC_ASSERT(ORX_OFFSET_OF(VMSettings, Interface) == 0x44, "Interface at 0x44");
ORX_STATIC_ASSERT(ORX_OFFSET_OF(VMSettings, DevUse) == 0x4C, "first callback at 0x4C");
ORX_STATIC_ASSERT(ORX_OFFSET_OF(VMSettings, DevGetZB) == 0xCC, "last callback at 0xCC");
#endif

/* ------------------------------------------------------------------------
 * The VM interface table.
 */

/* The result of the table entries that run M code or access variables. */
typedef int32_t VMStatus;
enum {
  VMStatusSuccess = 0,
  VMStatusSyntax = 1,           /* syntax error, invalid name or entry reference, or M error 2 */
  VMStatusInvalidArgument = 2,  /* a required pointer is null, or a value is neither string nor number */
  VMStatusCountRange = 3,       /* a subscript or argument count outside 0 to 63 */
  VMStatusUndefined = 4,        /* no value there, or M error 12 */
  VMStatusError = 5,            /* any other M error (INTERRUPT included) or failure */
  VMStatusHalt = 6              /* the code run ended with HALT */
};

/* The one table of entry points into the running VM, a constant of the
 * library whose address CreateOrvexletVM writes into VMSettings.Interface.
 * Hosts, callbacks, $ZDLL functions and external device operations use it
 * on the VM's thread, re-entrantly if they like.
 *
 * Argument conventions:
 * - Texts (const char*) are NUL-terminated single-byte strings.
 * - name: a variable name without caret, "%" or a letter then letters and
 *   digits, at most 31 characters; ns: a namespace, null or "" for the
 *   job's current one.
 * - nsubs, argc: 0 to 63; subs, argv: that many pointers to string or
 *   number values, read during the call only.
 * - ORXValue* out: a caller-owned buffer of at least 32,769 bytes; the entry
 *   writes a whole value image into it.
 * - direction: greater than 0 walks forward, 0 or less backward.
 * No entry ever lets an error pass to its caller; failures come back as a
 * VMStatus (or a zero/empty result for the conversions). */
typedef struct VMInterface {
  /* 0: the last error text ($ZERROR), "" when none. */
  void (*GetError)(ORXValue* out);
  /* 1: run a line of M commands. */
  VMStatus (*Execute)(const ORXValue* line);
  /* 2: evaluate an M expression. */
  VMStatus (*Eval)(const ORXValue* expression, ORXValue* out);
  /* 3-5: the numeric interpretation of any value; 0 on any failure. */
  double (*ValueToDouble)(const ORXValue* value);
  int32_t (*ValueToInt32)(const ORXValue* value);
  int64_t (*ValueToInt64)(const ORXValue* value);
  /* 6: the text of any value. */
  void (*ValueToString)(const ORXValue* value, ORXString* out);
  /* 7-9: typed number images. */
  void (*DoubleToValue)(double d, ORXValue* out);
  void (*Int32ToValue)(int32_t n, ORXValue* out);
  void (*Int64ToValue)(int64_t n, ORXValue* out);
  /* 10: call an extrinsic function, entry text "$$label^routine". */
  VMStatus (*CallFunction)(const char* entry, int32_t argc, const ORXValue* const* argv,
                           ORXValue* out);
  /* 11: call a procedure, entry text "label^routine". */
  VMStatus (*CallProcedure)(const char* entry, int32_t argc, const ORXValue* const* argv);
  /* 12-17: read, set and kill variables. */
  VMStatus (*GetLocal)(const char* name, int32_t nsubs, const ORXValue* const* subs, ORXValue* out);
  VMStatus (*SetLocal)(const char* name, int32_t nsubs, const ORXValue* const* subs,
                       const ORXValue* value);
  VMStatus (*GetGlobal)(const char* name, const char* ns, int32_t nsubs,
                        const ORXValue* const* subs, ORXValue* out);
  VMStatus (*SetGlobal)(const char* name, const char* ns, int32_t nsubs,
                        const ORXValue* const* subs, const ORXValue* value);
  VMStatus (*KillLocal)(const char* name, int32_t nsubs, const ORXValue* const* subs);
  VMStatus (*KillGlobal)(const char* name, const char* ns, int32_t nsubs,
                         const ORXValue* const* subs);
  /* 18: set $TEST (nonzero: true), returning its previous value 0 or 1. */
  int32_t (*SetTest)(int32_t value);
  /* 19-24: $ORDER, $INCREMENT by 1 and $DATA. */
  VMStatus (*OrderLocal)(const char* name, int32_t nsubs, const ORXValue* const* subs,
                         int32_t direction, ORXValue* out);
  VMStatus (*OrderGlobal)(const char* name, const char* ns, int32_t nsubs,
                          const ORXValue* const* subs, int32_t direction, ORXValue* out);
  VMStatus (*IncrementLocal)(const char* name, int32_t nsubs, const ORXValue* const* subs,
                             ORXValue* out);
  VMStatus (*IncrementGlobal)(const char* name, const char* ns, int32_t nsubs,
                              const ORXValue* const* subs, ORXValue* out);
  VMStatus (*DataLocal)(const char* name, int32_t nsubs, const ORXValue* const* subs,
                        ORXValue* out);
  VMStatus (*DataGlobal)(const char* name, const char* ns, int32_t nsubs,
                         const ORXValue* const* subs, ORXValue* out);
  /* 25: the NUL-terminated version text, ORX_VERSION_TEXT. */
  const char* VersionText;
  /* 26, 27: the library's process-wide label table and operand stack. Their
   * layout is the library's own; a host passes them on and never looks in. */
  void* LabelTable;
  void* OperandStack;
} VMInterface;

ORX_STATIC_ASSERT(sizeof(VMInterface) == 28 * 8, "VMInterface is 28 pointer slots");
#ifdef ORX_OFFSET_OF
ORX_STATIC_ASSERT(ORX_OFFSET_OF(VMInterface, Execute) == 1 * 8, "Execute is slot 1");
ORX_STATIC_ASSERT(ORX_OFFSET_OF(VMInterface, SetTest) == 18 * 8, "SetTest is slot 18");
ORX_STATIC_ASSERT(ORX_OFFSET_OF(VMInterface, DataGlobal) == 24 * 8, "DataGlobal is slot 24");
ORX_STATIC_ASSERT(ORX_OFFSET_OF(VMInterface, VersionText) == 25 * 8, "version text is slot 25");
ORX_STATIC_ASSERT(ORX_OFFSET_OF(VMInterface, OperandStack) == 27 * 8, "operand stack is slot 27");
#endif

/* ------------------------------------------------------------------------
 * The eight exports.
 */

/* Creates the one VM of the process from *settings and, on success, writes
 * the table's address into settings->Interface. 0 created; 1 a VM already
 * exists (nothing changed); 2 failed, for any reason. */
ORX_EXPORT uint32_t CreateOrvexletVM(VMSettings* settings);
/* Releases the VM; nothing happens when none exists (0). Returns 0 when every
 * change reached the datafile, 1 when some could not be written (a full disk,
 * a damaged datafile: see the log); the journal and before-image files are
 * then kept, and the next start recovers from them what they hold. Hosts
 * that ignore the result keep working. */
ORX_EXPORT uint32_t FreeOrvexletVM(void);
/* Zeroes all 212 bytes of *settings, then writes the defaults. Creates
 * nothing; may be called at any time. */
ORX_EXPORT void GetDefaultSettingsVM(VMSettings* settings);
/* Stores flag as the break request (nonzero: interrupt the running M code at
 * its next polling point; 0 withdraws a request not yet taken). Returns at
 * once; the one export callable from any thread. */
ORX_EXPORT void CtrlBreakVM(uint32_t flag);
/* The list and text exports work with or without a VM. */
ORX_EXPORT uint32_t ORXListGet(const ORXString* list, uint32_t index, ORXString* out);
ORX_EXPORT uint32_t ORXListSet(ORXString* list, uint32_t index, const ORXString* value);
ORX_EXPORT uint32_t ORXListLength(const ORXString* list);
ORX_EXPORT uint32_t ORXText(const ORXString* value, ORXString* out);

/* The same exports as pointer types, for hosts that bind them with dlsym. */
typedef uint32_t (*CreateOrvexletVMProc)(VMSettings* settings);
typedef uint32_t (*FreeOrvexletVMProc)(void);
typedef void (*GetDefaultSettingsVMProc)(VMSettings* settings);
typedef void (*CtrlBreakVMProc)(uint32_t flag);
typedef uint32_t (*ORXListGetProc)(const ORXString* list, uint32_t index, ORXString* out);
typedef uint32_t (*ORXListSetProc)(ORXString* list, uint32_t index, const ORXString* value);
typedef uint32_t (*ORXListLengthProc)(const ORXString* list);
typedef uint32_t (*ORXTextProc)(const ORXString* value, ORXString* out);

/* ------------------------------------------------------------------------
 * $ZDLL extension libraries.
 *
 * A library loaded by $ZDLL("LOAD",name) or $ZDLL("CALL",name,function,...)
 * exports one function named "ZDLL" (ORX_ZDLL_EXPORT_NAME) of type
 * ZdllExportProc. It returns an array of ZdllDescriptor pairs ending with a
 * pair whose Function is null; the array and its names must stay valid while
 * the library is loaded. Functions are found by exact name (case counts).
 */

/* One callable function of a $ZDLL library.
 * - result: a buffer of 32,816 bytes holding the empty string on entry;
 *   whatever value it holds on return (a string of up to 32,767 bytes or a
 *   number image) is the value of $ZDLL.
 * - argc, argv: the arguments after the function name, in order, each a
 *   string or number value.
 * - returns 0 for success; any other value makes the call fail with M error
 *   FUNCTION. The function may call every VMInterface entry, re-entrantly. */
typedef int32_t (*ZdllFunction)(VMInterface* vm, ORXValue* result, int32_t argc, ORXValue** argv);

/* One pair of the descriptor array returned by the "ZDLL" export. */
typedef struct ZdllDescriptor {
  ZdllFunction Function;
  const char* Name; /* NUL-terminated */
} ZdllDescriptor;

ORX_STATIC_ASSERT(sizeof(ZdllDescriptor) == 16, "ZdllDescriptor is a function and a name");

/* The "ZDLL" export: no arguments, returns the descriptor array. */
typedef const ZdllDescriptor* (*ZdllExportProc)(void);

/* ------------------------------------------------------------------------
 * External device libraries.
 *
 * A device named |Zname|parameters is served by the library name.so, which
 * exports "GetZDevice" (ORX_ZDEVICE_EXPORT_NAME) of type GetZDeviceProc. It
 * returns a ZDeviceTable of 19 operations. Open is required; any other null
 * entry makes that operation absent. Every operation receives the VMInterface
 * first and, after Open, the device handle Open returned; all but Open return
 * a DeviceStatus. Out conventions as for the host callbacks: ORXValue* out
 * has room for a string of 32,767 bytes and receives a whole value whenever
 * the operation returns 0; int32 outs are written on success.
 */

/* OPEN: parameters is the text after the second bar (possibly empty);
 * timeoutMs is -1 when the OPEN had no time-out. Returns the device handle,
 * null when the device was not opened. */
typedef void* (*ZDeviceOpenProc)(VMInterface* vm, const char* parameters, const DeviceParam* pairs,
                                 uint32_t count, int32_t timeoutMs);
/* CLOSE; the library is unloaded afterwards whatever the status. */
typedef DeviceStatus (*ZDeviceCloseProc)(VMInterface* vm, void* handle, const DeviceParam* pairs,
                                         uint32_t count);
/* USE with parameters (no mnemonic space is passed). */
typedef DeviceStatus (*ZDeviceUseProc)(VMInterface* vm, void* handle, const DeviceParam* pairs,
                                       uint32_t count);
/* READ x, READ x#n, READ x:t; maxLength is -1 when no #n was given. */
typedef DeviceStatus (*ZDeviceReadStrProc)(VMInterface* vm, void* handle, int32_t maxLength,
                                           int32_t timeoutMs, ORXValue* out);
/* READ *x. */
typedef DeviceStatus (*ZDeviceReadCharProc)(VMInterface* vm, void* handle, int32_t timeoutMs,
                                            int32_t* out);
/* WRITE of an expression; value is a string or number image. */
typedef DeviceStatus (*ZDeviceWriteStrProc)(VMInterface* vm, void* handle, const ORXValue* value);
/* WRITE *n. */
typedef DeviceStatus (*ZDeviceWriteCharProc)(VMInterface* vm, void* handle, int32_t code);
/* WRITE ! */
typedef DeviceStatus (*ZDeviceWriteNLProc)(VMInterface* vm, void* handle);
/* WRITE # */
typedef DeviceStatus (*ZDeviceWriteFFProc)(VMInterface* vm, void* handle);
/* WRITE ?n. */
typedef DeviceStatus (*ZDeviceWriteTABProc)(VMInterface* vm, void* handle, int32_t column);
/* $X. */
typedef DeviceStatus (*ZDeviceGetXProc)(VMInterface* vm, void* handle, int32_t* out);
/* $Y. */
typedef DeviceStatus (*ZDeviceGetYProc)(VMInterface* vm, void* handle, int32_t* out);
/* SET $X. */
typedef DeviceStatus (*ZDeviceSetXProc)(VMInterface* vm, void* handle, int32_t column);
/* SET $Y. */
typedef DeviceStatus (*ZDeviceSetYProc)(VMInterface* vm, void* handle, int32_t row);
/* $KEY. */
typedef DeviceStatus (*ZDeviceGetKEYProc)(VMInterface* vm, void* handle, ORXValue* out);
/* SET $KEY; value is a string or number image. */
typedef DeviceStatus (*ZDeviceSetKEYProc)(VMInterface* vm, void* handle, const ORXValue* value);
/* $ZEOF: *out is 0 before the call. */
typedef DeviceStatus (*ZDeviceZEOFProc)(VMInterface* vm, void* handle, int32_t* out);
/* $ZA. */
typedef DeviceStatus (*ZDeviceGetZAProc)(VMInterface* vm, void* handle, ORXValue* out);
/* $ZB. */
typedef DeviceStatus (*ZDeviceGetZBProc)(VMInterface* vm, void* handle, ORXValue* out);

/* The operation table of an external device library, 19 entries in this
 * order. */
typedef struct ZDeviceTable {
  ZDeviceOpenProc Open;
  ZDeviceCloseProc Close;
  ZDeviceUseProc Use;
  ZDeviceReadStrProc ReadStr;
  ZDeviceReadCharProc ReadChar;
  ZDeviceWriteStrProc WriteStr;
  ZDeviceWriteCharProc WriteChar;
  ZDeviceWriteNLProc WriteNL;
  ZDeviceWriteFFProc WriteFF;
  ZDeviceWriteTABProc WriteTAB;
  ZDeviceGetXProc GetX;
  ZDeviceGetYProc GetY;
  ZDeviceSetXProc SetX;
  ZDeviceSetYProc SetY;
  ZDeviceGetKEYProc GetKEY;
  ZDeviceSetKEYProc SetKEY;
  ZDeviceZEOFProc ZEOF;
  ZDeviceGetZAProc GetZA;
  ZDeviceGetZBProc GetZB;
} ZDeviceTable;

ORX_STATIC_ASSERT(sizeof(ZDeviceTable) == 19 * 8, "ZDeviceTable is 19 pointer entries");
#ifdef ORX_OFFSET_OF
ORX_STATIC_ASSERT(ORX_OFFSET_OF(ZDeviceTable, ZEOF) == 16 * 8, "ZEOF is entry 16");
ORX_STATIC_ASSERT(ORX_OFFSET_OF(ZDeviceTable, GetZB) == 18 * 8, "GetZB is entry 18");
#endif

/* The "GetZDevice" export: no arguments, returns the operation table. */
typedef const ZDeviceTable* (*GetZDeviceProc)(void);

#ifdef __cplusplus
}
#endif

#endif /* ORVEXLET_H */
