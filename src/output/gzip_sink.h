#pragma once

#include <memory>

#include "base/error.h"
#include "output/byte_sink.h"

namespace vexa::output {

// Compresses everything written into one gzip stream (default level) on the inner sink; closing
// finishes the stream, then closes the inner sink.
base::Result<std::unique_ptr<ByteSink>> make_gzip_sink(std::unique_ptr<ByteSink> inner);

}  // namespace vexa::output
