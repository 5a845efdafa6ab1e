// rt_func_view_export.cpp - $VIEW("DB",25..29): block export and import of
// globals (contract in orx_view_groups.h; the file format and its readers
// are db/db_export.h and db/db_import.h).
//
//   n   arguments after n          does
//   25  file, description          creates (or empties) the export file
//   26  file, namespace, global    appends the global's data blocks
//   27  file, target               SETs @target to the file's description
//   28  file, namespace, x         imports every record (x is not used)
//   29  file, target               SETs @target@(name)="" for every global
//
// Each answers the number 0, or a status text "n,message". An omitted or
// empty namespace is the job's current namespace; one without a database is
// NAMESPACE (M26).
//
// Job thread only.
#include "func/orx_view_groups.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/rt_linear.h"
#include "db/db_config_local.h"
#include "db/db_export.h"
#include "db/db_import.h"
#include "func/orx_view_args.h"
#include "interp/orx_runtime_util.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx {

namespace {

namespace be = block_export;

// The subscripts a list target may have: the name makes one more.
constexpr int32_t kMaxListTargetSubscripts = 61;

const ORXValue* Answer(int32_t status) {
  if (status == be::kExportOk) return PushInt32(0);
  const std::string_view text = be::StatusText(status);
  return MakeStringValue(text.data(), static_cast<uint32_t>(text.size()));
}

// The database of namespace argument i.
uint32_t DatabaseOf(const ORXValue* const* args, uint32_t i, ErrorPlace where) {
  const ORXValue* name = args[i];
  const bool current = name == nullptr || (IsString(name) && StringLength(name) == 0);
  const int32_t index = current ? GetDefaultDatabaseIndex(nullptr) : DatabaseIndexByName(name);
  if (index < 0) throw RaiseMError(26, ZErrorCode::Namespace, where, name);
  return static_cast<uint32_t>(index);
}

// The target argument's reference (a number is read as its text).
ORXValue* TargetOf(const ORXValue* const* args, uint32_t i) {
  return ParseNameText(args[i] != nullptr ? args[i] : EmptyValue());
}

int32_t ExportOne(const ORXValue* const* args) {
  const uint32_t database = DatabaseOf(args, 3, place::ViewExportNoNamespace);
  StringStackGuard stack;
  const ORXValue* name = nullptr;
  ToStringValue(args[4] != nullptr ? args[4] : EmptyValue(), &name);
  return be::ExportGlobal(ViewArgText(args, 2), database, name);
}

int32_t SetDescription(const ORXValue* const* args) {
  std::string description;
  const int32_t status = be::ReadExportDescription(ViewArgText(args, 2), &description);
  if (status != be::kExportOk) return status;
  StringStackGuard stack;
  ORXValue* target = TargetOf(args, 3);
  RefSet(target, MakeStringValue(description.data(), static_cast<uint32_t>(description.size())));
  return be::kExportOk;
}

int32_t ListGlobals(const ORXValue* const* args) {
  std::vector<std::string> names;
  const int32_t status = be::ListExportGlobals(ViewArgText(args, 2), &names);
  if (status != be::kExportOk) return status;
  StringStackGuard stack;
  ORXValue* target = TargetOf(args, 3);
  const int32_t count = ReferenceSubscriptCount(target);
  if (count > kMaxListTargetSubscripts) {
    throw RaiseZError(ZErrorCode::Subscript, place::ViewExportListSubscripts);
  }
  for (const std::string& name : names) {
    StringStackGuard nameStack;
    const ORXValue* subscript = MakeStringValue(name.data(), static_cast<uint32_t>(name.size()));
    const int32_t withName = count + 1;
    std::memcpy(ValueBytes(target) + reference::kSubscripts + 8 * count, &subscript, sizeof subscript);
    std::memcpy(ValueBytes(target) + reference::kSubscriptCount, &withName, sizeof withName);
    RefSet(target, EmptyValue());
  }
  return be::kExportOk;
}

}  // namespace

const ORXValue* ViewBlockExport(int32_t n, uint32_t, const ORXValue* const* args) {
  switch (n) {
    case 25: {
      const std::string description = ViewArgText(args, 3);
      return Answer(be::CreateExportFile(ViewArgText(args, 2), reinterpret_cast<const uint8_t*>(description.data()),
                                         description.size()));
    }
    case 26:
      return Answer(ExportOne(args));
    case 27:
      return Answer(SetDescription(args));
    case 28:
      return Answer(be::ImportExportFile(ViewArgText(args, 2), DatabaseOf(args, 3, place::ViewImportNoNamespace)));
    default:
      return Answer(ListGlobals(args));
  }
}

}  // namespace orx
