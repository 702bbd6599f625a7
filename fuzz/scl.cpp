// The tuning library's .scl reader on any bytes, and what a tool does with a
// scale it read: its scale list installed into a tuning object, its .scl
// text written and read back, and its archive entry written and read back.
//
// Checks: the reader never throws; a text it accepts has at least one pitch
// and its scale list installs; the description is UTF-8 (any other text is
// converted); the .scl text written for it reads back to the same scale
// list, atom for atom, and the same description; the archive entry written for it reads back
// through the host's JSON reader as the same atoms and the same description; every cents value
// prints in a form that reads back to the same double.
#include <bit>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "archive.h"
#include "support.h"
#include "support/atoms.h"
#include <scala/scl.h>

namespace {

void check_round_trip(const wirrow::scales::Entry& entry) {
  std::ostringstream json;
  wirrow::scales::write_archive(json, {&entry, 1});
  const std::string text = json.str();
  const std::string file = fuzz::write_scratch(
      "archive.json", {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  t_dictionary* d = nullptr;
  fuzz::require(dictionary_read(file.c_str(), 0, &d) == ERR_NONE, "a written archive reads back");
  void* scales = nullptr;
  void* named = nullptr;
  void* dulk = nullptr;
  dictionary_getdictionary(d, gensym("scales"), &scales);
  fuzz::require(scales != nullptr, "the archive holds scales");
  dictionary_getdictionary(static_cast<t_dictionary*>(scales), gensym(entry.name.c_str()), &named);
  fuzz::require(named != nullptr, "the scale is there by name");
  dictionary_getatomarray(static_cast<t_dictionary*>(named), gensym("dulk"), &dulk);
  fuzz::require(dulk != nullptr, "the scale has its list");
  auto* list = static_cast<t_atomarray*>(dulk);
  fuzz::require(atomarray_getsize(list) == static_cast<t_count>(entry.list.size()),
                "the list reads back whole");
  for (size_t k = 0; k < entry.list.size(); ++k) {
    t_atom a;
    atomarray_getindex(list, static_cast<t_count>(k), &a);
    fuzz::require(test_support::same_atom(a, entry.list[k]), "each atom reads back as written");
  }
  if (entry.description.find('\0') == std::string::npos) {
    t_symbol* description = nullptr;
    dictionary_getsym(static_cast<t_dictionary*>(named), gensym("description"), &description);
    fuzz::require(description != nullptr && entry.description == description->s_name,
                  "the description reads back as written");
  }
  object_free(d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test_support::Owner* const owner = fuzz::shared_owner();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const wirrow::scl::Scale scale = wirrow::scl::parse_scl_text(bytes);

  fuzz::require(wirrow::scl::is_utf8(wirrow::scl::cp1252_to_utf8(bytes)),
                "converted text is UTF-8");
  fuzz::require(wirrow::scl::is_utf8(scale.description), "the description is UTF-8");
  fuzz::require(scale.converted == !wirrow::scl::is_utf8(bytes), "only text not UTF-8 converts");

  for (const wirrow::scl::Pitch& p : scale.pitches) {
    if (p.kind != wirrow::scl::Pitch::Kind::cents)
      continue;
    const std::string printed = wirrow::scl::format_float(p.cents);
    fuzz::require(printed.find_first_of(".na") != std::string::npos, "a float prints as one");
    fuzz::require(std::bit_cast<uint64_t>(std::strtod(printed.c_str(), nullptr)) ==
                      std::bit_cast<uint64_t>(p.cents),
                  "a cents value prints in a form that reads back");
  }
  if (!scale.ok())
    return 0;

  fuzz::require(!scale.pitches.empty(), "an accepted scale has a pitch");
  const std::vector<t_atom> atoms = wirrow::scales::scale_list(scale);
  t_atomarray* list = atomarray_new(static_cast<t_count>(atoms.size()), atoms.data());
  t_scala* x = owner->x();
  fuzz::require(scala_updateScale(x, list) == 1, "an accepted scale's list installs");
  object_free(list);
  fuzz::exercise(x, {});
  scala_initscale(x);

  std::string written;
  std::string error;
  if (wirrow::scl::write_scl_text(scale.description, atoms, written, error)) {
    const wirrow::scl::Scale back = wirrow::scl::parse_scl_text(written);
    fuzz::require(back.ok(), "a written scale reads back");
    fuzz::require(back.description == scale.description, "with its description");
    const std::vector<t_atom> again = wirrow::scl::scale_list(back);
    fuzz::require(again.size() == atoms.size(), "with its degrees");
    for (size_t k = 0; k < atoms.size(); ++k)
      fuzz::require(test_support::same_atom(again[k], atoms[k]), "each atom as it was");
  } else {
    // Only a description the format cannot hold stops the writer: every
    // pitch the reader accepts can be written.
    fuzz::require(scale.description.starts_with("!") ||
                      scale.description.find_first_of("\r\n") != std::string::npos,
                  "an accepted scale can be written");
  }

  check_round_trip({"fuzz", scale.description, atoms});
  return 0;
}
