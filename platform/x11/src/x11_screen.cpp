/*
 * Lists the monitors and captures one of them into a frame, over a connection opened on first use
 * and reopened after it breaks. A capture queries the monitors afresh, checks the pixel layout and
 * the rectangle, then lets the server write into shared memory, or reads the pixels through the
 * connection when that is not available. With shared memory the frame owns the block, while the
 * screen keeps a weak reference to recognise it when the same frame comes back. The screen takes
 * no lock, so calls on one must not overlap.
 */
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "randr_monitors.hpp"
#include "tervalo/platform/x11/x11_platform.hpp"
#include "xcb_connection.hpp"

namespace tervalo::platform::x11 {
namespace {

// A block of shared memory attached on one connection, which the server writes captures into.
// Frames hold it as their pixel memory, so a capture needs no copy; it is detached when the last
// of them goes, from whichever thread that is (xcb is thread-safe).
class SharedBlock {
 public:
  // Creates the segment, maps it here and attaches it on the server. A failure undoes the steps
  // before it, so no segment outlives a failed call.
  static std::expected<std::shared_ptr<SharedBlock>, std::string> attach(std::shared_ptr<const XcbConnection> conn,
                                                                         std::size_t size) {
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) {
      return std::unexpected(std::string("no se puede crear la memoria compartida de captura"));
    }
    void* addr = shmat(id, nullptr, 0);
    // shmat reports failure as -1 cast to a pointer, not as null.
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return std::unexpected(std::string("no se puede usar la memoria compartida de captura"));
    }
    const xcb_shm_seg_t seg = xcb_generate_id(conn->get());
    // The check waits until the server has attached or refused. Removing the id before that would
    // rely on attaching to a segment already marked for removal.
    auto attached = conn->check(xcb_shm_attach_checked(conn->get(), seg, static_cast<std::uint32_t>(id), 0), "ShmAttach");
    // The server holds its own attachment now; the memory goes away when both detach.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
      shmdt(addr);
      return std::unexpected(std::move(attached.error()));
    }
    return std::shared_ptr<SharedBlock>(new SharedBlock(std::move(conn), static_cast<std::uint8_t*>(addr), seg, size));
  }

  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;
  // The local mapping is always released, but the server is told only while the connection works.
  // The flush matters because nothing else may be sent on this connection again. conn_ is
  // destroyed after this body, so the last holder closes the connection only once the detach is
  // out.
  ~SharedBlock() {
    if (!conn_->broken()) {
      xcb_shm_detach(conn_->get(), seg_);
      xcb_flush(conn_->get());
    }
    shmdt(bytes_);
  }

  xcb_shm_seg_t id() const { return seg_; }
  std::uint8_t* bytes() const { return bytes_; }
  std::size_t size() const { return size_; }

 private:
  SharedBlock(std::shared_ptr<const XcbConnection> conn, std::uint8_t* bytes, xcb_shm_seg_t seg, std::size_t size)
      : conn_(std::move(conn)), bytes_(bytes), seg_(seg), size_(size) {}

  // Keeps the connection open for as long as a frame holds the block, even after the screen has
  // moved on to a new one.
  std::shared_ptr<const XcbConnection> conn_;
  std::uint8_t* bytes_;
  xcb_shm_seg_t seg_;
  std::size_t size_;
};

// The root's pixels are B, G, R, X in memory when the server sends 32-bit little-endian pixels
// with red in the third byte; that is the only layout taken as it comes.
bool root_is_bgrx(const XcbConnection& c) {
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    return false;
  }
  const xcb_screen_t* s = c.screen();
  bool bpp32 = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    // Pixel size is a property of the depth: 24-bit colour may be stored in 32 bits or in 24, and
    // only the former is accepted.
    if (it.data->depth == s->root_depth) {
      bpp32 = it.data->bits_per_pixel == 32;
    }
  }
  for (auto d = xcb_screen_allowed_depths_iterator(s); d.rem > 0; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == s->root_visual) {
        // With the least significant byte first, mask 0xFF is byte 0, 0xFF00 byte 1 and 0xFF0000
        // byte 2, which gives B, G, R and an unused fourth byte.
        return bpp32 && v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 && v.data->blue_mask == 0xFF;
      }
    }
  }
  return false;
}

// The flags and the lent blocks describe the current connection and are renewed together with it
// in connection().
class X11Screen final : public Screen {
 public:
  explicit X11Screen(X11Options options) : options_(std::move(options)) {}

  std::expected<std::vector<proto::DisplayInfo>, std::string> list_displays() override {
    auto monitors = enumerate(true);
    if (!monitors) {
      return std::unexpected(std::move(monitors.error()));
    }
    const auto* s = conn_->screen();
    // The scale comes from the width of the whole X screen in pixels and millimetres, so a single
    // value is handed over for the whole list.
    return build_display_list(*monitors, scale_for_screen(s->width_in_pixels, s->width_in_millimeters));
  }

  std::expected<void, std::string> capture_display_into(std::uint8_t index, RgbaFrame& out) override {
    auto monitors = enumerate(false);
    if (!monitors) {
      return std::unexpected(std::move(monitors.error()));
    }
    // An index past the end falls back to the first monitor: with two monitors, index 5 captures
    // monitor 0. front() is valid because enumerate turns an empty list into an error.
    const MonitorFacts& m = index < monitors->size() ? (*monitors)[index] : monitors->front();
    return capture_rect(*conn_, m, out);
  }

 private:
  // The monitors as the server has them now, never an empty list; leaves conn_ open on success.
  std::expected<std::vector<MonitorFacts>, std::string> enumerate(bool with_names) {
    auto c = connection();
    if (!c) {
      return std::unexpected(std::move(c.error()));
    }
    auto monitors = query_monitors(**c, with_names);
    if (monitors && monitors->empty()) {
      return std::unexpected(std::string(kNoDisplayText));
    }
    return monitors;
  }

  // Returns the working connection or builds a new one. conn_ is set only after RandR has been
  // negotiated, so a failed attempt leaves it empty and the next call starts over.
  std::expected<const XcbConnection*, std::string> connection() {
    if (conn_ && !conn_->broken()) {
      return conn_.get();
    }
    // Segment ids belong to the connection they were attached on, so the old blocks must not be
    // matched again. Frames that still hold one keep it alive themselves.
    lent_.clear();
    conn_.reset();
    auto opened = XcbConnection::open(options_.display);
    if (!opened) {
      return std::unexpected(std::move(opened.error()));
    }
    if (auto r = negotiate_randr(*opened); !r) {
      return std::unexpected(std::move(r.error()));
    }
    const auto* shm = xcb_get_extension_data(opened->get(), &xcb_shm_id);
    // Decided anew for each connection, so a refusal on an earlier one is not carried over.
    use_shm_ = options_.use_shm && shm != nullptr && shm->present != 0;
    bgrx_ = root_is_bgrx(*opened);
    conn_ = std::make_shared<const XcbConnection>(std::move(*opened));
    return conn_.get();
  }

  std::expected<void, std::string> capture_rect(const XcbConnection& c, const MonitorFacts& m, RgbaFrame& out) {
    if (!bgrx_) {
      return std::unexpected(std::string("formato de píxel de la pantalla X no admitido"));
    }
    // The requests carry positions as signed and sizes as unsigned 16-bit numbers. These limits
    // keep the narrowing casts in both capture paths from changing a value.
    if (m.width == 0 || m.height == 0 || m.width > 0x7FFF || m.height > 0x7FFF || m.x < INT16_MIN ||
        m.x > INT16_MAX || m.y < INT16_MIN || m.y > INT16_MAX) {
      return std::unexpected(std::string("rectángulo de pantalla no válido"));
    }
    // Widened before multiplying; 1920 x 1080 at 4 bytes gives 8294400.
    const std::size_t bytes = static_cast<std::size_t>(m.width) * m.height * 4;
    if (use_shm_) {
      if (auto block = block_for(out, bytes)) {
        return capture_shm(c, m, **block, bytes, out);
      }
      // A lost connection makes the attach fail as well. It is reported instead of being taken for
      // a refusal, and the next call reconnects.
      if (c.broken()) {
        return std::unexpected(c.broken_text());
      }
      // The server refused the shared memory (a remote or restricted server): read the pixels
      // through the connection from now on.
      use_shm_ = false;
    }
    return capture_plain(c, m, bytes, out);
  }

  // The shared block `out` already holds when it is one of ours and large enough, else a new one
  // lent to `out`.
  std::expected<const SharedBlock*, std::string> block_for(RgbaFrame& out, std::size_t bytes) {
    for (const auto& weak : lent_) {
      // A block counts only if this very frame still holds it, since another frame's pixels must
      // not be overwritten. One made for 1920 x 1080 (8294400 bytes) also serves 1280 x 720
      // (3686400 bytes). The returned pointer stays valid only while the frame keeps the block.
      if (auto block = weak.lock(); block && block.get() == out.data.lender() && block->size() >= bytes) {
        return block.get();
      }
    }
    auto block = SharedBlock::attach(conn_, bytes);
    if (!block) {
      return std::unexpected(std::move(block.error()));
    }
    // Drops the entries whose frames are gone, so the list does not grow with every new block.
    std::erase_if(lent_, [](const auto& weak) { return weak.expired(); });
    lent_.push_back(*block);
    // Taken before the move below, because the order in which the constructor's arguments are
    // evaluated is not fixed.
    const SharedBlock* raw = block->get();
    out.data = PixelBuffer(std::move(*block), raw->bytes(), raw->size(), 0);
    return raw;
  }

  // The server writes the pixels straight into the frame's own memory.
  std::expected<void, std::string> capture_shm(const XcbConnection& c, const MonitorFacts& m, const SharedBlock& block,
                                               std::size_t bytes, RgbaFrame& out) {
    // Once the reply is here the pixels are in the block. The server answers with an error if the
    // rectangle does not fit the root, for example when the layout changed after the monitors were
    // queried.
    auto reply = await_reply<xcb_shm_get_image_reply_t>(
        c,
        xcb_shm_get_image(c.get(), c.root(), static_cast<std::int16_t>(m.x), static_cast<std::int16_t>(m.y),
                          static_cast<std::uint16_t>(m.width), static_cast<std::uint16_t>(m.height), ~0U,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, block.id(), 0),
        xcb_shm_get_image_reply, "ShmGetImage");
    if (!reply) {
      return std::unexpected(std::move(reply.error()));
    }
    if ((*reply)->size < bytes) {
      return std::unexpected(std::string("ShmGetImage: imagen incompleta"));
    }
    out.width = m.width;
    out.height = m.height;
    out.layout = PixelLayout::Bgrx;
    // The block holds at least this many bytes, as block_for made sure.
    out.data.resize(bytes);
    return {};
  }

  std::expected<void, std::string> capture_plain(const XcbConnection& c, const MonitorFacts& m, std::size_t bytes,
                                                 RgbaFrame& out) {
    auto reply = await_reply<xcb_get_image_reply_t>(
        c,
        xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, c.root(), static_cast<std::int16_t>(m.x),
                      static_cast<std::int16_t>(m.y), static_cast<std::uint16_t>(m.width),
                      static_cast<std::uint16_t>(m.height), ~0U),
        xcb_get_image_reply, "GetImage");
    if (!reply) {
      return std::unexpected(std::move(reply.error()));
    }
    // Checked before the copy, which would otherwise read past the end of a short reply.
    if (static_cast<std::size_t>(xcb_get_image_data_length(reply->get())) < bytes) {
      return std::unexpected(std::string("GetImage: imagen incompleta"));
    }
    fill(out, m, xcb_get_image_data(reply->get()), bytes);
    return {};
  }

  static void fill(RgbaFrame& out, const MonitorFacts& m, const std::uint8_t* pixels, std::size_t bytes) {
    out.width = m.width;
    out.height = m.height;
    out.layout = PixelLayout::Bgrx;
    out.data.resize(bytes);
    // The pixels live in the reply, which is freed when capture_plain returns, so the frame needs
    // its own copy.
    std::memcpy(out.data.data(), pixels, bytes);
  }

  X11Options options_;
  std::shared_ptr<const XcbConnection> conn_;
  std::vector<std::weak_ptr<SharedBlock>> lent_;  // blocks lent to frames on this connection
  bool use_shm_ = false;
  bool bgrx_ = false;
};

}  // namespace

std::unique_ptr<Screen> make_x11_screen(X11Options options) { return std::make_unique<X11Screen>(std::move(options)); }

}  // namespace tervalo::platform::x11
