#include "script.h"

#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <scala/scala.h>
#include <wirrow/runtime.h>

#include "checked.h"
#include "scala/format.h"
#include "session.h"
#include "tuningfiles.h"

namespace wirrow::app {

namespace {

// Why a line could not run; empty when it ran.
using Failure = std::optional<std::string>;

class Interpreter {
public:
  Interpreter(const Options& options, std::ostream& out, std::ostream& err,
              ConsoleToStream& console)
      : session_(options, out), options_(options), out_(out), err_(err), console_(console),
        strict_(options.strict) {}

  // With strict checks: what the last line's creation or setting posted or
  // was found to do wrong, which are taken here.
  std::vector<std::string> take_problems() {
    std::vector<std::string> problems;
    problems.swap(problems_);
    return problems;
  }

  Failure run(const std::vector<Token>& tokens) {
    const std::string& message = tokens[0].text;
    std::span<const Token> args(tokens.begin() + 1, tokens.end());
    struct Entry {
      const char* name;
      bool needs_object;
      Failure (Interpreter::*handler)(std::span<const Token>);
    };
    static constexpr Entry entries[] = {
        {"new", false, &Interpreter::new_object}, {"set", true, &Interpreter::set},
        {"get", true, &Interpreter::get},         {"signal", true, &Interpreter::signal},
        {"notehz", true, &Interpreter::notehz},   {"hznote", true, &Interpreter::hznote},
        {"hztodeg", true, &Interpreter::hztodeg}, {"scaletext", true, &Interpreter::scaletext},
        {"assist", true, &Interpreter::assist},   {"attrs", true, &Interpreter::attrs},
        {"scl", true, &Interpreter::scl},         {"kbm", true, &Interpreter::kbm},
    };
    for (const Entry& entry : entries) {
      if (message != entry.name)
        continue;
      if (entry.needs_object && session_.object() == nullptr)
        return "no object";
      return (this->*entry.handler)(args);
    }
    return "unknown message: " + message;
  }

private:
  void print(const std::string& line) {
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.put('\n');
  }

  // The values of numeric arguments; a quoted token is a word, not a number.
  static Failure read_numbers(std::span<const Token> args, std::vector<double>& values) {
    values.clear();
    for (const Token& token : args) {
      std::optional<double> value = token.quoted ? std::nullopt : parse_sample(token.text);
      if (!value)
        return "not a number: " + token.text;
      values.push_back(*value);
    }
    return std::nullopt;
  }

  static Failure no_arguments(const char* message, std::span<const Token> args) {
    if (args.empty())
      return std::nullopt;
    return std::string(message) + ": takes no arguments";
  }

  t_symbol* known_attribute(const Token& token) {
    t_symbol* name = gensym(token.text.c_str());
    if (class_attr_find(object_class(session_.object()), name) == nullptr)
      return nullptr;
    return name;
  }

  t_scala* tuning() {
    static t_symbol* const getscala = gensym("getscala");
    return static_cast<t_scala*>(object_method_imp(session_.object(), getscala, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr));
  }

  Failure no_tuning() { return session_.class_name() + " has no tuning"; }

  Failure new_object(std::span<const Token> args) {
    if (args.empty())
      return "new: no class given";
    std::vector<t_atom> atoms;
    for (const Token& token : args.subspan(1))
      atoms.push_back(token_atom(token));
    // The previous object is freed before the new one is made; when making
    // it fails there is no current object, so that the lines that follow
    // do not quietly act on the old one.
    std::string error;
    if (!strict_) {
      if (!session_.create(args[0].text, atoms, &error))
        return error;
    } else {
      Report report;
      const bool made = create_checked(session_, console_, args[0].text, atoms, &report, &error);
      // The console lines come first, as they were posted.
      keep(report);
      if (!made) {
        problems_.push_back(error);
        return std::nullopt;
      }
    }
    // The --scl and --kbm files go into every object made.
    return install_option_lists(session_.object(), session_.class_name(), options_);
  }

  // scl FILE, kbm FILE: a file read through the tuning library's readers
  // and installed through the object's attribute. The reader's messages
  // (with line numbers) go to the error stream before the line's failure.
  Failure scl(std::span<const Token> args) { return install_file(args, "scl", "scale"); }
  Failure kbm(std::span<const Token> args) { return install_file(args, "kbm", "map"); }

  Failure install_file(std::span<const Token> args, const char* message, const char* attribute) {
    if (args.size() != 1)
      return std::string(message) + ": one file expected";
    std::vector<t_atom> list;
    const bool read = attribute[0] == 's' ? read_scale_file(args[0].text, list, err_)
                                          : read_map_file(args[0].text, list, err_);
    if (!read)
      return args[0].text + ": can't use the file";
    return install_list(session_.object(), session_.class_name(), attribute, list);
  }

  void keep(Report& report) {
    for (std::string& p : report.posted)
      problems_.push_back(std::move(p));
    for (std::string& p : report.found)
      problems_.push_back(std::move(p));
  }

  Failure set(std::span<const Token> args) {
    if (args.empty())
      return "set: no attribute given";
    t_symbol* name = known_attribute(args[0]);
    if (name == nullptr)
      return "no such attribute: " + args[0].text;
    // One zeroed atom stays behind the values, so that a setter that reads
    // its first atom without looking at the count reads a blank atom and
    // never memory beyond the list.
    std::vector<t_atom> atoms;
    for (const Token& token : args.subspan(1))
      atoms.push_back(token_atom(token));
    if (strict_) {
      Report report = set_checked(session_, console_, Setting{args[0].text, atoms, ""});
      keep(report);
      return std::nullopt;
    }
    atoms.push_back(t_atom{});
    object_attr_setvalueof(session_.object(), name, static_cast<t_count>(atoms.size() - 1),
                           atoms.data());
    return std::nullopt;
  }

  Failure get(std::span<const Token> args) {
    if (args.size() != 1)
      return "get: one attribute expected";
    t_symbol* name = known_attribute(args[0]);
    if (name == nullptr)
      return "no such attribute: " + args[0].text;
    std::string line = args[0].text;
    append_attribute_atoms(line, session_.object(), name);
    print(line);
    return std::nullopt;
  }

  Failure signal(std::span<const Token> args) {
    if (!session_.has_chain())
      return session_.class_name() + " is not a signal object";
    if (Failure failure = read_numbers(args, values_))
      return failure;
    results_.assign(values_.size(), 0.0);
    session_.run(values_, results_);
    print_values(results_);
    return std::nullopt;
  }

  void print_values(const std::vector<double>& values) {
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0)
        line += ' ';
      append_double(line, values[i]);
    }
    print(line);
  }

  Failure notehz(std::span<const Token> args) { return convert_each(args, scala_notehz); }

  Failure hznote(std::span<const Token> args) { return convert_each(args, scala_hznote); }

  // Prints the tuning library's result for each number of the line.
  Failure convert_each(std::span<const Token> args, double (*convert)(t_scala*, double)) {
    t_scala* x = tuning();
    if (x == nullptr)
      return no_tuning();
    if (Failure failure = read_numbers(args, values_))
      return failure;
    results_.clear();
    for (double value : values_)
      results_.push_back(convert(x, value));
    print_values(results_);
    return std::nullopt;
  }

  Failure hztodeg(std::span<const Token> args) {
    t_scala* x = tuning();
    if (x == nullptr)
      return no_tuning();
    if (args.size() != 1)
      return "hztodeg: one frequency expected";
    if (Failure failure = read_numbers(args, values_))
      return failure;
    double position[2] = {0.0, 0.0};
    scala_hztodeg(x, values_[0], position);
    results_.assign(position, position + 2);
    print_values(results_);
    return std::nullopt;
  }

  Failure scaletext(std::span<const Token> args) {
    if (Failure failure = no_arguments("scaletext", args))
      return failure;
    t_scala* x = tuning();
    if (x == nullptr)
      return no_tuning();
    char* text = nullptr;
    scala_scaletostring(x, &text);
    // A tuning object without a scale list produces no text; then nothing
    // is written.
    if (text != nullptr) {
      out_.write(text, static_cast<std::streamsize>(std::strlen(text)));
      sysmem_freeptr(text);
    }
    return std::nullopt;
  }

  Failure assist(std::span<const Token> args) {
    if (Failure failure = no_arguments("assist", args))
      return failure;
    static t_symbol* const name = gensym("assist");
    struct Side {
      long selector;
      const char* label;
    };
    bool described = false;
    std::string lines;
    for (Side side : {Side{ASSIST_INLET, "inlet"}, Side{ASSIST_OUTLET, "outlet"}}) {
      // Zero-filled, and one byte beyond what the method is told it may
      // write, so the text read back always ends.
      char text[ASSIST_MAX + 1] = {};
      // Called by name, the method gets the object and eight pointers; the
      // first four carry its (box, selector, index, text).
      object_method_imp(session_.object(), name, nullptr,
                        reinterpret_cast<void*>(static_cast<intptr_t>(side.selector)), nullptr,
                        text, nullptr, nullptr, nullptr, nullptr);
      if (text[0] != '\0')
        described = true;
      lines += side.label;
      lines += " 0: ";
      lines += text;
      lines += '\n';
    }
    // A class without an "assist" method leaves both texts empty; that is
    // reported rather than printed as two blank descriptions.
    if (!described)
      return session_.class_name() + " has no description";
    out_ << lines;
    return std::nullopt;
  }

  Failure attrs(std::span<const Token> args) {
    if (Failure failure = no_arguments("attrs", args))
      return failure;
    static t_symbol* const label_key = gensym("label");
    static t_symbol* const style_key = gensym("style");
    const t_class* c = object_class(session_.object());
    const t_count count = class_attr_count(c);
    for (t_count i = 0; i < count; ++i) {
      void* attr = class_attr_at(c, i);
      if (attr == nullptr)
        continue;
      t_symbol* name = attr_name(attr);
      t_symbol* type = attr_type(attr);
      std::string line = name != nullptr ? name->s_name : "";
      line += ' ';
      line += type != nullptr ? type->s_name : "";
      // An attribute without a label is listed by name and type alone.
      if (t_symbol* label = class_attr_getproperty(c, name, label_key)) {
        line += " label \"";
        line += label->s_name;
        line += '"';
      }
      if (t_symbol* style = class_attr_getproperty(c, name, style_key)) {
        line += " style \"";
        line += style->s_name;
        line += '"';
      }
      print(line);
    }
    return std::nullopt;
  }

  Session session_;
  const Options& options_;
  std::ostream& out_;
  std::ostream& err_;
  ConsoleToStream& console_;
  const bool strict_;
  std::vector<std::string> problems_;
  std::vector<double> values_;
  std::vector<double> results_;
};

bool skipped(std::string_view line) {
  for (char c : line) {
    if (charset_isspace(c))
      continue;
    return c == '#';
  }
  return true;
}

} // namespace

int run_script(std::istream& in, std::ostream& out, std::ostream& err, const Options& options) {
  ConsoleToStream console(err);
  // Strict: the console lines become the failures of their lines instead
  // of being written as they come.
  console.hold(options.strict);
  Interpreter interpreter(options, out, err, console);
  int status = 0;
  std::string line;
  std::vector<Token> tokens;
  for (long number = 1; std::getline(in, line); ++number) {
    if (skipped(line))
      continue;
    Failure failure;
    try {
      std::string error;
      if (!split_tokens(line, tokens, &error))
        failure = error;
      else
        failure = interpreter.run(tokens);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    out.flush();
    std::vector<std::string> reasons = interpreter.take_problems();
    for (std::string& posted : console.take())
      reasons.push_back(std::move(posted));
    if (failure)
      reasons.insert(reasons.begin(), *failure);
    if (!options.strict && failure)
      reasons.resize(1);
    else if (!options.strict)
      reasons.clear();
    // A reason quotes what the line held; bytes that cannot be shown are
    // escaped so that the message stays one readable line.
    for (const std::string& reason : reasons)
      err << "wirrow: line " << number << ": " << escape_text(reason) << '\n';
    if (!reasons.empty()) {
      err.flush();
      status = 1;
    }
  }
  // A read error ends the lines early; it must not pass for the end of the
  // script (status 0 after a script that was never read).
  if (in.bad()) {
    err << "wirrow: can't read script\n";
    err.flush();
    return 2;
  }
  return status;
}

} // namespace wirrow::app
