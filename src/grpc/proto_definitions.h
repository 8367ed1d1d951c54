#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vexa::grpc {

// One method of a loaded service.
struct MethodInfo {
  std::string package;
  // The service's short name.
  std::string service;
  // "/" + the package-qualified service name + "/" + the method name.
  std::string full_method;
  std::string name;
  bool client_streaming = false;
  bool server_streaming = false;
};

// Reads a whole file by absolute path; a missing file is an error of kind not_found.
using ProtoFileReader = std::function<base::Result<std::string>(const std::string& path)>;

// One client's service definitions: its descriptor pool, its methods by full name, and the proto3
// JSON mapping of their messages. Definitions are added in the init stage; afterwards the object
// is only read, from any thread.
class ProtoDefinitions {
 public:
  ProtoDefinitions();
  ~ProtoDefinitions();
  ProtoDefinitions(const ProtoDefinitions&) = delete;
  ProtoDefinitions& operator=(const ProtoDefinitions&) = delete;

  // Compiles the files, each looked up in the import paths in order, with the well-known imports
  // always available; adds them and everything they import.
  base::Result<std::vector<MethodInfo>> load_proto_files(const std::vector<std::string>& import_paths,
                                                         const std::vector<std::string>& files,
                                                         const ProtoFileReader& read);
  // Adds a serialised FileDescriptorSet; a file already known by name is kept as it is.
  base::Result<std::vector<MethodInfo>> add_file_set(std::string_view serialized_set);

  // The method of a full name ("/package.Service/Method"); null when unknown.
  const MethodInfo* find_method(std::string_view full_method) const;

  // The request JSON of the method as its input message in the wire format.
  base::Result<std::string> request_from_json(const MethodInfo& method, std::string_view json) const;
  // A message of the method's output type (or the empty message when discarding) as proto3 JSON with
  // every field, default values included. Empty bytes give the type's defaults.
  base::Result<std::string> response_to_json(const MethodInfo& method, std::string_view wire,
                                             bool discard_message) const;
  // A failed call's status (code, message and the details of its google.rpc.Status, when the
  // server sent one) as proto3 JSON; details of unknown types are left out.
  std::string status_to_json(int code, std::string_view message, std::string_view status_details) const;

 private:
  struct Pool;
  std::unique_ptr<Pool> m_pool;
  std::vector<MethodInfo> m_methods;
};

}  // namespace vexa::grpc
