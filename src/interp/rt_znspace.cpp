// rt_znspace.cpp - ZNSPACE (rt_znspace.h).
#include "interp/rt_znspace.h"

#include <cstring>

#include "core/rt_collate.h"
#include "core/rt_job.h"
#include "db/db_config_local.h"
#include "func/rt_func_ref.h"
#include "db/orx_naked.h"

namespace orx {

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

}  // namespace orx
