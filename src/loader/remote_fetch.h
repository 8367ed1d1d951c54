#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/error.h"
#include "base/logger.h"
#include "loader/url.h"

namespace vexa::loader {

// How remote modules are fetched. The defaults are what a run uses; tests shrink them.
struct FetchOptions {
  // The deadline of each request, redirects included.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // A larger body is refused, so that a hostile or broken server cannot exhaust memory.
  std::size_t max_body_bytes = std::size_t{64} << 20;
  // PEM certificates trusted in addition to the system's certificate authorities.
  std::string extra_ca_pem;
};

// Fetches a remote module over https: first with the query parameter "_vexa=1", then, if that
// fails for any reason, once more with the URL as given. Certificates are verified and redirects
// may only lead to https URLs.
base::Result<std::string> fetch_remote_module(base::Logger& logger, const Url& url, const FetchOptions& options);

}  // namespace vexa::loader
