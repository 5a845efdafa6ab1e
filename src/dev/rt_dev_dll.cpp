// rt_dev_dll.cpp - the host-callback principal device (contract in
// rt_dev_dll.h).
#include "dev/rt_dev_dll.h"

#include <cstdio>
#include <cstring>

#include "core/rt_job.h"
#include "core/rt_dev_con.h"
#include "rt_error.h"

namespace orx {

namespace {

// The forwarders and HostZEOF start here: it yields the callbacks and the vm pointer that
// CreateHostDevice stored in this device.
HostDeviceState& State(DeviceRecord* device) { return DeviceKindState<HostDeviceState>(device); }

// Calls into the host; whatever escapes the host's code counts as a device
// failure.
template <class Call>
DeviceStatus Guarded(Call&& call) {
  try {
    return call();
  } catch (...) {
    // An exception is turned into a plain status so that it takes the same route as a failure the
    // host reports itself: HostStatusToError raises it as a Device error.
    return DeviceStatusDeviceFailure;
  }
}

// Decides what end of input means to the two read forwarders: an EndOfFile error, or an ordinary
// result ("" for a string, -1 for a character). The job is asked at each end of input, so a
// changed setting holds from the next one on.
bool TrapOnEof() {
  const JobRecord* job = CreateJobRecord();
  return job->trapOnEof != 0;
}

// The time-out a host receives: -1 for none, else the milliseconds, where a
// negative time-out has already passed and goes as 0 (a converted -1 would
// otherwise read as "no time-out" and wait for ever).
int32_t HostTimeout(const ORXValue* timeout) {
  if (timeout == nullptr) return -1;
  const int32_t millis = TimeoutToMillis(timeout);
  return millis < 0 ? 0 : millis;
}

// Room for the largest value image a host may write.
constexpr size_t kHostValueBuffer = 2 + 32768;

// Calls a callback that writes a value image into a buffer and leaves that
// value on the string stack. The buffer is taken from the string stack and
// cut back to the value's size; an image the library cannot read counts as
// a device failure.
template <class Call>
const ORXValue* ReadHostValue(Call&& call, DeviceStatus* status) {
  // Marked before the buffer is taken, so that the failure paths below give back the whole buffer.
  const StringStackMark mark = MarkStringStack();
  uint8_t* buffer = StringStackAlloc(kHostValueBuffer);
  std::memset(buffer, 0, 2);  // an untouched buffer reads as ""
  *status = Guarded([&] { return call(AsValue(buffer)); });
  // Anything but Done returns null, end of input included, so callers must deal with the status
  // before they touch the value.
  if (*status != DeviceStatusDone) {
    RestoreStringStack(mark);
    return nullptr;
  }
  uint16_t head;
  // Copied out bytewise because the buffer is a plain byte array, with no promise of alignment for
  // a 16-bit read.
  std::memcpy(&head, buffer, 2);
  // Heads below 0x8000 are accepted; from there up only the three numeric heads are known. The
  // test must come before ValueSize, which would otherwise size an image from a head it does not
  // know.
  if (head >= 0x8000 && head != kHeadInt32 && head != kHeadInt64 && head != kHeadDouble) {
    RestoreStringStack(mark);
    *status = DeviceStatusDeviceFailure;
    return nullptr;
  }
  // The value stays at the start of the buffer and only the unused rest is released, so the
  // returned pointer remains good and lies at the top of the string stack.
  RestoreStringStack(buffer + ValueSize(AsValue(buffer)));
  return AsValue(buffer);
}

// ---- Forwarders, one per slot.

const ORXValue* HostReadStr(DeviceRecord* device, CompileContext*, const ORXValue* maxLength,
                            const ORXValue* timeout) {
  HostDeviceState& s = State(device);
  // The host gets -1 when READ names no maximum length.
  const int32_t length = maxLength != nullptr ? ValueToInt32(maxLength) : -1;
  const int32_t millis = HostTimeout(timeout);
  DeviceStatus status;
  const ORXValue* v = ReadHostValue([&](ORXValue* out) { return s.readStr(s.vm, length, millis, out); }, &status);
  // A host read that waits for its user ends when a break comes; the break
  // then ends the READ, whatever the read delivered.
  CheckBreak();
  // Handled ahead of HostStatusToError, which would raise EndOfFile whatever the job's setting.
  // The value is null here, hence the separate empty result.
  if (status == DeviceStatusEndOfInput) {
    if (TrapOnEof()) throw RaiseZError(ZErrorCode::EndOfFile, place::HostReadStrEndOfFile);
    return EmptyValue();
  }
  HostStatusToError(status);
  return v;
}

// Works like HostReadStr, but the result comes back through an integer, so no string stack buffer
// is needed. A break is again checked before the status and wins over both a delivered character
// and a failure.
const ORXValue* HostReadChar(DeviceRecord* device, CompileContext*, const ORXValue* timeout) {
  HostDeviceState& s = State(device);
  const int32_t millis = HostTimeout(timeout);
  int32_t code = 0;
  const DeviceStatus status = Guarded([&] { return s.readChar(s.vm, millis, &code); });
  CheckBreak();
  if (status == DeviceStatusEndOfInput) {
    if (TrapOnEof()) throw RaiseZError(ZErrorCode::EndOfFile, place::HostReadCharEndOfFile);
    return PushInt32(-1);
  }
  HostStatusToError(status);
  return PushInt32(code);
}

void HostWriteStr(DeviceRecord* device, const ORXValue* value) {
  HostDeviceState& s = State(device);
  HostStatusToError(Guarded([&] { return s.writeStr(s.vm, value); }));
}

void HostWriteChar(DeviceRecord* device, const ORXValue* code) {
  HostDeviceState& s = State(device);
  // Converted outside Guarded: an error raised by the conversion keeps its own code instead of
  // turning into a device failure. The other forwarders with numeric arguments keep the same
  // order.
  const int32_t c = ValueToInt32(code);
  HostStatusToError(Guarded([&] { return s.writeChar(s.vm, c); }));
}

// The column goes to the host as converted, without a range check here.
void HostWriteTAB(DeviceRecord* device, const ORXValue* column) {
  HostDeviceState& s = State(device);
  const int32_t c = ValueToInt32(column);
  HostStatusToError(Guarded([&] { return s.writeTAB(s.vm, c); }));
}

void HostWriteNL(DeviceRecord* device) {
  HostDeviceState& s = State(device);
  HostStatusToError(Guarded([&] { return s.writeNL(s.vm); }));
}

void HostWriteFF(DeviceRecord* device) {
  HostDeviceState& s = State(device);
  HostStatusToError(Guarded([&] { return s.writeFF(s.vm); }));
}

const ORXValue* HostGetX(DeviceRecord* device, CompileContext*) {
  HostDeviceState& s = State(device);
  // Starts at 0, so a host that reports Done without storing a position yields 0. The result is
  // pushed only after the status check, so a failed call pushes nothing.
  int32_t x = 0;
  HostStatusToError(Guarded([&] { return s.getX(s.vm, &x); }));
  return PushInt32(x);
}

const ORXValue* HostGetY(DeviceRecord* device, CompileContext*) {
  HostDeviceState& s = State(device);
  int32_t y = 0;
  HostStatusToError(Guarded([&] { return s.getY(s.vm, &y); }));
  return PushInt32(y);
}

void HostSetX(DeviceRecord* device, const ORXValue* value) {
  HostDeviceState& s = State(device);
  const int32_t x = ValueToInt32(value);
  HostStatusToError(Guarded([&] { return s.setX(s.vm, x); }));
}

void HostSetY(DeviceRecord* device, const ORXValue* value) {
  HostDeviceState& s = State(device);
  const int32_t y = ValueToInt32(value);
  HostStatusToError(Guarded([&] { return s.setY(s.vm, y); }));
}

const ORXValue* HostGetKEY(DeviceRecord* device, CompileContext*) {
  HostDeviceState& s = State(device);
  DeviceStatus status;
  // The value is null unless the status is Done; the check below raises in every other case, so
  // null is never returned. A host that reports Done without writing gives "".
  const ORXValue* v = ReadHostValue([&](ORXValue* out) { return s.getKEY(s.vm, out); }, &status);
  HostStatusToError(status);
  return v;
}

void HostSetKEY(DeviceRecord* device, const ORXValue* value) {
  HostDeviceState& s = State(device);
  HostStatusToError(Guarded([&] { return s.setKEY(s.vm, value); }));
}

const ORXValue* HostGetZA(DeviceRecord* device, CompileContext*) {
  HostDeviceState& s = State(device);
  DeviceStatus status;
  const ORXValue* v = ReadHostValue([&](ORXValue* out) { return s.getZA(s.vm, out); }, &status);
  HostStatusToError(status);
  return v;
}

const ORXValue* HostGetZB(DeviceRecord* device, CompileContext*) {
  HostDeviceState& s = State(device);
  DeviceStatus status;
  const ORXValue* v = ReadHostValue([&](ORXValue* out) { return s.getZB(s.vm, out); }, &status);
  HostStatusToError(status);
  return v;
}

// The parameter pairs and the mnemonic space are passed on unexamined; accepting or refusing them
// is up to the host, whose status becomes the error of the USE.
void HostUse(DeviceRecord* device, const DeviceParams* pairs, uint32_t count, const ORXValue* mnemonicSpace) {
  HostDeviceState& s = State(device);
  HostStatusToError(Guarded([&] { return s.use(s.vm, pairs, count, mnemonicSpace); }));
}

}  // namespace

// Copies the callbacks out of the settings, so later changes to the settings do not reach this
// device. Slots without a callback keep what AllocDevice put there.
DeviceRecord* CreateHostDevice(const VMSettings& settings) {
  StringStackGuard guard;
  DeviceRecord* device = AllocDevice(PushCString("|DLL|"));
  HostDeviceState& s = State(device);
  // Handed back as the first argument of every callback and not otherwise used here.
  s.vm = settings.Interface;
  s.use = settings.DevUse;
  s.readStr = settings.DevReadStr;
  s.readChar = settings.DevReadChar;
  s.writeStr = settings.DevWriteStr;
  s.writeChar = settings.DevWriteChar;
  s.writeNL = settings.DevWriteNL;
  s.writeFF = settings.DevWriteFF;
  s.writeTAB = settings.DevWriteTAB;
  s.getX = settings.DevGetX;
  s.getY = settings.DevGetY;
  s.setX = settings.DevSetX;
  s.setY = settings.DevSetY;
  s.getKEY = settings.DevGetKEY;
  s.setKEY = settings.DevSetKEY;
  s.zeof = settings.DevZEOF;
  s.getZA = settings.DevGetZA;
  s.getZB = settings.DevGetZB;

  DeviceOps& ops = device->ops;
  // A forwarder is installed only when its callback exists, which is why the forwarders call
  // through their pointers without a null test. A new slot needs the same condition.
  if (s.readStr != nullptr) ops.ReadStr = HostReadStr;
  if (s.readChar != nullptr) ops.ReadChar = HostReadChar;
  if (s.writeStr != nullptr) ops.WriteStr = HostWriteStr;
  if (s.writeChar != nullptr) ops.WriteChar = HostWriteChar;
  if (s.writeTAB != nullptr) ops.WriteTAB = HostWriteTAB;
  if (s.writeNL != nullptr) ops.WriteNL = HostWriteNL;
  if (s.writeFF != nullptr) ops.WriteFF = HostWriteFF;
  if (s.getX != nullptr) ops.GetX = HostGetX;
  if (s.getY != nullptr) ops.GetY = HostGetY;
  if (s.setX != nullptr) ops.SetX = HostSetX;
  if (s.setY != nullptr) ops.SetY = HostSetY;
  if (s.getKEY != nullptr) ops.GetKEY = HostGetKEY;
  if (s.setKEY != nullptr) ops.SetKEY = HostSetKEY;
  if (s.getZA != nullptr) ops.GetZA = HostGetZA;
  if (s.getZB != nullptr) ops.GetZB = HostGetZB;
  if (s.use != nullptr) ops.Use = HostUse;
  return device;
}

void HostStatusToError(DeviceStatus status) {
  switch (status) {
    case DeviceStatusDone:
      return;
    case DeviceStatusReadFailure:
      throw RaiseZError(ZErrorCode::Read, place::HostStatusRead);
    case DeviceStatusWriteFailure:
      throw RaiseZError(ZErrorCode::Write, place::HostStatusWrite);
    case DeviceStatusEndOfInput:
      throw RaiseZError(ZErrorCode::EndOfFile, place::HostStatusEndOfFile);
    case DeviceStatusDeviceFailure:
      throw RaiseZError(ZErrorCode::Device, place::HostStatusDevice);
    default: {
      char name[32];
      // Any other status becomes a user error that carries its number: 42, if not one of the cases
      // above, gives DLLDEVICE42. The longest result, 9 letters and an 11-character negative
      // number, fits the buffer.
      std::snprintf(name, sizeof name, "DLLDEVICE%d", static_cast<int>(status));
      throw RaiseUserError(PushCString(name));
    }
  }
}

int32_t HostZEOF(DeviceRecord* device) {
  HostDeviceState& s = State(device);
  // This callback has no slot in the device's operations, so its absence must be tested here; it
  // counts as not at the end.
  if (s.zeof == nullptr) return 0;
  int32_t eof = 0;
  HostStatusToError(Guarded([&] { return s.zeof(s.vm, &eof); }));
  return eof;
}

const ORXValue* ConsoleDeviceInfo() { return EmptyValue(); }

}  // namespace orx
