// A viewer window as a person has it open: the real page in WebKitGTK on a headless desktop, the
// application's back end, and a host on loopback that sends frames at 30 a second and, meanwhile,
// a flood: 30 chats of 1 MiB, or a folder listing of 20,000 or 200,000 entries once the files
// panel is opened by a click. Reported: how late the frames sent during the flood were
// acknowledged, and the peak memory of this process with its page processes.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sealed_pair.hpp"
#include "temp_dir.hpp"
#include "tervalo/app/app.hpp"
#include "tervalo/app/host_values.hpp"
#include "tervalo/app/invoke_handler.hpp"
#include "tervalo/core/jpeg_tile.hpp"
#include "tervalo/core/viewer_loops.hpp"
#include "tervalo/core/viewer_transfers.hpp"
#include "tervalo/platform/memory_backend.hpp"
#include "tervalo/program/shell_ui.hpp"
#include "tervalo/proto/identity.hpp"
#include "tervalo/testing/headless_desktop.hpp"

namespace tervalo::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace msg = proto::session;

// The chats go straight into the send queue, while a listing is queued only when the page asks for
// one; none is the baseline with frames alone.
enum class Flood { none, chats, listing_20k, listing_200k };

// Resident memory in MiB of a process and every process below it (WebKit's page processes).
double tree_rss_mib(pid_t root) {
  // Parents are collected in full before any chain is walked, since /proc may list a child ahead
  // of its parent.
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, long> rss_kib;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    const pid_t pid = std::stoi(name);
    while (std::getline(status, line)) {
      if (line.starts_with("PPid:")) parent[pid] = std::stoi(line.substr(5));
      // The value is in KiB and stol stops at the unit after it. A process without this line gets
      // no entry and adds nothing.
      if (line.starts_with("VmRSS:")) rss_kib[pid] = std::stol(line.substr(6));
    }
  }
  long total = 0;
  for (const auto& [pid, kib] : rss_kib) {
    // Climbs from each process towards the root: with 40 under 30 under root 20, 40 matches on the
    // third step and its memory is added once. A chain that reaches pid 1 or an unknown parent
    // adds nothing.
    for (pid_t p = pid; p > 1; p = parent.contains(p) ? parent[p] : 0) {
      if (p == root) {
        total += kib;
        break;
      }
    }
  }
  // Pages shared between processes count once in each of them, so the sum can exceed the physical
  // memory in use.
  return static_cast<double>(total) / 1024.0;
}

// Runs the GLib main loop on the calling thread for about this long. The window and the page's
// commands progress only while it is pumped, so waits in a run go through here rather than through
// a plain sleep.
void spin_for(std::chrono::milliseconds time) {
  const auto until = Clock::now() + time;
  while (Clock::now() < until) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
}

// A click where the page's "Archivos" button lies in the 1280-pixel-wide viewer window.
void click_files_button() {
  (void)std::system("xdotool search --onlyvisible --name '^remoto$' mousemove --window %1 985 26 click 1");
}

// Encoded once per run and copied into each frame, which keeps JPEG encoding out of the
// acknowledgement times.
proto::Bytes tile_jpeg() {
  platform::RgbaFrame frame{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 0x80), platform::PixelLayout::Rgba};
  return core::encode_rect(frame, 0, 0, 64, 64, 70)->jpeg;
}

// Echoes the request's number so the answer can be matched to it. Names keep one length: 200,000
// entries run from IMG_100000.jpg to IMG_299999.jpg.
msg::DirListing listing(std::uint32_t req, std::size_t entries) {
  msg::DirListing answer{req, "/home/ana/fotos", {}, std::nullopt};
  answer.entries.reserve(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    answer.entries.push_back({"IMG_" + std::to_string(100000 + i) + ".jpg", false, 2'000'000 + i, 1767000000});
  }
  return answer;
}

struct Figures {
  double ack_median_ms = 0;
  double ack_max_ms = 0;
  double rss_before_mib = 0;
  double rss_peak_mib = 0;
  bool flooded = false;
};

// Sets up the application, the viewer session and the played host, lets the page settle for 3
// seconds, then measures for 15. The calling thread pumps the main loop while the reader and
// sender threads play the host.
Figures run(Flood flood) {
  Figures figures;
  core::test_support::TempDir folder;
  rt::Runtime runtime{2, 2};
  platform::MemoryPlatform memory = platform::make_memory_platform();
  auto [events_tx, events_rx] = rt::unbounded_channel<core::HostEvent>();
  proto::crypto::Key32 seed{};
  seed.fill(7);
  auto host = std::make_shared<core::HostShared>(proto::identity_from_seed(seed),
                                                 app::build_host_config({}, "local", "abcdefgh", "Linux"),
                                                 memory.platform, std::move(events_tx), runtime.blocking());
  app::AppState state(folder.path() / "settings.json", "local", host, {}, "abcdefgh");
  // Stays null until the shell and its UI exist, because App needs both; the command callback
  // captures it by reference and checks for null. Being declared before the shell, it is also
  // destroyed after it.
  std::unique_ptr<app::App> application;

  shell::ShellOptions options;
  options.on_window_event = [](const std::string&, shell::WindowEvent) { return shell::CloseDecision::allow; };
  options.on_command = [&](const std::string& label, const std::string& command, nlohmann::json args,
                           shell::Responder responder) {
    auto reply = [responder](app::CommandResult result) {
      if (result) responder.resolve(*result);
      else responder.reject(result.error());
    };
    if (!application || !app::invoke_handler(*application, command, args, label, reply)) responder.reject("orden desconocida");
  };
  auto shell = shell::Shell::create(std::move(options));
  // The figures returned here still have flooded false, so the benchmark reports an error instead
  // of zeros.
  if (!shell) return figures;
  program::ShellUi ui(**shell, shell::Autostart{});
  application = std::make_unique<app::App>(app::App{state, ui, runtime});

  // The viewer side of a session with a host this bench plays, as a connection leaves it.
  core::testing::SealedPair pair(runtime);
  auto [viewer_tx, viewer_rx] = rt::unbounded_channel<core::ViewerEvent>();
  core::SessionHandle writer = core::spawn_session(std::move(*pair.viewer_writer));
  auto registry = core::make_viewer_registry(folder.path() / "descargas", viewer_tx);
  const auto strand = pair.viewer_socket->get_executor();
  // This and the ping take writer.commands before the writer itself is moved into the session
  // below.
  auto receive = rt::spawn(strand, core::viewer_receive_loop(std::move(*pair.viewer_reader), writer.commands, registry,
                                                             std::move(viewer_tx), runtime.blocking()));
  auto ping = rt::spawn(strand, core::viewer_ping(writer.commands, 1h));
  proto::HostInfo info;
  info.hostname = "remoto";
  info.os = "Linux";
  info.displays = {{0, "Pantalla 1", 0, 0, 1280, 720, 1.0F, true}};
  info.permissions = {true, true, true};
  auto session = std::make_shared<core::ViewerSession>(core::ViewerSession::Parts{
      info, "123 456", std::move(receive), std::move(ping), std::move(writer), registry, strand, &runtime.blocking(), 2s});
  // The session is in the map before the window opens, so the page cannot send a command ahead of
  // it.
  state.viewers.lock()->emplace(1, app::ViewerEntry{.name = "remoto", .session = session, .events = std::move(viewer_rx),
                                                    .target = 123456789});
  (void)(*shell)->open_window({.label = "viewer-1", .page = "viewer.html", .title = "remoto", .size = {1280, 800}, .minimum_size = {}});

  // The host: frames at 30 a second, each acknowledgement timed, and between two frames the next
  // message of the flood; a listing asked for joins the flood. One thread writes, as a session does.
  std::mutex mutex;
  // Entries stay after their acknowledgement, because the final pass walks them all to find frames
  // never acknowledged.
  std::map<std::uint64_t, Clock::time_point> sent;
  std::vector<std::pair<std::uint64_t, double>> acked;  // seq, milliseconds
  // The sender takes one message per frame, so 30 chats are spread over 30 frames, about a second
  // at best.
  std::deque<proto::SessionMsg> flood_queue;
  std::atomic<bool> stop{false};
  std::uint64_t flood_from = UINT64_MAX;
  std::thread reader([&] {
    for (;;) {
      auto m = pair.recv();
      if (!m) return;
      std::lock_guard lock(mutex);
      if (auto* ack = std::get_if<msg::FrameAck>(&*m)) {
        if (auto it = sent.find(ack->seq); it != sent.end()) {
          acked.emplace_back(ack->seq, std::chrono::duration<double, std::milli>(Clock::now() - it->second).count());
        }
      } else if (auto* ask = std::get_if<msg::ListDir>(&*m)) {
        flood_queue.emplace_back(listing(ask->req, flood == Flood::listing_20k ? 20'000 : 200'000));
        // Set only once the page has really asked, so a click that misses the button leaves it
        // false.
        figures.flooded = true;
      }
    }
  });
  const proto::Bytes jpeg = tile_jpeg();
  std::thread sender([&] {
    for (std::uint64_t seq = 1; !stop; ++seq) {
      proto::VideoFrame frame{seq, 0, 1280, 720, seq == 1, {}};
      // The tile steps through 19 columns: x is 64 for frame 1, 1152 for frame 18 and 0 again for
      // frame 19, always inside the 1280-pixel picture.
      frame.tiles.push_back({static_cast<std::uint32_t>((seq * 64) % 1216), 64, 64, 64, jpeg});
      std::optional<proto::SessionMsg> next;
      {
        std::lock_guard lock(mutex);
        // Stamped before the send, so the time includes any wait behind earlier flood data, and
        // the entry exists before its acknowledgement can arrive.
        sent[seq] = Clock::now();
        if (!flood_queue.empty()) {
          next.emplace(std::move(flood_queue.front()));
          flood_queue.pop_front();
        }
      }
      // Sent with the mutex released, so the reader can go on recording acknowledgements during a
      // long write.
      if (!pair.send(msg::Frame{std::move(frame)})) return;
      if (next && !pair.send(*next)) return;
      std::this_thread::sleep_for(33ms);
    }
    pair.send(msg::Bye{"fin"});
  });

  spin_for(3s);  // the page is up and drawing
  figures.rss_before_mib = tree_rss_mib(getpid());
  {
    std::lock_guard lock(mutex);
    // The first frame not yet sent: if 90 was the last, counting starts at 91.
    flood_from = sent.empty() ? 0 : sent.rbegin()->first + 1;
  }
  if (flood == Flood::chats) {
    std::lock_guard lock(mutex);
    // The fill runs from 'a' to '~' (97 + 29 = 126), so each character stays one byte of ASCII.
    for (int i = 0; i < 30; ++i) flood_queue.emplace_back(msg::Chat{std::string(1 << 20, static_cast<char>('a' + i))});
    figures.flooded = true;
  } else if (flood != Flood::none) {
    click_files_button();
  } else {
    figures.flooded = true;
  }
  const auto flood_start = Clock::now();
  double peak = figures.rss_before_mib;
  while (Clock::now() - flood_start < 15s) {
    spin_for(250ms);
    // Sampled about every 250 ms, so a shorter spike can go unseen.
    peak = std::max(peak, tree_rss_mib(getpid()));
  }
  figures.rss_peak_mib = peak;
  stop = true;
  {
    std::lock_guard lock(mutex);
    std::vector<double> late;
    const auto now = Clock::now();
    std::map<std::uint64_t, double> by_seq(acked.begin(), acked.end());
    for (const auto& [seq, at] : sent) {
      // Leaves out frames from before the flood and those under a second old, whose
      // acknowledgement may still be on its way.
      if (seq < flood_from || now - at < 1s) continue;
      auto it = by_seq.find(seq);
      // A frame never acknowledged counts with its age so far, such as 5000 ms after five seconds,
      // so a stalled viewer raises the figures instead of dropping out of them.
      late.push_back(it != by_seq.end() ? it->second : std::chrono::duration<double, std::milli>(now - at).count());
    }
    std::sort(late.begin(), late.end());
    if (!late.empty()) {
      // With an even count this is the upper of the two middle values: the third of four.
      figures.ack_median_ms = late[late.size() / 2];
      figures.ack_max_ms = late.back();
    }
  }
  // Joined before the reader, whose recv ends only after the sender's Bye has closed the exchange.
  sender.join();
  reader.join();  // the viewer side ends the stream after the Bye
  state.viewers.lock()->clear();
  session.reset();
  (*shell)->destroy("viewer-1");
  // Lets the main loop handle the window's destruction while the objects its callbacks refer to
  // still exist.
  spin_for(300ms);
  return figures;
}

void BM_ViewerUnderFlood(benchmark::State& bench, Flood flood) {
  // One desktop serves all the benchmarks of the process; a failed start is kept too, so each of
  // them reports it.
  static auto desktop = testing::HeadlessDesktop::start();
  if (!desktop) {
    bench.SkipWithError(desktop.error().c_str());
    return;
  }
  for (auto _ : bench) {
    const Figures f = run(flood);
    if (!f.flooded) bench.SkipWithError("the flood was not sent (the files panel did not ask for a listing)");
    bench.counters["ack_median_ms"] = f.ack_median_ms;
    bench.counters["ack_max_ms"] = f.ack_max_ms;
    bench.counters["rss_before_MiB"] = f.rss_before_mib;
    bench.counters["rss_peak_MiB"] = f.rss_peak_mib;
  }
}

// One iteration is fixed because a run lasts at least 18 seconds; the results are in the counters,
// not in the time.
BENCHMARK_CAPTURE(BM_ViewerUnderFlood, no_flood, Flood::none)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ViewerUnderFlood, chats_30_of_1MiB, Flood::chats)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ViewerUnderFlood, listing_20000, Flood::listing_20k)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ViewerUnderFlood, listing_200000, Flood::listing_200k)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tervalo::bench

BENCHMARK_MAIN();
