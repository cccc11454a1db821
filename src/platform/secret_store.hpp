#pragma once
// The OS keychain as the core sees it: small text secrets filed under an account name. The libsecret
// store talks to the desktop's Secret Service; the in-memory one serves unit tests. There is no plaintext
// fallback: without a Secret Service every operation fails with the keychain's own error text.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wavelark::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The secret filed under `account`; nothing when no such item exists.
  virtual Result<std::optional<std::string>> read(std::string_view account) = 0;
  // Creates the item or replaces its secret.
  virtual Status write(std::string_view account, std::string_view secret) = 0;
  // Deletes the item; an item that does not exist is not a failure.
  virtual Status remove(std::string_view account) = 0;
};

// Items carry exactly the attributes `service` = `service` and `account` = the account name, so
// `secret-tool lookup service Wavelark account <name>` finds them and items stored that way are read.
std::shared_ptr<SecretStore> make_libsecret_store(std::string service = "Wavelark");

// What a person is told when the desktop has no keychain, or a locked one.
inline constexpr std::string_view kNoSecretService =
    "No keychain is available: nothing on this desktop provides the Secret Service (org.freedesktop.secrets), "
    "where Wavelark keeps your Twitch sign-in. Install and start gnome-keyring, or turn on the Secret Service "
    "integration of KeePassXC, then connect Twitch again.";
inline constexpr std::string_view kKeychainLocked =
    "The keychain is locked. Unlock your login keyring (or the KeePassXC database that provides the Secret "
    "Service), then try again.";

// The text for a failed keychain call, from the D-Bus error name (empty when none) and the message:
// a missing Secret Service or session bus is said in plain words; anything else passes through.
std::string keychain_error_text(std::string_view dbus_error, std::string_view message);

// How long the application waits for one keychain call.
inline constexpr std::chrono::milliseconds kKeychainTimeLimit{10'000};

// `store` with no call waiting longer than `limit`. The calls run one after another on a thread of the
// wrapper's own; a call that has not answered in time is answered with keychain_timeout_text, and one
// that had not begun by then never runs (one that had begun may still finish). A locked keyring's unlock
// prompt can so stay open as long as the person likes while the application goes on.
std::shared_ptr<SecretStore> with_time_limit(std::shared_ptr<SecretStore> store,
                                             std::chrono::milliseconds limit = kKeychainTimeLimit);
std::string keychain_timeout_text(std::chrono::milliseconds limit);

// Keeps the secrets in process memory. `fail_with` makes every later operation fail with that text
// (nothing restores normal operation), standing in for a keychain that refuses.
class MemorySecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view account) override;
  Status write(std::string_view account, std::string_view secret) override;
  Status remove(std::string_view account) override;

  void fail_with(std::string text);
  // Test inspection without the failure switch.
  std::optional<std::string> peek(std::string_view account) const;
  std::size_t writes() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> items_;
  std::optional<std::string> failure_;
  std::size_t writes_ = 0;
};

}  // namespace wavelark::platform
