/*
 * Checks the bookkeeping of a host session directly, with no runtime or connection.
 * HostSessionState is tested for its starting values, display lookup and acknowledgements.
 * ClipboardMemo decides whether a text read from the host clipboard should go to the viewer: each
 * read takes a token from read_started and hands it back to offer_read, while store_received and
 * write_finished bracket the writing of a viewer's text.
 */
#include <gtest/gtest.h>

#include "tervalo/core/host_session_state.hpp"

namespace tervalo::core {
namespace {

using proto::DisplayInfo;

TEST(HostSessionState, StartsWithClampedRateAndQualityAndAForcedKeyFrame) {
  struct Case {
    std::uint8_t fps, quality, want_fps, want_quality;
  };
  // The rate is held within 1 to 60 and the quality within 10 to 95: 0 and 5 become 1 and 10, 200
  // and 99 become 60 and 95. Values inside or on a bound stay as they are.
  for (const Case c : {Case{0, 5, 1, 10}, Case{200, 99, 60, 95}, Case{20, 70, 20, 70}, Case{60, 10, 60, 10}}) {
    HostSessionState s({}, 0, c.fps, c.quality);
    EXPECT_EQ(s.fps, c.want_fps);
    EXPECT_EQ(s.jpeg_quality, c.want_quality);
    EXPECT_TRUE(s.force_keyframe);
    EXPECT_EQ(s.acked_seq, 0U);
    EXPECT_EQ(s.frame_size(), (FrameSize{0, 0}));
    EXPECT_EQ(s.last_clipboard.last(), std::nullopt);
    EXPECT_FALSE(s.stopped);
  }
}

TEST(HostSessionState, PrimaryDisplayAndLookup) {
  const std::vector<DisplayInfo> displays = {DisplayInfo{0, "A", 0, 0, 10, 10, 1.0F, false},
                                             DisplayInfo{3, "B", 10, 0, 10, 10, 1.0F, true}};
  // The result is the display's own index, not its position: "B" is second in the list but yields
  // 3. Without a primary display, or with no displays, it is 0.
  EXPECT_EQ(primary_display_index(displays), 3);
  EXPECT_EQ(primary_display_index({displays[0]}), 0);
  EXPECT_EQ(primary_display_index({}), 0);
  HostSessionState s(displays, 3, 20, 70);
  EXPECT_EQ(s.display(3)->name, "B");
  // Lookup goes by index too, so 1 finds nothing although the list has a second entry.
  EXPECT_FALSE(s.display(1));
}

TEST(HostSessionState, AcknowledgementOnlyRises) {
  HostSessionState s({}, 0, 20, 70);
  // The stored value goes 5, 5, 9, 9: late or lower acknowledgements are ignored.
  for (std::uint64_t seq : {5U, 3U, 9U, 0U}) s.acknowledge(seq);
  EXPECT_EQ(s.acked_seq, 9U);
}

TEST(ClipboardMemo, NewTextIsSentOnceAndReceivedTextNeverComesBack) {
  ClipboardMemo memo;
  EXPECT_TRUE(memo.offer_read("", memo.read_started())) << "an empty text is a text too";
  EXPECT_TRUE(memo.offer_read("uno", memo.read_started()));
  EXPECT_FALSE(memo.offer_read("uno", memo.read_started()));

  memo.store_received("del visor");
  memo.write_finished();
  // Once written, the viewer's text is what the next read returns; matching the remembered text
  // keeps it from being sent back.
  EXPECT_FALSE(memo.offer_read("del visor", memo.read_started()));
  EXPECT_EQ(memo.last(), "del visor");
}

TEST(ClipboardMemo, AReadOverlappingAReceivedTextIsDiscarded) {
  struct Case {
    const char* name;
    bool store_before_read;  // the viewer's text arrived before the read began
    bool finish_before_offer;  // its write to the host clipboard ended before the read's result came
  };
  const Case cases[] = {
      {"read began before the text arrived", false, true},
      {"read began before, write still running", false, false},
      {"read began after the text arrived, write still running", true, false},
  };
  for (const auto& c : cases) {
    ClipboardMemo memo;
    ASSERT_TRUE(memo.offer_read("viejo", memo.read_started()));
    std::uint64_t started = 0;
    if (c.store_before_read) {
      memo.store_received("nuevo");
      started = memo.read_started();
    } else {
      // This token predates the arrival of "nuevo", which marks the read as stale even if the
      // write has finished by the time it is offered.
      started = memo.read_started();
      memo.store_received("nuevo");
    }
    if (c.finish_before_offer) memo.write_finished();
    // The read saw the old text: sending it would overwrite the viewer's one.
    EXPECT_FALSE(memo.offer_read("viejo", started)) << c.name;
    EXPECT_EQ(memo.last(), "nuevo") << c.name;
    if (!c.finish_before_offer) memo.write_finished();
    // The next clean read settles it.
    EXPECT_FALSE(memo.offer_read("nuevo", memo.read_started())) << c.name;
    // A new text must pass again, which shows that discarding applied to the overlapping read
    // alone.
    EXPECT_TRUE(memo.offer_read("copiado luego", memo.read_started())) << c.name;
  }
}

}  // namespace
}  // namespace tervalo::core
