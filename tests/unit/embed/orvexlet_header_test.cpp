// orvexlet_header_test.cpp - the public boundary's layout and signatures.
//
// Owns: the checks that orvexlet.h matches the binary interface that separately
// built hosts and libraries rely on: every offset and size of the settings
// record, the interface table, the device parameter pair, the $ZDLL descriptor
// and the external device table; the exact signature of every callback, table
// entry and export; the status codes and fixed texts. The C side of the same
// header (header_c_check.c) is linked in and called across the language
// boundary. Nothing here needs a VM. Single-threaded.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "orvexlet.h"

extern "C" {
// Defined in header_c_check.c and declared by hand here, so no shared header ties the two
// together. C linkage names carry no parameter types, so a signature changed on one side still
// links; change both sides at once.
size_t HeaderCheckSettingsSize(void);
void HeaderCheckInstallDevUse(VMSettings* settings);
// The result points at a static array on the C side: it stays valid for the whole run and must not
// be freed.
const ZdllDescriptor* HeaderCheckZdll(void);
}

namespace orx {
namespace {

// ---------------------------------------------------------------------------
// Layout tables. Each row takes the offset and width the compiler gives a
// field and the ones the boundary fixes for it.

struct LayoutRow {
  // Comes from the stringized member name, so it lives as long as the program and can serve as
  // trace text in failures.
  const char* field;
  size_t offset;
  size_t size;
  // Written as a literal in each row rather than computed from the header, so that a moved or
  // resized field shows up as a mismatch instead of changing both sides together.
  size_t wantOffset;
  size_t wantSize;
};

// Naming a non-static member inside sizeof is allowed without an object because the operand is not
// evaluated, so no instance of the record is needed. One argument yields both the label and the
// member, so the two cannot drift apart.
#define ORX_ROW(type, field, wantOffset, wantSize) \
  LayoutRow { #field, offsetof(type, field), sizeof(type::field), wantOffset, wantSize }

// Checks every row, and that the rows tile the record without a gap from 0 to
// wantTotal.
void ExpectLayout(const LayoutRow* rows, size_t count, size_t total, size_t wantTotal) {
  // The first byte not yet covered by a row. Starting at 0 forces the first row to sit at offset
  // 0, and rows must be listed in ascending offset order for the running comparison to hold.
  size_t next = 0;
  for (size_t i = 0; i < count; ++i) {
    const LayoutRow& r = rows[i];
    SCOPED_TRACE(r.field);
    // EXPECT rather than ASSERT lets the loop go on, so one run reports each field that moved.
    EXPECT_EQ(r.offset, r.wantOffset);
    EXPECT_EQ(r.size, r.wantSize);
    // Checks the table against itself, not the compiler. DataFile covers 0x00 to 0x07, so the next
    // row must want 0x08; with the ReadOnly row left out, JournalingEnabled at 0x0C would fail
    // here.
    EXPECT_EQ(r.wantOffset, next) << "gap or overlap before this field";
    // Advances by the wanted values, so a single wrong compiler offset is reported once and does
    // not make the rows after it fail as gaps.
    next = r.wantOffset + r.wantSize;
  }
  // Catches a field missing from the end of the table, which the loop alone cannot notice. For the
  // settings record the last row gives 0xCC + 8 = 212.
  EXPECT_EQ(next, wantTotal) << "rows do not end at the record's end";
  // The compiler's own size is compared separately, because padding after the last field would
  // leave each offset right and still change the stride of an array.
  EXPECT_EQ(total, wantTotal);
}

TEST(PublicHeaderLayout, SettingsRecordMatchesEveryRow) {
  // Interface at 0x44 is the first field that depends on the packing: 0x44 is not a multiple of 8,
  // so natural alignment would move it to 0x48 and shift each callback behind it.
  const LayoutRow rows[] = {
      ORX_ROW(VMSettings, DataFile, 0x00, 8),
      ORX_ROW(VMSettings, ReadOnly, 0x08, 4),
      ORX_ROW(VMSettings, JournalingEnabled, 0x0C, 4),
      ORX_ROW(VMSettings, LockAreaSize, 0x10, 4),
      ORX_ROW(VMSettings, RoutineCacheSize, 0x14, 4),
      ORX_ROW(VMSettings, DeviceTableSize, 0x18, 4),
      ORX_ROW(VMSettings, DeviceNameSize, 0x1C, 4),
      ORX_ROW(VMSettings, DBCacheSize, 0x20, 4),
      ORX_ROW(VMSettings, NullSubscripts, 0x24, 4),
      ORX_ROW(VMSettings, TransactLevelLimit, 0x28, 4),
      ORX_ROW(VMSettings, TrapOnEof, 0x2C, 4),
      ORX_ROW(VMSettings, FrameCount, 0x30, 4),
      ORX_ROW(VMSettings, JournalCache, 0x34, 4),
      ORX_ROW(VMSettings, LocaleFileName, 0x38, 8),
      ORX_ROW(VMSettings, ProcessStorage, 0x40, 4),
      ORX_ROW(VMSettings, Interface, 0x44, 8),
      // The seventeen callbacks, 8 bytes apart from 0x4C to 0xCC.
      ORX_ROW(VMSettings, DevUse, 0x4C, 8),
      ORX_ROW(VMSettings, DevReadStr, 0x54, 8),
      ORX_ROW(VMSettings, DevReadChar, 0x5C, 8),
      ORX_ROW(VMSettings, DevWriteStr, 0x64, 8),
      ORX_ROW(VMSettings, DevWriteChar, 0x6C, 8),
      ORX_ROW(VMSettings, DevWriteNL, 0x74, 8),
      ORX_ROW(VMSettings, DevWriteFF, 0x7C, 8),
      ORX_ROW(VMSettings, DevWriteTAB, 0x84, 8),
      ORX_ROW(VMSettings, DevGetX, 0x8C, 8),
      ORX_ROW(VMSettings, DevGetY, 0x94, 8),
      ORX_ROW(VMSettings, DevSetX, 0x9C, 8),
      ORX_ROW(VMSettings, DevSetY, 0xA4, 8),
      ORX_ROW(VMSettings, DevGetKEY, 0xAC, 8),
      ORX_ROW(VMSettings, DevSetKEY, 0xB4, 8),
      ORX_ROW(VMSettings, DevZEOF, 0xBC, 8),
      ORX_ROW(VMSettings, DevGetZA, 0xC4, 8),
      ORX_ROW(VMSettings, DevGetZB, 0xCC, 8),
  };
  // The row count is taken from the array's type, so an added row is checked without a second
  // number to maintain. The 212 stays a literal for the same reason as the wanted offsets.
  ExpectLayout(rows, std::size(rows), sizeof(VMSettings), 212);
  // Packed to 4: an array of records keeps the same stride as the C side.
  EXPECT_EQ(alignof(VMSettings), 4u);
}

TEST(PublicHeaderLayout, SettingsRecordHasTheSameSizeInC) {
  // Two separate claims: the C compiler gets the fixed number, and it agrees with the C++
  // compiler. The call returns a sizeof evaluated in the C translation unit, not here.
  EXPECT_EQ(HeaderCheckSettingsSize(), 212u);
  EXPECT_EQ(HeaderCheckSettingsSize(), sizeof(VMSettings));
}

TEST(PublicHeaderLayout, CountedStringIsLengthThenBytes) {
  const LayoutRow rows[] = {
      ORX_ROW(ORXString, Length, 0, 2),
      ORX_ROW(ORXString, Data, 2, 32768),
  };
  // 2 + 32768 = 32770, which also shows there is no padding between the length and the bytes or
  // after them.
  ExpectLayout(rows, std::size(rows), sizeof(ORXString), 32770);
}

TEST(PublicHeaderLayout, InterfaceTableSlotsInOrder) {
  // The wanted offset is the slot number times 8, so these rows hold for 64-bit pointers only.
  // Inserting an entry in the middle would shift each later slot, and a host built earlier would
  // then call the wrong function.
  const LayoutRow rows[] = {
      ORX_ROW(VMInterface, GetError, 0 * 8, 8),
      ORX_ROW(VMInterface, Execute, 1 * 8, 8),
      ORX_ROW(VMInterface, Eval, 2 * 8, 8),
      ORX_ROW(VMInterface, ValueToDouble, 3 * 8, 8),
      ORX_ROW(VMInterface, ValueToInt32, 4 * 8, 8),
      ORX_ROW(VMInterface, ValueToInt64, 5 * 8, 8),
      ORX_ROW(VMInterface, ValueToString, 6 * 8, 8),
      ORX_ROW(VMInterface, DoubleToValue, 7 * 8, 8),
      ORX_ROW(VMInterface, Int32ToValue, 8 * 8, 8),
      ORX_ROW(VMInterface, Int64ToValue, 9 * 8, 8),
      ORX_ROW(VMInterface, CallFunction, 10 * 8, 8),
      ORX_ROW(VMInterface, CallProcedure, 11 * 8, 8),
      ORX_ROW(VMInterface, GetLocal, 12 * 8, 8),
      ORX_ROW(VMInterface, SetLocal, 13 * 8, 8),
      ORX_ROW(VMInterface, GetGlobal, 14 * 8, 8),
      ORX_ROW(VMInterface, SetGlobal, 15 * 8, 8),
      ORX_ROW(VMInterface, KillLocal, 16 * 8, 8),
      ORX_ROW(VMInterface, KillGlobal, 17 * 8, 8),
      ORX_ROW(VMInterface, SetTest, 18 * 8, 8),
      ORX_ROW(VMInterface, OrderLocal, 19 * 8, 8),
      ORX_ROW(VMInterface, OrderGlobal, 20 * 8, 8),
      ORX_ROW(VMInterface, IncrementLocal, 21 * 8, 8),
      ORX_ROW(VMInterface, IncrementGlobal, 22 * 8, 8),
      ORX_ROW(VMInterface, DataLocal, 23 * 8, 8),
      ORX_ROW(VMInterface, DataGlobal, 24 * 8, 8),
      ORX_ROW(VMInterface, VersionText, 25 * 8, 8),
      ORX_ROW(VMInterface, LabelTable, 26 * 8, 8),
      ORX_ROW(VMInterface, OperandStack, 27 * 8, 8),
  };
  // The last slot, 27, starts at 216 and ends at 224, which is 28 * 8.
  ExpectLayout(rows, std::size(rows), sizeof(VMInterface), 28 * 8);
}

TEST(PublicHeaderLayout, PairsAreTwoPointers) {
  const LayoutRow params[] = {
      ORX_ROW(DeviceParam, Keyword, 0, 8),
      ORX_ROW(DeviceParam, Value, 8, 8),
  };
  // The size matters as much as the offsets here: callbacks walk these pairs as an array, as the C
  // callback does with pairs[i], and another stride would misread everything from the second pair
  // on.
  ExpectLayout(params, std::size(params), sizeof(DeviceParam), 16);
  const LayoutRow descriptor[] = {
      ORX_ROW(ZdllDescriptor, Function, 0, 8),
      ORX_ROW(ZdllDescriptor, Name, 8, 8),
  };
  ExpectLayout(descriptor, std::size(descriptor), sizeof(ZdllDescriptor), 16);
}

TEST(PublicHeaderLayout, ExternalDeviceTableEntriesInOrder) {
  // From Use onward the entries follow the same order as the seventeen callbacks of the settings
  // record; Open and Close come in front, which makes 19.
  const LayoutRow rows[] = {
      ORX_ROW(ZDeviceTable, Open, 0 * 8, 8),
      ORX_ROW(ZDeviceTable, Close, 1 * 8, 8),
      ORX_ROW(ZDeviceTable, Use, 2 * 8, 8),
      ORX_ROW(ZDeviceTable, ReadStr, 3 * 8, 8),
      ORX_ROW(ZDeviceTable, ReadChar, 4 * 8, 8),
      ORX_ROW(ZDeviceTable, WriteStr, 5 * 8, 8),
      ORX_ROW(ZDeviceTable, WriteChar, 6 * 8, 8),
      ORX_ROW(ZDeviceTable, WriteNL, 7 * 8, 8),
      ORX_ROW(ZDeviceTable, WriteFF, 8 * 8, 8),
      ORX_ROW(ZDeviceTable, WriteTAB, 9 * 8, 8),
      ORX_ROW(ZDeviceTable, GetX, 10 * 8, 8),
      ORX_ROW(ZDeviceTable, GetY, 11 * 8, 8),
      ORX_ROW(ZDeviceTable, SetX, 12 * 8, 8),
      ORX_ROW(ZDeviceTable, SetY, 13 * 8, 8),
      ORX_ROW(ZDeviceTable, GetKEY, 14 * 8, 8),
      ORX_ROW(ZDeviceTable, SetKEY, 15 * 8, 8),
      ORX_ROW(ZDeviceTable, ZEOF, 16 * 8, 8),
      ORX_ROW(ZDeviceTable, GetZA, 17 * 8, 8),
      ORX_ROW(ZDeviceTable, GetZB, 18 * 8, 8),
  };
  ExpectLayout(rows, std::size(rows), sizeof(ZDeviceTable), 19 * 8);
}

#undef ORX_ROW

// ---------------------------------------------------------------------------
// Signatures, written out here a second time so that a slip in either place
// fails the build.

template <typename A, typename B>
inline constexpr bool kSame = std::is_same_v<A, B>;

using Vm = VMInterface*;
using Subs = const ORXValue* const*;

// Both status names are plain aliases of int32_t, so the comparisons below cannot tell
// DeviceStatus, VMStatus and int32_t apart. Swapping one for another in a signature passes here.
static_assert(kSame<DeviceStatus, int32_t>);
static_assert(kSame<VMStatus, int32_t>);

// Host callbacks, in record order.
static_assert(kSame<decltype(VMSettings::DevUse),
                    DeviceStatus (*)(Vm, const DeviceParam*, uint32_t, const ORXValue*)>);
// decltype on a member named without an object gives its declared type. No object is touched and
// no reference is bound, so the packing of the record plays no part.
static_assert(kSame<decltype(VMSettings::DevReadStr), DeviceStatus (*)(Vm, int32_t, int32_t, ORXValue*)>);
static_assert(kSame<decltype(VMSettings::DevReadChar), DeviceStatus (*)(Vm, int32_t, int32_t*)>);
// The comparison is exact about const: a value passed in is a pointer to const, while a value the
// callback fills in, as in DevReadStr, is not. Dropping or adding a const fails the build.
static_assert(kSame<decltype(VMSettings::DevWriteStr), DeviceStatus (*)(Vm, const ORXValue*)>);
static_assert(kSame<decltype(VMSettings::DevWriteChar), DeviceStatus (*)(Vm, int32_t)>);
static_assert(kSame<decltype(VMSettings::DevWriteNL), DeviceStatus (*)(Vm)>);
static_assert(kSame<decltype(VMSettings::DevWriteFF), DeviceStatus (*)(Vm)>);
static_assert(kSame<decltype(VMSettings::DevWriteTAB), DeviceStatus (*)(Vm, int32_t)>);
// The return value is taken up by the status, so the answer goes out through the pointer.
static_assert(kSame<decltype(VMSettings::DevGetX), DeviceStatus (*)(Vm, int32_t*)>);
static_assert(kSame<decltype(VMSettings::DevGetY), DeviceStatus (*)(Vm, int32_t*)>);
static_assert(kSame<decltype(VMSettings::DevSetX), DeviceStatus (*)(Vm, int32_t)>);
static_assert(kSame<decltype(VMSettings::DevSetY), DeviceStatus (*)(Vm, int32_t)>);
static_assert(kSame<decltype(VMSettings::DevGetKEY), DeviceStatus (*)(Vm, ORXValue*)>);
static_assert(kSame<decltype(VMSettings::DevSetKEY), DeviceStatus (*)(Vm, const ORXValue*)>);
static_assert(kSame<decltype(VMSettings::DevZEOF), DeviceStatus (*)(Vm, int32_t*)>);
static_assert(kSame<decltype(VMSettings::DevGetZA), DeviceStatus (*)(Vm, ORXValue*)>);
static_assert(kSame<decltype(VMSettings::DevGetZB), DeviceStatus (*)(Vm, ORXValue*)>);
static_assert(kSame<decltype(VMSettings::DataFile), const char*>);
static_assert(kSame<decltype(VMSettings::LocaleFileName), const char*>);
static_assert(kSame<decltype(VMSettings::Interface), VMInterface*>);

// Interface table slots, in slot order.
static_assert(kSame<decltype(VMInterface::GetError), void (*)(ORXValue*)>);
static_assert(kSame<decltype(VMInterface::Execute), VMStatus (*)(const ORXValue*)>);
static_assert(kSame<decltype(VMInterface::Eval), VMStatus (*)(const ORXValue*, ORXValue*)>);
// The three numeric conversions return the number itself, unlike Execute and Eval, so their
// signatures leave no room for a status.
static_assert(kSame<decltype(VMInterface::ValueToDouble), double (*)(const ORXValue*)>);
static_assert(kSame<decltype(VMInterface::ValueToInt32), int32_t (*)(const ORXValue*)>);
static_assert(kSame<decltype(VMInterface::ValueToInt64), int64_t (*)(const ORXValue*)>);
// Text leaves through the counted string rather than an ORXValue, so the caller provides a buffer
// of the full 32,770 bytes.
static_assert(kSame<decltype(VMInterface::ValueToString), void (*)(const ORXValue*, ORXString*)>);
static_assert(kSame<decltype(VMInterface::DoubleToValue), void (*)(double, ORXValue*)>);
static_assert(kSame<decltype(VMInterface::Int32ToValue), void (*)(int32_t, ORXValue*)>);
static_assert(kSame<decltype(VMInterface::Int64ToValue), void (*)(int64_t, ORXValue*)>);
static_assert(kSame<decltype(VMInterface::CallFunction),
                    VMStatus (*)(const char*, int32_t, Subs, ORXValue*)>);
// Same shape as CallFunction without the result pointer.
static_assert(kSame<decltype(VMInterface::CallProcedure), VMStatus (*)(const char*, int32_t, Subs)>);
// CallFunction, GetLocal, IncrementLocal and DataLocal share one signature, so types alone would
// not reveal two of them being swapped. The slot order test above is what pins each name to its
// place.
static_assert(kSame<decltype(VMInterface::GetLocal), VMStatus (*)(const char*, int32_t, Subs, ORXValue*)>);
static_assert(kSame<decltype(VMInterface::SetLocal),
                    VMStatus (*)(const char*, int32_t, Subs, const ORXValue*)>);
// The global entries take two leading strings where the local ones take one, so a local and a
// global entry cannot be exchanged without failing here.
static_assert(kSame<decltype(VMInterface::GetGlobal),
                    VMStatus (*)(const char*, const char*, int32_t, Subs, ORXValue*)>);
static_assert(kSame<decltype(VMInterface::SetGlobal),
                    VMStatus (*)(const char*, const char*, int32_t, Subs, const ORXValue*)>);
static_assert(kSame<decltype(VMInterface::KillLocal), VMStatus (*)(const char*, int32_t, Subs)>);
static_assert(kSame<decltype(VMInterface::KillGlobal),
                    VMStatus (*)(const char*, const char*, int32_t, Subs)>);
static_assert(kSame<decltype(VMInterface::SetTest), int32_t (*)(int32_t)>);
// Differs from GetLocal by an int32_t between the subscripts and the result.
static_assert(kSame<decltype(VMInterface::OrderLocal),
                    VMStatus (*)(const char*, int32_t, Subs, int32_t, ORXValue*)>);
static_assert(kSame<decltype(VMInterface::OrderGlobal),
                    VMStatus (*)(const char*, const char*, int32_t, Subs, int32_t, ORXValue*)>);
static_assert(kSame<decltype(VMInterface::IncrementLocal),
                    VMStatus (*)(const char*, int32_t, Subs, ORXValue*)>);
static_assert(kSame<decltype(VMInterface::IncrementGlobal),
                    VMStatus (*)(const char*, const char*, int32_t, Subs, ORXValue*)>);
static_assert(kSame<decltype(VMInterface::DataLocal), VMStatus (*)(const char*, int32_t, Subs, ORXValue*)>);
static_assert(kSame<decltype(VMInterface::DataGlobal),
                    VMStatus (*)(const char*, const char*, int32_t, Subs, ORXValue*)>);
// A data pointer among function pointers; it fits the 8-byte slot pattern of the layout table all
// the same.
static_assert(kSame<decltype(VMInterface::VersionText), const char*>);

// The eight exports, and the pointer types hosts bind them with.
static_assert(kSame<decltype(CreateOrvexletVM), uint32_t(VMSettings*)>);
// Without the ampersand decltype yields the function type itself, so these lines check the
// declarations; the lines with an ampersand further down check the pointer types.
static_assert(kSame<decltype(FreeOrvexletVM), uint32_t()>);
static_assert(kSame<decltype(GetDefaultSettingsVM), void(VMSettings*)>);
static_assert(kSame<decltype(CtrlBreakVM), void(uint32_t)>);
// The index is unsigned although the list tests pass negative positions through a cast: -1 arrives
// as 4294967295 and selects the last element. Changing the type would alter the exported
// signature.
static_assert(kSame<decltype(ORXListGet), uint32_t(const ORXString*, uint32_t, ORXString*)>);
// The list is not const because the changed list is written back into the same buffer; the new
// value is read only.
static_assert(kSame<decltype(ORXListSet), uint32_t(ORXString*, uint32_t, const ORXString*)>);
static_assert(kSame<decltype(ORXListLength), uint32_t(const ORXString*)>);
static_assert(kSame<decltype(ORXText), uint32_t(const ORXString*, ORXString*)>);
// A host that looks an export up by name casts a raw address to one of these pointer types, and no
// compiler checks that cast. Comparing them with the real declarations here keeps the two in step.
static_assert(kSame<decltype(&CreateOrvexletVM), CreateOrvexletVMProc>);
static_assert(kSame<decltype(&FreeOrvexletVM), FreeOrvexletVMProc>);
static_assert(kSame<decltype(&GetDefaultSettingsVM), GetDefaultSettingsVMProc>);
static_assert(kSame<decltype(&CtrlBreakVM), CtrlBreakVMProc>);
static_assert(kSame<decltype(&ORXListGet), ORXListGetProc>);
static_assert(kSame<decltype(&ORXListSet), ORXListSetProc>);
static_assert(kSame<decltype(&ORXListLength), ORXListLengthProc>);
static_assert(kSame<decltype(&ORXText), ORXTextProc>);

// $ZDLL libraries.
static_assert(kSame<ZdllFunction, int32_t (*)(Vm, ORXValue*, int32_t, ORXValue**)>);
// The descriptor must use the very type that the line above spells out, so an array entry can be
// called without a cast. Its argument array is not const, unlike the subscript arrays of the
// interface table.
static_assert(kSame<decltype(ZdllDescriptor::Function), ZdllFunction>);
static_assert(kSame<decltype(ZdllDescriptor::Name), const char*>);
static_assert(kSame<ZdllExportProc, const ZdllDescriptor* (*)()>);

// External device libraries: Open, then every entry with (vm, handle) first.
using H = void*;
// Open returns the handle itself, not a status, and that is the pointer the other entries receive
// as their second argument.
static_assert(kSame<decltype(ZDeviceTable::Open),
                    void* (*)(Vm, const char*, const DeviceParam*, uint32_t, int32_t)>);
// Close and Use have the same signature, so only the offset table tells them apart. Use also lacks
// the mnemonic space argument that DevUse takes.
static_assert(kSame<decltype(ZDeviceTable::Close), DeviceStatus (*)(Vm, H, const DeviceParam*, uint32_t)>);
static_assert(kSame<decltype(ZDeviceTable::Use), DeviceStatus (*)(Vm, H, const DeviceParam*, uint32_t)>);
// From here on each entry is the matching host callback with the handle inserted after the
// interface pointer. A change to one of the two sets usually needs the same change in the other.
static_assert(kSame<decltype(ZDeviceTable::ReadStr), DeviceStatus (*)(Vm, H, int32_t, int32_t, ORXValue*)>);
static_assert(kSame<decltype(ZDeviceTable::ReadChar), DeviceStatus (*)(Vm, H, int32_t, int32_t*)>);
static_assert(kSame<decltype(ZDeviceTable::WriteStr), DeviceStatus (*)(Vm, H, const ORXValue*)>);
static_assert(kSame<decltype(ZDeviceTable::WriteChar), DeviceStatus (*)(Vm, H, int32_t)>);
static_assert(kSame<decltype(ZDeviceTable::WriteNL), DeviceStatus (*)(Vm, H)>);
static_assert(kSame<decltype(ZDeviceTable::WriteFF), DeviceStatus (*)(Vm, H)>);
static_assert(kSame<decltype(ZDeviceTable::WriteTAB), DeviceStatus (*)(Vm, H, int32_t)>);
static_assert(kSame<decltype(ZDeviceTable::GetX), DeviceStatus (*)(Vm, H, int32_t*)>);
static_assert(kSame<decltype(ZDeviceTable::GetY), DeviceStatus (*)(Vm, H, int32_t*)>);
static_assert(kSame<decltype(ZDeviceTable::SetX), DeviceStatus (*)(Vm, H, int32_t)>);
static_assert(kSame<decltype(ZDeviceTable::SetY), DeviceStatus (*)(Vm, H, int32_t)>);
static_assert(kSame<decltype(ZDeviceTable::GetKEY), DeviceStatus (*)(Vm, H, ORXValue*)>);
static_assert(kSame<decltype(ZDeviceTable::SetKEY), DeviceStatus (*)(Vm, H, const ORXValue*)>);
static_assert(kSame<decltype(ZDeviceTable::ZEOF), DeviceStatus (*)(Vm, H, int32_t*)>);
static_assert(kSame<decltype(ZDeviceTable::GetZA), DeviceStatus (*)(Vm, H, ORXValue*)>);
static_assert(kSame<decltype(ZDeviceTable::GetZB), DeviceStatus (*)(Vm, H, ORXValue*)>);
static_assert(kSame<GetZDeviceProc, const ZDeviceTable* (*)()>);

// ---------------------------------------------------------------------------
// Codes and fixed texts.

TEST(PublicHeaderCodes, DeviceStatusValues) {
  // Separately built libraries have these numbers compiled in, so the wanted values are literals.
  // Renumbering a constant would silently change what an existing library reports.
  const struct {
    const char* name;
    int32_t value;
    int32_t want;
  } rows[] = {
      {"Done", DeviceStatusDone, 0},
      {"ReadFailure", DeviceStatusReadFailure, 1},
      {"WriteFailure", DeviceStatusWriteFailure, 2},
      {"EndOfInput", DeviceStatusEndOfInput, 3},
      {"DeviceFailure", DeviceStatusDeviceFailure, 4},
  };
  for (const auto& r : rows) EXPECT_EQ(r.value, r.want) << r.name;
}

// Some numbers overlap with the device codes: 3 is CountRange here and EndOfInput there. Since
// both types are int32_t, the compiler does not object when they are mixed.
TEST(PublicHeaderCodes, VMStatusValues) {
  const struct {
    const char* name;
    int32_t value;
    int32_t want;
  } rows[] = {
      {"Success", VMStatusSuccess, 0},
      {"Syntax", VMStatusSyntax, 1},
      {"InvalidArgument", VMStatusInvalidArgument, 2},
      {"CountRange", VMStatusCountRange, 3},
      {"Undefined", VMStatusUndefined, 4},
      {"Error", VMStatusError, 5},
      {"Halt", VMStatusHalt, 6},
  };
  for (const auto& r : rows) EXPECT_EQ(r.value, r.want) << r.name;
}

TEST(PublicHeaderCodes, FixedTexts) {
  EXPECT_STREQ(ORX_VERSION_TEXT, "1.32 64");
  // Export names are looked up as text in a loaded library. A changed spelling would still
  // compile, but libraries exporting the old name would no longer be found.
  EXPECT_STREQ(ORX_ZDLL_EXPORT_NAME, "ZDLL");
  EXPECT_STREQ(ORX_ZDEVICE_EXPORT_NAME, "GetZDevice");
}

// ---------------------------------------------------------------------------
// Calls across the language boundary: pieces compiled as C, driven from C++.

TEST(PublicHeaderCrossLanguage, CallbackStoredByCReadsPairsAndMnemonicSpace) {
  VMSettings settings;
  // Zeroing the whole record first is what gives the null checks below their meaning: after the
  // install call, DevUse is the one field that may differ from null.
  std::memset(&settings, 0, sizeof settings);
  HeaderCheckInstallDevUse(&settings);
  // Packed members are copied out before the assertions bind references to
  // them: a pointer member of the record is aligned to 4 only.
  const DevUseCallback devUse = settings.DevUse;
  // DevReadStr at 0x54 and Interface at 0x44 are the direct neighbours of DevUse at 0x4C, so a
  // store that landed slightly too high or too low would show in one of them.
  const DevReadStrCallback devReadStr = settings.DevReadStr;
  VMInterface* const anInterface = settings.Interface;
  // ASSERT, because the loop below calls through this pointer.
  ASSERT_NE(devUse, nullptr);
  // The C side must see the callback at the C++ side's offset and nowhere else.
  EXPECT_EQ(devReadStr, nullptr);
  EXPECT_EQ(anInterface, nullptr);

  // The callback never reads the values, only whether a keyword is present.
  unsigned char image[2] = {0, 0};
  // Not a usable value, just a non-null address. That is enough because the C callback compares
  // these pointers with NULL and never follows them.
  const ORXValue* v = reinterpret_cast<const ORXValue*>(image);
  // Entries 0, 2 and 4 have no keyword and count as positional; 1 and 3 have one. The last two
  // entries show that a null Value makes no difference either way.
  const DeviceParam pairs[] = {{nullptr, v}, {v, v}, {nullptr, v}, {v, nullptr}, {nullptr, nullptr}};
  const struct {
    uint32_t count;
    const ORXValue* mnemonicSpace;
    DeviceStatus want;
  } rows[] = {
      {0, nullptr, 0}, {1, nullptr, 1}, {2, nullptr, 1}, {4, nullptr, 2}, {5, nullptr, 3}, {5, v, 103},
  };
  // The wanted numbers count the keyword-free pairs in the first r.count entries: 2 pairs give 1,
  // 4 give 2, 5 give 3. A mnemonic space adds 100, hence 103, which proves the fourth argument
  // arrived as well.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.count);
    EXPECT_EQ(devUse(nullptr, pairs, r.count, r.mnemonicSpace), r.want);
  }
}

// A stand-in interface table for the C library: its values are raw int64s,
// a convention private to this test (the C side never looks inside).
int64_t FakeValueToInt64(const ORXValue* value) {
  int64_t n;
  // Copying bytes avoids reading an int64 through a pointer of an unrelated type and makes no
  // demand on alignment. The storage behind the pointer must hold at least 8 bytes.
  std::memcpy(&n, value, sizeof n);
  return n;
}
void FakeInt64ToValue(int64_t n, ORXValue* out) { std::memcpy(out, &n, sizeof n); }

TEST(PublicHeaderCrossLanguage, ZdllDescriptorFromCCallsThroughTheTable) {
  // The assignment needs no cast, so the C function is also checked against the export type at
  // compile time.
  const ZdllExportProc entry = HeaderCheckZdll;
  const ZdllDescriptor* descriptor = entry();
  ASSERT_NE(descriptor, nullptr);
  // A null function here would crash the calls below, so the test stops instead of going on.
  ASSERT_NE(descriptor[0].Function, nullptr);
  EXPECT_STREQ(descriptor[0].Name, "Sum");
  // This entry is the array's only end mark, since no count is returned with it.
  EXPECT_EQ(descriptor[1].Function, nullptr) << "the array ends with a null function";

  VMInterface vm;
  // The remaining slots stay null, so a C function that used an entry other than the two set below
  // would crash rather than pass unnoticed.
  std::memset(&vm, 0, sizeof vm);
  vm.ValueToInt64 = FakeValueToInt64;
  vm.Int64ToValue = FakeInt64ToValue;

  // 40 - 7 + 9 = 42. The negative number also shows that the sign survives the way through the
  // table and back.
  int64_t numbers[] = {40, -7, 9};
  ORXValue* argv[3];
  for (int i = 0; i < 3; ++i) argv[i] = reinterpret_cast<ORXValue*>(&numbers[i]);
  // FakeInt64ToValue fills the first 8 bytes and leaves the rest zero.
  unsigned char result[32816] = {};
  // The return value reports success as 0; the sum itself comes back through the result buffer and
  // is read in the next line.
  EXPECT_EQ(descriptor[0].Function(&vm, reinterpret_cast<ORXValue*>(result), 3, argv), 0);
  EXPECT_EQ(FakeValueToInt64(reinterpret_cast<ORXValue*>(result)), 42);

  // With no argument the C function reports failure through its result.
  EXPECT_EQ(descriptor[0].Function(&vm, reinterpret_cast<ORXValue*>(result), 0, argv), 1);
}

}  // namespace
}  // namespace orx
