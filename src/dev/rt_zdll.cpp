// rt_zdll.cpp - $ZDLL extension libraries and external device libraries
// (contract in rt_zdll.h).
//
// Ownership: a loaded library is one heap-held platform::DynamicLibrary. An
// entry of the $ZDLL list owns its library; an external device's kind state
// holds a raw pointer to its library, which the Close forwarder (always
// filled, always called by CloseDeviceRecord) gives back. Every unload goes
// through FreeLibrary, which defers it while outside code is running.
#include "dev/rt_zdll.h"

#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/rt_job.h"
#include "core/rt_zdll_result.h"
#include "func/orx_view.h"
#include "platform/dynlib.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

using platform::DynamicLibrary;
using LibraryPtr = std::unique_ptr<DynamicLibrary>;

VMInterface* gExtensionInterface = nullptr;

// ---------------------------------------------------------------------------
// Loading, unloading and the fault guard.

// Calls into outside code now running on the job's thread (nested through
// the VMInterface), and the libraries whose unload waits for them to end.
uint32_t gForeignDepth = 0;
std::vector<LibraryPtr> gDeferredUnloads;

// Unloads at once. A library whose unload throws is left loaded: its handle
// is given up rather than closed a second time.
void FreeLibraryNow(LibraryPtr library) noexcept {
  if (!library) return;
  try {
    library->Close();
  } catch (...) {
    (void)library.release();
  }
}

void FlushDeferredUnloads() noexcept {
  while (!gDeferredUnloads.empty()) {
    LibraryPtr library = std::move(gDeferredUnloads.back());
    gDeferredUnloads.pop_back();
    FreeLibraryNow(std::move(library));
  }
}

// SafeFreeLibrary: unloads now, or when the outermost call into outside code
// has returned.
void FreeLibrary(LibraryPtr library) noexcept {
  if (!library) return;
  if (gForeignDepth == 0) {
    FreeLibraryNow(std::move(library));
    return;
  }
  try {
    gDeferredUnloads.push_back(std::move(library));
  } catch (...) {
    // No room to remember it: leaving it loaded is safe, unloading is not.
    (void)library.release();
  }
}

// Marks a call into outside code for its duration.
class ForeignCall {
 public:
  ForeignCall() { ++gForeignDepth; }
  ~ForeignCall() {
    if (--gForeignDepth == 0) FlushDeferredUnloads();
  }
  ForeignCall(const ForeignCall&) = delete;
  ForeignCall& operator=(const ForeignCall&) = delete;
};

// Runs outside code; an exception thrown out of it gives `failed`.
template <class Result, class Call>
Result Guarded(Result failed, Call&& call) {
  ForeignCall mark;
  try {
    return call();
  } catch (...) {
    return failed;
  }
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where a file name is looked for: as written when it holds "/"; else beside
// this library, beside the program, then through the loader's search.
std::vector<std::string> ExtensionCandidates(const std::string& file) {
  std::vector<std::string> candidates;
  if (file.empty() || file.find('\0') != std::string::npos) return candidates;
  if (file.find('/') != std::string::npos) {
    candidates.push_back(file);
    return candidates;
  }
  const std::string libraryDirectory = DirectoryOf(platform::ThisLibraryPath());
  const std::string programDirectory = platform::ExecutableDirectory();
  if (!libraryDirectory.empty()) candidates.push_back(libraryDirectory + file);
  if (!programDirectory.empty() && programDirectory != libraryDirectory) {
    candidates.push_back(programDirectory + file);
  }
  candidates.push_back(file);
  return candidates;
}

// SafeLoadLibrary: null when no candidate loads (or the load threw).
LibraryPtr LoadLibraryGuarded(const std::string& file) {
  for (const std::string& candidate : ExtensionCandidates(file)) {
    auto library = std::make_unique<DynamicLibrary>();
    bool opened = false;
    try {
      opened = library->Open(candidate);
    } catch (...) {
      opened = false;
    }
    if (opened) return library;
  }
  return nullptr;
}

std::string ValueString(const ORXValue* v) {
  char buf[64];
  const TextView t = ValueText(v, buf);
  return std::string(reinterpret_cast<const char*>(t.bytes), static_cast<size_t>(t.length));
}

// A value image left by outside code that the library can read: a string
// or one of the three number images.
bool IsReadableImage(const uint8_t* image) {
  uint16_t head;
  std::memcpy(&head, image, 2);
  return head < 0x8000 || head == kHeadInt32 || head == kHeadInt64 || head == kHeadDouble;
}

// ---------------------------------------------------------------------------
// $ZDLL.

// The room of a function's result buffer.
constexpr size_t kZdllResultBuffer = 32816;

struct ZdllEntry {
  std::string name;
  LibraryPtr module;
  ZdllExportProc entry = nullptr;
  const ZdllDescriptor* descriptor = nullptr;
};

// Newest first.
std::list<ZdllEntry> gZdllList;

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::list<ZdllEntry>::iterator FindZdll(const std::string& name) {
  for (auto it = gZdllList.begin(); it != gZdllList.end(); ++it) {
    if (SameNameIgnoringCase(it->name, name)) return it;
  }
  return gZdllList.end();
}

void UnloadZdllEntry(std::list<ZdllEntry>::iterator it) {
  LibraryPtr module = std::move(it->module);
  gZdllList.erase(it);
  FreeLibrary(std::move(module));
}

// Calls the "ZDLL" export. False when it threw: the library counts as not
// loaded.
bool CallZdllExport(ZdllExportProc entry, const ZdllDescriptor** descriptor) {
  bool threw = false;
  const ZdllDescriptor* d = Guarded<const ZdllDescriptor*>(nullptr, [&]() -> const ZdllDescriptor* {
    try {
      return entry();
    } catch (...) {
      threw = true;
      return nullptr;
    }
  });
  *descriptor = d;
  return !threw;
}

ZdllExportProc FindZdllExport(DynamicLibrary& library) {
  return reinterpret_cast<ZdllExportProc>(library.Symbol(ORX_ZDLL_EXPORT_NAME));
}

// ZdllInvoke: the function is found by its exact name before anything runs;
// the arguments are handed over as copies, so the function cannot write into
// a variable or the code. The value is left on the string stack.
const ORXValue* ZdllInvoke(const ZdllDescriptor* descriptor, const std::string& function,
                           uint32_t argc, const ORXValue* const* argv) {
  ZdllFunction fn = nullptr;
  for (const ZdllDescriptor* p = descriptor; p != nullptr && p->Function != nullptr; ++p) {
    if (p->Name != nullptr && std::strlen(p->Name) == function.size() &&
        std::memcmp(p->Name, function.data(), function.size()) == 0) {
      fn = p->Function;
      break;
    }
  }
  if (fn == nullptr) throw RaiseZError(ZErrorCode::Function, place::ZdllNoSuchFunction);

  uint8_t* result = StringStackAlloc(kZdllResultBuffer);
  std::memset(result, 0, 2);  // the empty string
  ORXValue* args[256];
  for (uint32_t i = 0; i < argc; ++i) {
    const ORXValue* v = argv[i];
    if (!IsStringOrNumber(v)) {
      const std::string text = ValueString(v);
      v = MakeStringValue(text.data(), static_cast<uint32_t>(text.size()));
    }
    const size_t size = static_cast<size_t>(ValueSize(v));
    uint8_t* copy = StringStackAlloc(size);
    std::memcpy(copy, v, size);
    args[i] = AsValue(copy);
  }

  bool faulted = false;
  const int32_t code = Guarded<int32_t>(1, [&]() -> int32_t {
    try {
      return fn(gExtensionInterface, AsValue(result), static_cast<int32_t>(argc), args);
    } catch (...) {
      faulted = true;
      return 1;
    }
  });
  if (faulted || (code == 0 && !IsReadableImage(result))) {
    SetLastZdllResult(-1);
    throw RaiseZError(ZErrorCode::Function, place::ZdllCallFailed);
  }
  SetLastZdllResult(code);
  if (code != 0) throw RaiseZError(ZErrorCode::Function, place::ZdllCallFailed);
  RestoreStringStack(result + ValueSize(AsValue(result)));
  return AsValue(result);
}

const ORXValue* ZdllLoad(uint32_t argc, const ORXValue* const* argv) {
  if (argc != 2) throw RaiseZError(ZErrorCode::Function, place::ZdllLoadBadArgCount);
  const std::string name = ValueString(argv[1]);
  if (name.size() > kZdllNameLimit) {
    throw RaiseZError(ZErrorCode::Function, place::ZdllLoadNameTooLong);
  }
  auto it = FindZdll(name);
  if (it != gZdllList.end() && it->module) return EmptyValue();
  if (it == gZdllList.end()) {
    gZdllList.emplace_front();
    it = gZdllList.begin();
  }
  it->name = name;
  it->entry = nullptr;
  it->descriptor = nullptr;
  it->module = LoadLibraryGuarded(platform::LibraryFileName(name));
  if (!it->module) throw RaiseZError(ZErrorCode::LibraryLoad, place::ZdllLoadFailed);
  it->entry = FindZdllExport(*it->module);
  if (it->entry == nullptr) throw RaiseZError(ZErrorCode::LibraryLoad, place::ZdllLoadNoExport);
  if (!CallZdllExport(it->entry, &it->descriptor)) {
    it->entry = nullptr;
    FreeLibrary(std::move(it->module));
    throw RaiseZError(ZErrorCode::LibraryLoad, place::ZdllLoadFailed);
  }
  return EmptyValue();
}

const ORXValue* ZdllUnload(uint32_t argc, const ORXValue* const* argv) {
  if (argc == 1) {
    UnloadAllZdllLibraries();
    return EmptyValue();
  }
  if (argc != 2) throw RaiseZError(ZErrorCode::Function, place::ZdllUnloadTooManyArgs);
  const std::string name = ValueString(argv[1]);
  if (name.size() > kZdllNameLimit) {
    throw RaiseZError(ZErrorCode::Function, place::ZdllUnloadNameTooLong);
  }
  auto it = FindZdll(name);
  if (it != gZdllList.end()) UnloadZdllEntry(it);
  return EmptyValue();
}

// Unloads a library loaded for one CALL when the CALL ends, however it ends.
class TransientLibrary {
 public:
  explicit TransientLibrary(LibraryPtr library) : library_(std::move(library)) {}
  ~TransientLibrary() { FreeLibrary(std::move(library_)); }
  TransientLibrary(const TransientLibrary&) = delete;
  TransientLibrary& operator=(const TransientLibrary&) = delete;
  DynamicLibrary& get() { return *library_; }

 private:
  LibraryPtr library_;
};

const ORXValue* ZdllCall(uint32_t argc, const ORXValue* const* argv) {
  if (argc < 3) throw RaiseZError(ZErrorCode::Function, place::ZdllCallTooFewArgs);
  const std::string name = ValueString(argv[1]);
  if (name.size() > kZdllNameLimit) {
    throw RaiseZError(ZErrorCode::Function, place::ZdllCallNameTooLong);
  }
  const std::string function = ValueString(argv[2]);
  auto it = FindZdll(name);
  if (it != gZdllList.end()) {
    if (!it->module) {
      it->entry = nullptr;
      it->descriptor = nullptr;
      it->module = LoadLibraryGuarded(platform::LibraryFileName(it->name));
      if (!it->module) throw RaiseZError(ZErrorCode::LibraryLoad, place::ZdllCallListedLoadFailed);
    }
    if (it->entry == nullptr) {
      it->entry = FindZdllExport(*it->module);
      if (it->entry == nullptr) {
        throw RaiseZError(ZErrorCode::LibraryLoad, place::ZdllCallListedNoExport);
      }
    }
    if (it->descriptor == nullptr && !CallZdllExport(it->entry, &it->descriptor)) {
      it->entry = nullptr;
      FreeLibrary(std::move(it->module));
      throw RaiseZError(ZErrorCode::LibraryLoad, place::ZdllCallListedLoadFailed);
    }
    // Nothing of the entry is read after the call: the function may unload
    // its own library through a nested $ZDLL.
    return ZdllInvoke(it->descriptor, function, argc - 3, argv + 3);
  }
  LibraryPtr loaded = LoadLibraryGuarded(platform::LibraryFileName(name));
  if (!loaded) throw RaiseZError(ZErrorCode::LibraryLoad, place::ZdllCallUnlistedLoadFailed);
  TransientLibrary library(std::move(loaded));
  const ZdllExportProc entry = FindZdllExport(library.get());
  if (entry == nullptr) throw RaiseZError(ZErrorCode::LibraryLoad, place::ZdllCallUnlistedNoExport);
  const ZdllDescriptor* descriptor = nullptr;
  if (!CallZdllExport(entry, &descriptor)) {
    throw RaiseZError(ZErrorCode::LibraryLoad, place::ZdllCallUnlistedLoadFailed);
  }
  return ZdllInvoke(descriptor, function, argc - 3, argv + 3);
}

// ---------------------------------------------------------------------------
// External devices.

struct ZDeviceState {
  DynamicLibrary* library;  // owned until the Close forwarder gives it back
  const ZDeviceTable* table;
  void* handle;
};

ZDeviceState& State(DeviceRecord* device) { return DeviceKindState<ZDeviceState>(device); }

bool TrapOnEof() { return CreateJobRecord()->trapOnEof != 0; }

// The time-out a library receives: -1 for none, else the milliseconds, where
// a negative time-out has already passed and goes as 0.
int32_t LibraryTimeout(const ORXValue* timeout) {
  if (timeout == nullptr) return -1;
  const int32_t millis = TimeoutToMillis(timeout);
  return millis < 0 ? 0 : millis;
}

// Calls a device operation with the record's table, handle and the
// interface, read before the call: the operation may close its own device.
template <class Call>
DeviceStatus CallDevice(DeviceRecord* device, Call&& call) {
  const ZDeviceState s = State(device);
  if (s.table == nullptr) return DeviceStatusDeviceFailure;  // closed while in use
  return Guarded<DeviceStatus>(DeviceStatusDeviceFailure,
                               [&] { return call(*s.table, gExtensionInterface, s.handle); });
}

// An operation that writes a value image into a buffer: the value is left on
// the string stack; a status other than 0, or an image the library cannot
// read (status 4), leaves nothing.
template <class Call>
const ORXValue* ReadDeviceValue(DeviceRecord* device, Call&& call, DeviceStatus* status) {
  const StringStackMark mark = MarkStringStack();
  uint8_t* buffer = StringStackAlloc(sizeof(ORXString));
  std::memset(buffer, 0, 2);
  *status = CallDevice(device, [&](const ZDeviceTable& t, VMInterface* vm, void* h) {
    return call(t, vm, h, AsValue(buffer));
  });
  if (*status == DeviceStatusDone && !IsReadableImage(buffer)) *status = DeviceStatusDeviceFailure;
  if (*status != DeviceStatusDone) {
    RestoreStringStack(mark);
    return nullptr;
  }
  RestoreStringStack(buffer + ValueSize(AsValue(buffer)));
  return AsValue(buffer);
}

const ORXValue* ZReadStr(DeviceRecord* device, CompileContext*, const ORXValue* maxLength,
                         const ORXValue* timeout) {
  const int32_t length = maxLength != nullptr ? ValueToInt32(maxLength) : -1;
  const int32_t millis = LibraryTimeout(timeout);
  DeviceStatus status;
  const ORXValue* v = ReadDeviceValue(
      device,
      [&](const ZDeviceTable& t, VMInterface* vm, void* h, ORXValue* out) {
        return t.ReadStr(vm, h, length, millis, out);
      },
      &status);
  if (status == DeviceStatusEndOfInput) {
    if (TrapOnEof()) throw RaiseZError(ZErrorCode::EndOfFile, place::ExtDeviceReadStrEndOfFile);
    return EmptyValue();
  }
  ZDeviceStatusToError(status);
  return v;
}

const ORXValue* ZReadChar(DeviceRecord* device, CompileContext*, const ORXValue* timeout) {
  const int32_t millis = LibraryTimeout(timeout);
  int32_t code = 0;
  const DeviceStatus status = CallDevice(device, [&](const ZDeviceTable& t, VMInterface* vm, void* h) {
    return t.ReadChar(vm, h, millis, &code);
  });
  if (status == DeviceStatusEndOfInput) {
    if (TrapOnEof()) throw RaiseZError(ZErrorCode::EndOfFile, place::ExtDeviceReadCharEndOfFile);
    return PushInt32(-1);
  }
  ZDeviceStatusToError(status);
  return PushInt32(code);
}

// The forwarders of the entries that share a shape, one template each, with
// the table entry as its parameter.

// WRITE *n, WRITE ?n, SET $X, SET $Y: the operand as an int32.
template <ZDeviceWriteCharProc ZDeviceTable::*Entry>
void ZIntOperand(DeviceRecord* device, const ORXValue* operand) {
  const int32_t n = ValueToInt32(operand);
  ZDeviceStatusToError(CallDevice(device, [&](const ZDeviceTable& t, VMInterface* vm, void* h) {
    return (t.*Entry)(vm, h, n);
  }));
}

// WRITE !, WRITE #.
template <ZDeviceWriteNLProc ZDeviceTable::*Entry>
void ZNoOperand(DeviceRecord* device) {
  ZDeviceStatusToError(CallDevice(
      device, [](const ZDeviceTable& t, VMInterface* vm, void* h) { return (t.*Entry)(vm, h); }));
}

// $X, $Y: an int32 out.
template <ZDeviceGetXProc ZDeviceTable::*Entry>
const ORXValue* ZIntResult(DeviceRecord* device, CompileContext*) {
  int32_t n = 0;
  ZDeviceStatusToError(CallDevice(
      device, [&](const ZDeviceTable& t, VMInterface* vm, void* h) { return (t.*Entry)(vm, h, &n); }));
  return PushInt32(n);
}

// $KEY, $ZA, $ZB: a value written into a buffer.
template <ZDeviceGetKEYProc ZDeviceTable::*Entry>
const ORXValue* ZValueResult(DeviceRecord* device, CompileContext*) {
  DeviceStatus status;
  const ORXValue* v = ReadDeviceValue(
      device,
      [](const ZDeviceTable& t, VMInterface* vm, void* h, ORXValue* out) {
        return (t.*Entry)(vm, h, out);
      },
      &status);
  ZDeviceStatusToError(status);
  return v;
}

// WRITE expr, SET $KEY: the value unchanged.
template <ZDeviceWriteStrProc ZDeviceTable::*Entry>
void ZValueOperand(DeviceRecord* device, const ORXValue* value) {
  ZDeviceStatusToError(CallDevice(device, [&](const ZDeviceTable& t, VMInterface* vm, void* h) {
    return (t.*Entry)(vm, h, value);
  }));
}

void ZUse(DeviceRecord* device, const DeviceParams* pairs, uint32_t count, const ORXValue*) {
  ZDeviceStatusToError(CallDevice(device, [&](const ZDeviceTable& t, VMInterface* vm, void* h) {
    return t.Use(vm, h, pairs, count);
  }));
}

// The library goes in every case, before the error of a failed Close. The
// record's state is emptied first, so a Close that closes its own device
// again through the VMInterface finds nothing left to close.
void ZClose(DeviceRecord* device, const DeviceParams* pairs, uint32_t count) {
  ZDeviceState& state = State(device);
  const ZDeviceState s = state;
  state = ZDeviceState{};
  LibraryPtr library(s.library);
  DeviceStatus status = DeviceStatusDone;
  if (s.table != nullptr && s.table->Close != nullptr) {
    status = Guarded<DeviceStatus>(DeviceStatusDeviceFailure, [&] {
      return s.table->Close(gExtensionInterface, s.handle, pairs, count);
    });
  }
  FreeLibrary(std::move(library));
  ZDeviceStatusToError(status);
}

// The library's name, the text between the first bar and the next; false
// when the name has fewer than two bars.
bool SplitDeviceName(const std::string& name, std::string* library, std::string* parameters) {
  const size_t first = name.find('|');
  if (first == std::string::npos) return false;
  const size_t second = name.find('|', first + 1);
  if (second == std::string::npos) return false;
  *library = name.substr(first + 1, second - first - 1);
  *parameters = name.substr(second + 1);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// $ZDLL.

const ORXValue* ZdllCommand(uint32_t argc, const ORXValue* const* argv) {
  if (argc == 0) throw RaiseZError(ZErrorCode::Function, place::ZdllBadSubcommand);
  const ORXValue* sub = argv[0];
  if (ValueIsKeyword(sub, "LOAD", 4)) return ZdllLoad(argc, argv);
  if (ValueIsKeyword(sub, "UNLOAD", 6)) return ZdllUnload(argc, argv);
  if (ValueIsKeyword(sub, "CALL", 4)) return ZdllCall(argc, argv);
  throw RaiseZError(ZErrorCode::Function, place::ZdllBadSubcommand);
}

void UnloadAllZdllLibraries() {
  while (!gZdllList.empty()) UnloadZdllEntry(gZdllList.begin());
}

int32_t LastExternalReturnCode() { return LastZdllResult(); }

void SetExtensionInterface(VMInterface* vm) { gExtensionInterface = vm; }
VMInterface* ExtensionInterface() { return gExtensionInterface; }

// ---------------------------------------------------------------------------
// External devices.

DeviceRecord* OpenZDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count,
                          int32_t timeoutMs) {
  std::string library;
  std::string parameters;
  if (!SplitDeviceName(ValueString(name), &library, &parameters)) {
    throw RaiseZError(ZErrorCode::Device, place::ExtDeviceBadName);
  }
  const std::string file = library + ".so";
  if (file.size() + 1 > kZDeviceFileNameBuffer) {
    throw RaiseZError(ZErrorCode::Device, place::ExtDeviceNameTooLong);
  }

  LibraryPtr loaded = LoadLibraryGuarded(file);
  if (!loaded) throw RaiseZError(ZErrorCode::LibraryLoad, place::ExtDeviceLoadFailed);
  const auto getTable = reinterpret_cast<GetZDeviceProc>(loaded->Symbol(ORX_ZDEVICE_EXPORT_NAME));
  if (getTable == nullptr) {
    FreeLibrary(std::move(loaded));
    throw RaiseZError(ZErrorCode::LibraryLoad, place::ExtDeviceNoExport);
  }
  bool threw = false;
  const ZDeviceTable* table = Guarded<const ZDeviceTable*>(nullptr, [&]() -> const ZDeviceTable* {
    try {
      return getTable();
    } catch (...) {
      threw = true;
      return nullptr;
    }
  });
  if (threw) {
    FreeLibrary(std::move(loaded));
    throw RaiseZError(ZErrorCode::LibraryLoad, place::ExtDeviceLoadFailed);
  }
  if (table == nullptr || table->Open == nullptr) {
    FreeLibrary(std::move(loaded));
    throw RaiseZError(ZErrorCode::LibraryLoad, place::ExtDeviceNoOpen);
  }

  void* handle = Guarded<void*>(nullptr, [&] {
    return table->Open(gExtensionInterface, parameters.c_str(), pairs, count, timeoutMs);
  });
  if (handle == nullptr) {
    FreeLibrary(std::move(loaded));
    // A timed OPEN reports the refusal in $TEST; an untimed one has no other
    // way to tell the program that nothing was opened.
    if (timeoutMs == -1) throw RaiseZError(ZErrorCode::Device, place::ExtDeviceOpenRefused);
    return nullptr;
  }

  DeviceRecord* device;
  try {
    device = AllocDevice(name);
  } catch (...) {
    // The device the library opened would never be closed: close it now.
    if (table->Close != nullptr) {
      Guarded<DeviceStatus>(DeviceStatusDeviceFailure, [&] {
        return table->Close(gExtensionInterface, handle, nullptr, 0);
      });
    }
    FreeLibrary(std::move(loaded));
    throw;
  }
  ZDeviceState& s = State(device);
  s.library = loaded.release();
  s.table = table;
  s.handle = handle;

  DeviceOps& ops = device->ops;
  if (table->Use != nullptr) ops.Use = ZUse;
  if (table->ReadStr != nullptr) ops.ReadStr = ZReadStr;
  if (table->ReadChar != nullptr) ops.ReadChar = ZReadChar;
  if (table->WriteStr != nullptr) ops.WriteStr = ZValueOperand<&ZDeviceTable::WriteStr>;
  if (table->WriteChar != nullptr) ops.WriteChar = ZIntOperand<&ZDeviceTable::WriteChar>;
  if (table->WriteNL != nullptr) ops.WriteNL = ZNoOperand<&ZDeviceTable::WriteNL>;
  if (table->WriteFF != nullptr) ops.WriteFF = ZNoOperand<&ZDeviceTable::WriteFF>;
  if (table->WriteTAB != nullptr) ops.WriteTAB = ZIntOperand<&ZDeviceTable::WriteTAB>;
  if (table->GetX != nullptr) ops.GetX = ZIntResult<&ZDeviceTable::GetX>;
  if (table->GetY != nullptr) ops.GetY = ZIntResult<&ZDeviceTable::GetY>;
  if (table->SetX != nullptr) ops.SetX = ZIntOperand<&ZDeviceTable::SetX>;
  if (table->SetY != nullptr) ops.SetY = ZIntOperand<&ZDeviceTable::SetY>;
  if (table->GetKEY != nullptr) ops.GetKEY = ZValueResult<&ZDeviceTable::GetKEY>;
  if (table->SetKEY != nullptr) ops.SetKEY = ZValueOperand<&ZDeviceTable::SetKEY>;
  if (table->GetZA != nullptr) ops.GetZA = ZValueResult<&ZDeviceTable::GetZA>;
  if (table->GetZB != nullptr) ops.GetZB = ZValueResult<&ZDeviceTable::GetZB>;
  ops.Close = ZClose;
  return device;
}

int32_t ZDeviceGetZEOF(DeviceRecord* device) {
  const ZDeviceState& s = State(device);
  if (s.table == nullptr || s.table->ZEOF == nullptr) return 0;
  int32_t eof = 0;
  ZDeviceStatusToError(CallDevice(
      device, [&](const ZDeviceTable& t, VMInterface* vm, void* h) { return t.ZEOF(vm, h, &eof); }));
  return eof;
}

void ZDeviceStatusToError(DeviceStatus status) {
  switch (status) {
    case DeviceStatusDone:
      return;
    case DeviceStatusReadFailure:
      throw RaiseZError(ZErrorCode::Read, place::ExtDeviceStatusRead);
    case DeviceStatusWriteFailure:
      throw RaiseZError(ZErrorCode::Write, place::ExtDeviceStatusWrite);
    case DeviceStatusEndOfInput:
      throw RaiseZError(ZErrorCode::EndOfFile, place::ExtDeviceStatusEndOfFile);
    case DeviceStatusDeviceFailure:
      throw RaiseZError(ZErrorCode::Device, place::ExtDeviceStatusDevice);
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "DEVICE%d", static_cast<int>(status));
      throw RaiseUserError(PushCString(text));
    }
  }
}

}  // namespace orx
