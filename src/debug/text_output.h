#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::debug {

// Where the debugger writes for the user in standard-input mode: prompts, resume lines and capture
// lines. Each write is one whole text; failures are ignored.
class TextOutput {
 public:
  virtual ~TextOutput() = default;
  virtual void write(std::string_view text) = 0;
};

// The process's standard error, one write call per text so concurrent lines do not interleave.
class StandardErrorOutput final : public TextOutput {
 public:
  void write(std::string_view text) override;
};

// Keeps every text; for tests.
class RecordingOutput final : public TextOutput {
 public:
  void write(std::string_view text) override {
    std::lock_guard lock(m_mutex);
    m_text.append(text);
  }
  std::string text() const {
    std::lock_guard lock(m_mutex);
    return m_text;
  }

 private:
  mutable std::mutex m_mutex;
  std::string m_text;
};

}  // namespace vexa::debug
