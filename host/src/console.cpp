// The console: lines posted for objects, sent to a replaceable sink.
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <string>

#include "internal.h"

namespace {

std::function<void(std::string_view)>& sink() {
  static auto* const instance = new std::function<void(std::string_view)>;
  return *instance;
}

std::function<void(wirrow::ConsoleKind, std::string_view)>& kind_sink() {
  static auto* const instance = new std::function<void(wirrow::ConsoleKind, std::string_view)>;
  return *instance;
}

void post(void* object, wirrow::ConsoleKind kind, const char* format, va_list args) {
  std::string line;
  if (const t_class* c = object_class(object); c != nullptr) {
    line = c->name->s_name;
    line += ": ";
  }
  line += wirrow::detail::vformat(format, args);
  wirrow::detail::console_line(line, kind);
}

} // namespace

namespace wirrow::detail {

std::string vformat(const char* format, va_list args) {
  if (format == nullptr)
    return {};
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0)
    return {};
  std::string text(static_cast<size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

void console_line(std::string_view line, ConsoleKind kind) {
  // A message holding line breaks stays one console entry, as posted.
  if (const auto& k = kind_sink(); k) {
    k(kind, line);
    return;
  }
  if (const auto& s = sink(); s) {
    s(line);
    return;
  }
  std::cerr << line << '\n' << std::flush;
}

} // namespace wirrow::detail

namespace wirrow {

void console_set_sink(std::function<void(std::string_view line)> s) {
  sink() = std::move(s);
}

void console_set_kind_sink(std::function<void(ConsoleKind kind, std::string_view line)> s) {
  kind_sink() = std::move(s);
}

ConsoleCapture::ConsoleCapture() : previous_(sink()) {
  console_set_sink([this](std::string_view line) { lines_.emplace_back(line); });
}

ConsoleCapture::~ConsoleCapture() {
  console_set_sink(std::move(previous_));
}

} // namespace wirrow

extern "C" {

void object_error(void* object, const char* format, ...) {
  va_list args;
  va_start(args, format);
  post(object, wirrow::ConsoleKind::error, format, args);
  va_end(args);
}

void object_post(void* object, const char* format, ...) {
  va_list args;
  va_start(args, format);
  post(object, wirrow::ConsoleKind::post, format, args);
  va_end(args);
}

} // extern "C"
