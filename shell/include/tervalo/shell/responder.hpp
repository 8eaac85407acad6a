#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace tervalo::shell {

struct PendingReply;

// The answer to one page command. Copies share it; the first completion wins and later ones are
// ignored. Completing is allowed from any thread: the reply is posted to the main thread. When the
// last copy goes without a completion, the page's Promise is rejected rather than left waiting.
class Responder {
 public:
  explicit Responder(std::shared_ptr<PendingReply> pending) : pending_(std::move(pending)) {}

  // The page's Promise resolves with this JSON value.
  void resolve(const nlohmann::json& result) const;
  // The page's Promise rejects with this text, unchanged.
  void reject(std::string error) const;
  bool completed() const;

 private:
  std::shared_ptr<PendingReply> pending_;
};

}  // namespace tervalo::shell
