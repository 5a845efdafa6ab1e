// orx_xecute_cache.cpp - the compiled code of recent XECUTE texts: a list in
// order of use (most recent first) and a hash index from text to list node.
// Job thread only (the cache is the thread's own).
#include "interp/orx_xecute_cache.h"

#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orx {
namespace {

struct Entry {
  std::string text;
  std::string code;
};

class XecuteCache {
 public:
  XecuteCode Find(std::string_view text) {
    const auto found = index_.find(text);
    if (found == index_.end()) return {nullptr, 0};
    entries_.splice(entries_.begin(), entries_, found->second);
    const std::string& code = found->second->code;
    return {reinterpret_cast<const uint8_t*>(code.data()), code.size()};
  }

  void Store(std::string_view text, std::string_view code) {
    Remove(text);
    const size_t size = text.size() + code.size();
    if (size > kXecuteCacheEntryBytes) return;
    entries_.push_front(Entry{std::string(text), std::string(code)});
    index_.emplace(entries_.front().text, entries_.begin());
    bytes_ += size;
    while (entries_.size() > kXecuteCacheEntries || bytes_ > kXecuteCacheBytes) {
      Remove(entries_.back().text);
    }
  }

  void Clear() {
    index_.clear();
    entries_.clear();
    bytes_ = 0;
  }

  size_t Entries() const { return entries_.size(); }
  size_t Bytes() const { return bytes_; }

 private:
  void Remove(std::string_view text) {
    const auto found = index_.find(text);
    if (found == index_.end()) return;
    const auto node = found->second;
    bytes_ -= node->text.size() + node->code.size();
    index_.erase(found);  // the key views the node's text: erase it first
    entries_.erase(node);
  }

  std::list<Entry> entries_;
  // Keys view the text of their own list node, which never moves.
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
  size_t bytes_ = 0;
};

thread_local XecuteCache tCache;

std::string_view View(const uint8_t* bytes, size_t length) {
  return {reinterpret_cast<const char*>(bytes), length};
}

}  // namespace

XecuteCode FindXecuteCode(const uint8_t* text, size_t textLength) {
  return tCache.Find(View(text, textLength));
}

void StoreXecuteCode(const uint8_t* text, size_t textLength, const uint8_t* code,
                     size_t codeLength) {
  tCache.Store(View(text, textLength), View(code, codeLength));
}

void ClearXecuteCache() { tCache.Clear(); }

size_t XecuteCacheEntries() { return tCache.Entries(); }
size_t XecuteCacheBytes() { return tCache.Bytes(); }

}  // namespace orx
