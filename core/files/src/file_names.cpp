#include "tervalo/core/file_names.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string>

#include <fmt/format.h>

namespace tervalo::core {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t len = 0;
  char32_t min = 0;
  char32_t cp = 0;
  if (b0 < 0x80) return 1;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

char32_t decode(std::string_view seq) {
  const auto b0 = static_cast<unsigned char>(seq[0]);
  if (seq.size() == 1) return b0;
  char32_t cp = b0 & (0xFF >> (seq.size() + 1));
  for (std::size_t i = 1; i < seq.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(seq[i]) & 0x3F);
  return cp;
}

bool replaced_by_underscore(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'"':
    case U'*':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'|':
      return true;
    default:
      return false;
  }
}

// Characters that change how the rest of a name is shown without showing themselves: bidirectional
// controls ("factura\u202Efdp.exe" shows as "facturaexe.pdf") and zero-width characters.
bool is_invisible(char32_t c) {
  return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

// Windows opens a device for these whatever follows the first dot, and ignores the spaces before it.
bool is_reserved_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  stem = stem.substr(0, stem.find_last_not_of(' ') + 1);
  std::string upper;
  for (char c : stem) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$")
    return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view number = std::string_view(upper).substr(3);
  const bool digit = number.size() == 1 && number[0] >= '1' && number[0] <= '9';
  const bool superscript = number == "\u00B9" || number == "\u00B2" || number == "\u00B3";
  return digit || superscript;
}

// Dots and spaces at either end are dropped by Windows and hide the real extension.
std::string_view trim_dots_and_spaces(std::string_view name) {
  const auto first = name.find_first_not_of(". ");
  if (first == std::string_view::npos) return {};
  return name.substr(first, name.find_last_not_of(". ") - first + 1);
}

// At most MAX_FILE_NAME_BYTES, cut on a character boundary, and again no dot or space at the end.
std::string fit_length(std::string name) {
  if (name.size() <= MAX_FILE_NAME_BYTES) return name;
  std::size_t end = MAX_FILE_NAME_BYTES;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  name.resize(end);
  return std::string(trim_dots_and_spaces(name));
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t len = utf8_sequence_length(bytes);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      len = 1;
    } else {
      out.append(bytes.substr(0, len));
    }
    bytes.remove_prefix(len);
  }
  return out;
}

std::string sanitize_file_name(std::string_view received) {
  const std::string text = lossy_utf8(received);
  std::string_view last = text;
  if (auto cut = last.find_last_of("/\\"); cut != std::string_view::npos) last.remove_prefix(cut + 1);

  std::string name;
  for (std::string_view rest = last; !rest.empty();) {
    const std::size_t len = utf8_sequence_length(rest);
    const std::string_view seq = rest.substr(0, len);
    const char32_t c = decode(seq);
    if (replaced_by_underscore(c))
      name += '_';
    else if (!is_invisible(c))
      name.append(seq);
    rest.remove_prefix(len);
  }

  name = trim_dots_and_spaces(name);
  if (name.empty()) name = DEFAULT_FILE_NAME;
  // The cut comes first, so that what it leaves is what the device check sees.
  name = fit_length(std::move(name));
  if (is_reserved_device_name(name)) name = fit_length("_" + name);
  return name;
}

std::filesystem::path destination_candidate(const std::filesystem::path& dir, std::string_view name,
                                            std::uint64_t k) {
  if (k == 0) return dir / std::string(name);
  const auto dot = name.rfind('.');
  const bool has_ext = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_ext ? name.substr(0, dot) : name;
  const std::string_view ext = has_ext ? name.substr(dot) : std::string_view();
  return dir / fmt::format("{} ({}){}", stem, k, ext);
}

bool entry_missing(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) != 0 && errno == ENOENT;
}

std::filesystem::path unique_destination(const std::filesystem::path& dir, std::string_view name) {
  std::filesystem::path candidate;
  for (std::uint64_t k = 0; k <= MAX_DESTINATION_CANDIDATES; ++k) {
    candidate = destination_candidate(dir, name, k);
    if (entry_missing(candidate)) return candidate;
  }
  return candidate;
}

std::filesystem::path part_path_for(const std::filesystem::path& final_path) {
  std::filesystem::path part = final_path;
  part += std::string(PART_FILE_SUFFIX);
  return part;
}

}  // namespace tervalo::core
