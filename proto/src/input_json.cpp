/*
 * Converts JSON into an InputEvent, or gives an error text. Both entry points end in convert,
 * which accepts a bare variant name or an object with one key, and passes variants with fields on
 * to with_fields. There build runs one getter per field and stops at the first failure. The text
 * entry point also records repeated keys while parsing, since they have vanished from the finished
 * JSON value.
 */
#include "tervalo/proto/input_json.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "message_fields.hpp"

namespace tervalo::proto {

namespace {

using nlohmann::json;
using Result = std::expected<InputEvent, std::string>;

// Keys repeated in the outer object (the variant) or in the field object, seen while parsing text.
struct Repeats {
  // Any entry here makes convert refuse the object, while an entry in `inner` matters only when a
  // getter asks for that field.
  std::set<std::string> outer;
  std::set<std::string> inner;
};

std::expected<std::int32_t, std::string> int32_field(const json& fields, const char* name) {
  // at() throws for a missing key; the getter made by into() checks for it before calling this
  // reader or the others.
  const json& v = fields.at(name);
  // Refuses 1.0 as well, since a number written with a fraction or exponent is stored as a float.
  if (!v.is_number_integer()) return std::unexpected(fmt::format("el campo `{}` debe ser un entero", name));
  // The parser stores non-negative integers as unsigned. They are compared as such, because values
  // from 2^63 up would turn negative as int64. 2147483647 passes and 2147483648 does not.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return std::unexpected(fmt::format("el campo `{}` no cabe en 32 bits", name));
    }
    return static_cast<std::int32_t>(v.get<std::uint64_t>());
  }
  const auto n = v.get<std::int64_t>();
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(fmt::format("el campo `{}` no cabe en 32 bits", name));
  }
  return static_cast<std::int32_t>(n);
}

std::expected<bool, std::string> bool_field(const json& fields, const char* name) {
  const json& v = fields.at(name);
  if (!v.is_boolean()) return std::unexpected(fmt::format("el campo `{}` debe ser un booleano", name));
  return v.get<bool>();
}

std::expected<std::string, std::string> string_field(const json& fields, const char* name) {
  const json& v = fields.at(name);
  if (!v.is_string()) return std::unexpected(fmt::format("el campo `{}` debe ser un texto", name));
  return v.get<std::string>();
}

std::expected<MouseButtonKind, std::string> button_field(const json& fields, const char* name) {
  auto text = string_field(fields, name);
  if (!text) return std::unexpected(text.error());
  const auto& names = fields::EnumNames<MouseButtonKind>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The position in the names table is the enum value, so both must keep the same order. The
    // match is exact, including case.
    if (names[i] == *text) return static_cast<MouseButtonKind>(i);
  }
  return std::unexpected(fmt::format("botón desconocido: `{}`", *text));
}

// Builds a T from the field object; each getter reads one field into it, the first failure wins.
template <class T, class... Getters>
Result build(const json& fields, const Repeats* repeats, Getters... getters) {
  if (!fields.is_object()) return std::unexpected(std::string("los campos deben ser un objeto"));
  T event{};
  std::string error;
  // The && fold runs the getters in argument order and stops at the first false, so `error` holds
  // the first problem. Fields no getter asks for are ignored: x, y and an extra z still give a
  // MouseMove.
  if (!(getters(fields, repeats, event, error) && ...)) return std::unexpected(error);
  return InputEvent{std::move(event)};
}

// A getter for the field `name`: present exactly once, then read by `Read` into `Member`.
template <auto Read, auto Member>
auto into(const char* name) {
  // The checks go from missing to repeated to wrong type, so the reader sees only a field that is
  // there and unambiguous. Without `repeats` the middle check is skipped.
  return [name](const json& fields, const Repeats* repeats, auto& event, std::string& error) {
    if (!fields.contains(name)) {
      error = fmt::format("falta el campo `{}`", name);
      return false;
    }
    if (repeats && repeats->inner.contains(name)) {
      error = fmt::format("campo `{}` repetido", name);
      return false;
    }
    auto v = Read(fields, name);
    if (!v) {
      error = v.error();
      return false;
    }
    event.*Member = std::move(*v);
    return true;
  };
}

// A variant added here must be added to has_fields too, or its bare name is reported as unknown
// instead of lacking fields.
Result with_fields(const std::string& variant, const json& fields, const Repeats* repeats) {
  using namespace input;
  if (variant == "MouseMove") {
    return build<MouseMove>(fields, repeats, into<int32_field, &MouseMove::x>("x"),
                            into<int32_field, &MouseMove::y>("y"));
  }
  if (variant == "MouseButton") {
    return build<MouseButton>(fields, repeats, into<button_field, &MouseButton::button>("button"),
                              into<bool_field, &MouseButton::down>("down"));
  }
  if (variant == "Wheel") {
    return build<Wheel>(fields, repeats, into<int32_field, &Wheel::dx>("dx"), into<int32_field, &Wheel::dy>("dy"));
  }
  if (variant == "Key") {
    return build<Key>(fields, repeats, into<string_field, &Key::code>("code"), into<bool_field, &Key::down>("down"));
  }
  if (variant == "Text") return build<Text>(fields, repeats, into<string_field, &Text::text>("text"));
  return std::unexpected(fmt::format("variante desconocida: `{}`", variant));
}

std::optional<InputEvent> without_fields(const std::string& variant) {
  if (variant == "ReleaseAll") return input::ReleaseAll{};
  if (variant == "SecureAttention") return input::SecureAttention{};
  return std::nullopt;
}

// Only chooses the error text for a variant given as a bare string.
bool has_fields(const std::string& variant) {
  return variant == "MouseMove" || variant == "MouseButton" || variant == "Wheel" || variant == "Key" ||
         variant == "Text";
}

// Accepted forms are "ReleaseAll", {"ReleaseAll": null} and {"Wheel": {"dx": 0, "dy": 1}}.
Result convert(const json& value, const Repeats* repeats) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    if (auto event = without_fields(name)) return *event;
    if (has_fields(name)) return std::unexpected(fmt::format("la variante `{}` necesita campos", name));
    return std::unexpected(fmt::format("variante desconocida: `{}`", name));
  }
  if (!value.is_object()) return std::unexpected(std::string("se esperaba un texto o un objeto"));
  // {"Key": ..., "Key": ...} shrinks to one key in the parsed value, so size() alone would let it
  // pass; the recorded repeats catch it.
  if (value.size() != 1 || (repeats && !repeats->outer.empty())) {
    return std::unexpected(std::string("se esperaba un objeto con una sola clave"));
  }
  const auto only = value.begin();
  const std::string& name = only.key();
  const json& inner = only.value();
  if (auto event = without_fields(name)) {
    // null is the only content allowed here; even an empty object is refused.
    if (!inner.is_null()) return std::unexpected(fmt::format("la variante `{}` no lleva campos", name));
    return *event;
  }
  return with_fields(name, inner, repeats);
}

}  // namespace

// A finished JSON value no longer shows repeated keys, so there is nothing to pass for them.
std::expected<InputEvent, std::string> input_event_from_json(const nlohmann::json& value) {
  return convert(value, nullptr);
}

std::expected<InputEvent, std::string> input_event_from_json_text(std::string_view text) {
  // Tracks the keys of every open object; nlohmann keeps only the last of repeated keys, so
  // repeats are recorded here for the outer object and the field object.
  struct Container {
    // Arrays are pushed as well, so that the stack size stays equal to the nesting depth.
    bool object;
    std::set<std::string> keys;
  };
  std::vector<Container> open;
  Repeats repeats;
  auto callback = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.push_back({true, {}});
        break;
      case json::parse_event_t::array_start:
        open.push_back({false, {}});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        open.pop_back();
        break;
      case json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        // insert reports false when this object has already had the key. The innermost open object
        // is always the last entry.
        if (!open.back().keys.insert(key).second) {
          const bool outer = open.size() == 1;
          // In {"Key": {"code": "a", "code": "b"}} the second "code" arrives with two containers
          // open, so it counts as inner. Requiring an object at the bottom leaves out objects
          // inside a top-level array, which convert refuses anyway. Deeper repeats are not
          // recorded.
          const bool inner = open.size() == 2 && open[0].object;
          if (outer) repeats.outer.insert(key);
          if (inner) repeats.inner.insert(key);
        }
        break;
      }
      case json::parse_event_t::value:
        break;
    }
    // true keeps every element; the callback only watches and does not filter.
    return true;
  };
  // With exceptions off, a syntax error gives a discarded value, which must be tested before
  // convert sees it.
  json value = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(std::string("JSON no válido"));
  return convert(value, &repeats);
}

}  // namespace tervalo::proto
