// tree_order_test_support.cpp - the bodies of the $ORDER and $QUERY tests'
// helpers, fixture and model.
#include "tree_order_test_support.h"

namespace orx::tree_order_testing {

// Relies on KeyLength giving the byte length of the first i subscripts, so i must be below
// key.count. With bytes 01 aa 02 bb cc and i = 1, the offset is 2 and the length byte there is 2,
// so three bytes come back: 02 bb cc. An empty subscript comes back as a single zero byte.
std::vector<uint8_t> SubscriptAt(const Key& key, int32_t i) {
  const uint8_t* at = key.bytes.data() + KeyLength(key.bytes.data(), i);
  return std::vector<uint8_t>(at, at + at[0] + 1);
}

// Comparing bytes is enough because each subscript carries its length, so a match can't end inside
// one. A key is a prefix of itself, and a key of no subscripts is a prefix of every key.
bool HasPrefix(const Key& key, const Key& prefix) {
  return key.count >= prefix.count && key.bytes.size() >= prefix.bytes.size() &&
         std::equal(prefix.bytes.begin(), prefix.bytes.end(), key.bytes.begin());
}

int32_t CompareSubs(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  return CompareKeys(a.data(), 1, b.data(), 1);
}

const uint8_t* KeyBytes(const Key& k) {
  // Static, so the pointer stays valid after the return; data() of an empty vector may be null.
  static const uint8_t kNone = 0;
  return k.bytes.empty() ? &kNone : k.bytes.data();
}

Image StringImage(const std::string& text) {
  // A two-byte length and then the text, so an empty text gives two zero bytes. The length has to
  // fit in 16 bits.
  Image v(2 + text.size());
  StoreU16(v.data(), static_cast<uint16_t>(text.size()));
  std::memcpy(v.data() + 2, text.data(), text.size());
  return v;
}

Image Int32Image(int32_t x) {
  Image v(kInt32ImageSize);
  StoreU16(v.data(), kHeadInt32);
  std::memcpy(v.data() + 2, &x, 4);
  return v;
}

Image LongStringImage(uint64_t block) {
  Image v(tl::kLongStringFormSize);
  StoreU16(v.data(), tl::kLongStringHead);
  // The block number sits right behind the two-byte head, where StringImage has its text.
  StoreU64(v.data() + 2, block);
  return v;
}

Image EmptyImage(BlockType type) {
  Image b(kBlockSize, 0);
  StringStackGuard stack;
  InitTreeBlock(b.data(), type, MakeStringValue("X", 1));
  return b;
}

Image DataImage(const std::vector<Key>& keys, const std::vector<Image>* values) {
  Image b = EmptyImage(BlockType::DataBlock);
  uint32_t at = tl::kRecordsOffset;
  FullKey full;
  for (size_t i = 0; i < keys.size(); ++i) {
    const Key& k = keys[i];
    const Image v = values != nullptr ? (*values)[i] : StringImage("v" + std::to_string(i));
    // Counts the key uncompressed; a record that shares a prefix may need less.
    EXPECT_LT(at + tl::kDataHeaderSize + k.bytes.size() + v.size(), kBlockSize) << "data image overflows";
    const uint32_t size = WriteDataRecord(b.data() + at, &full, KeyBytes(k), k.count, k.hash(), v.data(),
                                          static_cast<uint32_t>(v.size()));
    // A prefix byte of 0 marks a key stored whole, which becomes the base for compressing the
    // records after it. The pointers in full lead into b, so b must not be resized during the
    // loop.
    if (b[at + tl::kDataPrefixOffset] == 0) {
      full.key = b.data() + at + tl::kDataHeaderSize;
      full.count = static_cast<uint32_t>(k.count);
      full.end = b.data() + at + size;
    }
    at += size;
  }
  // The used size leaves out the block header: with no keys, at is still kRecordsOffset and the
  // size is 0.
  SetTreeBlockUsed(b.data(), at - tl::kRecordsOffset);
  return b;
}

Image IndexImage(const std::vector<Separator>& separators, uint64_t trailing) {
  Image b = EmptyImage(BlockType::IndexBlock);
  uint32_t at = tl::kRecordsOffset;
  FullKey full;
  for (const Separator& s : separators) {
    EXPECT_LT(at + tl::kIndexHeaderSize + s.key.bytes.size() + 8, kBlockSize) << "index image overflows";
    const uint32_t size = WriteIndexRecord(b.data() + at, &full, KeyBytes(s.key), s.key.count, s.child);
    if (b[at + tl::kIndexPrefixOffset] == 0) {
      full.key = b.data() + at + tl::kIndexHeaderSize;
      full.count = static_cast<uint32_t>(s.key.count);
      full.end = b.data() + at + size;
    }
    at += size;
  }
  // The last child has no separator and follows the last record directly. It counts as used space:
  // records of 24 and 16 bytes make 48 with its 8, and with no separators it is all there is.
  StoreU64(b.data() + at, trailing);
  at += tl::kTrailingChildSize;
  SetTreeBlockUsed(b.data(), at - tl::kRecordsOffset);
  return b;
}

// Records vary in length, so the offset is found by stepping over the i records before it. The
// image's type word tells the walk which record layout to expect.
uint32_t RecordOffset(const Image& b, int i) {
  TreeRecordWalk w(b.data(), 0, static_cast<BlockType>(BlockTypeWord(b.data())));
  for (int j = 0; j < i; ++j) w.Advance();
  return w.Position();
}

const char* WalkName(WalkKind w) {
  switch (w) {
    case WalkKind::NextNode: return "FindNextNode";
    case WalkKind::PreviousNode: return "FindPreviousNode";
    case WalkKind::NextSubscript: return "FindNextSubscript";
    case WalkKind::PreviousSubscript: return "FindPreviousSubscript";
  }
  return "?";
}

TreeOrderTest::TreeOrderTest() {
  megabytes_ = 8;
  cacheBuffers_ = 2048;
}

// Copies a whole block, so image must hold at least kBlockSize bytes, as those from EmptyImage,
// DataImage and IndexImage do.
void TreeOrderTest::PutBlock(uint64_t block, const Image& image) {
  ChangeBlock(block, [&](uint8_t* b) { std::memcpy(b, image.data(), kBlockSize); });
}

// The returned number can serve as a child in an IndexImage, so trees are built from the bottom
// up, with PlaceRoot last.
uint64_t TreeOrderTest::Place(const Image& image) {
  const uint64_t block = NewBlock(static_cast<BlockType>(BlockTypeWord(image.data())));
  PutBlock(block, image);
  return block;
}

// The image brings its own type word, so the root becomes a data or an index block as the image
// says.
uint64_t TreeOrderTest::PlaceRoot(const Image& image) {
  const uint64_t root = Root("X", true);
  PutBlock(root, image);
  return root;
}

std::optional<Key> TreeOrderTest::Run(WalkKind kind, const Key& key) {
  switch (kind) {
    case WalkKind::NextNode: return QueryStep("X", key, true);
    case WalkKind::PreviousNode: return QueryStep("X", key, false);
    case WalkKind::NextSubscript:
    case WalkKind::PreviousSubscript: {
      const auto s = OrderStep("X", key, kind == WalkKind::NextSubscript);
      if (!s) return std::nullopt;
      // Wrapped as a key so that it can be compared with the model's answer, which has the same
      // form.
      return SubscriptKey(*s);
    }
  }
  return std::nullopt;
}

// Hands back just the walk's own return value; the key written to out is dropped.
int32_t TreeOrderTest::RunOn(WalkKind kind, uint64_t block, const Key& key) {
  EnsureCleanBuffers(kTreeChangeBlocks);
  SpinLockGuard lock(kDatabaseLock);
  uint8_t out[kKeyBufferSize];
  int32_t count = 0;
  switch (kind) {
    case WalkKind::NextNode: return FindNextNode(0, block, key.bytes.data(), key.count, out, &count);
    case WalkKind::PreviousNode: return FindPreviousNode(0, block, key.bytes.data(), key.count, out, &count);
    case WalkKind::NextSubscript: return FindNextSubscript(0, block, key.bytes.data(), key.count, out);
    case WalkKind::PreviousSubscript: return FindPreviousSubscript(0, block, key.bytes.data(), key.count, out);
  }
  return -1;
}

void TreeOrderTest::ExpectEveryWalkDamaged(const Key& key) {
  for (WalkKind kind : kAllWalks) {
    SCOPED_TRACE(WalkName(kind));
    ExpectRaise([&] { Run(kind, key); }, ZErrorCode::Database, place::TreeBlockDamaged);
  }
}

void TreeOrderTest::ExpectNothingFixed() {
  SpinLockGuard lock(kDatabaseLock);
  const BufferCache* cache = GetBufferCache();
  for (int64_t i = 0; i < cache->bufferCount; ++i) {
    // ASSERT leaves at the first fixed buffer, and the guard then releases the lock.
    ASSERT_EQ(cache->descriptors[i].fixCount, 0u) << "block " << cache->descriptors[i].blockNumber << " still fixed";
  }
}

// Writes the subscript count, a colon and the bytes in hex, such as "1:01 aa ". A key of no
// subscripts gives "0:", which stays distinct from "none".
std::string Show(const std::optional<Key>& k) {
  if (!k) return "none";
  std::string s = std::to_string(k->count) + ":";
  static const char* hex = "0123456789abcdef";
  for (uint8_t b : k->bytes) {
    s += hex[b >> 4];
    s += hex[b & 15];
    s += ' ';
  }
  return s;
}

std::optional<Key> Model::NextNode(const Key& k) const {
  // Strictly greater, so k itself is not an answer, and k need not be in the set.
  auto it = keys.upper_bound(k);
  if (it == keys.end()) return std::nullopt;
  return *it;
}

std::optional<Key> Model::PreviousNode(const Key& k) const {
  const bool emptyLast = k.count > 0 && SubscriptAt(k, k.count - 1)[0] == 0;
  const Key parent = emptyLast ? Prefix(k, k.count - 1) : Key{};
  std::optional<Key> best;
  for (const Key& e : keys) {
    // With nodes (1), (1,2) and (2), a step from (1,"") accepts (1) and (1,2) and ends on (1,2),
    // while one from (1,2) ends on (1). The set ascends, so the last key accepted is the nearest.
    // From ("") the parent has no subscripts, and the answer is the greatest key.
    const bool below = emptyLast ? (e < parent || HasPrefix(e, parent)) : e < k;
    if (below) best = e;
  }
  return best;
}

std::optional<Key> Model::SubscriptStep(const Key& k, bool forward) const {
  if (k.count == 0) return std::nullopt;
  const Key parent = Prefix(k, k.count - 1);
  const std::vector<uint8_t> last = SubscriptAt(k, k.count - 1);
  // The sign lets one comparison serve both ways: multiplied by it, a positive result means
  // further along in the walk's direction.
  const int direction = forward ? 1 : -1;
  std::optional<std::vector<uint8_t>> best;
  for (const Key& e : keys) {
    if (e.count < k.count || !HasPrefix(e, parent)) continue;
    const std::vector<uint8_t> s = SubscriptAt(e, k.count - 1);
    // Nodes at or under k have the same subscript as last and drop out. With (1,2), (1,5,3) and
    // (1,7), a step from (1,5) gives 7 forward and 2 backward. Backward from an empty last
    // subscript everything under the parent qualifies, a stored empty subscript included.
    const bool beyond = (!forward && last[0] == 0) || CompareSubs(s, last) * direction > 0;
    if (beyond && (!best || CompareSubs(s, *best) * direction < 0)) best = s;
  }
  if (!best) return std::nullopt;
  return SubscriptKey(*best);
}

std::optional<Key> Model::Answer(WalkKind kind, const Key& k) const {
  switch (kind) {
    case WalkKind::NextNode: return NextNode(k);
    case WalkKind::PreviousNode: return PreviousNode(k);
    case WalkKind::NextSubscript: return SubscriptStep(k, true);
    case WalkKind::PreviousSubscript: return SubscriptStep(k, false);
  }
  return std::nullopt;
}

::testing::AssertionResult TreeOrderTest::WalksMatch(const Model& model, const Key& key,
                                                     std::span<const WalkKind> kinds) {
  for (WalkKind kind : kinds) {
    // Compared as text, so that the failure message can show both answers as they are.
    const std::string got = Show(Run(kind, key));
    const std::string want = Show(model.Answer(kind, key));
    if (got != want) {
      return ::testing::AssertionFailure() << WalkName(kind) << " from " << Show(key) << ": " << got
                                           << ", the model says " << want;
    }
  }
  return ::testing::AssertionSuccess();
}

uint64_t Seed(uint64_t fallback) {
  const char* text = std::getenv("ORX_TREE_ORDER_SEED");
  // An empty variable counts as unset. The seed is printed so that a failing run can be repeated
  // by setting the variable to it.
  const uint64_t seed = text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
  std::printf("tree_order seed %llu\n", static_cast<unsigned long long>(seed));
  return seed;
}

Sub RandomKeys::Subscript() {
  switch (Pick(8)) {
    case 0: case 1: case 2: return static_cast<int>(Pick(12)) - 3;
    // Eighths from -2.5 to 2.375, exact in binary; some are whole numbers and so meet the integers
    // of the first cases.
    case 3: return static_cast<double>(static_cast<int>(Pick(40)) - 20) / 8.0;
    // The shift binds before the or, giving 2^40 to 2^40 + 2, beyond the range of 32 bits.
    case 4: return static_cast<int64_t>(1) << 40 | Pick(3);
    case 5: {
      std::string s(1 + Pick(3), 'a');
      for (char& c : s) c = static_cast<char>('a' + Pick(4));
      return s;
    }
    case 6: return std::string(1, static_cast<char>('A' + Pick(3)));
    // An empty subscript turns up about once in 320 draws: one case in eight, then one in forty.
    default: return Pick(40) == 0 ? Sub("") : Sub(static_cast<int>(Pick(5)));
  }
}

std::vector<Sub> RandomKeys::Subscripts() {
  std::vector<Sub> subs;
  const uint32_t depth = 1 + Pick(4);
  for (uint32_t i = 0; i < depth; ++i) subs.push_back(Subscript());
  // Depth is at least 1, so back() exists.
  if (subs.back().kind == Sub::Str && subs.back().s.empty()) subs.back() = Sub(0);
  return subs;
}

// Gives count + 2 keys, the first two fixed: the key of no subscripts and (""). Repeats are kept.
std::vector<Key> SearchKeys(const std::vector<Key>& existing, RandomKeys& gen, size_t count) {
  std::vector<Key> out;
  out.push_back(Key{});
  out.push_back(K({""}));
  for (size_t i = 0; i < count; ++i) {
    // With no existing keys each one is generated. The keys in existing need at least one
    // subscript, since the empty-last case below cuts one off.
    Key k = gen.Pick(2) == 0 && !existing.empty() ? existing[gen.Pick(static_cast<uint32_t>(existing.size()))]
                                                  : K(gen.Subscripts());
    switch (gen.Pick(4)) {
      case 0: {  // last subscript empty
        Key parent = Prefix(k, k.count - 1);
        // A lone zero length byte is the encoded empty subscript, so (1,2) becomes (1,""). The
        // count must grow with the bytes.
        parent.bytes.push_back(0);
        parent.count++;
        k = parent;
        break;
      }
      case 1:
        // A key of one subscript stays as it is, so no further key of no subscripts arises here.
        if (k.count > 1) k = Prefix(k, k.count - 1);
        break;
      default:
        break;
    }
    out.push_back(k);
  }
  return out;
}

}  // namespace orx::tree_order_testing
