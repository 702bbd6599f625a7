#include "session.h"

#include <algorithm>

#include "scala/format.h"

namespace wirrow::app {

void append_attribute_atoms(std::string& line, void* object, t_symbol* name) {
  t_count count = 0;
  t_atom* atoms = nullptr;
  if (object_attr_getvalueof(object, name, &count, &atoms) == ERR_NONE && atoms != nullptr) {
    for (t_count i = 0; i < count; ++i) {
      line += ' ';
      append_atom(line, atoms[i]);
    }
  }
  // No room was given, so whatever the getter handed back is ours to free.
  if (atoms != nullptr)
    sysmem_freeptr(atoms);
}

ConsoleToStream::ConsoleToStream(std::ostream& err) {
  console_set_sink([this, &err](std::string_view line) {
    lines_.emplace_back(line);
    if (held_)
      return;
    err.write(line.data(), static_cast<std::streamsize>(line.size()));
    err.put('\n');
  });
}

std::vector<std::string> ConsoleToStream::take() {
  std::vector<std::string> lines;
  lines.swap(lines_);
  return lines;
}

ConsoleToStream::~ConsoleToStream() {
  console_set_sink({});
}

Session::Session(const Options& options, std::ostream& out) : options_(options), out_(out) {
  if (options_.notify)
    observer_ = object_attr_observe(&Session::announce, this);
}

Session::~Session() {
  release();
  if (options_.notify)
    object_attr_unobserve(observer_);
}

void Session::announce(void* object, t_symbol* name, void* context) {
  auto* self = static_cast<Session*>(context);
  // Announcements can nest (a getter or setter may announce while we read),
  // so the line is built in a local string.
  std::string line = "notify ";
  line += name != nullptr && name->s_name != nullptr ? name->s_name : "";
  if (name != nullptr)
    append_attribute_atoms(line, object, name);
  line += '\n';
  self->out_ << line;
}

const t_class* Session::load_class(std::string_view class_name, std::string* error) {
  // A class is named by a word, never by a path: a name with a slash would
  // let a script load any module on the machine, outside the plug-in
  // folders.
  if (class_name.empty() || class_name.find('/') != std::string_view::npos ||
      class_name.front() == '.') {
    *error = "not a class name: " + std::string(class_name);
    return nullptr;
  }
  std::string load_error;
  if (!plugin_load_class(class_name, options_.plugin_folders, &load_error)) {
    *error = load_error.empty() ? "no class " + std::string(class_name) : load_error;
    return nullptr;
  }
  const t_class* c = class_findbyname(gensym("box"), gensym(std::string(class_name).c_str()));
  if (c == nullptr)
    *error = "no class " + std::string(class_name);
  return c;
}

bool Session::create(std::string_view class_name, std::span<const t_atom> atoms,
                     std::string* error) {
  release();
  if (load_class(class_name, error) == nullptr)
    return false;
  void* object = object_new_box(class_name, atoms);
  if (object == nullptr) {
    *error = "could not create " + std::string(class_name);
    return false;
  }
  object_ = object;
  class_name_ = std::string(class_name);
  auto chain = std::make_unique<SignalChain>(object_, 44100.0, options_.block);
  if (chain->compile())
    chain_ = std::move(chain);
  return true;
}

void Session::release() {
  // The chain goes first: it refers to the object.
  chain_.reset();
  if (object_ != nullptr)
    object_free(object_);
  object_ = nullptr;
  class_name_.clear();
}

void Session::run(std::span<const double> in, std::span<double> out) {
  const size_t block = static_cast<size_t>(std::max(1L, options_.block));
  for (size_t start = 0; start < in.size(); start += block) {
    const size_t n = std::min(block, in.size() - start);
    auto source = in.subspan(start, n);
    auto target = out.subspan(start, n);
    if (options_.in_place) {
      if (source.data() != target.data())
        std::copy(source.begin(), source.end(), target.begin());
      chain_->run_in_place(target);
    } else {
      chain_->run(source, target);
    }
  }
}

} // namespace wirrow::app
