/*
 * Reads the monitors and their names from the X server through RandR. negotiate_randr() comes
 * first on a connection, as it settles the version that the monitor query needs. query_monitors()
 * then makes one request for the geometry and, if names are wanted, further round trips for each
 * monitor. A failed name query only leaves that name absent, while a failed monitor query fails
 * the call.
 */
#include "randr_monitors.hpp"

#include <xcb/randr.h>

#include <string_view>

namespace tervalo::platform::x11 {
namespace {

std::optional<std::string> atom_name(const XcbConnection& c, xcb_atom_t atom) {
  if (atom == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  auto reply = await_reply<xcb_get_atom_name_reply_t>(c, xcb_get_atom_name(c.get(), atom), xcb_get_atom_name_reply,
                                                      "GetAtomName");
  if (!reply) {
    return std::nullopt;
  }
  // The name is not zero-terminated in the reply, so its length has to be passed.
  return std::string(xcb_get_atom_name_name(reply->get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply->get())));
}

std::optional<std::string> output_name(const XcbConnection& c, xcb_randr_output_t output) {
  auto reply = await_reply<xcb_randr_get_output_info_reply_t>(
      c, xcb_randr_get_output_info(c.get(), output, XCB_CURRENT_TIME), xcb_randr_get_output_info_reply,
      "RRGetOutputInfo");
  if (!reply) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(reply->get())),
                     static_cast<std::size_t>(xcb_randr_get_output_info_name_length(reply->get())));
}

std::optional<std::string> edid_name(const XcbConnection& c, xcb_atom_t edid_atom, xcb_randr_output_t output) {
  if (edid_atom == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  auto reply = await_reply<xcb_randr_get_output_property_reply_t>(
      c, xcb_randr_get_output_property(c.get(), output, edid_atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 64, 0, 0),
      xcb_randr_get_output_property_reply, "RRGetOutputProperty");
  // An output without the property still gives a reply, with format 0, which ends here too.
  if (!reply || (*reply)->format != 8) {
    return std::nullopt;
  }
  const auto* data = xcb_randr_get_output_property_data(reply->get());
  const auto len = static_cast<std::size_t>(xcb_randr_get_output_property_data_length(reply->get()));
  return edid_monitor_name(std::span<const std::uint8_t>(data, len));
}

}  // namespace

std::expected<void, std::string> negotiate_randr(const XcbConnection& c) {
  const auto* ext = xcb_get_extension_data(c.get(), &xcb_randr_id);
  if (ext == nullptr || ext->present == 0) {
    // The extension data is also missing when the connection has failed, so that error is told
    // first.
    return std::unexpected(c.broken() ? c.broken_text() : std::string("el servidor X no tiene RandR"));
  }
  auto reply = await_reply<xcb_randr_query_version_reply_t>(c, xcb_randr_query_version(c.get(), 1, 5),
                                                            xcb_randr_query_version_reply, "RRQueryVersion");
  if (!reply) {
    return std::unexpected(std::move(reply.error()));
  }
  // 1.4 is turned down, while 1.5 and any 2.x pass.
  if ((*reply)->major_version < 1 || ((*reply)->major_version == 1 && (*reply)->minor_version < 5)) {
    return std::unexpected(std::string("el servidor X no tiene monitores RandR 1.5"));
  }
  return {};
}

// Without names this takes a single round trip, and the three name fields stay absent. The final 1
// asks for active monitors only.
std::expected<std::vector<MonitorFacts>, std::string> query_monitors(const XcbConnection& c, bool with_names) {
  auto reply = await_reply<xcb_randr_get_monitors_reply_t>(c, xcb_randr_get_monitors(c.get(), c.root(), 1),
                                                           xcb_randr_get_monitors_reply, "RRGetMonitors");
  if (!reply) {
    return std::unexpected(std::move(reply.error()));
  }
  xcb_atom_t edid_atom = XCB_ATOM_NONE;
  if (with_names) {
    // The 1 asks for the atom only if it exists. If it doesn't, the answer is NONE and edid_name()
    // returns without a request.
    auto reply_edid = await_reply<xcb_intern_atom_reply_t>(c, xcb_intern_atom(c.get(), 1, 4, "EDID"),
                                                            xcb_intern_atom_reply, "InternAtom");
    if (reply_edid) {
      edid_atom = (*reply_edid)->atom;
    }
  }
  std::vector<MonitorFacts> monitors;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply->get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* m = it.data;
    MonitorFacts f;
    f.x = m->x;
    f.y = m->y;
    f.width = m->width;
    f.height = m->height;
    f.primary = m->primary != 0;
    if (with_names) {
      f.monitor_name = atom_name(c, m->name);
      // A monitor can be defined without outputs; it then has just its own name.
      if (xcb_randr_monitor_info_outputs_length(m) > 0) {
        const xcb_randr_output_t first = xcb_randr_monitor_info_outputs(m)[0];
        f.edid_name = edid_name(c, edid_atom, first);
        f.output_name = output_name(c, first);
      }
    }
    monitors.push_back(std::move(f));
  }
  return monitors;
}

}  // namespace tervalo::platform::x11
