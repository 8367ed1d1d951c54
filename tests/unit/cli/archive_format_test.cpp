/*
 * Writes and reads back script archives, which are tar files holding metadata.json, the main
 * script as "data" and the captured files under a prefix per scheme. The helpers use libarchive
 * directly, so tar_of builds inputs independently of write_archive and entry_names looks at the
 * raw entries without read_archive. The tests cover path anonymising, a full round trip, a missing
 * main script, older prefixes and malformed input.
 */
#include "cli/archive_format.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/memory_file_system.h"
#include "cli/archive_path.h"
#include "loader/url.h"

namespace vexa::cli {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The write callback of libarchive: target is the string handed to archive_write_open. The return
// value is the number of bytes taken, so it must be the full length; a negative one would report a
// failure.
la_ssize_t append(struct archive*, void* target, const void* buffer, size_t length) {
  static_cast<std::string*>(target)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// A plain tar of regular files, as another writer would make it.
std::string tar_of(const Entries& entries) {
  std::string output;
  struct archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  archive_write_open(writer, &output, nullptr, append, nullptr);
  for (const auto& [name, content] : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The size goes into the header, so it has to be set before archive_write_header.
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_write_header(writer, entry);
    archive_write_data(writer, content.data(), content.size());
    archive_entry_free(entry);
  }
  // Closing writes the remaining blocks and the end marker into output, so it comes before the
  // return.
  archive_write_close(writer);
  archive_write_free(writer);
  return output;
}

// The names of a tar's entries in order, with the hard-link target after "->".
std::vector<std::string> entry_names(const std::string& tar) {
  std::vector<std::string> names;
  struct archive* reader = archive_read_new();
  archive_read_support_format_tar(reader);
  archive_read_open_memory(reader, tar.data(), tar.size());
  struct archive_entry* entry = nullptr;
  // The loop stops at the end of the archive and at a read error alike, so a damaged tar gives a
  // shorter list. The entry belongs to the reader and isn't freed here.
  while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
    std::string name = archive_entry_pathname(entry);
    if (archive_entry_hardlink(entry) != nullptr) name += std::string("->") + archive_entry_hardlink(entry);
    names.push_back(name);
  }
  archive_read_free(reader);
  return names;
}

// A failed read becomes its message in angle brackets, so EXPECT_EQ prints the cause; a scheme
// without a file system makes at() throw.
std::string read(const Archive& archive, const std::string& scheme, const std::string& path) {
  auto data = archive.file_systems.at(scheme)->read_file(path);
  return data ? *data : "<" + data.error().message() + ">";
}

// Local paths lose drive letters, share hosts and home-directory user names.
TEST(ArchivePath, NormalizesAndAnonymizes) {
  // A home directory counts only at the root or right behind a drive, in upper or lower case:
  // /HOME/carol loses its user, /opt/home/alice stays. A drive C: becomes /C with its case kept,
  // and the host of a network share becomes nobody.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/alice/test/a.js", "/home/nobody/test/a.js"},
      {"/Users/bob/./x/../a.js", "/Users/nobody/a.js"},
      {"/HOME/carol", "/HOME/nobody"},
      {"C:\\Users\\dave\\a.js", "/C/Users/nobody/a.js"},
      {"/c:/Documents and Settings/eve/a.js", "/c/Documents and Settings/nobody/a.js"},
      {"\\\\fileserver\\share\\a.js", "/nobody/share/a.js"},
      {"/opt/home/alice/a.js", "/opt/home/alice/a.js"},
      {"/tmp//a.js", "/tmp/a.js"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(normalize_and_anonymize_path(path), expected) << path;
}

// An archive written from memory file systems reads back with its metadata, options and files,
// stored under anonymised paths, with the main script as a hard link to "data".
TEST(ArchiveFormat, RoundTrip) {
  auto local = std::make_shared<base::MemoryFileSystem>();
  ASSERT_TRUE(local->write_file("/home/alice/test/script.js", "import './lib/a.js';"));
  ASSERT_TRUE(local->write_file("/home/alice/test/lib/a.js", "export const a = 1;"));
  auto remote = std::make_shared<base::MemoryFileSystem>();
  // The query is part of the stored name, and the host is the first path element under its scheme.
  ASSERT_TRUE(remote->write_file("/example.com/x.js?v=2", "export default 2;"));

  Archive archive;
  archive.options.vus = base::NullInt::of(5);
  archive.filename_url = loader::file_url("/home/alice/test/script.js");
  archive.data = "import './lib/a.js';";
  archive.pwd_url = loader::file_url("/home/alice/test/");
  archive.file_systems = {{"file", local}, {"https", remote}};
  archive.env = {{"NAME", "value"}};
  archive.compatibility_mode = "base";
  archive.vexa_version = std::string(k_archive_writer_version);
  auto written = write_archive(archive, std::chrono::system_clock::now());
  ASSERT_TRUE(written) << written.error().message();

  // Directories come before their content, and "data" comes before the link to it, as a tar hard
  // link refers to an earlier entry. The script's body is thus stored once.
  EXPECT_EQ(entry_names(*written),
            (std::vector<std::string>{"metadata.json", "data", "file/", "file/home/", "file/home/nobody/",
                                      "file/home/nobody/test/", "file/home/nobody/test/lib/",
                                      "file/home/nobody/test/lib/a.js", "file/home/nobody/test/script.js->data",
                                      "https/", "https/example.com/", "https/example.com/x.js?v=2"}));
  EXPECT_TRUE(looks_like_archive(*written));

  auto read_back = read_archive(*written);
  ASSERT_TRUE(read_back) << read_back.error().message();
  EXPECT_EQ(read_back->type, "js");
  EXPECT_EQ(read_back->filename, "file:///home/nobody/test/script.js");
  EXPECT_EQ(read_back->filename_url.to_string(), "file:///home/nobody/test/script.js");
  // The closing slash given to pwd_url doesn't survive the trip.
  EXPECT_EQ(read_back->pwd_url.to_string(), "file:///home/nobody/test");
  EXPECT_EQ(read_back->data, archive.data);
  EXPECT_EQ(read_back->options.vus.value(), 5);
  EXPECT_EQ(read_back->env, archive.env);
  EXPECT_EQ(read_back->compatibility_mode, "base");
  EXPECT_EQ(read_back->vexa_version, k_archive_writer_version);
  EXPECT_EQ(read_back->operating_system, "linux");
  EXPECT_EQ(read(*read_back, "file", "/home/nobody/test/lib/a.js"), "export const a = 1;");
  // A script still asking for the original home directory finds the anonymised file.
  EXPECT_EQ(read(*read_back, "file", "/home/alice/test/lib/a.js"), "export const a = 1;");
  // This path is only a link in the tar; reading it gives the content of "data".
  EXPECT_EQ(read(*read_back, "file", "/home/nobody/test/script.js"), archive.data);
  EXPECT_EQ(read(*read_back, "https", "/example.com/x.js?v=2"), "export default 2;");
}

// Without the main script among the captured files, writing fails; empty env is left out.
TEST(ArchiveFormat, WriteNeedsTheMainScript) {
  Archive archive;
  archive.filename_url = loader::file_url("/t/script.js");
  archive.pwd_url = loader::file_url("/t/");
  // The "file" scheme is there but holds nothing, so /t/script.js can't be found in it.
  archive.file_systems = {{"file", std::make_shared<base::MemoryFileSystem>()}};
  auto written = write_archive(archive, std::chrono::system_clock::now());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "archive creation failed because the main script wasn't present in the cached filesystem");
}

// Entries of older writers land in the file system their prefix names; the metadata of an old
// writer (no version) has its paths anonymised.
TEST(ArchiveFormat, ReadsOlderPrefixes) {
  const std::string metadata = R"({"type":"js","filename":"/home/alice/a.js","pwd":"/home/alice","options":{}})";
  // scripts/_/tmp/a.js becomes /tmp/a.js under "file", and files/host/lib.js becomes /host/lib.js
  // under "https". The name loose has no slash, hence no prefix, and doesn't stop the read, while
  // an unknown prefix is an error, as in RefusesBadInput.
  auto archive = read_archive(tar_of({{"metadata.json", metadata},
                                      {"data", "main"},
                                      {"scripts/_/tmp/a.js", "local"},
                                      {"files/host/lib.js", "remote"},
                                      {"loose", "skipped"}}));
  ASSERT_TRUE(archive) << archive.error().message();
  EXPECT_EQ(archive->filename_url.to_string(), "file:///home/nobody/a.js");
  EXPECT_EQ(archive->pwd_url.to_string(), "file:///home/nobody");
  EXPECT_EQ(read(*archive, "file", "/tmp/a.js"), "local");
  EXPECT_EQ(read(*archive, "https", "/host/lib.js"), "remote");
  // This tar has no entry for the script's own path; read_archive puts "data" at the anonymised
  // file name from the metadata.
  EXPECT_EQ(read(*archive, "file", "/home/nobody/a.js"), "main");
}

// Bad input of every kind is a clear error, never a crash.
TEST(ArchiveFormat, RefusesBadInput) {
  const std::string good_metadata = R"({"type":"js","filename":"file:///a.js","pwd":"file:///","vexaversion":"x"})";
  // The last row cuts a valid tar short: the header fills 512 bytes and the 74 bytes of JSON end
  // at 586, so byte 700 lies in the padding up to 1024. The content is whole but the archive
  // isn't. Its expected text is empty, which find locates in any message, so just the refusal
  // counts.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"export default function () {}\n", "could not open the archive"},
      {"", "could not open the archive"},
      {tar_of({{"data", "x"}}), "the archive has no metadata.json"},
      {tar_of({{"metadata.json", "{not json"}, {"data", "x"}}), "invalid metadata.json"},
      {tar_of({{"metadata.json", "[1]"}}), "metadata.json is not a JSON object"},
      {tar_of({{"metadata.json", R"({"options":{"vus":"many"}})"}}), "invalid metadata.json"},
      {tar_of({{"metadata.json", R"({"env":{"A":1}})"}}), "invalid metadata.json"},
      {tar_of({{"metadata.json", good_metadata}, {"other/x", "y"}}), "unknown file prefix `other` for file `other/x`"},
      {tar_of({{"metadata.json", good_metadata}}).substr(0, 700), ""},
  };
  for (const auto& [bytes, message] : cases) {
    auto archive = read_archive(bytes);
    ASSERT_FALSE(archive) << message;
    EXPECT_NE(archive.error().message().find(message), std::string::npos) << archive.error().message();
  }
  EXPECT_FALSE(looks_like_archive("export default function () {}\n"));
  EXPECT_FALSE(looks_like_archive(""));
}

}  // namespace
}  // namespace vexa::cli
