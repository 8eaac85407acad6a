#include "file_event_json.hpp"

#include "tervalo/core/file_names.hpp"

namespace tervalo::app {

using ordered_json = nlohmann::ordered_json;
namespace fe = core::file_event;

namespace {

ordered_json to_json(const fe::Started& e) {
  return {{"kind", "started"}, {"id", e.id}, {"name", e.name}, {"size", e.size}, {"incoming", e.incoming}};
}
ordered_json to_json(const fe::Progress& e) {
  return {{"kind", "progress"}, {"id", e.id}, {"done", e.done}, {"total", e.total}};
}
ordered_json to_json(const fe::Completed& e) {
  // "path" is present even without a path, as null. File names may hold bytes that are not UTF-8,
  // which the JSON library refuses to serialise, hence lossy_utf8.
  return {{"kind", "completed"},
          {"id", e.id},
          {"name", e.name},
          {"path", e.path ? ordered_json(core::lossy_utf8(e.path->string())) : ordered_json(nullptr)}};
}
ordered_json to_json(const fe::Failed& e) {
  return {{"kind", "failed"}, {"id", e.id}, {"name", e.name}, {"error", e.error}};
}

}  // namespace

ordered_json file_event_json(const core::FileEvent& event) {
  return std::visit([](const auto& e) { return to_json(e); }, event);
}

}  // namespace tervalo::app
