/*
 * Builds bundle settings for a test from in-memory files, so scripts go through the real loading
 * and resolving code without touching the real disk. The constructor fills the disk, then the
 * settings, then a resolver that reads through them. Tests needing built-in modules call the
 * helper afterwards, before anything takes the resolver from the settings.
 */
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/memory_file_system.h"
#include "js/engine/module_registry.h"
#include "js/modules/all_modules.h"
#include "js/run/bundle.h"
#include "js/run/loader_access.h"
#include "loader/file_system_table.h"
#include "support/recording_logger.h"

namespace vexa::js::testing {

// A test's files on a memory disk, loaded through the real loader and resolver.
struct TestFiles {
  TestFiles(std::initializer_list<std::pair<const std::string, std::string>> files,
            config::CompatibilityMode mode = config::CompatibilityMode::extended) {
    auto disk = std::make_shared<base::MemoryFileSystem>();
    // EXPECT, as gtest's ASSERT macros cannot return from a constructor; a failed write fails the
    // test but setup continues.
    for (const auto& [path, text] : files) EXPECT_TRUE(disk->write_file(path, text));
    settings.file_systems = loader::make_local_file_system_table(disk);
    // The entry script must therefore be given as "/t/main.js".
    settings.main_url = "file:///t/main.js";
    settings.working_directory_url = "file:///t/";
    settings.environment = {{"TARGET", "local"}};
    settings.compatibility_mode = mode;
    settings.logger = &logger;
    // Needs file_systems set above; the empty table supplies no built-in modules.
    settings.resolver = std::make_shared<ModuleResolver>(logger, loader_source_access(logger, settings.file_systems),
                                                         std::map<std::string, std::shared_ptr<Module>>{}, "file:///t/",
                                                         loader_source_map_loader(logger, settings.file_systems));
  }
  // Declared before settings, which points to it, so it is destroyed later.
  test_support::RecordingLogger logger;
  BundleSettings settings;
};

// Makes the built-in script modules ("vexa", "vexa/metrics", "vexa/timers", ...) importable by the
// test's scripts.
inline void use_built_in_modules(TestFiles& files) {
  // Replaces the constructor's resolver but keeps its file systems, so the test's files stay
  // importable.
  files.settings.resolver =
      std::make_shared<ModuleResolver>(files.logger, loader_source_access(files.logger, files.settings.file_systems),
                                       host_modules(modules::built_in_modules()), "file:///t/",
                                       loader_source_map_loader(files.logger, files.settings.file_systems));
  files.settings.globals = modules::built_in_globals();
}

}  // namespace vexa::js::testing
