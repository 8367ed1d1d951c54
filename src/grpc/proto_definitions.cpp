/*
 * Turns .proto sources or serialised descriptor sets into one descriptor pool, and uses that pool
 * to translate messages between JSON and the wire format. Sources are first compiled in a
 * temporary pool, flattened into a set with imports first, and then take the same path as a
 * ready-made set. That path builds each file into the lasting pool and records its methods by full
 * name. The conversions look a method up there, form a type URL from its input or output type and
 * let the resolver find the type in the same pool, so a method's definitions must be loaded before
 * its messages can be converted.
 */
#include "grpc/proto_definitions.h"

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <deque>
#include <map>
#include <set>
#include <utility>

#include "base/message_format.h"

namespace vexa::grpc {

namespace protobuf = google::protobuf;

namespace {

// The resolver and the type URLs passed to it must use the same prefix, or the type lookup fails.
constexpr std::string_view k_type_url_prefix = "type.googleapis.com";

// Parse and build errors of one compile, "file:line:column: message" a line.
class CollectedErrors final : public protobuf::compiler::MultiFileErrorCollector,
                              public protobuf::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& filename, int line, int column, const std::string& message) override {
    add(base::format_message("%s:%d:%d: %s", filename, line + 1, column + 1, message));
  }
  // Errors from building descriptors carry no position, so the element's name stands in for it.
  void AddError(const std::string& filename, const std::string& element_name, const protobuf::Message*, ErrorLocation,
                const std::string& message) override {
    add(base::format_message("%s: %s: %s", filename, element_name, message));
  }
  const std::string& text() const { return m_text; }

 private:
  void add(const std::string& line) {
    if (!m_text.empty()) m_text += "\n";
    m_text += line;
  }
  std::string m_text;
};

// The files of one compile: each name looked up in the import paths in order, read through the
// caller's reader. The contents live as long as the tree, as the compiler's streams point into them.
class ReaderSourceTree final : public protobuf::compiler::SourceTree {
 public:
  ReaderSourceTree(const std::vector<std::string>& import_paths, const ProtoFileReader& read)
      : m_import_paths(import_paths), m_read(read) {}

  // Only a not_found error on a relative name moves on to the next import path; any other read
  // error ends the search, so an unreadable file is not hidden by a later one of the same name. An
  // absolute name is read as it stands, and its first failure is final. Null tells the compiler to
  // ask for the last error message.
  protobuf::io::ZeroCopyInputStream* Open(const std::string& filename) override {
    for (const std::string& directory : m_import_paths) {
      std::string path = filename.starts_with('/') ? filename : join(directory, filename);
      auto content = m_read(path);
      if (!content) {
        if (content.error().is(base::ErrorKind::not_found) && !filename.starts_with('/')) continue;
        m_last_error = content.error().message();
        return nullptr;
      }
      // A deque keeps its elements in place as it grows. In a vector, growth could move the
      // strings and leave earlier streams pointing at old buffers.
      const std::string& kept = m_contents.emplace_back(std::move(*content));
      // The stream does not copy the bytes; the caller takes ownership of the stream, but not of
      // the contents.
      return new protobuf::io::ArrayInputStream(kept.data(), static_cast<int>(kept.size()));
    }
    m_last_error = "File not found.";
    return nullptr;
  }
  std::string GetLastErrorMessage() override { return m_last_error; }

 private:
  // Both "protos" and "protos/" with "a.proto" give "protos/a.proto"; an empty directory leaves
  // the name unchanged.
  static std::string join(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    return directory.ends_with('/') ? directory + name : directory + "/" + name;
  }

  // References, not copies: the import paths and the reader must outlive the tree.
  const std::vector<std::string>& m_import_paths;
  const ProtoFileReader& m_read;
  std::deque<std::string> m_contents;
  std::string m_last_error;
};

// Every file of `file` and what it imports, imports first, each once.
void gather_depth_first(const protobuf::FileDescriptor* file, std::set<std::string>& seen,
                        protobuf::FileDescriptorSet& set) {
  // The name is marked before its imports are visited, so a file reached by two routes is added on
  // the first only.
  if (!seen.insert(file->name()).second) return;
  for (int i = 0; i < file->dependency_count(); ++i) gather_depth_first(file->dependency(i), seen, set);
  // Copied after the recursion, which is what puts imports ahead of the files that need them.
  file->CopyTo(set.add_file());
}

// google/rpc/status.proto, which failed calls carry their details in.
protobuf::FileDescriptorProto rpc_status_file() {
  protobuf::FileDescriptorProto file;
  file.set_name("google/rpc/status.proto");
  file.set_package("google.rpc");
  file.set_syntax("proto3");
  file.add_dependency("google/protobuf/any.proto");
  protobuf::DescriptorProto* status = file.add_message_type();
  status->set_name("Status");
  // Returns the field so that a message-typed one can still be given its type name.
  auto add_field = [&](const char* name, int number, protobuf::FieldDescriptorProto::Type type,
                       protobuf::FieldDescriptorProto::Label label) {
    protobuf::FieldDescriptorProto* field = status->add_field();
    field->set_name(name);
    field->set_json_name(name);
    field->set_number(number);
    field->set_type(type);
    field->set_label(label);
    return field;
  };
  add_field("code", 1, protobuf::FieldDescriptorProto::TYPE_INT32, protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
  add_field("message", 2, protobuf::FieldDescriptorProto::TYPE_STRING, protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
  // The leading dot marks the type name as fully qualified, so it is not searched for relative to
  // google.rpc.
  add_field("details", 3, protobuf::FieldDescriptorProto::TYPE_MESSAGE, protobuf::FieldDescriptorProto::LABEL_REPEATED)
      ->set_type_name(".google.protobuf.Any");
  return file;
}

}  // namespace

struct ProtoDefinitions::Pool {
  Pool() : resolver(protobuf::util::NewTypeResolverForDescriptorPool(std::string(k_type_url_prefix), &pool)) {
    // The empty message (for discarded responses) and the status of failed calls are always known.
    for (const char* name : {"google/protobuf/any.proto", "google/protobuf/empty.proto"}) {
      protobuf::FileDescriptorProto file;
      protobuf::DescriptorPool::generated_pool()->FindFileByName(name)->CopyTo(&file);
      pool.BuildFile(file);
    }
    // Has to follow any.proto, which it imports: the pool resolves imports only among files
    // already built.
    pool.BuildFile(rpc_status_file());
  }

  // For the empty message this gives "type.googleapis.com/google.protobuf.Empty".
  static std::string type_url(const protobuf::Descriptor* type) {
    return base::format_message("%s/%s", k_type_url_prefix, type->full_name());
  }

  // Builds a file of the set after the files it imports; a file the pool holds is kept.
  base::Status build(const std::string& name, const std::map<std::string, const protobuf::FileDescriptorProto*>& set,
                     std::set<std::string>& building) {
    if (pool.FindFileByName(name) != nullptr) return {};
    auto found = set.find(name);
    if (found == set.end()) {
      // A well-known import the set left out comes from the library's own definitions; any other
      // missing import is reported by the build of the file that needs it.
      if (const auto* known = protobuf::DescriptorPool::generated_pool()->FindFileByName(name)) {
        protobuf::FileDescriptorProto file;
        known->CopyTo(&file);
        // The library's own file may import others, and these must be in the pool before it is
        // built.
        for (const std::string& dependency : file.dependency()) VEXA_TRY(build(dependency, set, building));
        pool.BuildFile(file);
      }
      return {};
    }
    // Names are not taken out again, yet a shared import is no false cycle: once built, it is
    // found in the pool by the first check. Only a file still waiting for its imports gets here
    // twice, as when a imports b and b imports a.
    if (!building.insert(name).second) return base::fail(base::format_message("import cycle through %s", name));
    for (const std::string& dependency : found->second->dependency()) VEXA_TRY(build(dependency, set, building));
    CollectedErrors errors;
    // Null means the file was rejected; the collected lines then become the error text.
    if (pool.BuildFileCollectingErrors(*found->second, &errors) == nullptr) return base::fail(errors.text());
    return {};
  }

  // Declared before the resolver, which holds a pointer to it: the pool is constructed first and
  // destroyed last.
  protobuf::DescriptorPool pool;
  std::unique_ptr<protobuf::util::TypeResolver> resolver;
  // The descriptors belong to the pool and stay valid as long as it does.
  std::map<std::string, const protobuf::MethodDescriptor*, std::less<>> methods;
};

ProtoDefinitions::ProtoDefinitions() : m_pool(std::make_unique<Pool>()) {}
// Defined here because destroying the unique_ptr needs the complete Pool, which the header only
// declares.
ProtoDefinitions::~ProtoDefinitions() = default;

base::Result<std::vector<MethodInfo>> ProtoDefinitions::load_proto_files(const std::vector<std::string>& import_paths,
                                                                         const std::vector<std::string>& files,
                                                                         const ProtoFileReader& read) {
  ReaderSourceTree tree(import_paths, read);
  CollectedErrors errors;
  protobuf::compiler::SourceTreeDescriptorDatabase sources(&tree);
  sources.RecordErrorsTo(&errors);
  // The well-known imports come from the library's own definitions when no import path has them.
  protobuf::DescriptorPoolDatabase well_known(*protobuf::DescriptorPool::generated_pool());
  // Databases are asked in order, so a copy of a well-known file in an import path is preferred to
  // the library's.
  protobuf::MergedDescriptorDatabase merged(&sources, &well_known);
  // This pool builds on demand: looking a file up parses it and its imports through the databases.
  // It refers to the objects declared above, so they must be destroyed after it.
  protobuf::DescriptorPool compiled(&merged, &errors);
  protobuf::FileDescriptorSet set;
  // Shared by all the files, so an import they have in common enters the set once.
  std::set<std::string> seen;
  for (const std::string& file : files) {
    const protobuf::FileDescriptor* descriptor = compiled.FindFileByName(file);
    if (descriptor == nullptr) {
      // Errors are consulted only when the lookup fails, since a well-known import absent from the
      // import paths may have recorded one although the second database supplied it.
      if (!errors.text().empty()) return base::fail(errors.text());
      return base::fail(base::format_message("%s: %s", file, tree.GetLastErrorMessage()));
    }
    gather_depth_first(descriptor, seen, set);
  }
  // The descriptors found so far die with the local pool. Serialising the set rebuilds them in the
  // lasting one and returns its methods.
  return add_file_set(set.SerializeAsString());
}

// The result covers every service in the set, including those of files the pool already held;
// their methods are then described as the pool has them, not as the new set does.
base::Result<std::vector<MethodInfo>> ProtoDefinitions::add_file_set(std::string_view serialized_set) {
  protobuf::FileDescriptorSet set;
  if (!set.ParseFromArray(serialized_set.data(), static_cast<int>(serialized_set.size()))) {
    return base::fail("not a valid FileDescriptorSet");
  }
  // Points into the parsed set, which must stay unchanged while the map is used. If a file name
  // occurs twice, the first entry is kept.
  std::map<std::string, const protobuf::FileDescriptorProto*> by_name;
  for (const auto& file : set.file()) by_name.emplace(file.name(), &file);
  std::vector<MethodInfo> infos;
  for (const auto& file : set.file()) {
    // Cycle tracking starts afresh for each file; imports finished earlier are recognised by the
    // pool.
    std::set<std::string> building;
    VEXA_TRY(m_pool->build(file.name(), by_name, building));
    const protobuf::FileDescriptor* built = m_pool->pool.FindFileByName(file.name());
    if (built == nullptr) continue;
    for (int s = 0; s < built->service_count(); ++s) {
      const protobuf::ServiceDescriptor* service = built->service(s);
      for (int m = 0; m < service->method_count(); ++m) {
        const protobuf::MethodDescriptor* method = service->method(m);
        // Method Hello of service Greeter in package demo becomes "/demo.Greeter/Hello"; without a
        // package it is "/Greeter/Hello".
        MethodInfo info{built->package(),
                        service->name(),
                        "/" + service->full_name() + "/" + method->name(),
                        method->name(),
                        method->client_streaming(),
                        method->server_streaming()};
        m_pool->methods[info.full_method] = method;
        m_methods.push_back(info);
        infos.push_back(std::move(info));
      }
    }
  }
  return infos;
}

// The pointer refers to an element of m_methods, so loading further definitions may invalidate it.
const MethodInfo* ProtoDefinitions::find_method(std::string_view full_method) const {
  // The latest definition of a name wins, as in the method table.
  for (auto it = m_methods.rbegin(); it != m_methods.rend(); ++it) {
    if (it->full_method == full_method) return &*it;
  }
  return nullptr;
}

base::Result<std::string> ProtoDefinitions::request_from_json(const MethodInfo& method, std::string_view json) const {
  auto found = m_pool->methods.find(method.full_method);
  if (found == m_pool->methods.end()) {
    return base::fail(base::format_message("method %q not found in file descriptors", method.full_method));
  }
  std::string wire;
  // With the default options, a JSON field that the input message does not have is an error rather
  // than being skipped.
  protobuf::util::JsonParseOptions options;
  auto status = protobuf::util::JsonToBinaryString(m_pool->resolver.get(), Pool::type_url(found->second->input_type()),
                                                   std::string(json), &wire, options);
  if (!status.ok()) return base::fail(std::string(status.message()));
  return wire;
}

base::Result<std::string> ProtoDefinitions::response_to_json(const MethodInfo& method, std::string_view wire,
                                                             bool discard_message) const {
  const protobuf::Descriptor* type = nullptr;
  // Read as the empty message, the response's fields are all unknown and leave no trace in the
  // JSON. The method is not looked up here, so an unknown one is no error.
  if (discard_message) {
    type = m_pool->pool.FindMessageTypeByName("google.protobuf.Empty");
  } else {
    auto found = m_pool->methods.find(method.full_method);
    if (found == m_pool->methods.end()) {
      return base::fail(base::format_message("method %q not found in file descriptors", method.full_method));
    }
    type = found->second->output_type();
  }
  std::string json;
  protobuf::util::JsonPrintOptions options;
  // Without this, proto3 JSON omits fields at their default, such as a number that is 0 or an
  // empty string.
  options.always_print_primitive_fields = true;
  auto status = protobuf::util::BinaryToJsonString(m_pool->resolver.get(), Pool::type_url(type), std::string(wire),
                                                   &json, options);
  if (!status.ok()) return base::fail(std::string(status.message()));
  return json;
}

std::string ProtoDefinitions::status_to_json(int code, std::string_view message,
                                             std::string_view status_details) const {
  protobuf::util::JsonPrintOptions options;
  options.always_print_primitive_fields = true;
  const std::string type_url = base::format_message("%s/google.rpc.Status", k_type_url_prefix);
  std::string json;
  // Conversion fails as a whole if a detail's type is not in the pool, and control then falls
  // through to the rebuilt status.
  if (!status_details.empty() &&
      protobuf::util::BinaryToJsonString(m_pool->resolver.get(), type_url, std::string(status_details), &json, options)
          .ok()) {
    return json;
  }
  // No details, or details of types this client does not know: code and message alone.
  std::string wire;
  {
    // The inner scope matters: the coded stream buffers its output, and only the destruction of
    // both streams leaves the string complete and trimmed to size.
    protobuf::io::StringOutputStream stream(&wire);
    protobuf::io::CodedOutputStream out(&stream);
    // Default values are left off the wire, as proto3 does; the print option still shows them.
    // Code 5 with message "no" becomes the bytes 08 05 12 02 6E 6F.
    if (code != 0) {
      out.WriteTag(1 << 3);
      // An int32 is sign-extended to 64 bits on the wire, so a negative code takes ten bytes.
      out.WriteVarint64(static_cast<std::uint64_t>(static_cast<std::int64_t>(code)));
    }
    if (!message.empty()) {
      // Field 2 with wire type 2, length-delimited: (2 << 3) | 2 is 18, followed by the byte count
      // and the text.
      out.WriteTag((2 << 3) | 2);
      out.WriteVarint32(static_cast<std::uint32_t>(message.size()));
      out.WriteRaw(message.data(), static_cast<int>(message.size()));
    }
  }
  // The failed attempt above may have left partial output behind.
  json.clear();
  (void)protobuf::util::BinaryToJsonString(m_pool->resolver.get(), type_url, wire, &json, options);
  return json;
}

}  // namespace vexa::grpc
