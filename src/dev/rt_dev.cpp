// rt_dev.cpp - the device table, OPEN, USE and CLOSE, the input and output
// entry points and the shared operations of the device kinds (see rt_dev.h
// for the contract).
//
// Invariants of the table while it exists:
//   - records[i].inUse is 1 exactly when names slot i holds the name of an
//     open device, and exactly then one index entry points at slot i;
//   - the index holds the non-null entries first, sorted by
//     CompareDeviceNames, then nulls (it is sorted again after every change);
//   - current and principal are null or records in use.
// A record that is not in use has no key text (ReleaseDeviceSlot frees it).
#include "dev/rt_dev.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "core/orx_char_class.h"
#include "core/rt_system_area.h"
#include "dev/rt_dev_com.h"
#include "dev/rt_dev_dll.h"
#include "dev/rt_dev_file.h"
#include "dev/rt_dev_null.h"
#include "dev/rt_dev_pipe.h"
#include "dev/rt_dev_prn.h"
#include "dev/rt_dev_store.h"
#include "dev/rt_dev_tcp.h"
#include "dev/rt_dev_util.h"
#include "dev/rt_zdll.h"
#include "func/orx_f_utils.h"
#include "platform/process.h"
#include "rt_error.h"

namespace orx {

namespace {

// A larger table than this cannot be meant; refusing it keeps the size
// products far from overflow.
constexpr uint64_t kDeviceAreaLimit = uint64_t{1} << 36;

// The file's only shared state. Record i and name slot i belong together by position, so neither
// array can be reordered alone; sorting moves only the index entries.
struct DeviceTableState {
  // Null means that no table exists; DeviceTableExists and FreeDeviceTable test just this pointer.
  DeviceRecord* records = nullptr;
  char* names = nullptr;   // tableSize slots of nameSize + 1 bytes
  char** index = nullptr;  // tableSize entries, sorted, nulls last
  uint32_t tableSize = 0;
  uint32_t nameSize = 0;
  // Borrowed pointers into records, like principal below: both must be reset before or together
  // with the array, as FreeDeviceTable does.
  DeviceRecord* current = nullptr;
  DeviceRecord* principal = nullptr;
  uint8_t* deviceVar = nullptr;  // malloc'd image of $DEVICE; null: ""
};

DeviceTableState gTable;

// IoReadChar hands this image out in place, without a push on the string stack.
constexpr uint8_t kInt32MinusOneImage[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Pointer arithmetic, so the record must be an element of gTable.records and not a copy of one.
uint32_t IndexOf(const DeviceRecord* device) {
  return static_cast<uint32_t>(device - gTable.records);
}

char* NameSlot(uint32_t index) {
  // The extra byte per slot holds the closing NUL. With nameSize 31, slot 2 starts at byte 64. The
  // casts make the product a size_t, so it does not wrap at 32 bits.
  return gTable.names + static_cast<size_t>(index) * (static_cast<size_t>(gTable.nameSize) + 1);
}

// Brings the nulls behind all names. AllocDevice relies on that to overwrite the last entry, and
// NextDeviceName to stop at the first null.
void SortIndex() {
  std::sort(gTable.index, gTable.index + gTable.tableSize,
            [](const char* a, const char* b) { return CompareDeviceNames(a, b) < 0; });
}

// The text of a name, mnemonic space or dumped value, as a string value on
// the string stack (the value itself when it is a string).
const ORXValue* TextOf(const ORXValue* value) {
  const ORXValue* text = nullptr;
  ToStringValue(value, &text);
  return text;
}

// The block comes from malloc, so its owners (keyText and deviceVar) must release it with
// std::free and not with delete[]. Failure raises, so callers never see null.
uint8_t* HeapBytes(size_t size) {
  auto* p = static_cast<uint8_t*>(std::malloc(size));
  if (p == nullptr) throw RaiseZError(ZErrorCode::Memory, place::DeviceHeapNoMemory);
  return p;
}

// Compares a NUL-terminated name with a text of n bytes that also ends at its
// first NUL, in the order of the name index.
int CompareNameWithText(const char* name, const uint8_t* text, size_t n) {
  // Names end at their first NUL, so the text is cut there too; otherwise memcmp could compare
  // against bytes no stored name can have.
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == 0) {
      n = i;
      break;
    }
  }
  const size_t nameLength = std::strlen(name);
  const int c = std::memcmp(name, text, std::min(nameLength, n));
  if (c != 0) return c;
  // With an equal common part the shorter one comes first, as strcmp has it in CompareDeviceNames.
  // The name "|TCP|1" against the text "|TCP|10" agrees over 6 bytes, then 6 < 7 gives -1.
  return nameLength < n ? -1 : (nameLength > n ? 1 : 0);
}

// The kind depends on the leading bytes alone, and case counts: "|TCP|1" is Tcp, while "|tcp|1" is
// None. Only External is listed in both cases.
DeviceKind KindOfText(const uint8_t* text, size_t n) {
  struct Prefix {
    const char* text;
    DeviceKind kind;
  };
  // No prefix here is the start of another, so the order does not matter. A new one that is (one
  // starting with "|Z", say) would have to stand before the shorter one, because the first match
  // wins.
  static constexpr Prefix kPrefixes[] = {
      {"|FILE|", DeviceKind::File}, {"|PIPE|", DeviceKind::Pipe},   {"|TCP|", DeviceKind::Tcp},
      {"|UDP|", DeviceKind::Udp},   {"|ICMP|", DeviceKind::Icmp},   {"|COM|", DeviceKind::Com},
      {"|LPT|", DeviceKind::Lpt},   {"|NULL|", DeviceKind::Null},   {"|STORE|", DeviceKind::Store},
      {"|DLL|", DeviceKind::Dll},   {"|PRN|", DeviceKind::Prn},     {"|Z", DeviceKind::External},
      {"|z", DeviceKind::External}, {"|^", DeviceKind::Caret},
  };
  for (const Prefix& p : kPrefixes) {
    // The length test comes first, so a text shorter than the prefix is not read past its end.
    const size_t length = std::strlen(p.text);
    if (n >= length && std::memcmp(text, p.text, length) == 0) return p.kind;
  }
  return DeviceKind::None;
}

// The mnemonic-space check of OPEN and USE: empty, or at most 31 bytes of
// "%" or a letter followed by letters and digits.
void CheckMnemonicSpace(const ORXValue* text, ErrorPlace where) {
  const uint16_t n = StringLength(text);
  if (n == 0) return;
  const uint8_t* p = StringData(text);
  // A text that is too long already makes ok false, and the loop then does not run. "%" is
  // accepted as the first character only: "%X1" passes, "X%1" does not.
  bool ok = n <= kMnemonicSpaceLimit && (p[0] == '%' || IsLetterChar(p[0]));
  for (uint16_t i = 1; ok && i < n; ++i) ok = IsLetterChar(p[i]) || IsDigitChar(p[i]);
  if (!ok) throw RaiseMError(36, ZErrorCode::MnemSpace, where);
}

// The text must have passed CheckMnemonicSpace, which bounds the length copied into the record's
// fixed array. No NUL is added; readers go by mnemonicLength. An empty text clears the stored
// mnemonic space.
void StoreMnemonicSpace(DeviceRecord* device, const ORXValue* text) {
  device->mnemonicLength = StringLength(text);
  std::memcpy(device->mnemonic, StringData(text), device->mnemonicLength);
}

void FreeKeyText(DeviceRecord* device) {
  std::free(device->keyText);
  // Nulling the pointer makes a second call harmless and lets GetKeyText read the key as empty.
  device->keyText = nullptr;
}

// The kind's open for an OPEN of a name not open yet; null when the device
// did not open. `text` is the name as a string value.
DeviceRecord* OpenByKind(const ORXValue* text, const DeviceParams* pairs, uint32_t count,
                         const ORXValue* timeout) {
  switch (KindOfText(StringData(text), StringLength(text))) {
    case DeviceKind::File: return OpenFileDevice(text, pairs, count);
    case DeviceKind::Pipe: return OpenPipeDevice(text, pairs, count);
    case DeviceKind::Tcp:
      // Null is tested here because TimeoutToMillis answers 0 for it, which would turn "no
      // time-out given" into "do not wait".
      return OpenTcpDevice(text, pairs, count, timeout != nullptr ? TimeoutToMillis(timeout) : -1);
    case DeviceKind::Com: return OpenComDevice(text, pairs, count);
    case DeviceKind::Null: return OpenNullDevice(text);
    case DeviceKind::Store: return OpenStoreDevice(text, pairs, count);
    case DeviceKind::Prn: return OpenPrnDevice(text, pairs, count);
    case DeviceKind::External:
      // A negative time-out has passed already: 0, never the -1 of "none".
      return OpenZDevice(text, pairs, count,
                         timeout != nullptr ? std::max(0, TimeoutToMillis(timeout)) : -1);
    case DeviceKind::Udp: throw RaiseZError(ZErrorCode::Unimplemented, place::OpenUdpUnimplemented);
    case DeviceKind::Lpt: throw RaiseZError(ZErrorCode::Unimplemented, place::OpenLptUnimplemented);
    case DeviceKind::Icmp:
    case DeviceKind::Dll:
    case DeviceKind::Caret:
    case DeviceKind::None: break;
  }
  // Reached by the kinds that break above, among them a name with no known prefix.
  throw RaiseZError(ZErrorCode::Device, place::OpenUnknownKind);
}

}  // namespace

// ---------------------------------------------------------------------------
// The table.

void InitDeviceTable(uint32_t tableSize, uint32_t nameSize) {
  // The old table goes first, so a failure further down leaves no table at all, not the previous
  // one.
  FreeDeviceTable();
  // Worked out in 64 bits: two 32-bit factors cannot overflow there, so the comparison with the
  // limit sees the true size. 100 slots for names of 31 bytes take 100 * 32 = 3200 bytes.
  const uint64_t nameBytes = uint64_t{tableSize} * (uint64_t{nameSize} + 1);
  const uint64_t recordBytes = uint64_t{tableSize} * sizeof(DeviceRecord);
  if (nameBytes > kDeviceAreaLimit || recordBytes > kDeviceAreaLimit) {
    throw RaiseZError(ZErrorCode::Memory, place::DeviceTableNoMemory);
  }
  // Built in a local and assigned only when all three arrays exist, so gTable is never half set
  // up. The assignment also starts current, principal and deviceVar at null.
  DeviceTableState table;
  // The trailing () zeroes each array: the index starts as all nulls, which already counts as
  // sorted. The nothrow form lets one check below free whatever was obtained when another
  // allocation fails.
  table.records = new (std::nothrow) DeviceRecord[tableSize]();
  table.names = new (std::nothrow) char[static_cast<size_t>(nameBytes)]();
  table.index = new (std::nothrow) char*[tableSize]();
  if (table.records == nullptr || table.names == nullptr || table.index == nullptr) {
    delete[] table.records;
    delete[] table.names;
    delete[] table.index;
    throw RaiseZError(ZErrorCode::Memory, place::DeviceTableNoMemory);
  }
  table.tableSize = tableSize;
  table.nameSize = nameSize;
  gTable = table;
}

void InitDeviceTable() {
  const SystemArea* area = GetSystemArea(nullptr);
  if (area == nullptr) {
    // Without a system area the sizes come from the default member values of SystemArea.
    SystemArea defaults;
    InitDeviceTable(defaults.deviceTableSize, defaults.deviceNameSize);
    return;
  }
  InitDeviceTable(area->deviceTableSize, area->deviceNameSize);
}

// Calls no device's Close, so what the kinds hold open has to be closed beforehand. Every
// DeviceRecord pointer and name text handed out earlier is invalid afterwards.
void FreeDeviceTable() {
  // Pipe children let go while running and ended since are reaped now.
  platform::SweepEndedChildren();
  if (gTable.records == nullptr) return;
  // Covers all records, in use or not; freeing a null key text does nothing.
  for (uint32_t i = 0; i < gTable.tableSize; ++i) FreeKeyText(&gTable.records[i]);
  delete[] gTable.records;
  delete[] gTable.names;
  delete[] gTable.index;
  std::free(gTable.deviceVar);
  gTable = DeviceTableState{};
}

bool DeviceTableExists() { return gTable.records != nullptr; }
uint32_t DeviceTableSize() { return gTable.tableSize; }
uint32_t DeviceNameSize() { return gTable.nameSize; }

// Answers free records as well as open ones; the caller has to look at inUse. An index past the
// table gives null, which can end a walk over it.
DeviceRecord* DeviceRecordAt(uint32_t index) {
  return index < gTable.tableSize ? &gTable.records[index] : nullptr;
}

// Takes the lowest free slot, gives it the name and puts it in the index. The record comes back
// blank apart from inUse, so the kind's open still has to fill in its operations. It does not look
// for a device of the same name; OpenDevice does that before.
DeviceRecord* AllocDevice(const ORXValue* name) {
  uint32_t i = 0;
  while (i < gTable.tableSize && gTable.records[i].inUse != 0) ++i;
  if (i >= gTable.tableSize) throw RaiseZError(ZErrorCode::DeviceLimit, place::DeviceTableFull);
  StringStackGuard guard;
  const ORXValue* text = TextOf(name);
  // A longer name is cut to the slot. OpenDevice refuses such names beforehand, because FindDevice
  // compares full lengths and would not match the cut one.
  const size_t n = std::min<size_t>(StringLength(text), gTable.nameSize);
  char* slot = NameSlot(i);
  std::memcpy(slot, StringData(text), n);
  slot[n] = '\0';
  DeviceRecord* device = &gTable.records[i];
  // Must come before the record is reset, which would overwrite the pointer and lose the block.
  FreeKeyText(device);
  *device = DeviceRecord{};
  device->inUse = 1;
  // A record was free, so the last index entry is null.
  gTable.index[gTable.tableSize - 1] = slot;
  SortIndex();
  return device;
}

// Touches neither current nor principal; CloseDeviceRecord sets those right afterwards. The name's
// bytes stay in the slot, but searches skip it because inUse is 0 and no index entry points there.
void ReleaseDeviceSlot(DeviceRecord* device) {
  device->inUse = 0;
  FreeKeyText(device);
  const char* slot = NameSlot(IndexOf(device));
  for (uint32_t i = 0; i < gTable.tableSize; ++i) {
    if (gTable.index[i] == slot) gTable.index[i] = nullptr;
  }
  SortIndex();
}

int CompareDeviceNames(const char* a, const char* b) {
  // Null sorts after every name and equals another null, which keeps this a valid ordering for
  // std::sort.
  if (a == nullptr) return b == nullptr ? 0 : 1;
  if (b == nullptr) return -1;
  const int c = std::strcmp(a, b);  // compares as unsigned bytes
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Searches the records rather than the index. The match is byte for byte, so case counts, and a
// text with a NUL inside finds nothing because its length differs from the slot's strlen.
DeviceRecord* FindDevice(const ORXValue* name) {
  StringStackGuard guard;
  const ORXValue* text = TextOf(name);
  const size_t n = StringLength(text);
  for (uint32_t i = 0; i < gTable.tableSize; ++i) {
    if (gTable.records[i].inUse == 0) continue;
    const char* slot = NameSlot(i);
    if (std::strlen(slot) == n && std::memcmp(slot, StringData(text), n) == 0) {
      return &gTable.records[i];
    }
  }
  return nullptr;
}

// The given name need not be open: the answer is the first open name that sorts after it. An empty
// name gives the first of all, and the empty value marks the end, so feeding each answer back in
// visits every open device once while the table stays unchanged.
const ORXValue* NextDeviceName(const ORXValue* name) {
  const char* found = nullptr;
  {
    // The guard covers only the search. The result is pushed after its scope, since a string made
    // inside would be dropped with it; found stays valid because it points into the name table.
    StringStackGuard guard;
    const ORXValue* text = TextOf(name);
    const size_t n = StringLength(text);
    for (uint32_t i = 0; i < gTable.tableSize && gTable.index[i] != nullptr; ++i) {
      if (n == 0 || CompareNameWithText(gTable.index[i], StringData(text), n) > 0) {
        found = gTable.index[i];
        break;
      }
    }
  }
  if (found == nullptr) return EmptyValue();
  return MakeStringValue(found, static_cast<uint32_t>(std::strlen(found)));
}

DeviceKind DeviceKindOf(const ORXValue* name) {
  StringStackGuard guard;
  const ORXValue* text = TextOf(name);
  return KindOfText(StringData(text), StringLength(text));
}

const char* DeviceNameText(const DeviceRecord* device) { return NameSlot(IndexOf(device)); }

const ORXValue* GetDeviceName(DeviceRecord* device, CompileContext*) {
  if (device == nullptr) return EmptyValue();
  const char* slot = DeviceNameText(device);
  return MakeStringValue(slot, static_cast<uint32_t>(std::strlen(slot)));
}

const ORXValue* GetMnemonicSpace(const DeviceRecord* device) {
  if (device == nullptr || device->mnemonicLength == 0) return EmptyValue();
  return MakeStringValue(device->mnemonic, device->mnemonicLength);
}

DeviceRecord* CurrentDevice() { return gTable.current; }
DeviceRecord* PrincipalDevice() { return gTable.principal; }

// Also makes the device current. Null leaves neither set.
void SetPrincipalDevice(DeviceRecord* device) {
  gTable.principal = device;
  gTable.current = device;
}

// ---------------------------------------------------------------------------
// Commands.

void OpenDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count,
                const ORXValue* timeout, const ORXValue* mnemonicSpace) {
  // Declared outside the guarded block because it is needed after the string stack has been wound
  // back; it points into the table, not onto that stack.
  DeviceRecord* device = nullptr;
  {
    StringStackGuard guard;
    const ORXValue* text = TextOf(name);
    const ORXValue* mnemonic = nullptr;
    if (mnemonicSpace != nullptr) {
      mnemonic = TextOf(mnemonicSpace);
      // Checked before the search, so a bad mnemonic space is an error even when the device is
      // already open.
      CheckMnemonicSpace(mnemonic, place::OpenBadMnemonicSpace);
    }
    if (FindDevice(text) != nullptr) {
      // Already open: the parameters and mnemonic space of this OPEN are not
      // applied, and a timed OPEN succeeds.
      if (timeout != nullptr) WriteTest(1);
      return;
    }
    const uint16_t n = StringLength(text);
    if (n == 0) throw RaiseMError(37, ZErrorCode::Device, place::OpenEmptyName);
    // A name that cannot be stored whole could never be found again.
    if (n > gTable.nameSize) throw RaiseZError(ZErrorCode::Device, place::OpenNameTooLong);
    if (std::memchr(StringData(text), 0, n) != nullptr) {
      throw RaiseZError(ZErrorCode::Device, place::OpenNameHasNul);
    }
    device = OpenByKind(text, pairs, count, timeout);
    if (device != nullptr && mnemonic != nullptr) StoreMnemonicSpace(device, mnemonic);
  }
  // An OPEN without a time-out leaves the test value alone, whether or not the device opened. The
  // current device does not change either; that takes a USE.
  if (timeout != nullptr) WriteTest(device != nullptr ? 1 : 0);
}

void UseDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count,
               const ORXValue* mnemonicSpace) {
  StringStackGuard guard;
  const ORXValue* text = TextOf(name);
  // The one-character name "0" stands for the principal device, whatever its real name is. With no
  // principal this gives null and ends in the NOTOPEN error below.
  DeviceRecord* device = StringLength(text) == 1 && StringData(text)[0] == '0'
                             ? gTable.principal
                             : FindDevice(text);
  if (device == nullptr) throw RaiseZError(ZErrorCode::NotOpen, place::UseNotOpen);
  const ORXValue* mnemonic = nullptr;
  if (mnemonicSpace != nullptr) {
    mnemonic = TextOf(mnemonicSpace);
    CheckMnemonicSpace(mnemonic, place::UseBadMnemonicSpace);
    StoreMnemonicSpace(device, mnemonic);
  }
  // The current device changes only after this returns, so a Use that raises leaves input and
  // output where they were. A mnemonic space stored above stays stored.
  if (device->ops.Use != nullptr) device->ops.Use(device, pairs, count, mnemonic);
  gTable.current = device;
}

void CloseDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count) {
  DeviceRecord* device = FindDevice(name);
  // A name that is not open is ignored without an error, and the principal device cannot be closed
  // this way.
  if (device == nullptr || device == gTable.principal) return;
  CloseDeviceRecord(device, pairs, count);
}

void CloseAllDevices() {
  if (!DeviceTableExists()) return;
  // From here on none of the devices closed below is the current one.
  gTable.current = gTable.principal;
  // Every device is closed even when one's Close fails (a print command that
  // failed, say); the first failure is raised once all are closed.
  std::exception_ptr first;
  for (uint32_t i = 0; i < gTable.tableSize; ++i) {
    DeviceRecord* device = &gTable.records[i];
    if (device->inUse == 0 || device == gTable.principal) continue;
    try {
      CloseDeviceRecord(device, nullptr, 0);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  // Set again in case one of the Close calls selected another device.
  gTable.current = gTable.principal;
  if (first) std::rethrow_exception(first);
}

void CloseDeviceRecord(DeviceRecord* device, const DeviceParams* pairs, uint32_t count) {
  // Taken before Close runs, because that call could itself change the current device.
  const bool wasCurrent = device == gTable.current;
  // Frees the record whatever the Close did; the closed principal device (VM
  // release) leaves no principal behind.
  auto release = [device, wasCurrent] {
    ReleaseDeviceSlot(device);
    // Principal is cleared before current is reset from it. When the closed device was both,
    // current then becomes null instead of pointing at the released record.
    if (device == gTable.principal) gTable.principal = nullptr;
    if (wasCurrent) gTable.current = gTable.principal;
  };
  if (device->ops.Close != nullptr) {
    try {
      device->ops.Close(device, pairs, count);
    } catch (...) {
      release();
      throw;
    }
  }
  release();
}

void RestorePrincipalDevice(const uint32_t* flag) {
  // A null flag counts as 0: nothing changes.
  if (flag != nullptr && *flag != 0) gTable.current = gTable.principal;
}

// ---------------------------------------------------------------------------
// Input and output of the current device.

const ORXValue* IoReadStr(CompileContext* context, const ORXValue* maxLength,
                          const ORXValue* timeout) {
  DeviceRecord* device = gTable.current;
  if (device == nullptr || device->ops.ReadStr == nullptr) return EmptyValue();
  if (maxLength != nullptr) {
    const int32_t n = ValueToInt32(maxLength);
    // A length of zero or less reads nothing and does not reach the device; with a time-out the
    // test value then says the read failed.
    if (n <= 0) {
      if (timeout != nullptr) WriteTest(0);
      return EmptyValue();
    }
    // The device gets the limit as a plain int32 value, whatever form the caller gave it in. A
    // null limit is passed on as null.
    maxLength = PushInt32(n);
  }
  return device->ops.ReadStr(device, context, maxLength, timeout);
}

const ORXValue* IoReadChar(CompileContext* context, const ORXValue* timeout) {
  DeviceRecord* device = gTable.current;
  if (device == nullptr || device->ops.ReadChar == nullptr) return AsValue(kInt32MinusOneImage);
  return device->ops.ReadChar(device, context, timeout);
}

// Without a current device, or when its kind has no such operation, the output is dropped without
// an error. The four writers below do the same.
void IoWriteStr(const ORXValue* value) {
  DeviceRecord* device = gTable.current;
  if (device != nullptr && device->ops.WriteStr != nullptr) device->ops.WriteStr(device, value);
}

void IoWriteNL() {
  DeviceRecord* device = gTable.current;
  if (device != nullptr && device->ops.WriteNL != nullptr) device->ops.WriteNL(device);
}

void IoWriteChar(const ORXValue* code) {
  DeviceRecord* device = gTable.current;
  if (device != nullptr && device->ops.WriteChar != nullptr) device->ops.WriteChar(device, code);
}

void IoWriteTAB(const ORXValue* column) {
  DeviceRecord* device = gTable.current;
  if (device != nullptr && device->ops.WriteTAB != nullptr) device->ops.WriteTAB(device, column);
}

void IoWriteFF() {
  DeviceRecord* device = gTable.current;
  if (device != nullptr && device->ops.WriteFF != nullptr) device->ops.WriteFF(device);
}

namespace {

using GetterFn = const ORXValue* (*)(DeviceRecord*, CompileContext*);
using GetterSlot = GetterFn DeviceOps::*;

// The pointer to member picks the operation, so the five getters below share one pair of null
// checks. A missing device or operation reads as 0, for IoGetKEY too, where an empty string might
// be expected.
const ORXValue* CallGetter(GetterSlot slot, CompileContext* context) {
  DeviceRecord* device = gTable.current;
  if (device == nullptr || device->ops.*slot == nullptr) return ZeroValue();
  return (device->ops.*slot)(device, context);
}

}  // namespace

const ORXValue* IoGetX(CompileContext* context) { return CallGetter(&DeviceOps::GetX, context); }
const ORXValue* IoGetY(CompileContext* context) { return CallGetter(&DeviceOps::GetY, context); }
const ORXValue* IoGetKEY(CompileContext* context) { return CallGetter(&DeviceOps::GetKEY, context); }
const ORXValue* IoGetZA(CompileContext* context) { return CallGetter(&DeviceOps::GetZA, context); }
const ORXValue* IoGetZB(CompileContext* context) { return CallGetter(&DeviceOps::GetZB, context); }

void IoSetX(const ORXValue* value) {
  // Checked before the device is looked at, so a negative value raises even when there is no
  // device to set; IoSetY does the same.
  CheckXYValue(value);
  DeviceRecord* device = gTable.current;
  if (device != nullptr && device->ops.SetX != nullptr) device->ops.SetX(device, value);
}

void IoSetY(const ORXValue* value) {
  CheckXYValue(value);
  DeviceRecord* device = gTable.current;
  if (device != nullptr && device->ops.SetY != nullptr) device->ops.SetY(device, value);
}

void IoSetKEY(const ORXValue* value) {
  DeviceRecord* device = gTable.current;
  if (device != nullptr && device->ops.SetKEY != nullptr) device->ops.SetKEY(device, value);
}

const ORXValue* GetIO(CompileContext* context) { return GetDeviceName(gTable.current, context); }

const ORXValue* GetPrincipal(CompileContext* context) {
  return GetDeviceName(gTable.principal, context);
}

void CheckXYValue(const ORXValue* value) {
  if (ValueToInt32(value) < 0) throw RaiseMError(43, ZErrorCode::IllegalValue, place::SetXYNegative);
}

void HexDump(const ORXValue* value) {
  StringStackGuard guard;
  const ORXValue* text = TextOf(value);
  const uint16_t n = StringLength(text);
  if (n == 0) return;
  FreshLine();
  const uint8_t* bytes = StringData(text);
  constexpr int kRun = 16;
  // "%04X: ", 16 columns of "%02X ", seven blanks, 16 characters.
  constexpr int kLineSize = 6 + kRun * 3 + 7 + kRun;
  for (int line = 0; line * kRun < n; ++line) {
    // Drops each line's string before the next one, so a long dump does not fill the string stack.
    StringStackGuard lineGuard;
    const int start = line * kRun;
    const int run = std::min(kRun, n - start);
    char buffer[kLineSize + 1];
    // The label is the number of the line, not a byte offset: bytes 16 to 31 stand behind "0001:
    // ". The length is 16 bits, so line stays below 4096 and the mask cuts nothing off.
    int at = std::snprintf(buffer, sizeof buffer, "%04X: ", static_cast<unsigned>(line & 0xFFFF));
    for (int i = 0; i < kRun; ++i) {
      if (i < run) {
        at += std::snprintf(buffer + at, sizeof buffer - at, "%02X ", bytes[start + i]);
      } else {
        // Blank columns keep the characters of a short last line aligned. For 20 bytes the second
        // line has run = 4, so 12 columns are blank and at ends at 6 + 48 + 7 + 4 = 65.
        std::memcpy(buffer + at, "   ", 3);
        at += 3;
      }
    }
    std::memcpy(buffer + at, "       ", 7);
    at += 7;
    for (int i = 0; i < run; ++i) {
      const uint8_t c = bytes[start + i];
      // Only codes below 32 become dots; 127 and above go out as they are. No NUL follows, since
      // the string is made from the count in at.
      buffer[at++] = static_cast<char>(c < 32 ? '.' : c);
    }
    DeviceRecord* device = gTable.current;
    if (device == nullptr) return;
    if (device->ops.WriteStr != nullptr) {
      device->ops.WriteStr(device, MakeStringValue(buffer, static_cast<uint32_t>(at)));
    }
    if (device->ops.WriteNL != nullptr) device->ops.WriteNL(device);
  }
}

const ORXValue* GetDeviceVar() {
  if (gTable.deviceVar == nullptr) return EmptyValue();
  // A copy, so the caller's value survives a later SetDeviceVar that frees the image.
  return PushValueCopy(AsValue(gTable.deviceVar));
}

void SetDeviceVar(const ORXValue* value) {
  // Only strings and numbers come from M expressions; anything else reads as
  // the empty string, as does an empty string (kept as no copy at all).
  uint8_t* copy = nullptr;
  if (IsStringOrNumber(value) && !(IsString(value) && StringLength(value) == 0)) {
    const int32_t size = ValueSize(value);
    copy = HeapBytes(static_cast<size_t>(size));
    std::memcpy(copy, value, static_cast<size_t>(size));
  }
  // Freed only once the new copy exists: a failed allocation raises above and leaves the old value
  // in place.
  std::free(gTable.deviceVar);
  gTable.deviceVar = copy;
}

// ---------------------------------------------------------------------------
// Shared operations of the kinds.

namespace {

// Compares whole keywords, folding only the letters a to z, so neither a prefix nor a longer word
// matches.
bool KeywordMatches(const char* keyword, const ORXValue* given) {
  char buffer[64];
  const TextView text = ValueText(given, buffer);
  const size_t n = std::strlen(keyword);
  if (static_cast<size_t>(text.length) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    uint8_t a = text.bytes[i];
    uint8_t b = static_cast<uint8_t>(keyword[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<uint8_t>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

// Counts only a keyword given without a value; the same keyword with a value is left to
// DeviceParamValue. A null array counts as no parameters.
int DeviceParamFlag(const char* keyword, const DeviceParams* pairs, uint32_t count) {
  if (pairs == nullptr) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const DeviceParams& pair = pairs[i];
    if (pair.Keyword == nullptr || pair.Value != nullptr) continue;
    if (KeywordMatches(keyword, pair.Keyword)) return 1;
  }
  return 0;
}

const ORXValue* DeviceParamValue(const char* keyword, const DeviceParams* pairs, uint32_t count) {
  if (pairs == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const DeviceParams& pair = pairs[i];
    if (pair.Keyword == nullptr || pair.Value == nullptr) continue;
    // The first match wins when a keyword is given twice.
    if (KeywordMatches(keyword, pair.Keyword)) return pair.Value;
  }
  return nullptr;
}

int32_t TimeoutToMillis(const ORXValue* timeout) {
  // A missing time-out gives 0 here, so callers that must tell "none" from 0 test for null
  // themselves, as OpenByKind does.
  if (timeout == nullptr || !IsStringOrNumber(timeout)) return 0;
  StringStackGuard guard;
  const ORXValue* number = NumericValueOf(timeout);
  // Saturated, so a huge time-out becomes the largest int32 instead of wrapping to a negative
  // number.
  if (IsDouble(number)) return SaturateToInt32(SecondsToMillis(DoubleOf(number)));
  if (IsInteger(number)) return SaturateToInt32(WholeSecondsToMillis(IntegerOf(number)));
  return 0;
}

const ORXValue* GetKeyText(DeviceRecord* device) {
  if (device->keyText == nullptr) return EmptyValue();
  return PushValueCopy(AsValue(device->keyText));
}

void SetKeyText(DeviceRecord* device, const ORXValue* value) {
  char buffer[64];
  const TextView text = ValueText(value, buffer);
  SetKeyBytes(device, text.bytes, static_cast<size_t>(text.length));
}

void SetKeyBytes(DeviceRecord* device, const void* bytes, size_t length) {
  // An empty key is kept as null rather than as an image of length 0.
  if (length == 0) {
    FreeKeyText(device);
    return;
  }
  // Longer input is cut to the longest string a value can hold, without an error.
  const uint16_t n = static_cast<uint16_t>(std::min<size_t>(length, kMaxStringLength));
  // The bytes may be the old key text itself: copy before freeing.
  uint8_t* copy = HeapBytes(size_t{2} + n);
  // Length word first, then the bytes, which is the image GetKeyText reads as a string value: 3
  // bytes take a block of 5.
  std::memcpy(copy, &n, 2);
  std::memcpy(copy + 2, bytes, n);
  FreeKeyText(device);
  device->keyText = copy;
}

// This overload has the signature of the getters in DeviceOps, so a kind can use it for a getter
// that always answers 0.
const ORXValue* ZeroValue(DeviceRecord*, CompileContext*) { return ZeroValue(); }

const ORXValue* GetZEOF() {
  DeviceRecord* device = gTable.current;
  int32_t eof = 0;
  if (device != nullptr) {
    const char* name = DeviceNameText(device);
    // The kind is worked out from the stored name on each call. Kinds not listed, and no current
    // device, answer 0.
    switch (KindOfText(reinterpret_cast<const uint8_t*>(name), std::strlen(name))) {
      case DeviceKind::File:
      case DeviceKind::Pipe:
      case DeviceKind::Tcp:
      case DeviceKind::Store: eof = device->endOfFile != 0 ? 1 : 0; break;
      case DeviceKind::External: eof = ZDeviceGetZEOF(device); break;
      case DeviceKind::Dll: eof = HostZEOF(device); break;
      default: break;
    }
  }
  return PushInt32(eof);
}

// Starts a new line only when the column is not 0, so calling it twice gives no blank line. A
// device that cannot tell its column gets none.
void FreshLine() {
  DeviceRecord* device = gTable.current;
  if (device == nullptr || device->ops.GetX == nullptr) return;
  int32_t column;
  {
    // Drops the column value that GetX may have pushed, before anything is written.
    StringStackGuard guard;
    column = ValueToInt32(device->ops.GetX(device, nullptr));
  }
  if (column != 0 && device->ops.WriteNL != nullptr) device->ops.WriteNL(device);
}

}  // namespace orx
