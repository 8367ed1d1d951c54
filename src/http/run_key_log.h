#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/logger.h"
#include "http/tls_key_log.h"

namespace vexa::http {

// The run's TLS key log from the SSLKEYLOGFILE value: null when the value is empty. A relative
// path is taken from the working directory; the file is appended to and created owner-only.
// Warns that keys are being logged, since the file lets anyone decrypt the run's traffic.
// Fails with "couldn't get absolute path for keylog file: ...".
base::Result<std::shared_ptr<TlsKeyLog>> open_run_key_log(std::string_view path, std::string_view working_directory,
                                                          base::Logger& logger);

}  // namespace vexa::http
