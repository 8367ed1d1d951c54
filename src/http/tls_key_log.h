#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vexa::http {

// The run's TLS key log (SSLKEYLOGFILE, NSS key log format): one line per secret, appended by
// every VU's connections. Thread-safe.
class TlsKeyLog {
 public:
  // Opens the file for appending, created with owner-only permissions since it holds secrets.
  static base::Result<std::shared_ptr<TlsKeyLog>> open(const std::string& path);
  ~TlsKeyLog();
  TlsKeyLog(const TlsKeyLog&) = delete;
  TlsKeyLog& operator=(const TlsKeyLog&) = delete;

  void write_line(std::string_view line);

 private:
  explicit TlsKeyLog(std::FILE* file) : m_file(file) {}
  std::mutex m_mutex;
  std::FILE* m_file;
};

}  // namespace vexa::http
