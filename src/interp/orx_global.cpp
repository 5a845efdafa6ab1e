// orx_global.cpp - the global access layer (contract in orx_global.h).
//
// Every operation runs the same preamble, in this order: the subscript
// checks (the null rule, then the length limits); the naked indicator
// (before any database work, so that an operation that then fails has
// moved it; $ORDER and $QUERY set it at their end instead); the namespace,
// rewritten to "%SYS" before the database is looked up, so that an extended
// reference naming any namespace reaches the same global; the database lock;
// the database's state; the global's root. Where the lock falls among the
// last three differs per operation and is fixed here, one function each.
//
// A NAMESPACE failure puts the naked indicator back to the empty global
// reference. Writers check for a read-only database before they look the
// root up with create, so a refused write changes nothing in the database.
//
// The key of the node is encoded once per operation into the layer's key
// area, which only the job's thread uses, under the database lock.
#include "interp/orx_global.h"
#include "db/db_upcalls.h"

#include <cstring>
#include <exception>

#include "core/rt_job.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_gbl_access.h"
#include "db/db_gbl_tree.h"
#include "db/db_gds.h"
#include "db/db_wd.h"
#include "db/db_journal.h"
#include "core/rt_gbl_key.h"
#include "core/orx_perf.h"
#include "func/rt_func_bit.h"
#include "func/rt_func_ref.h"
#include "db/orx_naked.h"
#include "core/rt_linear.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx {

namespace {

namespace ga = global_access;

// The layer's key area: the EncodedKey of the node an operation works on.
uint8_t gKey[kKeyBufferSize];
// The key a $QUERY walk finds.
uint8_t gFoundKey[kKeyBufferSize];
// The subscript a $ORDER walk finds.
uint8_t gFoundSubscript[kMaxEncodedSubscript];

// The error places of one operation.
struct Places {
  ErrorPlace unknownNamespace;
  ErrorPlace notMounted;
  ErrorPlace readOnly;
  ErrorPlace rootFailed;
};
constexpr ErrorPlace kNoPlace{nullptr, 0};
constexpr Places kGetPlaces{place::GlobalGetUnknownNamespace, place::GlobalGetNotMounted, kNoPlace, kNoPlace};
constexpr Places kGetOrEmptyPlaces{place::GlobalGetOrEmptyUnknownNamespace, place::GlobalGetOrEmptyNotMounted,
                                   kNoPlace, kNoPlace};
constexpr Places kDataPlaces{place::GlobalDataUnknownNamespace, place::GlobalDataNotMounted, kNoPlace, kNoPlace};
constexpr Places kOrderPlaces{place::GlobalOrderUnknownNamespace, place::GlobalOrderNotMounted, kNoPlace,
                              kNoPlace};
constexpr Places kQueryPlaces{place::GlobalQueryUnknownNamespace, place::GlobalQueryNotMounted, kNoPlace,
                              kNoPlace};
constexpr Places kSetPlaces{place::GlobalSetUnknownNamespace, place::GlobalSetNotMounted, place::GlobalSetReadOnly,
                            place::GlobalSetRootFailed};
constexpr Places kIncrementPlaces{place::GlobalIncrementUnknownNamespace, place::GlobalIncrementNotMounted,
                                  place::GlobalIncrementReadOnly, place::GlobalIncrementRootFailed};
constexpr Places kSetBitPlaces{place::GlobalSetBitUnknownNamespace, place::GlobalSetBitNotMounted,
                               place::GlobalSetBitReadOnly, place::GlobalSetBitRootFailed};

// Restores the string stack when an error leaves the operation; a normal
// return keeps what the operation pushed (its result among it).
class StackOnError {
 public:
  StackOnError() : mark_(MarkStringStack()), unwinding_(std::uncaught_exceptions()) {}
  ~StackOnError() {
    if (std::uncaught_exceptions() > unwinding_) RestoreStringStack(mark_);
  }
  StackOnError(const StackOnError&) = delete;
  StackOnError& operator=(const StackOnError&) = delete;

 private:
  StringStackMark mark_;
  int unwinding_;
};

// One operation on one global node.
class GlobalOp {
 public:
  GlobalOp(ORXValue* reference, const Places& places)
      : reference_(reference), places_(places), job_(*CreateJobRecord()),
        written_(ga::NamespaceOf(reference)), name_(ga::NameOf(reference)) {}

  // The subscript checks; $ORDER and $QUERY let the last subscript be "".
  void CheckSubscripts(bool exceptLast) const { ga::CheckGlobalSubscripts(job_, reference_, exceptLast); }
  // The naked indicator from the reference as it was written.
  void MoveNaked() const { SetNakedAtLevel(reference_, 1); }
  // The namespace becomes "%SYS" and its database is looked up. NAMESPACE
  // puts the naked indicator back to the empty global reference.
  void MapNamespace() {
    ga::SetNamespaceOf(reference_, ga::SystemNamespace());
    const int32_t index = DatabaseIndexByName(ga::SystemNamespace());
    if (index < 0) {
      ClearNakedIndicator(1);
      throw RaiseMError(26, ZErrorCode::Namespace, places_.unknownNamespace, ga::SystemNamespace());
    }
    databaseIndex_ = static_cast<uint32_t>(index);
    database_ = &GetDatabaseTable()->databases[index];
  }
  void CheckMounted() const {
    if (database_->mounted == 0) throw RaiseZError(ZErrorCode::Database, places_.notMounted);
  }
  void CheckWritable() const {
    // Changes already accepted could not be written to the datafile (a full
    // disk, a damaged map): taking more would only lose more at a crash. The
    // passing cause is named before a read-only flag that may be its
    // consequence.
    RefuseChangesWhileNotWritten(place::GlobalDatafileNotWritten);
    if (database_->readOnly.load(std::memory_order_acquire) != 0) {
      throw RaiseZError(ZErrorCode::DbReadOnly, places_.readOnly);
    }
  }
  void Lock() { lock_.Take(); }
  void Unlock() { lock_.Give(); }
  // The global's root for a reader; false when the global does not exist.
  bool FindRoot() {
    BlockHandle h;
    h.databaseIndex = databaseIndex_;
    if (FindGlobalRoot(name_, h, 0) != 1) return false;
    root_ = h.blockNumber;
    return true;
  }
  // The global's root for a writer, created when the global does not exist.
  void FindOrCreateRoot() {
    BlockHandle h;
    h.databaseIndex = databaseIndex_;
    if (FindGlobalRoot(name_, h, 1) != 1) throw RaiseZError(ZErrorCode::Database, places_.rootFailed);
    root_ = h.blockNumber;
  }
  // The node's key into the key area, and its hash.
  void EncodeKey() {
    count_ = ReferenceSubscriptCount(reference_);
    keyLength_ = EncodeReferenceKey(reference_, gKey);
    hash_ = KeyHash(gKey, static_cast<uint32_t>(keyLength_));
  }
  // The node's value (pushed) or null, read with the root fixed in `root`.
  const ORXValue* ReadNode(HeldBlock& root) {
    root.Select(databaseIndex_, root_);
    root.Fix();
    return FindNode(databaseIndex_, root.handle(), gKey, count_, hash_);
  }
  // The steps in the orders the operations take them.
  // Subscripts checked, then the naked indicator moved.
  void CheckThenMoveNaked() {
    CheckSubscripts(false);
    MoveNaked();
  }
  // Lock, namespace, mounted (get and $DATA).
  void LockThenDatabase() {
    Lock();
    MapNamespace();
    CheckMounted();
  }
  // Namespace, mounted, lock ($GET, $ORDER, $QUERY).
  void DatabaseThenLock() {
    MapNamespace();
    CheckMounted();
    Lock();
  }
  // Namespace, mounted, read-only, lock, root with create ($INCREMENT and
  // SET $BIT).
  void OpenForUpdate() {
    MapNamespace();
    CheckMounted();
    CheckWritable();
    Lock();
    FindOrCreateRoot();
  }
  void RestoreWrittenNamespace() { ga::SetNamespaceOf(reference_, written_); }
  // Sets the naked indicator from the reference, its namespace as written.
  void MoveNakedAsWritten() {
    RestoreWrittenNamespace();
    SetNakedAtLevel(reference_, 1);
  }
  // Journaling of a transaction: the database journaled and $TLEVEL above 0.
  bool InJournaledTransaction() const { return database_->journaled != 0 && job_.tlevel > 0; }

  const JobRecord& job() const { return job_; }
  const ORXValue* written() const { return written_; }
  const ORXValue* name() const { return name_; }
  uint32_t databaseIndex() const { return databaseIndex_; }
  const DatabaseDescriptor& database() const { return *database_; }
  uint64_t root() const { return root_; }
  int32_t count() const { return count_; }
  int32_t keyLength() const { return keyLength_; }
  uint16_t hash() const { return hash_; }

 private:
  ORXValue* reference_;
  const Places& places_;
  const JobRecord& job_;
  const ORXValue* written_;  // the namespace as the reference was written
  const ORXValue* name_;
  uint32_t databaseIndex_ = 0;
  DatabaseDescriptor* database_ = nullptr;
  ga::DatabaseLock lock_;
  uint64_t root_ = 0;
  int32_t count_ = 0;
  int32_t keyLength_ = 0;
  uint16_t hash_ = 0;
};

// The direction of $ORDER and $QUERY: 1 when none is given, else the int32
// of its numeric interpretation, which must be 1 or -1.
int32_t DirectionOf(const ORXValue* direction, ErrorPlace where) {
  if (direction == nullptr) return 1;
  const int32_t d = ValueToInt32(direction);
  if (d != 1 && d != -1) throw RaiseZError(ZErrorCode::Function, where);
  return d;
}

// The read of GlobalGet and GlobalGetOrEmpty once the root is known.
const ORXValue* ReadValue(GlobalOp& op) {
  op.EncodeKey();
  RaisePerfCounter(kPerfGlobalsRead);
  return FindNodeFromRoot(op.databaseIndex(), op.root(), gKey, op.count(), op.hash());
}

}  // namespace

const ORXValue* GlobalGet(ORXValue* reference, StringStackMark* /*context*/) {
  StackOnError stack;
  GlobalOp op(reference, kGetPlaces);
  op.CheckThenMoveNaked();
  op.LockThenDatabase();
  const ORXValue* value = op.FindRoot() ? ReadValue(op) : nullptr;
  // The caller reports an undefined node with the reference: as it was
  // written, not with the namespace it was looked up in.
  if (value == nullptr) op.RestoreWrittenNamespace();
  return value;
}

const ORXValue* GlobalGetOrEmpty(ORXValue* reference, StringStackMark* /*context*/, bool nullWanted) {
  StackOnError stack;
  GlobalOp op(reference, kGetOrEmptyPlaces);
  op.CheckThenMoveNaked();
  op.DatabaseThenLock();
  const ORXValue* value = op.FindRoot() ? ReadValue(op) : nullptr;
  if (value != nullptr || nullWanted) return value;
  return EmptyValue();
}

const ORXValue* GlobalData(ORXValue* reference, StringStackMark* /*context*/, const ORXValue** value) {
  StackOnError stack;
  GlobalOp op(reference, kDataPlaces);
  op.CheckThenMoveNaked();
  op.LockThenDatabase();
  if (!op.FindRoot()) {
    if (value != nullptr) *value = nullptr;
    return ZeroValue();
  }
  return NodeData(op.databaseIndex(), op.root(), reference, value);
}

const ORXValue* GlobalOrder(ORXValue* reference, const ORXValue* direction, StringStackMark* /*context*/) {
  StackOnError stack;
  const int32_t d = DirectionOf(direction, place::GlobalOrderBadDirection);
  const int32_t count = ReferenceSubscriptCount(reference);
  // $ORDER over the names of globals is a structured system variable's.
  if (count == 0) throw RaiseZError(ZErrorCode::Function, place::GlobalOrderNoSubscripts);
  GlobalOp op(reference, kOrderPlaces);
  op.CheckSubscripts(true);
  op.DatabaseThenLock();
  const ORXValue* found = EmptyValue();
  if (op.FindRoot()) {
    op.EncodeKey();
    RaisePerfCounter(kPerfGlobalsRead);
    const int32_t hit = d > 0 ? FindNextSubscript(op.databaseIndex(), op.root(), gKey, count, gFoundSubscript)
                              : FindPreviousSubscript(op.databaseIndex(), op.root(), gKey, count, gFoundSubscript);
    if (hit != 0) found = DecodeSubscript(gFoundSubscript);
  }
  op.Unlock();
  if (!IsString(found) || StringLength(found) != 0) {
    std::memcpy(ValueBytes(reference) + reference::kSubscripts + 8 * (count - 1), &found, sizeof found);
  }
  op.MoveNakedAsWritten();
  return found;
}

const ORXValue* GlobalQuery(ORXValue* reference, const ORXValue* direction, StringStackMark* /*context*/) {
  StackOnError stack;
  const int32_t d = DirectionOf(direction, place::GlobalQueryBadDirection);
  GlobalOp op(reference, kQueryPlaces);
  const bool namedNamespace = op.written() != nullptr;
  op.CheckSubscripts(true);
  op.DatabaseThenLock();
  ORXValue* node = nullptr;
  if (op.FindRoot()) {
    op.EncodeKey();
    RaisePerfCounter(kPerfGlobalsRead);
    int32_t foundCount = 0;
    const int32_t hit =
        d > 0 ? FindNextNode(op.databaseIndex(), op.root(), gKey, op.count(), gFoundKey, &foundCount)
              : FindPreviousNode(op.databaseIndex(), op.root(), gKey, op.count(), gFoundKey, &foundCount);
    if (hit != 0) node = KeyToReference(gFoundKey, foundCount);
  }
  op.Unlock();
  if (node == nullptr) {
    op.MoveNakedAsWritten();
    return EmptyValue();
  }
  ga::SetNamespaceOf(node, namedNamespace ? ga::SystemNamespace() : nullptr);
  const ORXValue* name = op.name();
  std::memcpy(ValueBytes(node) + reference::kName, &name, sizeof name);
  SetNakedAtLevel(node, 1);
  return ReferenceToText(node);
}

const ORXValue* GlobalIncrement(ORXValue* reference, const ORXValue* increment, StringStackMark* /*context*/) {
  StackOnError stack;
  GlobalOp op(reference, kIncrementPlaces);
  op.CheckThenMoveNaked();
  op.OpenForUpdate();
  const ORXValue* result = IncrementNode(op.databaseIndex(), op.root(), reference, increment, op.name());
  // A restore sets the result again, so the record is written whatever the
  // job's journaling switch says.
  if (op.InJournaledTransaction()) {
    const int32_t length = EncodeReferenceKey(reference, gKey);
    JournalIncrement(reference, result, gKey, length);
  }
  return result;
}

void GlobalSet(ORXValue* reference, const ORXValue* value) {
  StringStackGuard stack;
  GlobalOp op(reference, kSetPlaces);
  op.CheckThenMoveNaked();
  op.MapNamespace();
  // A replaced compiled routine must never run again.
  ga::ForgetCompiledRoutine(reference, op.written(), op.databaseIndex());
  op.Lock();
  op.CheckMounted();
  op.CheckWritable();
  op.FindOrCreateRoot();
  op.EncodeKey();
  const bool journal = op.job().journalSwitch != 0 && op.InJournaledTransaction();
  RaisePerfCounter(kPerfGlobalsWrite);
  const ORXValue* old =
      SetNode(op.databaseIndex(), op.root(), gKey, op.count(), op.name(), value, op.hash(), journal);
  if (!journal) return;
  if (old != nullptr) {
    JournalSetReplace(reference, old, value, gKey, op.keyLength());
  } else {
    JournalSetNew(reference, value, gKey, op.keyLength());
  }
}

void GlobalSetBit(ORXValue* reference, const ORXValue* position, const ORXValue* bit) {
  StringStackGuard stack;
  GlobalOp op(reference, kSetBitPlaces);
  op.CheckThenMoveNaked();
  op.OpenForUpdate();
  op.EncodeKey();
  const int32_t at = ValueToInt32(position);
  // The root stays fixed from the read to the journal record. SetNode marks
  // what it changes itself, so this hold is released unchanged.
  HeldBlock root;
  RaisePerfCounter(kPerfGlobalsRead);
  const ORXValue* old = op.ReadNode(root);
  int32_t previousBit = 0;
  const ORXValue* bits = FuncBitSet(old, at, bit, &previousBit);
  RaisePerfCounter(kPerfGlobalsWrite);
  SetNode(op.databaseIndex(), op.root(), gKey, op.count(), op.name(), bits, op.hash(), false);
  // Journaled inside a transaction or not; the record is written only while
  // the job's journaling switch is on.
  if (op.database().journaled != 0) {
    // The bit as FuncBitSet stored it (int32 of the value, so .5 is 0), so
    // that a replay sets what the database holds.
    const int32_t newBit = bit != nullptr && ValueToInt32(bit) != 0 ? 1 : 0;
    JournalSetBit(reference, static_cast<uint32_t>(at), old != nullptr && previousBit != 0 ? 1 : 0, newBit, gKey,
                  op.keyLength());
  }
}

namespace {
// Recovery, the journal's replay and the routine store write and read
// globals through these.
[[maybe_unused]] const bool kLent = [] {
  gDbUpcalls.globalGet = &GlobalGet;
  gDbUpcalls.globalSet = &GlobalSet;
  gDbUpcalls.globalSetBit = &GlobalSetBit;
  return true;
}();
}  // namespace

}  // namespace orx
