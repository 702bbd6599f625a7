// The Pure Data side of notehz~: the Pd class, its inlet and outlets, the
// DSP method and the block routine. Everything about tunings is behind
// core.h; this file alone sees m_pd.h.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <m_pd.h>
// After m_pd.h, which it needs: the owner of a canvas (gl_owner).
#include <g_canvas.h>

#include "core.h"

namespace {

t_class* s_class = nullptr;

// Pd keeps every method as a pointer of one type and calls it with the
// arguments its registration names; going through void (*)(void) says so
// to the compiler.
template <class To, class From> To method_cast(From f) {
  return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(f));
}

struct t_notehz_tilde {
  t_object x_obj;
  t_float x_f;        // the signal inlet's value when nothing is connected
  t_outlet* x_answer; // the right outlet: answers and notifications
  t_canvas* x_canvas; // the patch, for finding files (it outlives the object)
  // Made with new and freed with delete in the constructor and destructor
  // (Pd allocates the record itself and knows nothing of C++).
  notehz_pd::Object* x_core;
};

std::vector<notehz_pd::Value> to_values(int argc, const t_atom* argv) {
  std::vector<notehz_pd::Value> values;
  values.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    notehz_pd::Value v;
    if (argv[i].a_type == A_FLOAT) {
      v.number = static_cast<double>(argv[i].a_w.w_float);
    } else if (argv[i].a_type == A_SYMBOL) {
      v.is_word = true;
      v.word = argv[i].a_w.w_symbol->s_name;
    } else {
      v.is_word = true; // dollar signs and the like arrive as words
      char text[MAXPDSTRING];
      atom_string(&argv[i], text, MAXPDSTRING);
      v.word = text;
    }
    values.push_back(std::move(v));
  }
  return values;
}

void send_answer(t_notehz_tilde* x, const std::string& selector,
                 const std::vector<notehz_pd::Value>& values) {
  std::vector<t_atom> atoms(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i].is_word)
      SETSYMBOL(&atoms[i], gensym(values[i].word.c_str()));
    else
      SETFLOAT(&atoms[i], static_cast<t_float>(values[i].number));
  }
  outlet_anything(x->x_answer, gensym(selector.c_str()), static_cast<int>(atoms.size()),
                  atoms.data());
}

void console_line(const void* object, bool error, const std::string& line) {
  if (error)
    pd_error(object, "%s", line.c_str());
  else
    post("%s", line.c_str());
}

// The full path of a file opened from `canvas` as Pd opens it (the
// canvas's own folder, its declared paths, then Pd's search path), or
// empty when not found there.
std::string open_from(const t_canvas* canvas, const std::string& name) {
  char folder[MAXPDSTRING];
  char* base = nullptr;
  const int fd = canvas_open(canvas, name.c_str(), "", folder, &base, MAXPDSTRING, 0);
  if (fd < 0)
    return {};
  sys_close(fd);
  return std::string(folder) + "/" + base;
}

// The full path of a file as this patch finds it; empty when not found.
// The order is ours, chosen as a musician expects: first as Pd finds
// files from the object's own patch (beside it, then on Pd's path), so
// that a patch finds what it always found; then beside each patch that
// holds it, from the nearest out to the top-level patch. Why the
// enclosing patches: a notehz~ inside an abstraction (a [clone] voice,
// say) that lies elsewhere, in a package on Pd's path, is driven by the
// musician's own patch, and a file named there lies beside that patch.
std::string locate(t_canvas* canvas, const std::string& name) {
  if (canvas == nullptr)
    return {};
  if (std::string found = open_from(canvas, name); !found.empty())
    return found;
  if (std::filesystem::path(name).is_absolute())
    return {};
  // Subpatches share their patch's folder: each folder is tried once.
  std::vector<const t_symbol*> tried{canvas_getdir(canvas)};
  for (const t_canvas* owner = canvas->gl_owner; owner != nullptr; owner = owner->gl_owner) {
    const t_symbol* folder = canvas_getdir(owner);
    if (std::find(tried.begin(), tried.end(), folder) != tried.end())
      continue;
    tried.push_back(folder);
    if (std::string found = open_from(owner, name); !found.empty())
      return found;
  }
  return {};
}

void* notehz_tilde_new(t_symbol*, int argc, t_atom* argv) {
  auto* x = reinterpret_cast<t_notehz_tilde*>(pd_new(s_class));
  x->x_f = 0;
  x->x_core = nullptr;
  x->x_canvas = canvas_getcurrent();
  outlet_new(&x->x_obj, &s_signal);
  x->x_answer = outlet_new(&x->x_obj, nullptr);

  notehz_pd::Sinks sinks;
  sinks.outlet = [x](const std::string& selector, const std::vector<notehz_pd::Value>& values) {
    send_answer(x, selector, values);
  };
  sinks.console = [x](bool error, const std::string& line) { console_line(x, error, line); };
  t_canvas* canvas = x->x_canvas;
  sinks.locate = [canvas](const std::string& name) { return locate(canvas, name); };
  if (canvas != nullptr)
    sinks.patch_folder = canvas_getdir(canvas)->s_name;

  std::unique_ptr<notehz_pd::Object> core =
      notehz_pd::Object::create(to_values(argc, argv), std::move(sinks));
  if (core == nullptr) {
    pd_free(&x->x_obj.ob_pd);
    return nullptr;
  }
  x->x_core = core.release();
  return x;
}

void notehz_tilde_free(t_notehz_tilde* x) {
  delete x->x_core;
  x->x_core = nullptr;
}

void notehz_tilde_message(t_notehz_tilde* x, t_symbol* s, int argc, t_atom* argv) {
  x->x_core->message(s->s_name, to_values(argc, argv));
}

t_int* notehz_tilde_perform(t_int* w) {
  auto* x = reinterpret_cast<t_notehz_tilde*>(w[1]);
  const auto* in = reinterpret_cast<const t_sample*>(w[2]);
  auto* out = reinterpret_cast<t_sample*>(w[3]);
  const int n = static_cast<int>(w[4]);
  x->x_core->perform(in, out, n);
  return w + 5;
}

void notehz_tilde_dsp(t_notehz_tilde* x, t_signal** sp) {
  x->x_core->prepare(sp[0]->s_n);
  dsp_add(notehz_tilde_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec, static_cast<t_int>(sp[0]->s_n));
}

// The folder of this binary: the shipped archive lies in its scales/.
std::string external_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&notehz_tilde_new), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(info.dli_fname, ec);
  return (ec ? std::filesystem::path(info.dli_fname) : path).parent_path().string();
}

} // namespace

static_assert(sizeof(t_sample) == sizeof(float), "notehz~ is built for Pd's 32-bit samples");

// Pd calls this when it loads the external: registers the class notehz~.
extern "C" __attribute__((visibility("default"))) void notehz_tilde_setup(void) {
  notehz_pd::setup(external_folder(),
                   [](bool error, const std::string& line) { console_line(nullptr, error, line); });
  s_class = class_new(gensym("notehz~"), method_cast<t_newmethod>(notehz_tilde_new),
                      method_cast<t_method>(notehz_tilde_free), sizeof(t_notehz_tilde),
                      CLASS_DEFAULT, A_GIMME, 0);
  // What CLASS_MAINSIGNALIN says, without its pointer arithmetic on a null
  // pointer (which clang's -Wnull-pointer-subtraction rejects).
  class_domainsignalin(s_class, static_cast<int>(offsetof(t_notehz_tilde, x_f)));
  class_addmethod(s_class, method_cast<t_method>(notehz_tilde_dsp), gensym("dsp"), A_CANT, 0);
  for (const std::string& name : notehz_pd::message_names())
    class_addmethod(s_class, method_cast<t_method>(notehz_tilde_message), gensym(name.c_str()),
                    A_GIMME, 0);
}
