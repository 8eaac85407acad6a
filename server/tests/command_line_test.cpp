/*
 * Checks parse_command_line by giving it arguments and a made-up environment, then reading the
 * resulting config or error. The parse helper serves variables from a map, so the results do not
 * depend on what is set on the machine. Tables of cases run in a loop, with SCOPED_TRACE naming
 * the row that failed. Error texts are compared whole and in Spanish, so rewording one in the
 * parser means changing it here too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "relay_test_client.hpp"
#include "tervalo/server/command_line.hpp"

namespace tervalo::server {
namespace {

std::expected<CommandLine, std::string> parse(std::vector<std::string_view> args,
                                              std::map<std::string, std::string> env = {}) {
  // The lookup captures env by reference and is valid only during this call. An unset variable
  // reads as an empty string.
  return parse_command_line(args, [&](std::string_view name) {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::string() : it->second;
  });
}

TEST(RelayCommandLine, DefaultsListenOnEveryAddressWithoutKey) {
  auto cl = parse({});
  ASSERT_TRUE(cl.has_value());
  EXPECT_EQ(cl->config.listen, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 21300));
  EXPECT_FALSE(cl->config.access_key.has_value());
  EXPECT_FALSE(cl->config.update.has_value());
  EXPECT_FALSE(cl->help);
}

TEST(RelayCommandLine, ListenAddresses) {
  struct Case {
    std::string_view text;
    std::optional<asio::ip::tcp::endpoint> expected;
  };
  // Port 0 is accepted, while 65536 and -1 fall outside a port's 16-bit range. A host name is
  // refused, and an IPv6 address needs brackets to set its own colons apart from the one before
  // the port.
  const Case cases[] = {
      {"127.0.0.1:21300", asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 21300)},
      {"0.0.0.0:0", asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0)},
      {"[::1]:5000", asio::ip::tcp::endpoint(asio::ip::make_address("::1"), 5000)},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:-1", std::nullopt},
      {"localhost:21300", std::nullopt},
      {"::1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto cl = parse({"--listen", c.text});
    // Once both sides agree on presence, a parsed cl guarantees that c.expected holds a value
    // below.
    ASSERT_EQ(cl.has_value(), c.expected.has_value());
    if (cl) {
      EXPECT_EQ(cl->config.listen, *c.expected);
    }
  }
}

TEST(RelayCommandLine, RefusesUnknownOptionsMissingAndBadValues) {
  // Only the refusal matters here, not its wording. The --update-build row shows that this option
  // is refused when given alone.
  for (std::vector<std::string_view> args : std::vector<std::vector<std::string_view>>{
           {"--port", "1"}, {"--listen"}, {"--threads", "0"}, {"--threads", "x"}, {"--rate-limit", "-3"},
           {"--log-level", "loud"}, {"--update-build", "5"}, {"--join-timeout", "0"}}) {
    SCOPED_TRACE(std::string(args[0]));
    EXPECT_FALSE(parse(args).has_value());
  }
}

TEST(RelayCommandLine, ThePerSourceLimitIsAnOptionWithADefaultThatHelpStates) {
  EXPECT_EQ(parse({})->config.limits.max_connections_per_source, 256u);
  EXPECT_EQ(parse({"--max-connections-per-source", "16"})->config.limits.max_connections_per_source, 16u);
  EXPECT_FALSE(parse({"--max-connections-per-source", "0"}).has_value());
  EXPECT_NE(usage_text().find("--max-connections-per-source N"), std::string::npos);
  // Ties the help to the default checked above: the two must change together.
  EXPECT_NE(usage_text().find("por defecto 256"), std::string::npos);
}

TEST(RelayCommandLine, EachRefusalSaysWhatIsWrong) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view error;
  };
  // An unknown option is reported without its value, so --bogus=1 gives --bogus. Nothing after the
  // equals sign is a bad value, not a missing one, which is why the text for --listen= ends in a
  // colon and a space.
  const Case cases[] = {
      {{"--bogus"}, "opción desconocida: --bogus"},
      {{"--threads", "2", "--bogus"}, "opción desconocida: --bogus"},
      {{"--bogus=1"}, "opción desconocida: --bogus"},
      {{"--listen"}, "falta el valor de --listen"},
      {{"--threads", "2", "--log-level"}, "falta el valor de --log-level"},
      {{"--threads", "x"}, "valor no válido para --threads: x"},
      {{"--threads=0"}, "valor no válido para --threads: 0"},
      {{"--listen="}, "valor no válido para --listen: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args.back()));
    auto cl = parse(c.args);
    ASSERT_FALSE(cl.has_value());
    EXPECT_EQ(cl.error(), c.error);
  }
}

TEST(RelayCommandLine, AValueMayFollowAnEqualsSign) {
  auto cl = parse({"--listen=127.0.0.1:5000", "--threads", "3", "--max-connections-per-source=7", "--log-level=warn"});
  ASSERT_TRUE(cl.has_value()) << cl.error();
  EXPECT_EQ(cl->config.listen, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 5000));
  EXPECT_EQ(cl->config.threads, 3u);
  EXPECT_EQ(cl->config.limits.max_connections_per_source, 7u);
  EXPECT_EQ(cl->log_level, "warn");
}

TEST(RelayCommandLine, VersionPrintsTheVersion) {
  auto cl = parse({"--version"});
  ASSERT_TRUE(cl.has_value());
  EXPECT_TRUE(cl->version);
  EXPECT_FALSE(cl->help);
  // Only the leading 0. is fixed, so a new minor version does not break the test.
  EXPECT_TRUE(version_text().starts_with("tervalo-relay 0.")) << version_text();
  EXPECT_NE(usage_text().find("--version"), std::string::npos);
}

TEST(RelayCommandLine, HelpWinsOverEverythingElse) {
  // --bogus alone is an error, yet with --help before it the parse succeeds. The reverse order is
  // not covered.
  auto cl = parse({"--help", "--bogus"});
  ASSERT_TRUE(cl.has_value());
  EXPECT_TRUE(cl->help);
  EXPECT_NE(usage_text().find("--listen"), std::string::npos);
}

TEST(RelayCommandLine, TheAccessKeyComesFromTheEnvironmentOrAFile) {
  const auto dir = testing::unique_temp_dir("key");
  // The stream is a temporary, so the file is written and closed by the end of this statement. The
  // newline must not become part of the key.
  std::ofstream(dir / "key") << "ClaveDelFichero\n";

  auto from_env = parse({}, {{"TERVALO_RELAY_ACCESS_KEY", "ClaveDelEntorno"}});
  ASSERT_TRUE(from_env.has_value());
  EXPECT_EQ(from_env->config.access_key, "ClaveDelEntorno");

  const std::string path = (dir / "key").string();
  // Both places offer a key, which shows that the file takes precedence over the environment.
  auto from_file = parse({"--access-key-file", path}, {{"TERVALO_RELAY_ACCESS_KEY", "ClaveDelEntorno"}});
  ASSERT_TRUE(from_file.has_value());
  EXPECT_EQ(from_file->config.access_key, "ClaveDelFichero");

  // A key of nothing but white space counts as no key.
  auto blank = parse({}, {{"TERVALO_RELAY_ACCESS_KEY", "  \n"}});
  ASSERT_TRUE(blank.has_value());
  EXPECT_FALSE(blank->config.access_key.has_value());

  // A key file that does not exist is an error; the relay does not fall back to running without a
  // key.
  const std::string missing = (dir / "missing").string();
  EXPECT_FALSE(parse({"--access-key-file", missing}).has_value());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tervalo::server
