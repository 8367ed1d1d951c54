#pragma once

#include <memory>
#include <string>

namespace vexa::grpc::testing {

// The service every gRPC test talks to, as the .proto text scripts load.
inline constexpr const char* k_echo_proto = R"(syntax = "proto3";
package vexa.test;

message Point {
  double x = 1;
  string name = 2;
  repeated int32 values = 3;
}

message Reply {
  string text = 1;
  Point point = 2;
  int32 count = 3;
}

service Echo {
  rpc Unary(Point) returns (Reply);
  rpc Fail(Point) returns (Reply);
  rpc Slow(Point) returns (Reply);
  rpc Collect(stream Point) returns (Reply);
  rpc Repeat(Point) returns (stream Reply);
  rpc Chat(stream Point) returns (stream Reply);
  rpc Vanish(Point) returns (stream Reply);
}
)";

// A gRPC C++ server of the Echo service on 127.0.0.1 and a free port, built on the generic
// callback API so it needs no generated code. Every reply carries the request as its `point`:
// Unary answers once ("unary"); Fail answers NOT_FOUND with the request in the status details;
// Slow never answers; Collect answers with the count of messages once the client ends; Repeat
// answers three times; Chat answers every message. It sends the client's "x-token" back as the
// header "x-seen", its "x-data-bin" as "x-data-bin", and the trailer "x-trailer: done". It also
// answers the server reflection protocol for the Echo service.
class TestGrpcServer {
 public:
  // Plaintext, or TLS with the PEM certificate and key given; with a client authority, TLS that
  // requires a client certificate it signed.
  TestGrpcServer();
  TestGrpcServer(const std::string& certificate_pem, const std::string& key_pem,
                 const std::string& client_authority_pem = "");
  ~TestGrpcServer();
  TestGrpcServer(const TestGrpcServer&) = delete;
  TestGrpcServer& operator=(const TestGrpcServer&) = delete;

  int port() const;
  // "127.0.0.1:<port>".
  std::string address() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace vexa::grpc::testing
