/*
 * Tests the bridge between page and application from end to end: a test registers the commands it
 * needs, opens a test page with start and compares what report returns for that page with the
 * expected values.
 */
#include <thread>

#include "shell_fixture.hpp"

namespace tervalo::shell::test {
namespace {

TEST_F(ShellTest, CommandResolvesWithItsResultAndRejectsWithTheErrorTextItself) {
  std::string seen_label;
  commands["echo"] = [&](const std::string& label, const nlohmann::json& args, const Responder& responder) {
    seen_label = label;
    responder.resolve(args);
  };
  // Answered later from another thread, as a runtime task would.
  commands["fail"] = [](const std::string&, const nlohmann::json& args, const Responder& responder) {
    // text is copied out of args here, since the detached thread may still run after the handler
    // has returned and args is gone.
    std::thread([responder, text = args.at("text").get<std::string>()] {
      responder.reject(text);
      responder.resolve("a second completion is ignored");
    }).detach();
  };
  start("commands");
  const auto r = report("commands");
  EXPECT_EQ(seen_label, "commands");
  EXPECT_EQ(r["result"], nlohmann::json::parse(R"({"text":"hola","n":3,"list":[1,"dos",null]})"));
  // Quotes, a backslash and a non-ASCII letter show that the text arrives unchanged by any
  // escaping on the way.
  EXPECT_EQ(r["failure"], "no se pudo: \"ñ\" \\ fin");
  EXPECT_EQ(r["failureType"], "string");
  EXPECT_EQ(r["unknownShellOp"], "unknown shell operation: nothing");
}

TEST_F(ShellTest, IntegersStayApartFromFloatsAndAU64TravelsExactlyAsText) {
  nlohmann::json received;
  commands["numbers"] = [&](const std::string&, const nlohmann::json& args, const Responder& responder) {
    received = args;
    // The value is 2^64 - 1, far beyond 2^53, up to which a JavaScript number holds every integer
    // exactly; hence the text form.
    const auto big = std::stoull(args.at("big").get<std::string>());
    responder.resolve({{"int", args.at("int")}, {"float", 0.5}, {"big", std::to_string(big)}});
  };
  start("numbers");
  const auto r = report("numbers");
  EXPECT_TRUE(received["int"].is_number_integer());
  EXPECT_FALSE(received["int"].is_number_float());
  EXPECT_TRUE(received["float"].is_number_float());
  EXPECT_TRUE(received["negative"].is_number_integer());
  EXPECT_EQ(received["negative"].get<std::int64_t>(), -3);
  EXPECT_EQ(std::stoull(received["big"].get<std::string>()), 18446744073709551615ULL);
  EXPECT_EQ(r["r"]["big"], "18446744073709551615");
  EXPECT_EQ(r["intIsInteger"], true);
  EXPECT_EQ(r["floatValue"], 0.5);
}

TEST_F(ShellTest, EventFromAnotherThreadReachesOnlyTheListenersStillListening) {
  commands["emit_to_me"] = [&](const std::string& label, const nlohmann::json&, const Responder& responder) {
    std::thread([this, label] {
      shell->emit(label, "other", {{"n", 1}});
      // The text holds what would end a script element, a quoted string or a template literal if
      // it were pasted in unescaped.
      shell->emit(label, "ping", {{"n", 42}, {"text", "</script>\"'`${x}"}});
    }).join();
    responder.resolve(nullptr);
  };
  start("events");
  EXPECT_EQ(report("ping"), nlohmann::json::parse(R"({"n":42,"text":"</script>\"'`${x}"})"));
  // A call that must not happen cannot be waited for, so the loop runs on for 200 ms to give it
  // the chance to show up.
  spin_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(reports.contains("removed listener called"));
}

TEST_F(ShellTest, EventSentBeforeThePageHasLoadedWaitsForIt) {
  start("early");
  shell->emit("early", "early", {{"n", 1}});
  EXPECT_EQ(report("early"), nlohmann::json::parse(R"({"n":1})"));
}

}  // namespace
}  // namespace tervalo::shell::test
