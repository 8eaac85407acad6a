/*
 * Finds the user's settings folders, builds the text of desktop entries and writes such files to
 * disk. desktop_entry_text joins the quoted arguments into the Exec value and refuses a relative
 * program path or an argument that is not UTF-8. Its result can be extended by the caller and
 * passed to write_file_atomically, which fills a temporary file beside the target and renames it
 * into place, so readers see the old content or the new, not a part of it.
 */
#include "tervalo/shell/desktop_entry.hpp"

#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tervalo::shell {

namespace {

std::string errno_text() { return std::strerror(errno); }

std::expected<std::filesystem::path, std::string> home_folder() {
  // A relative HOME is passed over, since its meaning would change with the working directory; the
  // password database is asked instead.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home);
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    return std::filesystem::path(pw->pw_dir);
  }
  return std::unexpected(std::string("no se encuentra la carpeta personal del usuario"));
}

std::expected<std::filesystem::path, std::string> xdg_folder(const char* variable, const char* below_home) {
  // A relative value is ignored and the folder below home is used, as the XDG base directory rules
  // ask.
  if (const char* v = std::getenv(variable); v && v[0] == '/') return std::filesystem::path(v);
  auto home = home_folder();
  if (!home) return home;
  return *home / below_home;
}

// The Exec key's own reserved characters: any of them means the argument goes in double quotes.
bool needs_quotes(std::string_view argument) {
  // An empty argument needs the quotes, or it would vanish between two spaces.
  return argument.empty() || argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

// Desktop-file string escapes, applied to the whole Exec value after its own quoting.
void append_value_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

bool is_utf8(std::string_view text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }

}  // namespace

std::expected<std::filesystem::path, std::string> user_config_folder() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

std::expected<std::filesystem::path, std::string> user_data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

std::expected<std::filesystem::path, std::string> current_program_path() {
  std::error_code ec;
  // The kernel's own link gives the executable's path however the program was started, with no
  // need to search PATH.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("no se encuentra la ruta del programa: " + ec.message());
  return path;
}

// Two layers of escaping, which a reader undoes in reverse: a\b is first quoted as "a\\b", then
// the value escapes make it "a\\\\b". A percent sign is doubled so that it is not taken for a
// field code: 50% becomes 50%% and needs no quotes.
std::string quote_exec_argument(std::string_view argument) {
  std::string quoted;
  const bool quote = needs_quotes(argument);
  if (quote) quoted += '"';
  for (const char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  if (quote) quoted += '"';
  std::string escaped;
  append_value_escaped(escaped, quoted);
  return escaped;
}

std::expected<std::string, std::string> desktop_entry_text(const DesktopEntry& entry) {
  if (entry.exec.empty() || !entry.exec.front().starts_with('/')) {
    return std::unexpected("la ruta del programa no es absoluta: " + (entry.exec.empty() ? "" : entry.exec.front()));
  }
  std::string exec;
  for (const auto& argument : entry.exec) {
    if (!is_utf8(argument)) return std::unexpected("la ruta no es UTF-8: " + argument);
    if (!exec.empty()) exec += ' ';
    exec += quote_exec_argument(argument);
  }
  // Added outside the quoting, which would double the percent sign and turn %u into plain text.
  if (!entry.exec_field_code.empty()) exec += " " + entry.exec_field_code;
  std::string name;
  // Escaping keeps a newline in the name from starting a line of its own in the file.
  append_value_escaped(name, entry.name);
  std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\nTerminal=false\n";
  if (!entry.mime_types.empty()) {
    text += "MimeType=";
    for (const auto& type : entry.mime_types) text += type + ";";
    text += "\n";
  }
  return text;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("no se puede crear " + path.parent_path().string() + ": " + ec.message());
  // Kept in the target's folder so that the rename stays within one file system; mkostemp fills in
  // the X's in place.
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected("no se puede escribir " + path.string() + ": " + errno_text());
  const auto fail = [&](std::string what) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(what + path.string() + ": " + errno_text());
  };
  for (std::size_t done = 0; done < text.size();) {
    // A write may take fewer bytes than it was given, so the loop goes on from done; empty text
    // skips it and gives an empty file.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("no se puede escribir ");
    done += static_cast<std::size_t>(n);
  }
  // mkostemp makes the file 0600; these files are meant to be read like any other settings file.
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) return fail("no se puede escribir ");
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected("no se puede escribir " + path.string() + ": " + errno_text());
  }
  // The content was flushed by fsync before this point, so the final name is not given to data
  // still waiting to reach the disk.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string why = errno_text();
    ::unlink(temporary.c_str());
    return std::unexpected("no se puede reemplazar " + path.string() + ": " + why);
  }
  return {};
}

}  // namespace tervalo::shell
