#include "tervalo/core/update.hpp"

#include <fmt/format.h>

#include "tervalo/core/update_log.hpp"

namespace tervalo::core {

std::expected<std::filesystem::path, std::string> verify_and_store_update(const UpdateTarget& target,
                                                                          proto::Bytes installer,
                                                                          const proto::Bytes& sha256,
                                                                          const proto::Bytes& signature) {
  const auto log = update_log();
  if (auto checked = check_update(installer, sha256, signature, target.public_key); !checked) {
    std::string text(update_refusal_text(checked.error()));
    log->warn(text);
    return std::unexpected(std::move(text));
  }
  auto stored = store_update(target.folder, update_file_name(target.is_app), installer);
  if (!stored) {
    std::string text = fmt::format("no se pudo guardar la autoactualización: {}", stored.error());
    log->warn(text);
    return std::unexpected(std::move(text));
  }
  log->info("autoactualización descargada, íntegra y con firma válida archivo={}", stored->string());
  return stored;
}

}  // namespace tervalo::core
