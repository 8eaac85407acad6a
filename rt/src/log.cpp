#include "tervalo/rt/log.hpp"

#include <mutex>
#include <string>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

namespace tervalo::rt {
namespace {

struct LogSetup {
  std::mutex mutex;
  LogConfiguration configuration;
  // spdlog's own sinks, written to until a sink is configured.
  std::vector<spdlog::sink_ptr> default_sinks = spdlog::default_logger()->sinks();
  // Every logger's only sink. Its members change under its lock, so they may change while others log.
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout =
      std::make_shared<spdlog::sinks::dist_sink_mt>(default_sinks);
};

// Built on first use, so a logger asked for during static initialisation still finds it
// constructed.
LogSetup& setup() {
  static LogSetup s;
  return s;
}

std::vector<spdlog::sink_ptr> configured_sinks(const LogSetup& s) {
  return s.configuration.sink ? std::vector{s.configuration.sink} : s.default_sinks;
}

// The level in capitals, padded to five like "DEBUG".
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    // Indexed by spdlog's numeric level, so the order must match its enum; critical, the sixth,
    // prints as ERROR.
    static constexpr std::string_view kNames[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR", "ERROR", "  OFF"};
    const std::string_view name = kNames[static_cast<int>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// The message with control characters spelled out.
class MessageFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : msg.payload) {
      // Unsigned, or the bytes of UTF-8 letters could turn negative and be escaped too. A newline,
      // 0x0a, becomes the four characters \x0a.
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f) {
        const char escaped[] = {'\\', 'x', kHex[u >> 4], kHex[u & 0xf]};
        dest.append(escaped, escaped + sizeof escaped);
      } else {
        dest.push_back(c);
      }
    }
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<MessageFlag>(); }
};

void attach(spdlog::logger& l, const LogSetup& s) {
  // Only a logger made elsewhere (spdlog's default one) has other sinks, and only until the first
  // configuration: the vector is left alone after that, since changing it races with logging.
  if (l.sinks().size() != 1 || l.sinks().front() != s.fanout) l.sinks() = {s.fanout};
  l.set_level(s.configuration.filter.level_for(l.name()));
  // Each line reaches the file at once: a crash must not take the lines before it.
  l.flush_on(s.configuration.sink ? spdlog::level::trace : spdlog::level::off);
}

}  // namespace

std::unique_ptr<spdlog::formatter> log_line_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flags must be known before set_pattern compiles the pattern that uses them.
  f->add_flag<LevelFlag>('*').add_flag<MessageFlag>('&');
  f->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %&");
  return f;
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  LogSetup& s = setup();
  std::lock_guard lock(s.mutex);
  const std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto made = std::make_shared<spdlog::logger>(name, s.fanout);
  attach(*made, s);
  spdlog::register_logger(made);
  return made;
}

void configure_logging(const LogFilter& filter, spdlog::sink_ptr sink) {
  LogSetup& s = setup();
  std::lock_guard lock(s.mutex);
  if (sink) sink->set_formatter(log_line_formatter());
  // Only the configured sink is replaced: other members (a test's capture) stay.
  for (const auto& old : configured_sinks(s)) s.fanout->remove_sink(old);
  s.configuration = {filter, std::move(sink)};
  for (const auto& now : configured_sinks(s)) s.fanout->add_sink(now);
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) { attach(*l, s); });
}

LogConfiguration log_configuration() {
  LogSetup& s = setup();
  std::lock_guard lock(s.mutex);
  return s.configuration;
}

spdlog::sinks::dist_sink_mt& log_fanout() { return *setup().fanout; }

}  // namespace tervalo::rt
