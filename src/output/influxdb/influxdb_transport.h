#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "output/influxdb/write_queue.h"

namespace vexa::output {

// Where and how the HTTP transport writes; the same for every writer thread.
struct InfluxHttpSettings {
  // "http://host:port" or "https://...", without a trailing "/".
  std::string address;
  std::string username;
  std::string password;
  bool verify_tls = true;
  std::string database;
  std::string retention;
  // The write endpoint's precision parameter; empty for the server's default.
  std::string precision;
  std::string consistency;
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
};

// Posts to the server's /write endpoint. Credentials go in an Authorization header, never in the
// URL, so no error or log line can carry them.
std::unique_ptr<InfluxTransport> make_influx_http_transport(const InfluxHttpSettings& settings);

// Runs `CREATE DATABASE` with the name as a quoted identifier, so that any name creates exactly
// that database and nothing else.
InfluxWriteResult create_influx_database(const InfluxHttpSettings& settings);

// The statement above: CREATE DATABASE "name" with '"' and '\' escaped.
std::string create_database_statement(std::string_view database);

// Sends lines as UDP datagrams of at most `payload_size` bytes, split between lines (a longer line
// goes alone). `address` is "host:port".
base::Result<std::unique_ptr<InfluxTransport>> make_influx_udp_transport(std::string_view address,
                                                                         std::size_t payload_size);

}  // namespace vexa::output
