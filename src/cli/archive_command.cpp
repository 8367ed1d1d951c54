/*
 * Packs a loaded test into a tar archive. The test is loaded and configured first, then its
 * source, URLs, file systems and options are copied into an Archive, which write_archive turns
 * into bytes. The whole archive is built in memory before any output, so a failure while building
 * it leaves the destination untouched.
 */
#include "cli/archive_command.h"

#include <chrono>

#include "base/message_format.h"
#include "loader/file_path.h"

namespace vexa::cli {

Archive archive_from_test(const LoadedTest& test, config::Options options) {
  Archive archive;
  archive.type = std::string(k_js_test_type);
  archive.options = std::move(options);
  archive.filename_url = test.source.url;
  archive.filename = test.source.url.to_string();
  archive.data = test.source.data;
  // A directory that does not parse as a URL is no failure here: pwd_url keeps its default value,
  // and pwd is derived from that.
  if (auto pwd_url = loader::parse_url(test.working_directory_url)) archive.pwd_url = *pwd_url;
  archive.pwd = archive.pwd_url.to_string();
  archive.file_systems = test.file_systems;
  archive.env = test.runtime_options.env;
  archive.compatibility_mode = config::compatibility_mode_name(test.compatibility_mode);
  archive.vexa_version = std::string(k_archive_writer_version);
  return archive;
}

base::Status run_archive_command(GlobalState& state, const std::string& argument,
                                 config::RuntimeOptions runtime_options, const config::Config& command_line,
                                 const ArchiveCommandSettings& settings) {
  auto configured = load_and_configure_local_test(state, argument, std::move(runtime_options), command_line);
  if (!configured) return base::fail(configured.error());
  Archive archive = archive_from_test(configured->test, configured->consolidated.options);
  if (settings.environment == ArchiveEnvironment::exclude) {
    state.logger->debug("environment variables will be excluded from the archive");
    // Cleared only after loading, so the test was still loaded with its variables; write_archive
    // leaves the env key out when the map is empty.
    archive.env.clear();
  }
  auto bytes = write_archive(archive, std::chrono::system_clock::now());
  if (!bytes) return base::fail(bytes.error());
  if (settings.output == "-") {
    if (!state.stdout_writer->write(*bytes)) return base::fail("could not write the archive to standard output");
    return {};
  }
  auto pwd = state.get_working_directory();
  if (!pwd) return base::fail(pwd.error());
  return state.file_system->write_file(loader::abs(*pwd, settings.output), *bytes);
}

}  // namespace vexa::cli
