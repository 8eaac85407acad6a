/*
 * Makes named spdlog loggers that share one process-wide filter and sink. Before configuration a
 * logger borrows the sinks of spdlog's default logger; configuring then moves it, and the loggers
 * made later, to the given sink. One mutex covers the filter, the sink and the making of loggers,
 * so a logger made during configuration cannot keep stale settings.
 */
#include "tervalo/rt/log.hpp"

#include <mutex>
#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

namespace tervalo::rt {
namespace {

struct LogSetup {
  std::mutex mutex;
  LogFilter filter = LogFilter::built_in();
  spdlog::sink_ptr sink;  // none until configured
};

// Built on first use, so a logger asked for during static initialisation still finds it
// constructed.
LogSetup& setup() {
  static LogSetup s;
  return s;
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
  l.sinks() = {s.sink};
  l.set_level(s.filter.level_for(l.name()));
  // Each line reaches the file at once: a crash must not take the lines before it.
  l.flush_on(spdlog::level::trace);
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
  // Looked up under the lock that also covers the registration: register_logger throws on a name
  // already taken.
  if (auto existing = spdlog::get(name)) return existing;
  std::shared_ptr<spdlog::logger> made;
  if (s.sink) {
    made = std::make_shared<spdlog::logger>(name);
    attach(*made, s);
  } else {
    made = spdlog::default_logger()->clone(name);
    made->set_level(s.filter.level_for(name));
  }
  spdlog::register_logger(made);
  return made;
}

void configure_logging(const LogFilter& filter, spdlog::sink_ptr sink) {
  LogSetup& s = setup();
  std::lock_guard lock(s.mutex);
  sink->set_formatter(log_line_formatter());
  s.filter = filter;
  s.sink = std::move(sink);
  // Runs after the new filter and sink are stored, since attach reads both from the setup.
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) { attach(*l, s); });
}

}  // namespace tervalo::rt
