// rt_dev.h - the device table, OPEN, USE and CLOSE, the input and output
// entry points of the interpreter, and the operations every device kind
// shares (parameter lookup, time-outs, key text, $ZEOF, FreshLine).
//
// The table. One per VM, built by InitDeviceTable at VM creation from the
// settings DeviceTableSize and DeviceNameSize and freed by FreeDeviceTable at
// release. Three areas, allocated zeroed:
//   - records: DeviceTableSize DeviceRecords; a record is free while its
//     inUse is 0, and AllocDevice always takes the free one of lowest index;
//   - names: one slot of DeviceNameSize + 1 bytes per record; the name of
//     record i is NUL-terminated text in slot i;
//   - the name index: DeviceTableSize pointers to name slots, always sorted
//     by CompareDeviceNames: the names of the records in use in ascending
//     unsigned byte order, then null entries for the free records.
// The current device ($IO) and the principal device ($PRINCIPAL) point at
// records in use (or are null while no principal device was opened). The
// host-callback device is opened first at VM creation, so it takes record 0;
// the VM then makes it principal and current with SetPrincipalDevice.
//
// A kind is chosen by the prefix of the name (DeviceKindOf, case-sensitive).
// A kind's open takes a record with AllocDevice, lays out its kind state,
// fills the operation slots it serves and returns the record, or returns null
// when the device could not be opened. A null slot means the kind has no
// such operation; the entry points below then do what the device layer does
// for an absent operation (nothing, the empty string, 0 or -1).
//
// Names are stored cut to DeviceNameSize bytes and end at their first NUL, so
// OPEN refuses (DEVICE) a name that could not be stored whole: one longer
// than DeviceNameSize or holding a NUL byte could never be found, used or
// closed again.
//
// Job thread only: the table, the current and principal device and the
// $DEVICE copy are process-wide and unlocked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "orvexlet.h"
#include "rt_var.h"

namespace orx {

struct CompileContext;
struct DeviceRecord;

// The device parameters of one OPEN, USE or CLOSE argument: pairs {keyword,
// value}, keyword null for a positional parameter, value null for a keyword
// that stands alone. The interpreter keeps them at the start of ArgVector.
using DeviceParams = DeviceParam;

// The operation slots of a device, in their fixed order. "context" is the
// CompileContext of the running code frame; no operation reads it.
struct DeviceOps {
  const ORXValue* (*ReadStr)(DeviceRecord* device, CompileContext* context,
                             const ORXValue* maxLength, const ORXValue* timeout);
  const ORXValue* (*ReadChar)(DeviceRecord* device, CompileContext* context,
                              const ORXValue* timeout);
  void (*WriteStr)(DeviceRecord* device, const ORXValue* value);
  void (*WriteChar)(DeviceRecord* device, const ORXValue* code);
  void (*WriteTAB)(DeviceRecord* device, const ORXValue* column);
  void (*WriteNL)(DeviceRecord* device);
  void (*WriteFF)(DeviceRecord* device);
  void (*Close)(DeviceRecord* device, const DeviceParams* pairs, uint32_t count);
  const ORXValue* (*GetX)(DeviceRecord* device, CompileContext* context);
  const ORXValue* (*GetY)(DeviceRecord* device, CompileContext* context);
  void (*SetX)(DeviceRecord* device, const ORXValue* value);
  void (*SetY)(DeviceRecord* device, const ORXValue* value);
  const ORXValue* (*GetKEY)(DeviceRecord* device, CompileContext* context);
  void (*SetKEY)(DeviceRecord* device, const ORXValue* value);
  const ORXValue* (*GetZA)(DeviceRecord* device, CompileContext* context);
  const ORXValue* (*GetZB)(DeviceRecord* device, CompileContext* context);
  void (*Reserved)();  // never filled, never called
  void (*Use)(DeviceRecord* device, const DeviceParams* pairs, uint32_t count,
              const ORXValue* mnemonicSpace);
};
static_assert(sizeof(DeviceOps) == 18 * sizeof(void*), "DeviceOps has 18 slots");

inline constexpr uint32_t kMnemonicSpaceLimit = 31;
// Bytes of a record's kind state; each kind static_asserts that its state fits.
inline constexpr size_t kDeviceKindStateSize = 512;

// One open device. AllocDevice zeroes the whole record, so a kind state made
// of integers and pointers starts as all zeros.
struct DeviceRecord {
  uint32_t inUse = 0;  // 1 while the record holds an open device
  // The mnemonic space given by OPEN or USE (at most 31 bytes).
  uint16_t mnemonicLength = 0;
  uint8_t mnemonic[kMnemonicSpaceLimit] = {};
  // The $KEY text of the kinds that keep one: null (none) or a malloc'd
  // string image (u16 length, bytes). Freed when the record is released.
  uint8_t* keyText = nullptr;
  // The end-of-file flag of the kinds that keep one (0 or 1), read by $ZEOF.
  uint32_t endOfFile = 0;
  // The kind's own fields, laid out by its open (see DeviceKindState).
  alignas(16) uint8_t kindState[kDeviceKindStateSize] = {};
  DeviceOps ops = {};
};

// The kind state of a record viewed as the kind's own struct. The struct must
// be a plain aggregate of integers, pointers and arrays whose all-zero bytes
// are its initial state.
template <class State>
State& DeviceKindState(DeviceRecord* device) {
  static_assert(sizeof(State) <= kDeviceKindStateSize, "kind state too large");
  static_assert(alignof(State) <= 16, "kind state over-aligned");
  static_assert(std::is_trivially_copyable_v<State> && std::is_standard_layout_v<State>,
                "kind state must be plain data");
  return *std::launder(reinterpret_cast<State*>(device->kindState));
}

enum class DeviceKind : int32_t {
  None = 0,  // no kind: OPEN raises DEVICE
  File,      // "|FILE|"
  Pipe,      // "|PIPE|"
  Tcp,       // "|TCP|"
  Udp,       // "|UDP|": UNIMPLEMENTED
  Icmp,      // "|ICMP|": DEVICE
  Com,       // "|COM|"
  Lpt,       // "|LPT|": UNIMPLEMENTED
  Null,      // "|NULL|"
  Store,     // "|STORE|"
  Dll,       // "|DLL|": the host-callback device; OPEN raises DEVICE
  Prn,       // "|PRN|"
  External,  // "|Z" or "|z": an external device library
  Caret,     // "|^": DEVICE
};

// ---------------------------------------------------------------------------
// The table.

// VM creation: allocates the three areas zeroed. Raises 20 MEMORY when they
// cannot be had; a table that exists already is freed first.
void InitDeviceTable(uint32_t tableSize, uint32_t nameSize);
// The same with the sizes of the system area (the defaults 16 and 400 when
// no system area exists).
void InitDeviceTable();
// VM release, after every device was closed: frees the areas and the $DEVICE
// copy, and forgets the current and principal device. Without a table,
// nothing.
void FreeDeviceTable();
bool DeviceTableExists();
uint32_t DeviceTableSize();
uint32_t DeviceNameSize();
// Record i (0 <= i < DeviceTableSize), in use or not.
DeviceRecord* DeviceRecordAt(uint32_t index);

// Takes the free record of lowest index for the name (its text cut to
// DeviceNameSize bytes): zeroed, in use, name stored and indexed. 10
// DEVICELIMIT when every record is in use (or no table exists).
DeviceRecord* AllocDevice(const ORXValue* name);
// Frees the record: in use 0, key text freed, its name out of the index.
void ReleaseDeviceSlot(DeviceRecord* device);
// The order of the name index: null after every name, two nulls equal, names
// byte by byte as unsigned bytes up to the first NUL. Negative, 0, positive.
int CompareDeviceNames(const char* a, const char* b);
// The record in use whose name equals the value's text, in record order, or
// null.
DeviceRecord* FindDevice(const ORXValue* name);
// The first open device name after the value's text in index order (the
// first of all for ""), or "" when there is none; pushed.
const ORXValue* NextDeviceName(const ORXValue* name);
// The kind by the name's prefix (case-sensitive).
DeviceKind DeviceKindOf(const ORXValue* name);
// The record's name as a new string value.
const ORXValue* GetDeviceName(DeviceRecord* device, CompileContext* context);
// The record's stored name (NUL-terminated).
const char* DeviceNameText(const DeviceRecord* device);
// The record's mnemonic space as a new string value ($VIEW("DEV",9), WRITE /).
const ORXValue* GetMnemonicSpace(const DeviceRecord* device);

DeviceRecord* CurrentDevice();
DeviceRecord* PrincipalDevice();
// VM creation: the record becomes both the principal and the current device.
void SetPrincipalDevice(DeviceRecord* device);

// ---------------------------------------------------------------------------
// Commands.

// OPEN name:(params):timeout:mnemonic. timeout and mnemonicSpace may be null.
void OpenDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count,
                const ORXValue* timeout, const ORXValue* mnemonicSpace);
// USE name:(params):mnemonic. "0" (or the number 0) is the principal device.
void UseDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count,
               const ORXValue* mnemonicSpace);
// CLOSE name:(params). A name not open and the principal device are passed over.
void CloseDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count);
// Argumentless CLOSE: every device but the principal one, in record order.
// All are closed even when a Close raises; the first error is raised after.
void CloseAllDevices();
// Closes one record (its Close slot, then the release); the principal device
// becomes current when the record was. A failing Close still frees it.
void CloseDeviceRecord(DeviceRecord* device, const DeviceParams* pairs, uint32_t count);
// When *flag is set, the principal device becomes current.
void RestorePrincipalDevice(const uint32_t* flag);

// ---------------------------------------------------------------------------
// Input and output of the current device (READ, WRITE, special variables).

// READ x, READ x#n, READ x:t.
const ORXValue* IoReadStr(CompileContext* context, const ORXValue* maxLength,
                          const ORXValue* timeout);
// READ *x: int32, -1 when the device has no ReadChar.
const ORXValue* IoReadChar(CompileContext* context, const ORXValue* timeout);
void IoWriteStr(const ORXValue* value);  // WRITE expr
void IoWriteNL();                        // WRITE !
void IoWriteChar(const ORXValue* code);  // WRITE *n
void IoWriteTAB(const ORXValue* column); // WRITE ?n
void IoWriteFF();                        // WRITE #
// $X, $Y, $KEY, $ZA, $ZB: the slot's value, int32 0 when the slot is absent.
const ORXValue* IoGetX(CompileContext* context);
const ORXValue* IoGetY(CompileContext* context);
const ORXValue* IoGetKEY(CompileContext* context);
const ORXValue* IoGetZA(CompileContext* context);
const ORXValue* IoGetZB(CompileContext* context);
// SET $X, SET $Y: CheckXYValue, then the slot when present.
void IoSetX(const ORXValue* value);
void IoSetY(const ORXValue* value);
// SET $KEY: the slot when present, no check.
void IoSetKEY(const ORXValue* value);
// $IO and $PRINCIPAL: the names of the current and principal device.
const ORXValue* GetIO(CompileContext* context);
const ORXValue* GetPrincipal(CompileContext* context);
// The check of SET $X and SET $Y: M43 ILLEGAL VALUE for a negative number.
void CheckXYValue(const ORXValue* value);
// ZZDUMP.
void HexDump(const ORXValue* value);
// $DEVICE and SET $DEVICE.
const ORXValue* GetDeviceVar();
void SetDeviceVar(const ORXValue* value);

// ---------------------------------------------------------------------------
// Shared operations of the kinds.

// 1 when a pair has the keyword (ASCII case ignored, no abbreviation) and no
// value; else 0.
int DeviceParamFlag(const char* keyword, const DeviceParams* pairs, uint32_t count);
// The value of the first pair with the keyword and a value, or null.
const ORXValue* DeviceParamValue(const char* keyword, const DeviceParams* pairs, uint32_t count);
// A time-out in seconds as milliseconds, truncated toward zero and saturated
// to the int32 range (0 when the value is not a number or a string).
int32_t TimeoutToMillis(const ORXValue* timeout);
// The record's key text as a new string value ("" when none).
const ORXValue* GetKeyText(DeviceRecord* device);
// The SetKEY slot: the value's text becomes the key text ("" leaves none).
void SetKeyText(DeviceRecord* device, const ORXValue* value);
// Used by the reads: the bytes become the key text (length 0 leaves none).
void SetKeyBytes(DeviceRecord* device, const void* bytes, size_t length);
// The GetZA slot of the file, pipe and TCP devices: int32 0.
const ORXValue* ZeroValue(DeviceRecord* device, CompileContext* context);
// $ZEOF of the current device (int32).
const ORXValue* GetZEOF();
// Starts a new line on the current device unless $X is 0.
void FreshLine();

}  // namespace orx
