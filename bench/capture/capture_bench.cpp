// 1080p capture through the platform's screen beside a bare MIT-SHM GetImage of the same area, on an
// Xvfb of its own; prints the ratio of the two from the fastest of interleaved repetitions.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "best_of.hpp"
#include "tervalo/platform/x11/x11_platform.hpp"
#include "tervalo/testing/xvfb.hpp"

namespace {

constexpr std::uint16_t kWidth = 1920;
constexpr std::uint16_t kHeight = 1080;

std::unique_ptr<tervalo::testing::XvfbServer> server;

void BM_CaptureDisplayInto(benchmark::State& state) {
  auto screen = tervalo::platform::x11::make_x11_screen({.display = server->display_name()});
  tervalo::platform::RgbaFrame frame;
  for (auto _ : state) {
    if (!screen->capture_display_into(0, frame)) {
      state.SkipWithError("capture failed");
      break;
    }
    benchmark::DoNotOptimize(frame.data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_CaptureDisplayInto)->Unit(benchmark::kMillisecond)->UseRealTime();

// A bare ShmGetImage of the area; with `copy`, followed by the one copy into a buffer of our own that
// a frame needs (its pixels must outlive the next capture).
void raw_shm_get_image(benchmark::State& state, bool copy) {
  xcb_connection_t* c = xcb_connect(server->display_name().c_str(), nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const std::size_t bytes = std::size_t{kWidth} * kHeight * 4;
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  void* addr = shmat(id, nullptr, 0);
  const xcb_shm_seg_t seg = xcb_generate_id(c);
  std::free(xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(id), 0)));
  shmctl(id, IPC_RMID, nullptr);
  std::vector<std::uint8_t> own(bytes);
  for (auto _ : state) {
    auto* reply = xcb_shm_get_image_reply(
        c, xcb_shm_get_image(c, screen->root, 0, 0, kWidth, kHeight, ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0), nullptr);
    if (reply == nullptr) {
      state.SkipWithError("ShmGetImage failed");
      break;
    }
    std::free(reply);
    if (copy) {
      std::memcpy(own.data(), addr, bytes);
    }
    benchmark::DoNotOptimize(own.data());
    benchmark::DoNotOptimize(addr);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
  xcb_shm_detach(c, seg);
  shmdt(addr);
  xcb_disconnect(c);
}

void BM_RawShmGetImage(benchmark::State& state) { raw_shm_get_image(state, false); }
BENCHMARK(BM_RawShmGetImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawShmGetImageAndCopy(benchmark::State& state) { raw_shm_get_image(state, true); }
BENCHMARK(BM_RawShmGetImageAndCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  auto started = tervalo::testing::XvfbServer::start({.width = kWidth, .height = kHeight});
  if (!started) {
    std::fprintf(stderr, "Xvfb: %s\n", started.error().c_str());
    return 1;
  }
  server = std::move(*started);
  server->fill_rect(100, 100, 800, 600, 0x336699);
  const int status = tervalo::bench::run_best_of(argc, argv, 5, [](const tervalo::bench::BestOfReporter& times) {
    times.print_ratio("capture / raw shm get_image", "BM_CaptureDisplayInto", "BM_RawShmGetImage");
    times.print_ratio("capture / raw shm get_image and one copy", "BM_CaptureDisplayInto", "BM_RawShmGetImageAndCopy");
  });
  server.reset();
  return status;
}
