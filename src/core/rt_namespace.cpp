// rt_namespace.cpp - the current namespace, subscript limits and the
// environment reads.
//
// The current namespace lives in the job record. Every namespace is a
// database of the database table; changing it moves the naked indicator to
// an empty reference in the new namespace and refreshes the indicator copies
// the frames keep.
#include "core/rt_namespace.h"

#include <cstring>
#include <string>

#include "core/rt_collate.h"
#include "core/rt_job.h"
#include "db/db_config_local.h"
#include "func/rt_func_ref.h"
#include "core/rt_job_frame.h"
#include "interp/orx_naked.h"
#include "core/rt_linear.h"
#include "platform/env.h"

namespace orx {

namespace {

inline constexpr int kMaxStringSubscript = 256;
inline constexpr int kMaxKeyEstimate = 1024;
inline constexpr int kNumberSubscriptEstimate = 9;

}  // namespace

const ORXValue* GetZNSpace() {
  const JobRecord* job = CreateJobRecord();
  return MakeStringValue(job->namespaceName, job->namespaceLength);
}

void ZNSpaceCommand(const ORXValue* value) {
  StringStackGuard guard;
  JobRecord* job = CreateJobRecord();
  const ORXValue* name = UpperCaseValue(value);
  const ORXValue* current = MakeStringValue(job->namespaceName, job->namespaceLength);
  if (CollateCompare(name, current) == 0) return;
  const int32_t index = DatabaseIndexByName(name);
  if (index < 0) throw RaiseMError(26, ZErrorCode::Namespace, place::NamespaceNotFound, value);
  char buf[64];
  const TextView text = ValueText(name, buf);
  const size_t n = static_cast<size_t>(text.length) < sizeof job->namespaceName
                       ? static_cast<size_t>(text.length)
                       : sizeof job->namespaceName;
  std::memcpy(job->namespaceName, text.bytes, n);
  job->namespaceLength = static_cast<uint16_t>(n);
  job->namespaceIndex = index;
  // The indicator moves to the empty global reference, in every level that
  // keeps a copy and in frame 0.
  ClearNakedIndicator(2);
}

void CheckSubscriptLimits(const ORXValue* reference) {
  const int32_t count = ReferenceSubscriptCount(reference);
  int64_t estimate = 0;
  for (int32_t i = 0; i < count; ++i) {
    const ORXValue* subscript = ReferenceSubscript(reference, i);
    if (IsString(subscript)) {
      if (StringLength(subscript) > kMaxStringSubscript) {
        throw RaiseZError(ZErrorCode::Subscript, place::SubscriptStringTooLong);
      }
      estimate += StringLength(subscript) + 1;
    } else {
      estimate += kNumberSubscriptEstimate;
    }
  }
  if (estimate > kMaxKeyEstimate) throw RaiseZError(ZErrorCode::Subscript, place::SubscriptKeyTooLong);
}

const ORXValue* EnvCount() {
  return PushInt32(static_cast<int32_t>(platform::Environment().size()));
}

const ORXValue* EnvEntry(const ORXValue* n) {
  const int32_t index = ValueToInt32(n);
  if (index < 0) return PushStringSpace(0);
  const std::vector<std::string> entries = platform::Environment();
  if (static_cast<size_t>(index) >= entries.size()) return PushStringSpace(0);
  const std::string& entry = entries[static_cast<size_t>(index)];
  const size_t length = entry.size() < kMaxStringLength ? entry.size() : kMaxStringLength;
  return MakeStringValue(entry.data(), static_cast<uint32_t>(length));
}

const ORXValue* EnvGet(const ORXValue* name) {
  char buf[64];
  const TextView text = ValueText(name, buf);
  const std::string key(reinterpret_cast<const char*>(text.bytes), static_cast<size_t>(text.length));
  const std::optional<std::string> value = platform::GetEnv(key);
  if (!value) return PushStringSpace(0);
  const size_t length = value->size() < kMaxStringLength ? value->size() : kMaxStringLength;
  return MakeStringValue(value->data(), static_cast<uint32_t>(length));
}

}  // namespace orx
