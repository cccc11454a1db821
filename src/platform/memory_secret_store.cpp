/*
 * Keeps secrets in a map under one mutex, which also guards the failure text and the write count.
 * Once a failure text is set, read, write and remove return it before touching the map, while peek
 * and writes still answer.
 */
#include "platform/secret_store.hpp"

namespace wavelark::platform {

Result<std::optional<std::string>> MemorySecretStore::read(std::string_view account) {
  std::lock_guard lock(mu_);
  if (failure_) return fail(*failure_);
  // The map's transparent comparator lets a string_view be looked up without building a string.
  auto it = items_.find(account);
  if (it == items_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

Status MemorySecretStore::write(std::string_view account, std::string_view secret) {
  std::lock_guard lock(mu_);
  if (failure_) return fail(*failure_);
  items_.insert_or_assign(std::string(account), std::string(secret));
  // Counts successful writes, replacements included; a refused write returned earlier.
  ++writes_;
  return {};
}

Status MemorySecretStore::remove(std::string_view account) {
  std::lock_guard lock(mu_);
  if (failure_) return fail(*failure_);
  if (auto it = items_.find(account); it != items_.end()) items_.erase(it);
  return {};
}

void MemorySecretStore::fail_with(std::string text) {
  std::lock_guard lock(mu_);
  failure_ = std::move(text);
}

std::optional<std::string> MemorySecretStore::peek(std::string_view account) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(account);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemorySecretStore::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

}  // namespace wavelark::platform
