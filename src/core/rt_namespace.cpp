// rt_namespace.cpp - the current namespace, subscript limits and the
// environment reads.
//
// The current namespace lives in the job record (ZNSPACE changes it:
// interp/rt_znspace.h).
#include "core/rt_namespace.h"

#include <cstring>
#include <string>

#include "core/rt_collate.h"
#include "core/rt_job.h"
#include "core/rt_job_frame.h"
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


// Adds up an estimated key size over the subscripts and throws when a limit is passed. Four
// strings of 255 bytes give 4 * 256 = 1024 and pass; four of 256 give 4 * 257 = 1028 and fail,
// though each string alone is allowed.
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
  // Tested after the loop, so an overlong string anywhere in the reference is reported as
  // SubscriptStringTooLong even when the total is too large as well.
  if (estimate > kMaxKeyEstimate) throw RaiseZError(ZErrorCode::Subscript, place::SubscriptKeyTooLong);
}

const ORXValue* EnvCount() {
  return PushInt32(static_cast<int32_t>(platform::Environment().size()));
}

const ORXValue* EnvEntry(const ORXValue* n) {
  const int32_t index = ValueToInt32(n);
  // Entries count from 0; a negative index is answered before the environment is read.
  if (index < 0) return PushStringSpace(0);
  const std::vector<std::string> entries = platform::Environment();
  // The list is read anew here, so an index taken from an earlier EnvCount is checked against the
  // present size.
  if (static_cast<size_t>(index) >= entries.size()) return PushStringSpace(0);
  const std::string& entry = entries[static_cast<size_t>(index)];
  // An entry longer than kMaxStringLength is cut to that length without an error.
  const size_t length = entry.size() < kMaxStringLength ? entry.size() : kMaxStringLength;
  return MakeStringValue(entry.data(), static_cast<uint32_t>(length));
}

const ORXValue* EnvGet(const ORXValue* name) {
  char buf[64];
  const TextView text = ValueText(name, buf);
  const std::string key(reinterpret_cast<const char*>(text.bytes), static_cast<size_t>(text.length));
  const std::optional<std::string> value = platform::GetEnv(key);
  // An unset variable and one set to empty text both give "", so the caller can't tell them apart.
  if (!value) return PushStringSpace(0);
  const size_t length = value->size() < kMaxStringLength ? value->size() : kMaxStringLength;
  return MakeStringValue(value->data(), static_cast<uint32_t>(length));
}

}  // namespace orx
