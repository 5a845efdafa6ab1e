// tree_test_support.cpp - the bodies of the tree tests' fixture and
// helpers (declared in tree_test_support.h) and the tree checker.
#include "tree_test_support.h"

namespace orx::tree_testing {

// The result is a runtime value, so callers here keep a StringStackGuard open for as long as they
// use it.
const ORXValue* PushSub(const Sub& sub) {
  switch (sub.kind) {
    case Sub::Int:
      return PushInteger(sub.i);
    case Sub::Dbl:
      return MakeDoubleValue(sub.d);
    case Sub::Str:
      return MakeStringValue(sub.s.data(), static_cast<uint32_t>(sub.s.size()));
  }
  return nullptr;
}

// Writes the encodings back to back into one stack buffer, each starting where the last ended, so
// all of them together must fit kKeyBufferSize. An empty list gives a key with no bytes and count
// 0.
Key EncodeKey(const std::vector<Sub>& subs) {
  StringStackGuard stack;
  Key k;
  uint8_t out[kKeyBufferSize];
  int32_t length = 0;
  for (const Sub& s : subs) length += EncodeSubscript(PushSub(s), out + length);
  k.bytes.assign(out, out + length);
  k.count = static_cast<int32_t>(subs.size());
  return k;
}

// KeyLength steps over count subscripts to find where the key ends, so bytes must hold at least
// that many whole ones.
Key KeyFrom(const uint8_t* bytes, int32_t count) {
  Key k;
  k.bytes.assign(bytes, bytes + KeyLength(bytes, count));
  k.count = count;
  return k;
}

// The same n and seed give the same text on each run, so a test can recompute an expected value
// instead of storing it. A shorter text is a prefix of a longer one with the same seed.
std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, ' ');
  uint32_t x = seed * 2654435761u + 12345u;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after a short period, so the letter is taken
    // from bit 16 upwards.
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  return s;
}

std::string Hex(const std::vector<uint8_t>& b) {
  std::string s;
  // Two digits, a space and the terminating zero. The space after the last byte is dropped below,
  // so 0A and FF give "0A FF".
  char buf[4];
  for (uint8_t c : b) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// Trusts the lengths it reads and checks no bounds, so it is for images whose structure is known
// to be intact; TreeChecker parses with checks. Records start at offset 40, and the word at 6
// counts the bytes used from there.
std::vector<BlockRecord> ParseBlock(const std::vector<uint8_t>& b) {
  std::vector<BlockRecord> records;
  const bool index = LoadU16(&b[4]) == 4;
  const uint32_t used = LoadU16(&b[6]);
  // An index block with used = 100 has records up to offset 132 and the trailing child in 132 to
  // 139. Without the subtraction that child would be parsed as one more record.
  const uint32_t end = 40 + used - (index && used != 0 ? 8 : 0);  // before the trailing child
  Key full;
  for (uint32_t at = 40; at < end;) {
    BlockRecord r;
    r.offset = at;
    uint32_t ownAt;
    uint32_t ownLength;
    if (index) {
      r.child = LoadU64(&b[at]);
      // In an index record this length covers only the key bytes after the 12-byte header. In a
      // data record the length word covers own subscripts and value together, after a header of 6.
      ownLength = LoadU16(&b[at + 8]);
      r.p = b[at + 10];
      r.o = b[at + 11];
      ownAt = at + 12;
      r.size = 12 + ownLength;
    } else {
      r.size = 6 + LoadU16(&b[at]);
      r.hash = LoadU16(&b[at + 2]);
      r.p = b[at + 4];
      r.o = b[at + 5];
      ownAt = at + 6;
      ownLength = static_cast<uint32_t>(KeyLength(&b[ownAt], r.o));
      // No length is stored for the value alone: it is whatever the own subscripts leave of the
      // record.
      r.value.assign(b.begin() + ownAt + ownLength, b.begin() + at + r.size);
    }
    r.key.count = r.p + r.o;
    // A record stores only the subscripts that follow its first p; those p come from the full key.
    // With p = 2 and o = 1 the key has three subscripts, two of them copied from full.
    r.key.bytes.assign(full.bytes.begin(), full.bytes.begin() + KeyLength(full.bytes.data(), r.p));
    r.key.bytes.insert(r.key.bytes.end(), b.begin() + ownAt, b.begin() + ownAt + ownLength);
    // Only a record with p = 0 becomes the full key. Later records count their p against that one,
    // not against the record just before them.
    if (r.p == 0) full = r.key;
    records.push_back(r);
    at += r.size;
  }
  return records;
}

std::string ValueString(const ORXValue* v) {
  char buf[64];
  // buf is offered as room for the text and ends with this function, so the bytes are copied into
  // a string before the return.
  const TextView t = ValueText(v, buf);
  return std::string(reinterpret_cast<const char*>(t.bytes), static_cast<size_t>(t.length));
}

// Opens no StringStackGuard of its own: the reference has to outlive this call, so the caller's
// guard covers it.
ORXValue* PushGlobalReference(const std::string& name, const std::vector<Sub>& subs) {
  std::vector<const ORXValue*> parts;
  for (const Sub& s : subs) parts.push_back(PushSub(s));
  const ORXValue* nameValue = MakeStringValue(name.data(), static_cast<uint32_t>(name.size()));
  return ::orx::test::PushReference(nullptr, nameValue, parts);
}

std::string PlaceText(ErrorPlace where) {
  return std::string(where.file) + "*" + std::to_string(where.line);
}

// The tree checker (see tree_test_support.h).
namespace {

// Walks one tree depth first from its root and hands each child the key range its parent allows
// it. Damage becomes a finding and the walk goes on where it can; a block is given up only when
// its next record can no longer be located.
class TreeChecker {
 public:
  TreeChecker(const TreeBlockReader& read, std::string owner, const TreeCheckOptions& options)
      : read_(read), owner_(std::move(owner)), options_(options) {}

  TreeReport Run(uint64_t root) {
    root_ = root;
    // The root has no parent to limit it, so both bounds are null, which the key checks read as
    // unbounded.
    Visit(root, 1, nullptr, nullptr);
    if (options_.uniformDepth && dataDepths_.size() > 1) Finding(root, "data blocks at different depths");
    // The height is the deepest level at which a block could be read, index blocks included, so a
    // branch that breaks off still counts down to its last readable block.
    for (int32_t d : depths_) report_.height = std::max(report_.height, d);
    // The report is moved out and visited_ stays filled, so one checker serves one Run.
    return std::move(report_);
  }

 private:
  void Finding(uint64_t block, const std::string& what) {
    report_.findings.push_back("block " + std::to_string(block) + ": " + what);
  }

  // The block's image once; nothing (and a finding) for a block reached
  // again, missing or unreadable.
  std::optional<std::vector<uint8_t>> Take(uint64_t block, const char* role) {
    if (block == 0) {
      Finding(block, std::string("block 0 as ") + role);
      return std::nullopt;
    }
    // Tree blocks and long-string blocks share this set. It finds a block used in both roles or by
    // two parents, and it ends the walk when links form a loop.
    if (!visited_.insert(block).second) {
      Finding(block, std::string("reached twice (") + role + ")");
      return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> image = read_(block);
    // The callers read fixed offsets and the record area straight from the image, so anything but
    // a whole block is refused here.
    if (!image || image->size() != kBlockSize) {
      Finding(block, std::string("cannot be read (") + role + ")");
      return std::nullopt;
    }
    return image;
  }

  // Parses n subscripts at `at` that must end by `limit`; answers the end.
  static bool ParseSubscripts(const uint8_t* image, size_t at, size_t limit, int32_t n, size_t* end) {
    for (int32_t i = 0; i < n; ++i) {
      // A subscript is a length byte of at most 251 and that many bytes. With a 3 at offset 46 the
      // next one starts at 50, which is accepted only if limit is at least 50. *end is written on
      // success alone, and n = 0 answers at itself.
      if (at >= limit || image[at] > 251 || at + 1 + image[at] > limit) return false;
      at += 1 + image[at];
    }
    *end = at;
    return true;
  }
  // Counts whole leading subscripts that are equal, not bytes: ("a","b") and ("a","c") share 1.
  // The length bytes are compared first, so memcmp runs only over subscripts of equal length.
  static int32_t SharedSubscripts(const Key& a, const Key& b) {
    int32_t shared = 0;
    size_t i = 0;
    while (shared < a.count && shared < b.count) {
      const uint8_t l = a.bytes[i];
      if (l != b.bytes[i] || std::memcmp(&a.bytes[i + 1], &b.bytes[i + 1], l) != 0) break;
      i += 1 + l;
      ++shared;
    }
    return shared;
  }
  // Gives the subscript count and the encoded bytes in hex, so one subscript encoded as 01 61
  // reads "1:0161". Only the first 48 bytes are shown, to keep findings readable for long keys.
  static std::string Show(const Key& k) {
    std::string text = std::to_string(k.count) + ":";
    static const char* hex = "0123456789ABCDEF";
    for (size_t i = 0; i < k.bytes.size() && i < 48; ++i) {
      text += hex[k.bytes[i] >> 4];
      text += hex[k.bytes[i] & 15];
    }
    if (k.bytes.size() > 48) text += "...";
    return text;
  }

  // Reads the record's key (p subscripts of full, then o own ones at `own`)
  // and checks what every record kind shares. Answers false when the block
  // cannot be walked further.
  bool CheckKey(uint64_t block, const std::vector<uint8_t>& image, size_t ownAt, size_t ownEnd, int p, int o,
                bool first, const std::optional<Key>& full, const std::optional<Key>& previous, const Key* low,
                const Key* high, Key* key) {
    if (first && p != 0) Finding(block, "first record has p = " + std::to_string(p));
    // The first record of a block has no full key yet, so a p above 0 there ends the walk of the
    // block here, after the finding above.
    if (p > 0 && (!full || p > full->count)) {
      Finding(block, "p = " + std::to_string(p) + " beyond its full key");
      return false;
    }
    if (p + o > kMaxSubscripts) {
      Finding(block, "record of " + std::to_string(p + o) + " subscripts");
      return false;
    }
    key->count = p + o;
    key->bytes.clear();
    if (p > 0) {
      size_t prefixEnd = 0;
      // The answer can be ignored: full was built from subscripts that already parsed, and p is at
      // most its count.
      ParseSubscripts(full->bytes.data(), 0, full->bytes.size(), p, &prefixEnd);
      key->bytes.assign(full->bytes.begin(), full->bytes.begin() + static_cast<long>(prefixEnd));
    }
    key->bytes.insert(key->bytes.end(), image.begin() + static_cast<long>(ownAt),
                      image.begin() + static_cast<long>(ownEnd));
    // With exactPrefixes, p must be the largest possible share: a record sharing two subscripts
    // with its full key but stored with p = 1 is a finding. A record with p = 0 starts a new full
    // key and is exempt, whatever it shares.
    if (p > 0 && options_.exactPrefixes && SharedSubscripts(*full, *key) != p)
      Finding(block, "record " + Show(*key) + " has p = " + std::to_string(p) + " but shares " +
                         std::to_string(SharedSubscripts(*full, *key)) + " subscripts with its full key");
    // The order is strict, so a duplicate key is reported as well.
    if (previous && !(*previous < *key))
      Finding(block, "key " + Show(*key) + " not above the one before it " + Show(*previous));
    // The range is half open: a key equal to low belongs to this block, a key equal to high to the
    // next one.
    if (low != nullptr && *key < *low) Finding(block, "key " + Show(*key) + " below its lower bound " + Show(*low));
    if (high != nullptr && !(*key < *high))
      Finding(block, "key " + Show(*key) + " not below its upper bound " + Show(*high));
    return true;
  }

  // low and high point into the parent's list of separators, or further up, and must stay valid
  // until the whole subtree has been visited.
  void Visit(uint64_t block, int32_t depth, const Key* low, const Key* high) {
    if (depth > kMaxTreeDepth) {
      Finding(block, "deeper than " + std::to_string(kMaxTreeDepth) + " levels");
      return;
    }
    std::optional<std::vector<uint8_t>> taken = Take(block, "tree block");
    if (!taken) return;
    const std::vector<uint8_t>& image = *taken;
    depths_.insert(depth);
    const uint16_t type = LoadU16(&image[4]);
    const uint32_t used = LoadU16(&image[6]);
    // The name starts at offset 9 and the records at 40, which leaves 31 bytes. A larger length
    // byte is cut to that so no record bytes are taken for the name, and is reported below.
    const std::string name(reinterpret_cast<const char*>(&image[9]), std::min<size_t>(image[8], 31));
    // The root is the first block visited, so rootName_ is set before any other block is compared
    // with it.
    if (block == root_) {
      rootName_ = name;
    } else if (name != rootName_) {
      Finding(block, "global name '" + name + "' is not the root's '" + rootName_ + "'");
    }
    if (image[8] > 31) Finding(block, "name length " + std::to_string(image[8]));
    // Records begin at 40, so 8152 used bytes end at offset 8192. A larger value would lead the
    // record loops past that point, hence the return.
    if (used > 8152) {
      Finding(block, "used " + std::to_string(used) + " beyond the record area");
      return;
    }
    if (type == static_cast<uint16_t>(BlockType::DataBlock)) {
      // The claim is made before the records are checked, so a block with damaged records still
      // counts as owned when the claims are compared with the datafile's maps.
      report_.claims.push_back({block, BlockType::DataBlock, owner_});
      ++report_.dataBlocks;
      dataDepths_.insert(depth);
      CheckDataBlock(block, image, used, low, high);
    } else if (type == static_cast<uint16_t>(BlockType::IndexBlock)) {
      report_.claims.push_back({block, BlockType::IndexBlock, owner_});
      ++report_.indexBlocks;
      CheckIndexBlock(block, image, used, depth, low, high);
    } else {
      Finding(block, "block type " + std::to_string(type) + " in the tree");
    }
  }

  void CheckDataBlock(uint64_t block, const std::vector<uint8_t>& image, uint32_t used, const Key* low,
                      const Key* high) {
    // A tree without nodes is a root that is an empty data block; anywhere else an empty data
    // block is a finding.
    if (used == 0 && block != root_) Finding(block, "empty data block below the root");
    const size_t end = 40 + used;
    std::optional<Key> full, previous;
    for (size_t at = 40; at < end;) {
      if (end - at < 6) {
        Finding(block, "record header at " + std::to_string(at) + " past the used area");
        return;
      }
      // The length word leaves out the 6-byte header: a word of 20 in the record at 40 puts its
      // end at 66.
      const size_t recordEnd = at + 6 + LoadU16(&image[at]);
      const uint16_t hash = LoadU16(&image[at + 2]);
      const int p = image[at + 4];
      const int o = image[at + 5];
      if (recordEnd > end) {
        Finding(block, "record at " + std::to_string(at) + " past the used area");
        return;
      }
      size_t ownEnd = 0;
      // Own subscripts may end before the record does, since the value follows them; ownEnd is
      // where it starts.
      if (!ParseSubscripts(image.data(), at + 6, recordEnd, o, &ownEnd)) {
        Finding(block, "subscripts of the record at " + std::to_string(at) + " past its end");
        return;
      }
      Key key;
      if (!CheckKey(block, image, at + 6, ownEnd, p, o, at == 40, full, previous, low, high, &key)) return;
      // The stored hash covers the whole key, including the p subscripts the record does not hold.
      // A wrong one does not hide where the next record starts, so the walk continues.
      if (hash != key.hash()) Finding(block, "KeyHash " + std::to_string(hash) + " of " + Show(key));
      // The value image.
      if (recordEnd - ownEnd < 2) {
        Finding(block, "record " + Show(key) + " without a value");
        return;
      }
      const uint16_t head = LoadU16(&image[ownEnd]);
      size_t size = 0;
      // A head up to 2048 is the byte count of a string kept in the record, so 5 means 7 bytes
      // with the head. The other known heads have fixed sizes; an unknown one leaves size 0, which
      // skips the checks that depend on it.
      if (head <= 2048) {
        size = head + 2u;
      } else if (head == 0xFFFF) {
        size = 6;
      } else if (head == 0xFFFE || head == 0xFFFD || head == 0xFFF9) {
        size = 10;
      } else {
        Finding(block, "value head " + std::to_string(head) + " of " + Show(key));
      }
      if (size != 0 && ownEnd + size != recordEnd)
        Finding(block, "value of " + Show(key) + " does not end its record");
      // The chain is followed only when the value ends exactly with its record, so the 8 bytes of
      // the block number are known to belong to it.
      if (head == 0xFFF9 && ownEnd + size == recordEnd) CheckChain(block, LoadU64(&image[ownEnd + 2]));
      // Children are visited from the left, so the keys of the whole tree are collected in the
      // order of its leaves.
      report_.keys.push_back(key);
      if (p == 0) full = key;
      previous = key;
      at = recordEnd;
    }
  }

  void CheckIndexBlock(uint64_t block, const std::vector<uint8_t>& image, uint32_t used, int32_t depth,
                       const Key* low, const Key* high) {
    // Even without a separator an index block holds its trailing child, which takes 8 bytes. Less
    // would make the subtraction below fall short of the record area.
    if (used < 8) {
      Finding(block, "index block with used " + std::to_string(used));
      return;
    }
    const size_t end = 40 + used - 8;
    std::optional<Key> full, previous;
    std::vector<std::pair<uint64_t, Key>> records;
    for (size_t at = 40; at < end;) {
      if (end - at < 12) {
        Finding(block, "record header at " + std::to_string(at) + " past the used area");
        return;
      }
      const uint64_t child = LoadU64(&image[at]);
      const size_t recordEnd = at + 12 + LoadU16(&image[at + 8]);
      const int p = image[at + 10];
      const int o = image[at + 11];
      size_t ownEnd = 0;
      if (recordEnd > end) {
        Finding(block, "record at " + std::to_string(at) + " past the used area");
        return;
      }
      // An index record carries no value, so its own subscripts must reach its end exactly; in a
      // data record they may stop earlier.
      if (!ParseSubscripts(image.data(), at + 12, recordEnd, o, &ownEnd) || ownEnd != recordEnd) {
        Finding(block, "subscripts of the record at " + std::to_string(at) + " do not fill it");
        return;
      }
      Key key;
      if (!CheckKey(block, image, at + 12, ownEnd, p, o, at == 40, full, previous, low, high, &key)) return;
      // CheckKey accepts a key equal to low, which is right for a node but not for a separator:
      // the child to its left would have an empty range.
      if (low != nullptr && !(*low < key)) Finding(block, "separator " + Show(key) + " not above its lower bound");
      records.emplace_back(child, key);
      if (p == 0) full = key;
      previous = key;
      at = recordEnd;
    }
    if (records.empty()) Finding(block, "index block without a separator");
    const uint64_t trailing = LoadU64(&image[end]);
    // There is one child more than there are separators. With separators A and B the children
    // cover low up to A, A up to B, and B up to high, the last being the trailing child. They are
    // visited only after the block is fully parsed, because the bounds point into records, which
    // must not grow any more.
    for (size_t i = 0; i <= records.size(); ++i) {
      const uint64_t child = i < records.size() ? records[i].first : trailing;
      const Key* childLow = i == 0 ? low : &records[i - 1].second;
      const Key* childHigh = i < records.size() ? &records[i].second : high;
      if (child == 0) {
        Finding(block, "child 0");
        continue;
      }
      Visit(child, depth + 1, childLow, childHigh);
    }
  }

  // Follows the forward links from the first block and checks each back link against the block it
  // came from, 0 for the first. Length and block count can be judged only at the end, so a chain
  // that breaks off gets no verdict on them.
  void CheckChain(uint64_t dataBlock, uint64_t first) {
    uint64_t previous = 0;
    uint32_t blocks = 0;
    uint32_t total = 0;
    for (uint64_t b = first; b != 0;) {
      // The longest string allowed below is 32767 bytes. Four blocks of 8168 hold 32672, so it
      // needs a fifth, and no chain needs a sixth.
      if (++blocks > 5) {
        Finding(dataBlock, "long string of more than five blocks from " + std::to_string(first));
        return;
      }
      std::optional<std::vector<uint8_t>> image = Take(b, "long-string block");
      if (!image) return;
      report_.claims.push_back({b, BlockType::LongStringBlock, owner_});
      ++report_.longStringBlocks;
      const std::vector<uint8_t>& lb = *image;
      if (LoadU16(&lb[4]) != 6) Finding(b, "long-string block of type " + std::to_string(LoadU16(&lb[4])));
      if (LoadU64(&lb[6]) != previous) Finding(b, "previous link " + std::to_string(LoadU64(&lb[6])));
      const uint32_t payload = LoadU16(&lb[22]);
      const uint64_t next = LoadU64(&lb[14]);
      // The payload follows 24 bytes of header, so 8168 bytes fill the block to offset 8192.
      if (payload > 8168) {
        Finding(b, "payload " + std::to_string(payload));
        return;
      }
      if (next != 0 && payload != 8168) Finding(b, "long-string block not full but not the last");
      total += payload;
      previous = b;
      b = next;
    }
    // Strings of up to 2048 bytes are kept in the data record itself, so a chain that short is as
    // wrong as one that is too long.
    if (total <= 2048 || total > 32767)
      Finding(dataBlock, "long string of " + std::to_string(total) + " bytes from " + std::to_string(first));
    // Rounds up to whole blocks: 9000 bytes give 17167 / 8168 = 2.
    if (blocks != (total + 8167) / 8168)
      Finding(dataBlock, "long string of " + std::to_string(total) + " bytes in " + std::to_string(blocks) + " blocks");
  }

  // Only a reference, so the caller's reader must outlive the checker.
  const TreeBlockReader& read_;
  std::string owner_;
  TreeCheckOptions options_;
  TreeReport report_;
  uint64_t root_ = 0;
  std::string rootName_;
  std::set<uint64_t> visited_;
  std::set<int32_t> depths_;
  std::set<int32_t> dataDepths_;
};

}  // namespace

TreeReport InspectTreeWith(const TreeBlockReader& read, uint64_t root, const std::string& owner,
                           const TreeCheckOptions& options) {
  // Each call gets a fresh checker, so a block shared by two trees is not seen as reached twice
  // here; it shows up in the claims of both.
  return TreeChecker(read, owner, options).Run(root);
}

// Builds the database environment in order of dependence, the threads last because they work on
// the tables and the cache set up before them. A second call does nothing while open. path_
// survives Close, so a later Open uses the same datafile again instead of creating one.
void TreeTest::Open() {
  if (open_) return;
  // Set before the first step that can fail, so that Close still takes down what was built when an
  // assertion leaves this function early.
  open_ = true;
  if (path_.empty()) {
    path_ = dir_.File("data/tree" + std::to_string(++datafiles_) + ".dat");
    CreateDatabaseFile(path_, megabytes_);
  }
  oldLogPath_ = LogFilePath();
  logPath_ = dir_.File("tree.log");
  SetLogFilePath(logPath_.c_str(), static_cast<int>(logPath_.size()));
  InitSpinLockTable();
  ASSERT_TRUE(InitEventTable(1));
  std::memset(&settings_, 0, sizeof settings_);
  settings_.DataFile = path_.c_str();
  ASSERT_NE(GetDatabaseTable(&settings_), nullptr);
  ASSERT_NE(db_buf_mgr_testing::BuildBufferCache(cacheBuffers_), nullptr);
  InitStringStack();
  InitGlobalRootCache();
  CreateJobRecord();
  worker_ = std::thread([] { ExtensionWorkerLoop(); });
  if (runWriteDaemon_) StartWriteDaemon();
}

// Both threads are stopped and joined before anything is released, since they use the event table,
// the cache and the database table. The joinable tests allow for a test that has already stopped a
// thread itself.
void TreeTest::Close() {
  if (!open_) return;
  open_ = false;
  if (daemon_.joinable()) StopWriteDaemon();
  if (worker_.joinable()) {
    SetEventSlot(EventTable::ExtensionStop);
    worker_.join();
  }
  ReleaseJobRecord();
  ReleaseGlobalRootCache();
  ReleaseStringStack();
  FreeThreadFileTable();
  ReleaseBufferCache();
  ReleaseEventTable();
  ReleaseDatabaseTable();
  ReleaseSpinLockTable();
  SetLogFilePath(oldLogPath_.c_str(), static_cast<int>(oldLogPath_.size()));
}

void TreeTest::StartWriteDaemon() {
  SetWriteDaemonFailed(false);
  daemon_ = std::thread([] { WriteDaemonLoop(); });
  const int32_t replayed[] = {EventTable::BijReplayed};
  ASSERT_EQ(WaitAnyEvent(1, replayed, 10000), EventTable::BijReplayed);
  ASSERT_EQ(WriteDaemonStartResult(), 0);
  // The replay event and a good start result come before the cache shows the daemon as running, so
  // the flag is polled, with at most 10000 sleeps of one millisecond.
  for (int i = 0; i < 10000 && GetBufferCache()->writeDaemonRunning.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TreeTest::StopWriteDaemon() {
  SetEventSlot(EventTable::WriteStop);
  // After the join daemon_ is no longer joinable, which is how Close knows there is nothing left
  // to stop.
  daemon_.join();
}

uint64_t TreeTest::NewBlock(BlockType type) {
  // Room in the cache is made before the lock is taken; the other methods here that change or
  // search a tree under the lock keep the same order.
  EnsureCleanBuffers(kTreeChangeBlocks);
  SpinLockGuard lock(kDatabaseLock);
  BlockHandle h;
  h.databaseIndex = 0;
  AllocateBlock(&h, type);
  return h.blockNumber;
}

// Reads the map block through the cache, so a change not yet written to the datafile is seen too.
uint8_t TreeTest::MapEntryType(uint64_t block) {
  const map_image::MapPlace p = map_image::MapPlaceOf(block);
  return BlockMapEntryType(ReadBlock(p.blockMap).data(), p.entry);
}

uint64_t TreeTest::Root(const std::string& name, bool create) {
  StringStackGuard stack;
  EnsureCleanBuffers(kTreeChangeBlocks);
  SpinLockGuard lock(kDatabaseLock);
  BlockHandle h;
  h.databaseIndex = 0;
  const ORXValue* n = MakeStringValue(name.data(), static_cast<uint32_t>(name.size()));
  // 0 stands for a global that does not exist; the checker likewise accepts no tree at block 0.
  return FindGlobalRoot(n, h, create ? 1 : 0) == 1 ? h.blockNumber : 0;
}

std::optional<std::string> TreeTest::Set(const std::string& name, const Key& key, const Sub& value,
                                         bool wantOld) {
  StringStackGuard stack;
  // Root takes and releases the database lock itself, so it has to finish before this method takes
  // the lock. It may also have created the global, and room in the cache is made afresh
  // afterwards.
  const uint64_t root = Root(name, true);
  EnsureCleanBuffers(kTreeChangeBlocks);
  SpinLockGuard lock(kDatabaseLock);
  const ORXValue* n = MakeStringValue(name.data(), static_cast<uint32_t>(name.size()));
  const ORXValue* old =
      SetNode(0, root, key.data(), key.count, n, PushSub(value), key.hash(), wantOld);
  if (old == nullptr) return std::nullopt;
  // The old value is copied into a std::string before the guard at the top gives the string stack
  // back.
  return ValueString(old);
}

std::optional<std::string> TreeTest::Get(const std::string& name, const Key& key) {
  StringStackGuard stack;
  const uint64_t root = Root(name, false);
  if (root == 0) return std::nullopt;
  EnsureCleanBuffers(kTreeChangeBlocks);
  SpinLockGuard lock(kDatabaseLock);
  BlockHandle h;
  h.databaseIndex = 0;
  h.blockNumber = root;
  FixBlockHandle(h);
  const ORXValue* v;
  try {
    // An error raised by the search must not leave the root fixed: it would keep its buffer
    // occupied and appear in FixedBufferCount. The error itself goes on to the test.
    v = FindNode(0, h, key.data(), key.count, key.hash());
  } catch (...) {
    UnfixBlocks(&h, 1);
    throw;
  }
  UnfixBlocks(&h, 1);
  if (v == nullptr) return std::nullopt;
  return ValueString(v);
}

// Like the two kills below, this goes through the global access layer by reference, with no root
// lookup or lock of its own.
void TreeTest::Kill(const std::string& name, const std::vector<Sub>& subs) {
  StringStackGuard stack;
  GlobalKill(PushGlobalReference(name, subs));
}

void TreeTest::KillValue(const std::string& name, const std::vector<Sub>& subs) {
  StringStackGuard stack;
  GlobalKillValue(PushGlobalReference(name, subs));
}

void TreeTest::KillSubscripts(const std::string& name, const std::vector<Sub>& subs) {
  StringStackGuard stack;
  GlobalKillSubscripts(PushGlobalReference(name, subs));
}

int32_t TreeTest::Data(const std::string& name, const std::vector<Sub>& subs) {
  StringStackGuard stack;
  const uint64_t root = Root(name, false);
  if (root == 0) return 0;
  EnsureCleanBuffers(kTreeChangeBlocks);
  SpinLockGuard lock(kDatabaseLock);
  return Int32Of(NodeData(0, root, PushGlobalReference(name, subs), nullptr));
}

std::optional<Key> TreeTest::QueryStep(const std::string& name, const Key& key, bool forward) {
  StringStackGuard stack;
  const uint64_t root = Root(name, false);
  if (root == 0) return std::nullopt;
  EnsureCleanBuffers(kTreeChangeBlocks);
  SpinLockGuard lock(kDatabaseLock);
  uint8_t out[kKeyBufferSize];
  int32_t count = 0;
  const int32_t found = forward ? FindNextNode(0, root, key.data(), key.count, out, &count)
                                : FindPreviousNode(0, root, key.data(), key.count, out, &count);
  if (found == 0) return std::nullopt;
  return KeyFrom(out, count);
}

// Answers one encoded subscript where QueryStep answers a whole key. out[0] is its length byte, so
// a 3 there means four bytes are copied.
std::optional<std::vector<uint8_t>> TreeTest::OrderStep(const std::string& name, const Key& key, bool forward) {
  StringStackGuard stack;
  const uint64_t root = Root(name, false);
  if (root == 0) return std::nullopt;
  EnsureCleanBuffers(kTreeChangeBlocks);
  SpinLockGuard lock(kDatabaseLock);
  uint8_t out[kMaxEncodedSubscript];
  const int32_t found = forward ? FindNextSubscript(0, root, key.data(), key.count, out)
                                : FindPreviousSubscript(0, root, key.data(), key.count, out);
  if (found == 0) return std::nullopt;
  return std::vector<uint8_t>(out, out + out[0] + 1);
}

// Starts from the empty key and feeds each key found into the next step, so every step searches
// anew from the root. This tests the forward search itself, independently of the checker's reading
// of the blocks.
std::vector<Key> TreeTest::Walk(const std::string& name) {
  std::vector<Key> keys;
  Key at;
  for (std::optional<Key> next = QueryStep(name, at, true); next; next = QueryStep(name, *next, true))
    keys.push_back(*next);
  return keys;
}

std::vector<std::string> TreeTest::MapFindings() {
  SpinLockGuard lock(kDatabaseLock);
  return CheckDatafileMaps(0, {}, false);
}

// Copies the block while it is fixed and the lock is held, so the image stays usable and unchanged
// after both are given up. Since it takes the lock itself, the callers here do not hold it.
std::vector<uint8_t> TreeTest::ReadBlock(uint64_t block) {
  SpinLockGuard lock(kDatabaseLock);
  BlockHandle h;
  h.blockNumber = block;
  const uint8_t* p = FixBlock(h);
  std::vector<uint8_t> copy(p, p + kBlockSize);
  UnfixBlocks(&h, 1);
  return copy;
}

TreeReport TreeTest::InspectTree(uint64_t root, const TreeCheckOptions& options, const std::string& owner) {
  const uint64_t blocks = DatabaseCurrentSize(GetDatabaseTable()->databases[0]) / kBlockSize;
  TreeBlockReader read = [this, blocks](uint64_t b) -> std::optional<std::vector<uint8_t>> {
    // Block numbers come from links that may be damaged, so one past the end of the datafile is
    // refused before the cache is asked for it.
    if (b >= blocks) return std::nullopt;
    try {
      return ReadBlock(b);
    } catch (const mexception&) {
      return std::nullopt;
    }
  };
  return InspectTreeWith(read, root, owner, options);
}

std::vector<std::string> TreeTest::MapFindings(const std::vector<BlockClaim>& claims, bool complete) {
  SpinLockGuard lock(kDatabaseLock);
  return CheckDatafileMaps(0, claims, complete);
}

int64_t TreeTest::FixedBufferCount() {
  const BufferCache* cache = GetBufferCache();
  int64_t n = 0;
  // Counts buffers, not fixes: a buffer fixed twice adds 1.
  for (int64_t i = 0; i < cache->bufferCount; ++i) n += cache->descriptors[i].fixCount != 0 ? 1 : 0;
  return n;
}

// Follows the directory chain, inspects the tree of each global it names and gathers the claims of
// all of them, then compares those with the allocation maps. The maps come last because a block
// without an owner can be told only when every owner is known.
TreeTest::DatafileReport TreeTest::CheckDatafile(const TreeCheckOptions& options) {
  namespace dl = directory_layout;
  DatafileReport report;
  auto finding = [&](const std::string& text) { report.findings.push_back(text); };
  const uint64_t blocks = DatabaseCurrentSize(GetDatabaseTable()->databases[0]) / kBlockSize;
  std::set<uint64_t> seen;
  // Kept across directory blocks, so the names must rise along the whole chain and not just within
  // one block.
  std::string lastName;
  uint64_t previous = 0;
  for (uint64_t b = kDirectoryHeadBlock; !gds::IsChainEnd(b);) {
    const std::string where = "directory block " + std::to_string(b);
    // Short-circuiting keeps a number beyond the datafile out of seen; a repeated one means the
    // chain loops, and the walk must stop.
    if (b >= blocks || !seen.insert(b).second) {
      finding(where + (b >= blocks ? ": beyond the datafile" : ": reached twice"));
      break;
    }
    const std::vector<uint8_t> image = ReadBlock(b);
    ++report.directoryBlocks;
    if (b != kDirectoryHeadBlock) report.claims.push_back({b, BlockType::DirectoryBlock, "the directory"});
    if (BlockTypeWord(image.data()) != static_cast<uint16_t>(BlockType::DirectoryBlock)) {
      finding(where + ": type " + std::to_string(BlockTypeWord(image.data())));
      break;
    }
    if (LoadU64(&image[dl::kPreviousOffset]) != previous)
      finding(where + ": back link " + std::to_string(LoadU64(&image[dl::kPreviousOffset])) + ", not " +
              std::to_string(previous));
    const uint16_t count = LoadU16(&image[dl::kCountOffset]);
    // Each entry's offset is worked out from its index, so a count above the maximum would lead to
    // reads outside the entries.
    if (count > dl::kMaxEntries) {
      finding(where + ": " + std::to_string(count) + " entries");
      break;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = dl::EntryOffset(i);
      const uint16_t length = LoadU16(&image[at + dl::kNameLengthOffset]);
      if (length == 0 || length > dl::kMaxNameLength) {
        finding(where + ": entry " + std::to_string(i) + " has a name of " + std::to_string(length) + " bytes");
        // Entries lie at computed places, so one with a bad name length does not keep the others
        // from being checked.
        continue;
      }
      const std::string name(reinterpret_cast<const char*>(&image[at + dl::kNameOffset]), length);
      if (!lastName.empty() && !(lastName < name))
        finding(where + ": name " + name + " not above the one before it, " + lastName);
      // Set before the root is looked at, so an entry with root 0 still takes part in the order
      // check.
      lastName = name;
      const uint64_t root = LoadU64(&image[at + dl::kRootOffset]);
      if (root == 0) continue;  // passed over by every lookup
      report.roots[name] = root;
      const TreeReport tree = InspectTree(root, options, "^" + name);
      for (const std::string& f : tree.findings) finding("^" + name + ": " + f);
      report.claims.insert(report.claims.end(), tree.claims.begin(), tree.claims.end());
    }
    previous = b;
    b = LoadU64(&image[dl::kNextOffset]);
  }
  for (const std::string& f : MapFindings(report.claims, true)) finding(f);
  // ReadBlock gives back each block it fixes, so a fix still counted here was left by the code
  // under test.
  if (const int64_t fixed = FixedBufferCount(); fixed != 0)
    finding(std::to_string(fixed) + " buffers are still fixed");
  return report;
}

std::vector<std::string> CheckTree(TreeTest& t, uint64_t root) { return t.CheckTree(root); }

// The seed is printed so that a failing random run can be repeated by putting the number into the
// environment variable. The text is read as decimal, and text that does not start with a number
// gives 0, not the fallback.
uint64_t SeedFrom(const char* variable, uint64_t fallback) {
  const char* text = std::getenv(variable);
  const uint64_t seed = text != nullptr ? std::strtoull(text, nullptr, 10) : fallback;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  return seed;
}

}  // namespace orx::tree_testing
