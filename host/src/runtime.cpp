// The embedding side: plug-in loading, objects by name, the touch log.
#include <dlfcn.h>

#include <filesystem>
#include <set>

#include "internal.h"

namespace fs = std::filesystem;

namespace {

// Files already loaded, by canonical path. [main thread]
std::set<std::string>& loaded_files() {
  static auto* const instance = new std::set<std::string>;
  return *instance;
}

void set_error(std::string* error, std::string text) {
  if (error != nullptr)
    *error = std::move(text);
}

void touch_log_record(void* /*object*/, t_symbol* name, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(name->s_name);
}

} // namespace

namespace wirrow {

std::string plugin_file_name(std::string_view class_name) {
  return std::string(class_name) + ".so";
}

bool plugin_load(const std::string& path, std::string* error) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) {
    set_error(error, path + ": can't find file");
    return false;
  }
  if (loaded_files().contains(canonical.string()))
    return true;
  // RTLD_GLOBAL: the module's host calls resolve against this library, and
  // later modules see what earlier ones export. RTLD_NOW: a missing host
  // call fails here, not at the first call in the middle of a block.
  void* module = dlopen(canonical.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (module == nullptr) {
    const char* why = dlerror();
    set_error(error, why != nullptr ? why : path + ": can't load");
    return false;
  }
  void* entry = dlsym(module, "ext_main");
  if (entry == nullptr) {
    set_error(error, path + ": no ext_main");
    dlclose(module);
    return false;
  }
  // The module stays loaded for the life of the process: its classes do.
  loaded_files().insert(canonical.string());
  reinterpret_cast<void (*)(void*)>(entry)(nullptr);
  return true;
}

bool plugin_load_class(std::string_view class_name, const std::vector<std::string>& folders,
                       std::string* error) {
  t_symbol* name = gensym(std::string(class_name).c_str());
  if (class_findbyname(gensym("box"), name) != nullptr)
    return true;
  const std::string file = plugin_file_name(class_name);
  for (const std::string& folder : folders) {
    const fs::path candidate = fs::path(folder) / file;
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec))
      continue;
    if (!plugin_load(candidate.string(), error))
      return false;
    if (class_findbyname(gensym("box"), name) != nullptr)
      return true;
    set_error(error, candidate.string() + ": defines no class " + std::string(class_name));
    return false;
  }
  std::string looked;
  for (const std::string& folder : folders)
    looked += (looked.empty() ? " in " : ", ") + folder;
  set_error(error, std::string(class_name) + ": can't find " + file +
                       (looked.empty() ? std::string(" (no plug-in folder)") : looked));
  return false;
}

void* object_new_box(std::string_view class_name, std::span<const t_atom> atoms) {
  t_symbol* name = gensym(std::string(class_name).c_str());
  const t_class* c = class_findbyname(gensym("box"), name);
  if (c == nullptr || c->constructor == nullptr)
    return nullptr;
  if (c->constructor_type == ARGS_GIMME) {
    // The constructor takes writable atoms; it gets a copy of the caller's.
    std::vector<t_atom> copy(atoms.begin(), atoms.end());
    using t_gimme = void* (*)(t_symbol*, long, t_atom*);
    return reinterpret_cast<t_gimme>(c->constructor)(name, static_cast<long>(copy.size()),
                                                     copy.empty() ? nullptr : copy.data());
  }
  // A constructor without argument types takes nothing; creation atoms are
  // then not passed on. No other constructor form exists.
  if (c->constructor_type != ARGS_END)
    return nullptr;
  return reinterpret_cast<void* (*)()>(c->constructor)();
}

TouchLog::TouchLog() : handle_(object_attr_observe(touch_log_record, &names_)) {}

TouchLog::~TouchLog() {
  object_attr_unobserve(handle_);
}

} // namespace wirrow
