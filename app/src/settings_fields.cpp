#include "settings_fields.hpp"

#include <array>
#include <limits>

namespace tervalo::app {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

bool take(const json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool take(const json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

template <typename T>
bool take(const json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) return false;
  out = T(v.get<std::string>());
  return true;
}

bool take(const json& v, std::uint64_t& out) {
  if (!v.is_number_unsigned()) return false;
  out = v.get<std::uint64_t>();
  return true;
}

bool take(const json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
  } else if (!v.is_number_integer()) {
    return false;
  }
  out = v.get<std::int64_t>();
  return true;
}

bool take(const json& v, std::vector<Recent>& out);
ordered_json put(const std::vector<Recent>& list);

template <typename T>
ordered_json put(const T& value) {
  return value;
}

ordered_json put(const std::optional<std::string>& text) { return text ? ordered_json(*text) : ordered_json(nullptr); }

ordered_json put(const std::optional<std::filesystem::path>& folder) {
  return folder ? ordered_json(folder->string()) : ordered_json(nullptr);
}

// One field of a record: its key and how its value is read and written.
template <typename Record>
struct Field {
  std::string_view key;
  bool (*read)(const json&, Record&);
  ordered_json (*write)(const Record&);
};

template <typename MemberPointer>
struct MemberOf;
template <typename Record, typename T>
struct MemberOf<T Record::*> {
  using type = Record;
};

// The field that the data member `Member` of its record holds.
template <auto Member, typename Record = typename MemberOf<decltype(Member)>::type>
constexpr Field<Record> field(std::string_view key) {
  return {key, [](const json& v, Record& r) { return take(v, r.*Member); },
          [](const Record& r) { return put(r.*Member); }};
}

// The I-th of the allowances, which the settings hold as one record.
template <std::size_t I>
constexpr Field<Settings> allowance() {
  return {ALLOWANCES[I].key, [](const json& v, Settings& s) { return take(v, s.allow.*ALLOWANCES[I].member); },
          [](const Settings& s) { return put(s.allow.*ALLOWANCES[I].member); }};
}

template <typename Record, std::size_t N>
bool read_record(const json& v, const std::array<Field<Record>, N>& fields, Record& out, bool complete) {
  if (v.is_array()) {
    if (v.size() > N || (complete && v.size() != N)) return false;
    for (std::size_t i = 0; i < v.size(); ++i)
      if (!fields[i].read(v[i], out)) return false;
    return true;
  }
  if (!v.is_object()) return false;
  for (const auto& f : fields) {
    const auto it = v.find(f.key);
    if (it == v.end()) {
      if (complete) return false;
      continue;
    }
    if (!f.read(*it, out)) return false;
  }
  return true;
}

template <typename Record, std::size_t N>
ordered_json write_record(const Record& record, const std::array<Field<Record>, N>& fields) {
  ordered_json out = ordered_json::object();
  for (const auto& f : fields) out[std::string(f.key)] = f.write(record);
  return out;
}

const std::array<Field<Recent>, 3> RECENT_FIELDS = {{
    field<&Recent::id>("id"),
    field<&Recent::name>("name"),
    field<&Recent::last>("last"),
}};

bool take(const json& v, std::vector<Recent>& out) {
  if (!v.is_array()) return false;
  std::vector<Recent> list;
  list.reserve(v.size());
  for (const json& entry : v) {
    Recent recent;
    if (!read_record(entry, RECENT_FIELDS, recent, /*complete=*/true)) return false;
    list.push_back(std::move(recent));
  }
  out = std::move(list);
  return true;
}

ordered_json put(const std::vector<Recent>& list) {
  ordered_json out = ordered_json::array();
  for (const Recent& r : list) out.push_back(write_record(r, RECENT_FIELDS));
  return out;
}

const std::array<Field<Settings>, 11> SETTINGS_FIELDS = {{
    field<&Settings::server>("server"),
    field<&Settings::access_key>("access_key"),
    field<&Settings::permanent_secret>(PERMANENT_SECRET_KEY),
    allowance<0>(),
    allowance<1>(),
    allowance<2>(),
    allowance<3>(),
    field<&Settings::download_dir>(DOWNLOAD_DIR_KEY),
    field<&Settings::autostart>("autostart"),
    field<&Settings::quality>("quality"),
    field<&Settings::recent>(RECENT_KEY),
}};

}  // namespace

ordered_json settings_json(const Settings& settings) { return write_record(settings, SETTINGS_FIELDS); }

bool read_settings_json(const json& value, Settings& settings) {
  return read_record(value, SETTINGS_FIELDS, settings, /*complete=*/false);
}

}  // namespace tervalo::app
