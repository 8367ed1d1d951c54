#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vexa::output {

struct SigV4Credentials {
  std::string region;
  std::string access_key;
  std::string secret_key;
  std::string service = "aps";
};

// The headers that sign a request with AWS Signature Version 4: "X-Amz-Date" and "Authorization".
// The host and X-Amz-Date headers are signed, with the payload's SHA-256; `url` is absolute.
base::Result<std::vector<std::pair<std::string, std::string>>> sigv4_headers(const SigV4Credentials& credentials,
                                                                             std::string_view method,
                                                                             std::string_view url,
                                                                             std::string_view body,
                                                                             std::chrono::system_clock::time_point now);

}  // namespace vexa::output
