#pragma once

#include <atomic>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::base {

// What every secret value is replaced with wherever text leaves the process.
inline constexpr std::string_view k_secret_redacted_text = "***SECRET_REDACTED***";

// The secret values this process has handed to scripts, for the places text leaves the process
// other than the log: tags and metadata of samples, summaries, API answers. Values are only added.
// Until the first one is added, every check is a single atomic load.
class SecretValues {
 public:
  // Values that are blank after trimming white space are ignored: they would redact everything.
  void add(std::string_view value);
  bool any() const { return m_any.load(std::memory_order_acquire); }
  bool found_in(std::string_view text) const;
  // The text with every secret replaced; longer secrets first, so one holding another goes whole.
  std::string redacted(std::string_view text) const;
  // Replaces in place; whether the text held a secret.
  bool redact(std::string& text) const;

 private:
  std::atomic<bool> m_any{false};
  mutable std::shared_mutex m_mutex;
  std::vector<std::string> m_values;
};

// The one list of the process: secret sources are built once per process.
SecretValues& process_secret_values();

// The text with every secret of the process replaced; the text itself when none was read yet.
inline std::string redact_secrets(std::string_view text) {
  const SecretValues& values = process_secret_values();
  return values.any() ? values.redacted(text) : std::string(text);
}

}  // namespace vexa::base
