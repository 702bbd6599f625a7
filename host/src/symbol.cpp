// Symbols: one interned record per text, never freed.
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal.h"

namespace {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Why a node-based map: a node never moves once inserted, so both the key
// (whose characters the symbol's s_name points at) and the symbol record keep
// their addresses for the life of the process.
struct SymbolTable {
  std::mutex mutex;
  std::unordered_map<std::string, t_symbol, TextHash, std::equal_to<>> symbols;
};

SymbolTable& table() {
  // Never destroyed: symbols stay valid while static destructors of other
  // libraries (plug-ins among them) still run.
  static SymbolTable* const instance = [] {
    auto* t = new SymbolTable;
    t->symbols.reserve(1 << 15);
    return t;
  }();
  return *instance;
}

} // namespace

namespace wirrow::detail {

t_symbol* intern(std::string_view key) {
  // Text up to a zero byte: a symbol's name is a C string.
  if (const size_t zero = key.find('\0'); zero != std::string_view::npos)
    key = key.substr(0, zero);
  SymbolTable& t = table();
  const std::lock_guard lock(t.mutex);
  auto found = t.symbols.find(key);
  if (found == t.symbols.end()) {
    found = t.symbols.emplace(std::string(key), t_symbol{nullptr}).first;
    found->second.s_name = found->first.c_str();
  }
  return &found->second;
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
