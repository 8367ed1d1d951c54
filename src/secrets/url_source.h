#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/blocking_http_client.h"
#include "secrets/source.h"
#include "secrets/token_bucket.h"
#include "secrets/url_source_config.h"

namespace vexa::secrets {

// What tests change of a URL source; the command line never sets these.
struct UrlSourceOptions {
  // PEM certificates trusted beside the system's (a test server's own certificate).
  std::string extra_ca_pem;
  // How the retry loop waits; sleeps the calling thread when empty.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The largest secret a response may carry.
inline constexpr std::size_t k_max_secret_response_bytes = 24576;

// "url": each key is fetched from a URL made from a template, with retries and a rate limit.
class UrlSource final : public Source {
 public:
  UrlSource(UrlSourceConfig config, std::shared_ptr<base::Logger> logger, UrlSourceOptions options);

  std::string description() const override { return "URL-based secret source"; }
  base::Result<std::string> get(const std::string& key) override;

  const UrlSourceConfig& config() const { return m_config; }

 private:
  struct FetchFailure {
    base::Error error;
    bool retryable = true;
  };
  std::expected<std::string, FetchFailure> fetch(const std::string& key);
  // Clients are not shared by threads at once: each call borrows one.
  std::unique_ptr<http::BlockingHttpClient> borrow_client();
  void give_back(std::unique_ptr<http::BlockingHttpClient> client);

  UrlSourceConfig m_config;
  std::shared_ptr<base::Logger> m_logger;
  UrlSourceOptions m_options;
  TokenBucket m_limiter;
  std::mutex m_clients_mutex;
  std::vector<std::unique_ptr<http::BlockingHttpClient>> m_idle_clients;
};

base::Result<std::shared_ptr<Source>> make_url_source(const SourceParams& params, UrlSourceOptions options = {});

// The key as it goes into the URL: every byte but the unreserved ones (letters, digits, "-._~")
// percent-escaped, so a key cannot change the URL's path, host or query.
std::string escape_key(std::string_view key);

}  // namespace vexa::secrets
