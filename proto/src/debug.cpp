/*
 * Turns messages, records and enums into readable text for logs and errors. The debug_string
 * overloads call to_debug, which hands one growing string to render; render picks a branch by type
 * at compile time and calls itself for optionals, lists, variants and record fields. Field names
 * and order come from the Shape tables, enum names from EnumNames. Session input takes a separate
 * path through input_log_string, which leaves out keys and typed text.
 */
#include "tervalo/proto/debug.hpp"

#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "message_fields.hpp"

namespace tervalo::proto {

namespace {

using namespace fields;

void render_text(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Shortest text that reads back as the same float; integral values keep a ".0".
void render_float(std::string& out, float v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  const std::string s = fmt::format("{}", v);
  out += s;
  // 3 prints as "3" and gets ".0"; 0.5 has a point and 1e+20 an exponent, so both stay as they
  // are.
  if (s.find_first_of(".e") == std::string::npos) out += ".0";
}

// Declared ahead because render_list and render_record call it for their elements while render
// calls them.
template <class T>
void render(std::string& out, const T& v);

template <class T>
void render_list(std::string& out, const std::vector<T>& items) {
  out += '[';
  bool first = true;
  for (const T& item : items) {
    if (!first) out += ", ";
    first = false;
    render(out, item);
  }
  out += ']';
}

// Three forms: the bare name when there are no fields, Name(value) when wraps_one holds, and
// otherwise Name { a: 1, b: 2 }.
template <class T>
void render_record(std::string& out, const T& v) {
  using S = Shape<T>;
  out += S::name;
  if constexpr (std::tuple_size_v<decltype(S::fields)> == 0) {
    return;
  } else if constexpr (fields::wraps_one<T>()) {
    out += '(';
    render(out, v.*(std::get<0>(S::fields).member));
    out += ')';
  } else {
    out += " { ";
    bool first = true;
    // The comma fold runs left to right, so fields appear in table order and `first` is cleared
    // only after the first separator has been skipped.
    std::apply(
        [&](const auto&... f) {
          ((out += first ? "" : ", ", first = false, out += f.name, out += ": ", render(out, v.*(f.member))), ...);
        },
        S::fields);
    out += " }";
  }
}

template <class T>
void render(std::string& out, const T& v) {
  // bool is tested before the integral branch, which would otherwise take it and print 1 or 0.
  // There the unary plus promotes small types so they print as numbers, not characters. Types no
  // branch recognises go to render_record and need a Shape.
  if constexpr (std::is_same_v<T, bool>) out += v ? "true" : "false";
  else if constexpr (std::is_integral_v<T>) fmt::format_to(std::back_inserter(out), "{}", +v);
  else if constexpr (std::is_same_v<T, float>) render_float(out, v);
  else if constexpr (std::is_same_v<T, std::string>) render_text(out, v);
  else if constexpr (std::is_enum_v<T>) {
    const auto index = static_cast<std::size_t>(v);
    // The enum's numeric value is the index, so the names must be listed in enumerator order
    // starting from 0.
    if (index < EnumNames<T>::names.size()) out += EnumNames<T>::names[index];
    else fmt::format_to(std::back_inserter(out), "{}", index);  // not a valid value; never on the wire
  }
  else if constexpr (IsOptional<T>::value) {
    if (!v) {
      out += "None";
    } else {
      out += "Some(";
      render(out, *v);
      out += ')';
    }
  } else if constexpr (IsVector<T>::value) render_list(out, v);  // byte strings too: [1, 2]
  else if constexpr (IsVariant<T>::value) std::visit([&](const auto& alt) { render(out, alt); }, v);
  else render_record(out, v);
}

template <class T>
std::string to_debug(const T& v) {
  std::string out;
  render(out, v);
  return out;
}

}  // namespace

std::string debug_string(const ClientMsg& v) { return to_debug(v); }
std::string debug_string(const ServerMsg& v) { return to_debug(v); }
std::string debug_string(const SessionMsg& v) {
  // Session messages end up in log lines and error texts: what was typed stays out of them.
  if (const auto* input = std::get_if<session::Input>(&v)) return "Input(" + input_log_string(input->event) + ")";
  return to_debug(v);
}
std::string debug_string(const Handshake& v) { return to_debug(v); }

std::string debug_string(const HostInfo& v) { return to_debug(v); }
std::string debug_string(const Permissions& v) { return to_debug(v); }
std::string debug_string(const DisplayInfo& v) { return to_debug(v); }
std::string debug_string(const VideoFrame& v) { return to_debug(v); }
std::string debug_string(const Tile& v) { return to_debug(v); }
std::string debug_string(const DirEntry& v) { return to_debug(v); }

// Prints the whole event, keys and typed text included; log lines should use input_log_string.
std::string debug_string(const InputEvent& v) { return to_debug(v); }

std::string debug_string(MouseButtonKind v) { return to_debug(v); }
std::string debug_string(AuthKind v) { return to_debug(v); }
std::string debug_string(AuthFailReason v) { return to_debug(v); }
std::string debug_string(ServerErrorCode v) { return to_debug(v); }

// Key and Text events give only their type name. The other kinds, such as mouse events, are
// rendered in full.
std::string input_log_string(const InputEvent& event) {
  if (std::holds_alternative<input::Key>(event)) return std::string(Shape<input::Key>::name);
  if (std::holds_alternative<input::Text>(event)) return std::string(Shape<input::Text>::name);
  return to_debug(event);
}

}  // namespace tervalo::proto
