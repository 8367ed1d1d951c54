#pragma once

#include "debug/dap_handler.h"
#include "loader/file_system_table.h"

namespace vexa::js::modules {

// The reader the debug adapter serves "source" requests with: only files the test itself loaded
// (the remembering layer's in-memory copy, or an archive's files), never any other file on disk.
debug::SourceReader make_test_source_reader(const loader::FileSystemTable& file_systems);

}  // namespace vexa::js::modules
