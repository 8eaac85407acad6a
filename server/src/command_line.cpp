/*
 * Turns the argument list, the environment and the files they name into a CommandLine ready for
 * the server. Parsing is driven by a table: each option's row holds a function that checks its
 * text and stores the result in a shared Parsed. Files are read only after the whole list has been
 * accepted, first the access key and then the update offer. Failures travel back as text in the
 * expected, without exceptions of their own, and the first one ends the work.
 */
#include "tervalo/server/command_line.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "tervalo/proto/crypto.hpp"
#include "tervalo/proto/hex.hpp"

namespace tervalo::server {

namespace {

constexpr std::string_view WHITESPACE = " \t\r\n";

// The result points into the same characters as `s`, so it must not outlive them. Text made only
// of whitespace gives an empty view.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(WHITESPACE);
  if (first == std::string_view::npos) return {};
  // For " ab\n" the first kept position is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
  return s.substr(first, s.find_last_not_of(WHITESPACE) - first + 1);
}

template <class T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text has to be the number: "80x" stops before the end, "70000" overflows a 16-bit
  // type, and from_chars skips no leading space and takes no plus sign.
  if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
  return value;
}

std::optional<asio::ip::tcp::endpoint> parse_listen(std::string_view text) {
  // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:21300"
  // splits into "[::1]" and "21300", and the brackets are removed below.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const auto port = parse_number<std::uint16_t>(text.substr(colon + 1));
  if (!port) return std::nullopt;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::error_code ec;
  // Accepts literal addresses only. Nothing is resolved, so "localhost:80" is refused, and so is
  // an empty host.
  const auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return asio::ip::tcp::endpoint(address, *port);
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  // Binary mode keeps the bytes exact, which the installer's digest and a raw signature depend on.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("no se puede leer {}", path.string()));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The optionals record whether an option was given at all, so that an incomplete set can be told
// from none. The kind has a default and takes no part in that check.
struct UpdateFlags {
  std::optional<std::filesystem::path> installer;
  std::optional<std::filesystem::path> signature;
  std::optional<std::uint64_t> build;
  std::uint8_t kind = 1;
};

// What the options fill in.
struct Parsed {
  CommandLine out;
  UpdateFlags update;
  std::optional<std::filesystem::path> key_file;
};

// A whole number from `min` to `max` into `field`; false leaves it as it was.
template <class Field, class T>
bool set_number(Field& field, std::string_view text, T min, T max) {
  // The text is parsed as the type of the limits, not of the field. The rate options pass unsigned
  // limits for a double field, so "1.5" is refused and "90" is stored as 90.0.
  const auto n = parse_number<T>(text);
  if (!n || *n < min || *n > max) return false;
  field = *n;
  return true;
}

struct Option {
  std::string_view name;
  // A plain function pointer is enough because the table's lambdas capture nothing, which also
  // lets the table be constexpr.
  bool (*apply)(Parsed& p, std::string_view value);  // false: the value is not valid
};

constexpr auto UNBOUNDED = std::numeric_limits<std::size_t>::max();

// Every option here takes a value; --help and --version take none and are handled in the parsing
// loop. An option given twice keeps its last value.
constexpr Option OPTIONS[] = {
    {"--listen",
     [](Parsed& p, std::string_view v) {
       const auto endpoint = parse_listen(v);
       if (endpoint) p.out.config.listen = *endpoint;
       return endpoint.has_value();
     }},
    {"--threads", [](Parsed& p, std::string_view v) { return set_number(p.out.config.threads, v, 1u, 256u); }},
    {"--max-connections",
     [](Parsed& p, std::string_view v) {
       return set_number(p.out.config.limits.max_connections, v, std::size_t{1}, UNBOUNDED);
     }},
    {"--max-connections-per-source",
     [](Parsed& p, std::string_view v) {
       return set_number(p.out.config.limits.max_connections_per_source, v, std::size_t{1}, UNBOUNDED);
     }},
    {"--rate-limit",
     [](Parsed& p, std::string_view v) {
       // Zero is allowed here because it turns the limiter off, while the burst below starts at 1.
       return set_number(p.out.config.limits.requests_per_minute, v, 0u, std::numeric_limits<unsigned>::max());
     }},
    {"--rate-burst",
     [](Parsed& p, std::string_view v) {
       return set_number(p.out.config.limits.request_burst, v, 1u, std::numeric_limits<unsigned>::max());
     }},
    {"--join-timeout",
     [](Parsed& p, std::string_view v) {
       unsigned seconds = 0;
       // Goes through a local number because the field is a duration, which set_number cannot fill
       // from an integer.
       if (!set_number(seconds, v, 1u, std::numeric_limits<unsigned>::max())) return false;
       p.out.config.times.join_wait = std::chrono::seconds(seconds);
       return true;
     }},
    {"--access-key-file",
     [](Parsed& p, std::string_view v) {
       p.key_file = std::filesystem::path(v);
       return true;
     }},
    {"--update-installer",
     [](Parsed& p, std::string_view v) {
       p.update.installer = std::filesystem::path(v);
       return true;
     }},
    {"--update-signature",
     [](Parsed& p, std::string_view v) {
       p.update.signature = std::filesystem::path(v);
       return true;
     }},
    {"--update-build",
     [](Parsed& p, std::string_view v) {
       return set_number(p.update.build, v, std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max());
     }},
    {"--update-kind",
     [](Parsed& p, std::string_view v) {
       if (v != "app" && v != "service") return false;
       p.update.kind = v == "app" ? 1 : 0;
       return true;
     }},
    {"--log-level",
     [](Parsed& p, std::string_view v) {
       // Checked against a fixed list because spdlog reads an unknown level name as "off", which
       // would silence the log.
       if (v != "trace" && v != "debug" && v != "info" && v != "warn" && v != "error") return false;
       p.out.log_level = std::string(v);
       return true;
     }},
};

const Option* find_option(std::string_view name) {
  for (const auto& option : OPTIONS)
    if (option.name == name) return &option;
  return nullptr;
}

}  // namespace

// Works from left to right, so an error in an earlier argument wins over a later --help, while
// nothing after --help or --version is looked at and no file is read.
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args,
                                                           const EnvLookup& env) {
  Parsed parsed;
  auto& out = parsed.out;
  auto& update = parsed.update;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    if (name == "--help" || name == "-h") {
      out.help = true;
      return out;
    }
    if (name == "--version") {
      out.version = true;
      return out;
    }
    std::optional<std::string_view> value;
    // Splits at the first "=", so a value may contain others: "--access-key-file=a=b" gives "a=b".
    // "--threads=" gives an empty value, which the number parser then refuses.
    if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const Option* option = find_option(name);
    if (!option) return std::unexpected(fmt::format("opción desconocida: {}", name));
    if (!value) {
      if (i + 1 >= args.size()) return std::unexpected(fmt::format("falta el valor de {}", name));
      // Advancing `i` keeps the value from being read as an option in the next round. It is taken
      // whatever it looks like: in "--threads --help" the value is "--help", and it fails as a
      // number.
      value = args[++i];
    }
    if (!option->apply(parsed, *value)) return std::unexpected(fmt::format("valor no válido para {}: {}", name, *value));
  }

  std::string key = env(ACCESS_KEY_ENV);
  if (parsed.key_file) {
    auto content = read_file(*parsed.key_file);
    if (!content) return std::unexpected(content.error());
    // A key file replaces whatever the environment gave.
    key = std::move(*content);
  }
  // Drops the line break that editors leave at the end of a file, which would otherwise become
  // part of the key.
  key = std::string(trim(key));
  if (!key.empty()) out.config.access_key = std::move(key);

  // --update-kind is left out: it only qualifies an offer, and given alone it creates none.
  const bool any_update = update.installer || update.signature || update.build;
  if (any_update) {
    if (!update.installer || !update.signature || !update.build)
      return std::unexpected("--update-installer, --update-signature y --update-build van juntos");
    auto offer = load_update_offer(*update.installer, *update.signature, *update.build, update.kind);
    if (!offer) return std::unexpected(offer.error());
    out.config.update = std::move(*offer);
  }
  return out;
}

std::expected<UpdateOffer, std::string> load_update_offer(const std::filesystem::path& installer,
                                                          const std::filesystem::path& signature,
                                                          std::uint64_t build, std::uint8_t kind) {
  auto body = read_file(installer);
  if (!body) return std::unexpected(body.error());
  auto sig_text = read_file(signature);
  if (!sig_text) return std::unexpected(sig_text.error());
  proto::Bytes sig;
  // The raw form is tested on the untrimmed text, because a signature byte may happen to equal a
  // space or a line break. The hexadecimal form is trimmed first, so 128 digits and a newline, 129
  // characters, still decode to 64 bytes.
  if (sig_text->size() == 64) {
    sig.assign(sig_text->begin(), sig_text->end());
  } else if (auto hex = proto::bytes_from_hex(trim(*sig_text)); hex && hex->size() == 64) {
    sig = std::move(*hex);
  } else {
    return std::unexpected(fmt::format("{}: la firma debe tener 64 bytes o 128 cifras hexadecimales",
                                       signature.string()));
  }
  UpdateOffer offer;
  offer.kind = kind;
  offer.build = build;
  // Held by shared pointer so that copies of the offer share one installer in memory. The digest
  // has to be taken before the pointer is moved into the offer.
  auto bytes = std::make_shared<proto::Bytes>(body->begin(), body->end());
  const auto digest = proto::crypto::sha256(*bytes);
  offer.sha256.assign(digest.begin(), digest.end());
  offer.installer = std::move(bytes);
  offer.signature = std::move(sig);
  return offer;
}

std::string usage_text() {
  // The three placeholders are filled in order by the arguments at the end. The other defaults are
  // written out in the text, so a change to them in RelayConfig has to be repeated here.
  return fmt::format(
      "Uso: tervalo-relay [opciones]\n"
      "Servidor de encuentro y retransmisión de TERVALO Remote.\n"
      "El valor de una opción puede ir detrás de ella o unido con \"=\" (--threads=8).\n\n"
      "  --listen DIRECCIÓN:PUERTO   dirección de escucha (por defecto 0.0.0.0:{})\n"
      "  --threads N                 hilos de trabajo (por defecto 4)\n"
      "  --max-connections N         conexiones abiertas como máximo (por defecto 4096)\n"
      "  --max-connections-per-source N\n"
      "                              conexiones aún sin emparejar como máximo desde un mismo origen (una\n"
      "                              dirección IPv4 o una red IPv6 /64; por defecto {})\n"
      "  --rate-limit N              registros y conexiones por minuto y dirección de origen (0: sin límite;\n"
      "                              por defecto 120)\n"
      "  --rate-burst N              ráfaga permitida por encima del ritmo (por defecto 30)\n"
      "  --join-timeout SEGUNDOS     espera de la respuesta del equipo a una conexión (por defecto 30)\n"
      "  --access-key-file RUTA      archivo con la clave de acceso exigida a los clientes; también puede\n"
      "                              darse en la variable de entorno {}\n"
      "  --update-installer RUTA     instalador ofrecido como autoactualización\n"
      "  --update-signature RUTA     firma Ed25519 del SHA-256 del instalador (64 bytes o 128 cifras hex)\n"
      "  --update-build N            número de build del instalador ofrecido\n"
      "  --update-kind app|service   a qué petición responde el instalador (por defecto app)\n"
      "  --log-level NIVEL           trace, debug, info, warn o error (por defecto info)\n"
      "  --version                   la versión de este programa\n"
      "  --help                      esta ayuda\n",
      DEFAULT_PORT, RelayLimits{}.max_connections_per_source, ACCESS_KEY_ENV);
}

std::string version_text() { return fmt::format("tervalo-relay {}\n", TERVALO_VERSION); }

}  // namespace tervalo::server
