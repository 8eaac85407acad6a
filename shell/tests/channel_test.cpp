#include <thread>

#include "shell_fixture.hpp"

namespace tervalo::shell::test {
namespace {

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    // The i >> 8 term keeps blocks of 256 bytes from being identical, so lost or swapped blocks
    // change the hash. With seed 0, byte 0 is 0 and byte 256 is 7936 + 1, which is 1 modulo 256.
    bytes[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 8));
  }
  return bytes;
}

// Sizes around the page's read chunks and far past the socket buffer, so messages split anywhere.
TEST_F(ShellTest, ChannelDeliversBinaryAndJsonMessagesByteExactAndInSendOrder) {
  const std::vector<std::size_t> sizes = {0, 1, 4, 5, 8191, 8192, 65537, 368640, 2, 15360, 4 << 20, 3};
  std::vector<nlohmann::json> expected;
  std::thread sender;
  commands["channel_ready"] = [&](const std::string& label, const nlohmann::json& args, const Responder& responder) {
    auto channel = shell->channel(label, args.at("channel").get<std::uint64_t>());
    ASSERT_TRUE(channel.has_value());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const auto bytes = pattern(sizes[i], static_cast<std::uint8_t>(i));
      expected.push_back({{"kind", "binary"}, {"length", bytes.size()}, {"hash", fnv1a(bytes)}});
      if (i % 3 == 0) {
        const nlohmann::json message = {{"type", "chat"}, {"text", "mensaje " + std::to_string(i) + " ñ"}, {"seq", i}};
        expected.push_back({{"kind", "json"}, {"value", message}});
      }
    }
    // The channel is copied into the thread because the handler's local is gone once it returns,
    // while sending goes on.
    sender = std::thread([channel = *channel, sizes] {
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto bytes = pattern(sizes[i], static_cast<std::uint8_t>(i));
        // Both send forms: a borrowed span and a moved vector.
        EXPECT_TRUE(i % 2 == 0 ? channel.send(std::span<const std::uint8_t>(bytes)) : channel.send(std::move(bytes)));
        if (i % 3 == 0) {
          EXPECT_TRUE(channel.send_json({{"type", "chat"}, {"text", "mensaje " + std::to_string(i) + " ñ"}, {"seq", i}}));
        }
      }
      // The end message is not in the expected list, so the report must leave it out.
      EXPECT_TRUE(channel.send_json({{"type", "end"}}));
    });
    responder.resolve(nullptr);
  };
  start("channel");
  const auto got = report("channel");
  sender.join();
  EXPECT_EQ(got, nlohmann::json(expected));
}

// The page's reader of the channel stream, run on chunks cut every way the page's own table says.
TEST_F(ShellTest, ChannelReaderGivesTheSameMessagesWhereverTheStreamIsCut) {
  start("reader", "reader.html");
  const auto rows = report("reader");
  ASSERT_TRUE(rows.is_array() && !rows.empty()) << rows.dump();
  for (const auto& row : rows) {
    EXPECT_TRUE(row.at("ok").get<bool>()) << row.dump();
  }
}

TEST_F(ShellTest, ChannelEndsWhenItsPageReloadsAndWhenItsWindowIsDestroyed) {
  std::optional<Channel> channel;
  commands["channel_ready"] = [&](const std::string& label, const nlohmann::json& args, const Responder& responder) {
    channel = shell->channel(label, args.at("channel").get<std::uint64_t>());
    responder.resolve(nullptr);
  };
  start("reload");
  ASSERT_TRUE(spin_until([&] { return channel.has_value(); }));
  EXPECT_TRUE(channel->send(std::vector<std::uint8_t>(100, 7)));
  shell->emit("reload", "reload", nullptr);
  report("reloaded");
  EXPECT_TRUE(channel->closed());
  EXPECT_FALSE(channel->send_json({{"type", "late"}}));
  EXPECT_FALSE(shell->channel("reload", 1).has_value());

  // Cleared so that the next wait is for the new window's channel and does not pass at once on the
  // ended one.
  channel.reset();
  ASSERT_TRUE(shell->open_window({.label = "held", .title = "prueba", .size = {320, 240}, .minimum_size = {}}));
  ASSERT_TRUE(spin_until([&] { return channel.has_value(); }));
  EXPECT_TRUE(channel->send(std::vector<std::uint8_t>(100, 7)));
  EXPECT_TRUE(shell->destroy("held"));
  EXPECT_TRUE(channel->closed());
  EXPECT_FALSE(channel->send(std::vector<std::uint8_t>(100, 7)));
}

}  // namespace
}  // namespace tervalo::shell::test
