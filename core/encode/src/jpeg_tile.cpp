#include "tervalo/core/jpeg_tile.hpp"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <new>
#include <vector>

// The libjpeg API rather than TurboJPEG's tjCompress2: in this libjpeg-turbo, tjCompress2 reads
// TJ_OPTIMIZE, TJ_ARITHMETIC, TJ_RESTART and TJ_PROGRESSIVE from the environment on every call
// and nothing turns that off, so the environment could make the output non-baseline. The libjpeg
// API reads none of them and lets the rows be given in place.
#include <jerror.h>
#include <jpeglib.h>

namespace tervalo::core {
namespace {

constexpr std::size_t INITIAL_OUTPUT_BYTES = 64 * 1024;

// One per thread, reused for every image the thread encodes; never shared.
struct Compressor {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  jpeg_destination_mgr destination{};
  std::jmp_buf on_error{};
  char message[JMSG_LENGTH_MAX] = {};
  bool ready = false;
  // Grows to the largest JPEG this thread made and stays: no allocation per tile once warm.
  std::vector<std::uint8_t> output;
  std::vector<JSAMPROW> rows;

  Compressor();
  ~Compressor() {
    if (ready) jpeg_destroy_compress(&cinfo);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
};

Compressor& compressor_of(j_common_ptr cinfo) { return *static_cast<Compressor*>(cinfo->client_data); }

[[noreturn]] void jump_on_error(j_common_ptr cinfo) {
  Compressor& c = compressor_of(cinfo);
  (*cinfo->err->format_message)(cinfo, c.message);
  std::longjmp(c.on_error, 1);
}

void ignore_message(j_common_ptr /*cinfo*/) {}

void start_output(j_compress_ptr cinfo) {
  Compressor& c = compressor_of(reinterpret_cast<j_common_ptr>(cinfo));
  if (c.output.size() < INITIAL_OUTPUT_BYTES) c.output.resize(INITIAL_OUTPUT_BYTES);
  c.destination.next_output_byte = c.output.data();
  c.destination.free_in_buffer = c.output.size();
}

// Called with the whole buffer full: double it, keeping what was written.
boolean grow_output(j_compress_ptr cinfo) {
  Compressor& c = compressor_of(reinterpret_cast<j_common_ptr>(cinfo));
  const std::size_t used = c.output.size();
  bool grown = true;
  try {
    c.output.resize(used * 2);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  c.destination.next_output_byte = c.output.data() + used;
  c.destination.free_in_buffer = c.output.size() - used;
  return TRUE;
}

void finish_output(j_compress_ptr /*cinfo*/) {}

bool create(Compressor& c) {
  if (setjmp(c.on_error) != 0) return false;
  jpeg_create_compress(&c.cinfo);
  return true;
}

Compressor::Compressor() {
  cinfo.err = jpeg_std_error(&error);
  error.error_exit = jump_on_error;
  error.output_message = ignore_message;
  cinfo.client_data = this;
  ready = create(*this);
  destination.init_destination = start_output;
  destination.empty_output_buffer = grow_output;
  destination.term_destination = finish_output;
  cinfo.dest = &destination;
}

Compressor& thread_compressor() {
  thread_local Compressor compressor;
  return compressor;
}

// Errors come back by longjmp, so nothing here may need a destructor. Returns the JPEG's length,
// or 0 with the library's message in c.message.
std::size_t compress(Compressor& c, J_COLOR_SPACE layout, std::uint32_t w, std::uint32_t h,
                     int quality) {
  jpeg_compress_struct& ci = c.cinfo;
  if (setjmp(c.on_error) != 0) {
    jpeg_abort_compress(&ci);
    return 0;
  }
  ci.image_width = w;
  ci.image_height = h;
  ci.input_components = 4;
  ci.in_color_space = layout;
  // Baseline JFIF, YCbCr, standard quantisation (clamped to 1..255) and Huffman tables.
  jpeg_set_defaults(&ci);
  jpeg_set_quality(&ci, quality, TRUE);
  const int luma_factor = quality < FULL_CHROMA_QUALITY ? 2 : 1;
  ci.comp_info[0].h_samp_factor = luma_factor;
  ci.comp_info[0].v_samp_factor = luma_factor;
  for (int i = 1; i < 3; ++i) {
    ci.comp_info[i].h_samp_factor = 1;
    ci.comp_info[i].v_samp_factor = 1;
  }
  ci.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&ci, TRUE);
  while (ci.next_scanline < ci.image_height) {
    jpeg_write_scanlines(&ci, c.rows.data() + ci.next_scanline, ci.image_height - ci.next_scanline);
  }
  jpeg_finish_compress(&ci);
  return c.output.size() - c.destination.free_in_buffer;
}

}  // namespace

std::expected<proto::Tile, std::string> encode_rect(const platform::RgbaFrame& frame,
                                                    std::uint32_t x, std::uint32_t y,
                                                    std::uint32_t w, std::uint32_t h,
                                                    int quality) {
  const std::uint64_t stride = std::uint64_t{frame.width} * 4;
  if (std::uint64_t{x} + w > frame.width || std::uint64_t{y} + h > frame.height ||
      frame.data.size() != stride * frame.height) {
    return std::unexpected(std::string("rectángulo fuera de la imagen"));
  }
  Compressor& c = thread_compressor();
  if (!c.ready) return std::unexpected(std::string(c.message));

  c.rows.resize(h);
  // libjpeg never writes through the row pointers of the image it compresses.
  auto* origin = const_cast<std::uint8_t*>(frame.data.data()) + std::size_t{x} * 4;
  for (std::uint32_t r = 0; r < h; ++r) c.rows[r] = origin + (std::size_t{y} + r) * stride;

  const J_COLOR_SPACE layout =
      frame.layout == platform::PixelLayout::Bgrx ? JCS_EXT_BGRX : JCS_EXT_RGBX;
  const std::size_t length = compress(c, layout, w, h, quality);
  if (length == 0) return std::unexpected(std::string(c.message));
  return proto::Tile{x, y, w, h, proto::Bytes(c.output.begin(), c.output.begin() + length)};
}

}  // namespace tervalo::core
