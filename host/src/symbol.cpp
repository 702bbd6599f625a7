// Symbols: one interned record per text, never freed.
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "internal.h"

namespace {

// One interned text. Nodes live in a deque, which never moves an element,
// and their texts in blocks of the table's text store: the symbol and the
// text its s_name points at keep their addresses for the life of the
// process.
struct Node {
  t_symbol symbol{nullptr};
  size_t hash = 0;
  size_t length = 0; // of the text, without its terminating zero

  bool holds(std::string_view text, size_t h) const {
    // (An empty view may have no address, which memcmp may not be given.)
    return hash == h && length == text.size() &&
           (length == 0 || std::memcmp(symbol.s_name, text.data(), length) == 0);
  }
};

// Texts one after another in large blocks. Why: a block of its own for
// every text (a standard string each) would cost an allocation for every
// name and description of the archive, and their bookkeeping in memory.
class TextStore {
public:
  // A zero-terminated copy of `text`. Throws std::bad_alloc.
  const char* copy(std::string_view text) {
    const size_t size = text.size() + 1;
    char* at = nullptr;
    if (size > kBlock / 4) {
      at = add_block(size); // a long text on its own
    } else {
      if (size > left_) {
        next_ = add_block(kBlock);
        left_ = kBlock;
      }
      at = next_;
      next_ += size;
      left_ -= size;
    }
    if (!text.empty())
      std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    return at;
  }

private:
  char* add_block(size_t size) {
    auto block = std::make_unique_for_overwrite<char[]>(size);
    blocks_.push_back(std::move(block));
    return blocks_.back().get();
  }

  static constexpr size_t kBlock = size_t{64} << 10;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// Open addressing over a power-of-two table of node pointers, with the
// hash kept in each node. Why not a standard unordered map: its bucket of a
// hash is a division by a prime, one or two per lookup, and the archive's
// first read looks up some sixteen thousand names and descriptions.
struct SymbolTable {
  std::mutex mutex;
  std::deque<Node> nodes;
  TextStore texts;
  std::vector<Node*> slots =
      std::vector<Node*>(size_t{1} << 14, nullptr); // never more than half used
  size_t used = 0;

  // The slot of a text: where it is, or the empty slot where it would go.
  size_t find(std::string_view text, size_t hash) const {
    const size_t mask = slots.size() - 1;
    size_t i = hash & mask;
    while (slots[i] != nullptr && !slots[i]->holds(text, hash))
      i = (i + 1) & mask;
    return i;
  }

  void grow() {
    std::vector<Node*> larger(slots.size() * 2, nullptr);
    const size_t mask = larger.size() - 1;
    for (Node* node : slots) {
      if (node == nullptr)
        continue;
      size_t i = node->hash & mask;
      while (larger[i] != nullptr)
        i = (i + 1) & mask;
      larger[i] = node;
    }
    slots.swap(larger);
  }
};

SymbolTable& table() {
  // Never destroyed: symbols stay valid while static destructors of other
  // libraries (plug-ins among them) still run.
  static SymbolTable* const instance = new SymbolTable;
  return *instance;
}

} // namespace

namespace wirrow::detail {

t_symbol* intern(std::string_view key) {
  // Text up to a zero byte: a symbol's name is a C string.
  if (const size_t zero = key.find('\0'); zero != std::string_view::npos)
    key = key.substr(0, zero);
  const size_t hash = std::hash<std::string_view>{}(key);
  SymbolTable& t = table();
  const std::lock_guard lock(t.mutex);
  size_t i = t.find(key, hash);
  if (t.slots[i] == nullptr) {
    if (2 * (t.used + 1) > t.slots.size()) {
      t.grow();
      i = t.find(key, hash);
    }
    const char* text = t.texts.copy(key);
    Node& node = t.nodes.emplace_back();
    node.symbol.s_name = text;
    node.hash = hash;
    node.length = key.size();
    t.slots[i] = &node;
    ++t.used;
  }
  return &t.slots[i]->symbol;
}

} // namespace wirrow::detail

extern "C" {

t_symbol* gensym(const char* text) {
  return wirrow::detail::intern(text == nullptr ? std::string_view{} : std::string_view{text});
}

t_symbol* gensym_tr(const char* text) {
  return gensym(text);
}

t_common_symbols* common_symbols_gettable(void) {
  // The none symbol is "none": the word a user types in a patch or the
  // inspector to clear a name (for example a scale name), and the word shown
  // back for an absent one.
  static t_common_symbols table{gensym(""),     gensym("none"),    gensym("atom"),
                                gensym("long"), gensym("float64"), gensym("symbol")};
  return &table;
}

} // extern "C"
