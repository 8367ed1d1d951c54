/*
 * Fetches secrets over HTTP, one request per key, from a URL template. A get call first waits for
 * the rate limiter, then runs fetch until it succeeds, fails in a way that retrying cannot help,
 * or uses up its attempts. The fetch step builds and checks the URL, borrows a client from a
 * shared pool, and sorts the outcome into a value, a retryable failure or a final one. Only the
 * limiter and the client pool change after construction, and each has its own lock.
 */
#include "secrets/url_source.h"

#include <cctype>
#include <cmath>
#include <random>
#include <thread>
#include <utility>

#include "base/message_format.h"
#include "secrets/response_path.h"

namespace vexa::secrets {

namespace {

// The characters HTTP allows in a method name; a space or line break would otherwise alter the
// request line.
bool is_token_character(char character) {
  const auto byte = static_cast<unsigned char>(character);
  return std::isalnum(byte) != 0 || std::string_view("!#$%&'*+-.^_`|~").find(character) != std::string_view::npos;
}

// The wait before attempt `attempt` (2 or more): the backoff's whole seconds to the power of the
// attempts made, plus up to a second at random so that many VUs do not retry in step.
std::chrono::milliseconds retry_wait(base::Duration backoff, std::int64_t attempt) {
  const double seconds = std::chrono::duration<double>(backoff).count();
  // The power is truncated, not the base: a backoff of 2 s gives 4 s before attempt 3, while 1.5 s
  // gives 2.25, cut to 2 s. A backoff under one second gives 0, leaving only the random part.
  const double whole = std::trunc(std::pow(seconds, static_cast<double>(attempt - 1)));
  // One generator per thread, since a shared one would need a lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> jitter(0, 999);
  return std::chrono::milliseconds(static_cast<std::int64_t>(whole * 1000) + jitter(generator));
}

}  // namespace

// Works byte by byte, writing the high and then the low four bits in hex: "a/b" becomes "a%2Fb".
// The percent sign is escaped as well, so a key that already looks escaped still reaches the
// server as given.
std::string escape_key(std::string_view key) {
  constexpr char k_hex[] = "0123456789ABCDEF";
  std::string escaped;
  for (char character : key) {
    const auto byte = static_cast<unsigned char>(character);
    if (std::isalnum(byte) != 0 || character == '-' || character == '.' || character == '_' || character == '~') {
      escaped += character;
    } else {
      escaped += '%';
      escaped += k_hex[byte >> 4];
      escaped += k_hex[byte & 0x0F];
    }
  }
  return escaped;
}

// The limiter is built from m_config, so m_config must stay declared before m_limiter in the
// class. A limit of 300 a minute becomes 5 tokens a second. A null logger is replaced, so the rest
// of the class can log without checking.
UrlSource::UrlSource(UrlSourceConfig config, std::shared_ptr<base::Logger> logger, UrlSourceOptions options)
    : m_config(std::move(config)),
      m_logger(logger ? std::move(logger) : std::make_shared<base::NullLogger>()),
      m_options(std::move(options)),
      m_limiter(static_cast<double>(m_config.requests_per_minute_limit) / 60.0, m_config.requests_burst) {}

// Hands over an idle client, or makes one when none is left, so the pool grows to the largest
// number of simultaneous fetches. The most recently returned client goes out first.
std::unique_ptr<http::BlockingHttpClient> UrlSource::borrow_client() {
  std::lock_guard lock(m_clients_mutex);
  if (m_idle_clients.empty()) return std::make_unique<http::BlockingHttpClient>();
  auto client = std::move(m_idle_clients.back());
  m_idle_clients.pop_back();
  return client;
}

void UrlSource::give_back(std::unique_ptr<http::BlockingHttpClient> client) {
  std::lock_guard lock(m_clients_mutex);
  m_idle_clients.push_back(std::move(client));
}

std::expected<std::string, UrlSource::FetchFailure> UrlSource::fetch(const std::string& key) {
  std::string url = m_config.url_template;
  const std::string escaped = escape_key(key);
  // The search resumes after the inserted text, so a replacement is never scanned again. Each
  // placeholder in the template is filled.
  for (std::size_t found = url.find("{key}"); found != std::string::npos;
       found = url.find("{key}", found + escaped.size())) {
    url.replace(found, 5, escaped);
  }
  if (m_config.method.empty() || !std::all_of(m_config.method.begin(), m_config.method.end(), is_token_character)) {
    return std::unexpected(
        FetchFailure{base::Error::wrap(base::Error(base::format_message("invalid method %q", m_config.method)),
                                       "failed to create request"),
                     true});
  }
  // The key lands in the template as it is escaped, but a template whose host is the key could
  // still name another host: the final URL is checked again.
  if (auto safe = check_secret_url(url); !safe) {
    return std::unexpected(FetchFailure{base::Error::wrap(safe.error(), "failed to create request"), false});
  }

  http::BlockingRequest request;
  request.method = m_config.method;
  request.url = std::move(url);
  for (const auto& [name, value] : m_config.headers) request.headers.emplace_back(name, value);
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(m_config.timeout);
  request.extra_ca_pem = m_options.extra_ca_pem;
  // One byte beyond the limit tells a body of exactly 24576 bytes, which is accepted, from a
  // longer one, which is refused below.
  request.max_body_bytes = k_max_secret_response_bytes + 1;

  auto client = borrow_client();
  auto response = client->exchange(request);
  // Returned before the response is examined, so the error returns below cannot lose the client.
  give_back(std::move(client));
  if (!response)
    return std::unexpected(FetchFailure{base::Error::wrap(response.error(), "failed to get secret"), true});
  if (response->status != 200) {
    // Too many requests (429) and server errors may pass with time; other statuses, such as 404,
    // would only repeat.
    const bool retryable = response->status == 429 || response->status >= 500;
    return std::unexpected(FetchFailure{base::Error::wrap(base::Error("failed to get secret"),
                                                          base::format_message("status code %d", response->status)),
                                        retryable});
  }
  if (response->body_exceeded_limit || response->body.size() > k_max_secret_response_bytes) {
    return std::unexpected(
        FetchFailure{base::Error(base::format_message("secret response exceeds maximum size of %d bytes",
                                                      k_max_secret_response_bytes)),
                     false});
  }
  // Without a response path the whole body is the secret, unchanged.
  if (m_config.response_path.empty()) return std::move(response->body);
  auto value = text_at_path(response->body, m_config.response_path);
  if (!value) return std::unexpected(FetchFailure{base::Error::wrap(value.error(), "failed to extract secret"), false});
  return std::move(*value);
}

base::Result<std::string> UrlSource::get(const std::string& key) {
  // One token is taken per call, before the first attempt; the retries below take none.
  m_limiter.wait();
  // A max_retries of 3 means 4 attempts. The configuration check refuses negative values, so the
  // loop runs at least once and last_error is set whenever it is read.
  const std::int64_t attempts = m_config.max_retries + 1;
  std::optional<base::Error> last_error;
  for (std::int64_t attempt = 1; attempt <= attempts; ++attempt) {
    if (attempt >= 2) {
      const std::chrono::milliseconds wait = retry_wait(m_config.retry_backoff, attempt);
      m_logger->debug("Retrying secret fetch after error", {{"attempt", attempt},
                                                            {"max", attempts},
                                                            {"wait", base::format_duration(wait)},
                                                            {"error", last_error->message()}});
      if (m_options.sleep) {
        m_options.sleep(wait);
      } else {
        std::this_thread::sleep_for(wait);
      }
    }
    auto value = fetch(key);
    if (value) return std::move(*value);
    if (!value.error().retryable) {
      m_logger->debug("Non-retryable error encountered, failing immediately",
                      {{"attempt", attempt}, {"error", value.error().error.message()}});
      return base::fail(std::move(value.error().error));
    }
    last_error = std::move(value.error().error);
  }
  m_logger->debug("Max retry attempts reached", {{"attempts", attempts}, {"error", last_error->message()}});
  return base::fail(std::move(*last_error));
}

base::Result<std::shared_ptr<Source>> make_url_source(const SourceParams& params, UrlSourceOptions options) {
  auto config = url_source_config(params);
  if (!config) return base::fail(std::move(config.error()));
  return std::make_shared<UrlSource>(std::move(*config), params.logger, std::move(options));
}

}  // namespace vexa::secrets
