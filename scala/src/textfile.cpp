#include "textfile.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

namespace wirrow::textfile {

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back()))
    s.remove_suffix(1);
  return s;
}

std::string_view first_word(std::string_view line) {
  std::string_view s = trim(line);
  std::size_t end = 0;
  while (end < s.size() && !is_blank(s[end]) && s[end] != '!')
    ++end;
  return s.substr(0, end);
}

std::string quoted(std::string_view text) {
  constexpr std::size_t limit = 60;
  std::string out = "\"";
  if (text.size() <= limit) {
    out.append(text);
  } else {
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
      --cut;
    out.append(text.substr(0, cut));
    out.append("...");
  }
  out.push_back('"');
  return out;
}

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  int number = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back({number++, text.substr(start, i - start)});
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
      start = i + 1;
    }
  }
  if (start < text.size())
    lines.push_back({number, text.substr(start)});
  return lines;
}

std::optional<std::string> read_bytes(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    return std::nullopt;
  std::string bytes;
  // Why the try: a read error (EIO, say) throws from the file's stream
  // buffer, which istreambuf_iterator reads without the stream's own
  // catching; it is a file that cannot be read like any other.
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in)
      return std::nullopt;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
      return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return bytes;
}

} // namespace wirrow::textfile
