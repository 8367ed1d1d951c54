/*
 * Answers the IDE's debug-adapter requests and reports stops and VU changes back to it.
 * handle_message picks a method by command; that method reads the JSON arguments it needs, replies
 * with a failure if they do not parse, and otherwise does its work and returns messages for the
 * caller to send. Events that start on the VUs' side go out through the sink instead. Reference
 * numbers handed out by scopes and variables come back in later variables requests and last until
 * continue or next clears them. One mutex guards the sink and the table of scope references.
 */
#include "debug/dap_handler.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <utility>

#include "base/file_system.h"
#include "base/message_format.h"

namespace vexa::debug {

namespace {

using base::OrderedJson;

// Being listed here changes the log line and nothing else: handle_message gives listed and unknown
// commands the same successful reply with an empty object.
constexpr std::array k_acknowledged_commands = {"pause",
                                                "stepIn",
                                                "stepOut",
                                                "goto",
                                                "cancel",
                                                "modules",
                                                "evaluate",
                                                "readMemory",
                                                "writeMemory",
                                                "completions",
                                                "restartFrame",
                                                "loadedSources",
                                                "reverseContinue",
                                                "terminateThreads",
                                                "setDataBreakpoints",
                                                "breakpointLocations",
                                                "setFunctionBreakpoints",
                                                "setExceptionBreakpoints",
                                                "setInstructionBreakpoints"};

std::string working_directory() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

// The request's arguments as an object to read fields from; absent arguments, or arguments that
// are not an object, do not parse. JSON null is an empty record.
std::optional<OrderedJson> argument_object(const DapMessage& request) {
  if (!request.arguments) return std::nullopt;
  if (request.arguments->is_null()) return OrderedJson::object();
  if (!request.arguments->is_object()) return std::nullopt;
  return *request.arguments;
}

// An integer field: absent or null is 0; any other type does not parse.
bool read_integer(const OrderedJson& object, const char* key, std::int64_t& target) {
  auto found = object.find(key);
  // The target is left untouched, so the 0 that callers start with is what makes an absent field
  // 0.
  if (found == object.end() || found->is_null()) return true;
  // A number written as 3.0 is a floating-point value in JSON terms here and does not parse.
  if (!found->is_number_integer()) return false;
  target = found->get<std::int64_t>();
  return true;
}

// Follows read_integer's rules: an absent or null field succeeds and leaves the target as it was,
// and a value of another type fails.
bool read_text(const OrderedJson& object, const char* key, std::string& target) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  target = found->get<std::string>();
  return true;
}

struct SourceArgument {
  std::string name;
  std::string path;
  // The file a request means: its path, or its name when the path is empty.
  const std::string& file() const { return path.empty() ? name : path; }
};

bool read_source(const OrderedJson& object, SourceArgument& source) {
  // A request without a source still parses; both texts stay empty and file() is then empty too.
  auto found = object.find("source");
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_object()) return false;
  return read_text(*found, "name", source.name) && read_text(*found, "path", source.path);
}

OrderedJson source_json(std::string_view name, std::string_view path) {
  OrderedJson source = OrderedJson::object();
  // Empty fields are left out of the object, so the IDE sees an absent name or path and not a
  // blank one.
  if (!name.empty()) source["name"] = name;
  if (!path.empty()) source["path"] = path;
  return source;
}

std::string thread_name(std::uint64_t vu_id) { return base::format_message("VU #%d", vu_id); }

std::vector<DapMessage> only(DapMessage message) {
  std::vector<DapMessage> messages;
  // A braced list would copy the message; push_back moves it with its JSON body.
  messages.push_back(std::move(message));
  return messages;
}

DapMessage response_with_body(const DapMessage& request, OrderedJson body) {
  DapMessage response = dap_response(request);
  response.body = std::move(body);
  return response;
}

}  // namespace

DapHandler::DapHandler(DapManager& manager, OneShotSignal& ready, SourceReader read_source, std::string script_dir,
                       log::PlainLineLogger& diagnostics)
    : m_manager(manager),
      m_ready(ready),
      m_read_source(std::move(read_source)),
      m_script_dir(script_dir.empty() ? working_directory() : std::move(script_dir)),
      m_diagnostics(diagnostics) {}

void DapHandler::set_sink(DapMessageSink* sink) {
  // The senders copy the pointer under this lock and use it afterwards, so a sink must stay alive
  // until sends already begun have returned. Null turns the events off.
  std::lock_guard lock(m_mutex);
  m_sink = sink;
}

void DapHandler::log(std::string_view line) const {
  if (m_diagnostics.enabled()) m_diagnostics.print(line);
}

std::string DapHandler::absolute_path(std::string_view path) const {
  // An absolute path is returned as it stands, without cleaning. A relative one is joined first:
  // "a.js" under "/work" becomes "/work/a.js", and an empty path stands for the script directory
  // itself.
  if (path.starts_with('/')) return std::string(path);
  std::string joined = m_script_dir;
  if (!path.empty()) {
    joined += '/';
    joined.append(path);
  }
  return base::clean_path(joined);
}

std::vector<DapMessage> DapHandler::handle_message(const DapMessage& message) {
  // Responses and events from the other side get no answer.
  if (message.type != "request") return {};
  const std::string& command = message.command;
  if (command == "initialize") {
    OrderedJson capabilities = OrderedJson::object();
    // Announces that configurationDone is understood, so that the IDE sends it; m_ready is given
    // when it arrives.
    capabilities["supportsConfigurationDoneRequest"] = true;
    capabilities["supportsFunctionBreakpoints"] = false;
    std::vector<DapMessage> messages;
    messages.push_back(response_with_body(message, std::move(capabilities)));
    // The event follows the response because it invites the IDE to send its breakpoints, which it
    // does once it knows the capabilities.
    messages.push_back(dap_event("initialized"));
    return messages;
  }
  // Acknowledged without starting or attaching to anything.
  if (command == "launch" || command == "attach") return only(dap_response(message));
  if (command == "configurationDone") {
    // By the protocol this request ends the configuration phase, so breakpoints sent in that phase
    // have been handled before a waiter on the signal goes on.
    m_ready.give();
    return only(dap_response(message));
  }
  if (command == "setBreakpoints") return set_breakpoints(message);
  if (command == "threads") return threads(message);
  if (command == "stackTrace") return stack_trace(message);
  if (command == "scopes") return scopes(message);
  if (command == "variables") return variables(message);
  if (command == "continue") return continue_all(message);
  if (command == "next") return next(message);
  if (command == "disconnect") return disconnect(message);
  if (command == "source") return source(message);
  const bool acknowledged = std::find(k_acknowledged_commands.begin(), k_acknowledged_commands.end(), command) !=
                            k_acknowledged_commands.end();
  log(base::format_message(
      acknowledged ? "[vexa-debug] Acknowledged DAP command: %s" : "[vexa-debug] Unhandled DAP command: %s", command));
  // An unknown command also gets a success, so the IDE is not shown an error for a feature it
  // merely tried.
  return only(response_with_body(message, OrderedJson::object()));
}

std::vector<DapMessage> DapHandler::set_breakpoints(const DapMessage& request) {
  auto arguments = argument_object(request);
  SourceArgument source;
  std::vector<std::int64_t> lines;
  bool parsed = arguments && read_source(*arguments, source);
  if (parsed) {
    auto requested = arguments->find("breakpoints");
    if (requested != arguments->end() && !requested->is_null()) {
      parsed = requested->is_array();
      for (std::size_t index = 0; parsed && index < requested->size(); ++index) {
        const OrderedJson& entry = (*requested)[index];
        std::int64_t line = 0;
        parsed = (entry.is_object() || entry.is_null()) && (entry.is_null() || read_integer(entry, "line", line));
        lines.push_back(line);
      }
    }
  }
  // Fails before the manager is called, so a bad request leaves the earlier breakpoints in place.
  if (!parsed) return only(dap_failed_response(request, "invalid setBreakpoints arguments"));

  const std::string file = source.file();
  OrderedJson breakpoints = OrderedJson::array();
  for (std::size_t index = 0; index < lines.size(); ++index) {
    OrderedJson breakpoint = OrderedJson::object();
    breakpoint["id"] = static_cast<std::int64_t>(index + 1);
    breakpoint["verified"] = true;
    breakpoint["line"] = lines[index];
    breakpoint["source"] = source_json(path_base_name(file), file);
    breakpoints.push_back(std::move(breakpoint));
  }
  // An absent or null list is passed on as an empty one, the same as a request to clear the file.
  m_manager.set_breakpoints(file, lines);
  OrderedJson body = OrderedJson::object();
  body["breakpoints"] = std::move(breakpoints);
  return only(response_with_body(request, std::move(body)));
}

std::vector<DapMessage> DapHandler::threads(const DapMessage& request) {
  std::vector<std::uint64_t> ids = m_manager.list_vus();
  // Sorted, so that the IDE's list does not depend on the order in which the manager gives the
  // ids.
  std::sort(ids.begin(), ids.end());
  OrderedJson threads = OrderedJson::array();
  for (std::uint64_t id : ids) {
    OrderedJson thread = OrderedJson::object();
    thread["id"] = id;
    thread["name"] = thread_name(id);
    threads.push_back(std::move(thread));
  }
  OrderedJson body = OrderedJson::object();
  body["threads"] = std::move(threads);
  return only(response_with_body(request, std::move(body)));
}

std::vector<DapMessage> DapHandler::stack_trace(const DapMessage& request) {
  auto arguments = argument_object(request);
  std::int64_t thread_id = 0;
  if (!arguments || !read_integer(*arguments, "threadId", thread_id)) {
    return only(dap_failed_response(request, "invalid stackTrace arguments"));
  }
  // Thread ids in the protocol are VU ids, as threads() hands them out.
  const DapVuState state = m_manager.vu_state(static_cast<std::uint64_t>(thread_id));
  OrderedJson body = OrderedJson::object();
  if (state.paused) {
    OrderedJson frame = OrderedJson::object();
    // The single frame carries the thread's id, so the frameId that comes back in a scopes request
    // names the VU directly.
    frame["id"] = thread_id;
    frame["name"] = thread_name(static_cast<std::uint64_t>(thread_id));
    // The base name is for display. The path is made absolute because the script may be recorded
    // by a relative one, which the IDE could not place.
    frame["source"] = source_json(path_base_name(state.pause_file), absolute_path(state.pause_file));
    frame["line"] = state.pause_line;
    frame["column"] = 0;
    body["stackFrames"] = OrderedJson::array({std::move(frame)});
    body["totalFrames"] = 1;
  } else {
    // A VU that is not paused has no frames; the reply is still a success.
    body["stackFrames"] = nullptr;
    body["totalFrames"] = 0;
  }
  return only(response_with_body(request, std::move(body)));
}

std::vector<DapMessage> DapHandler::scopes(const DapMessage& request) {
  auto arguments = argument_object(request);
  std::int64_t frame_id = 0;
  if (!arguments || !read_integer(*arguments, "frameId", frame_id)) {
    return only(dap_failed_response(request, "invalid scopes arguments"));
  }
  // Reserves a number without a value behind it. The table below ties the number to the VU, and
  // variables() reads the VU's state when the IDE opens the scope.
  const std::int64_t reference = m_references.add(nullptr);
  {
    std::lock_guard lock(m_mutex);
    // A second request for the same frame replaces the first number, which then no longer leads to
    // the VU.
    m_vu_scopes[static_cast<std::uint64_t>(frame_id)] = reference;
  }
  OrderedJson scope = OrderedJson::object();
  scope["name"] = "Local Variables";
  scope["variablesReference"] = reference;
  scope["expensive"] = false;
  OrderedJson body = OrderedJson::object();
  body["scopes"] = OrderedJson::array({std::move(scope)});
  return only(response_with_body(request, std::move(body)));
}

std::vector<DapMessage> DapHandler::variables(const DapMessage& request) {
  auto arguments = argument_object(request);
  std::int64_t reference = 0;
  if (!arguments || !read_integer(*arguments, "variablesReference", reference)) {
    return only(dap_failed_response(request, "invalid variables arguments"));
  }
  std::optional<std::uint64_t> scope_vu;
  {
    std::lock_guard lock(m_mutex);
    // Scope numbers are looked up before the stored values, since m_references holds just a null
    // for them. The table is keyed by VU, so finding a number means walking it.
    for (const auto& [vu_id, scope_reference] : m_vu_scopes) {
      if (scope_reference == reference) {
        scope_vu = vu_id;
        break;
      }
    }
  }
  OrderedJson list = OrderedJson::array();
  auto add = [&](const std::string& name, const std::shared_ptr<const ValueSnapshot>& value) {
    OrderedJson variable = OrderedJson::object();
    variable["name"] = name;
    variable["value"] = value ? value->text : std::string("undefined");
    const std::string type = value ? value->type : std::string("undefined");
    if (!type.empty()) variable["type"] = type;
    // An expandable value gets a number of its own, with which the IDE can ask for its members
    // later, so nested objects are sent one level at a time. In the protocol 0 means that there is
    // nothing to expand.
    variable["variablesReference"] = value && value->expandable ? m_references.add(value) : std::int64_t{0};
    list.push_back(std::move(variable));
  };
  if (scope_vu) {
    for (const VariableSnapshot& variable : m_manager.vu_state(*scope_vu).variables) add(variable.name, variable.value);
  } else if (auto object = m_references.get(reference)) {
    for (const auto& [name, member] : object->members) add(name, member);
  }
  OrderedJson body = OrderedJson::object();
  if (list.empty()) {
    body["variables"] = nullptr;
  } else {
    body["variables"] = std::move(list);
  }
  return only(response_with_body(request, std::move(body)));
}

void DapHandler::clear_references() {
  // Both tables go together: a scope number left behind would still lead to a VU after its pause
  // has ended.
  m_references.clear();
  std::lock_guard lock(m_mutex);
  m_vu_scopes.clear();
}

std::vector<DapMessage> DapHandler::continue_all(const DapMessage& request) {
  auto arguments = argument_object(request);
  std::int64_t thread_id = 0;
  // The thread id is checked for its type and otherwise plays no part, since a continue resumes
  // every VU.
  if (!arguments || !read_integer(*arguments, "threadId", thread_id)) {
    return only(dap_failed_response(request, "invalid continue arguments"));
  }
  // Done before the resume: the numbers describe the pause that is ending, and a woken VU may soon
  // stop again and need new ones.
  clear_references();
  m_manager.resume_all(ResumeAction::continue_running);
  OrderedJson body = OrderedJson::object();
  body["allThreadsContinued"] = true;
  return only(response_with_body(request, std::move(body)));
}

std::vector<DapMessage> DapHandler::next(const DapMessage& request) {
  auto arguments = argument_object(request);
  std::int64_t thread_id = 0;
  if (!arguments || !read_integer(*arguments, "threadId", thread_id)) {
    return only(dap_failed_response(request, "invalid next arguments"));
  }
  clear_references();
  OrderedJson body = OrderedJson::object();
  body["threadId"] = thread_id;
  body["allThreadsContinued"] = true;
  // Unlike continue_all, this names one VU and passes next_line, the action that asks for another
  // pause on the following line.
  m_manager.resume(static_cast<std::uint64_t>(thread_id), ResumeAction::next_line);
  std::vector<DapMessage> messages;
  messages.push_back(dap_response(request));
  // The response goes first and the event after it, in the order of this list.
  messages.push_back(dap_event("continued", std::move(body)));
  return messages;
}

std::vector<DapMessage> DapHandler::disconnect(const DapMessage& request) {
  // Given here too, because an IDE may leave before it sends configurationDone, and a waiter on
  // the signal would otherwise stay blocked. set_disconnected then frees the VUs that are already
  // paused.
  m_ready.give();
  m_manager.set_disconnected();
  return only(dap_response(request));
}

void DapHandler::connection_lost() {
  // The same two steps as disconnect, for a connection that ends without the request; there is
  // nobody left to reply to.
  m_ready.give();
  m_manager.set_disconnected();
}

std::vector<DapMessage> DapHandler::source(const DapMessage& request) {
  auto arguments = argument_object(request);
  SourceArgument source;
  std::int64_t source_reference = 0;
  // The file is found by its path or name; sourceReference is merely checked to be an integer.
  if (!arguments || !read_source(*arguments, source) ||
      !read_integer(*arguments, "sourceReference", source_reference)) {
    return only(dap_failed_response(request, "invalid source arguments"));
  }
  const std::string path = absolute_path(source.file());
  base::Result<std::string> content =
      m_read_source ? m_read_source(path) : base::Result<std::string>(base::fail("no source files"));
  if (!content) return only(dap_failed_response(request, base::format_message("could not read source: %s", path)));
  OrderedJson body = OrderedJson::object();
  body["content"] = std::move(*content);
  body["mimeType"] = "text/javascript";
  return only(response_with_body(request, std::move(body)));
}

void DapHandler::send_stopped_event(std::uint64_t vu_id) {
  DapMessageSink* sink = nullptr;
  {
    std::lock_guard lock(m_mutex);
    // Copied under the lock and used after it, so a slow send does not hold up set_sink or the
    // scope table.
    sink = m_sink;
  }
  if (sink == nullptr) return;
  log(base::format_message("[vexa-debug] Sending stopped event for VU #%d", vu_id));
  OrderedJson body = OrderedJson::object();
  // The call brings a VU id and no cause, so the end of a step is reported with the same reason as
  // a breakpoint.
  body["reason"] = "breakpoint";
  body["threadId"] = vu_id;
  // A failed send is logged and goes no further: the caller is not told, and the VU's pause is not
  // ended here.
  if (auto sent = sink->send(dap_event("stopped", std::move(body))); !sent) {
    log(base::format_message("[vexa-debug] Failed to send stopped event: %v", sent.error()));
  }
}

void DapHandler::send_thread_event(std::uint64_t vu_id, std::string_view reason) {
  DapMessageSink* sink = nullptr;
  {
    std::lock_guard lock(m_mutex);
    sink = m_sink;
  }
  // Without a sink the event is dropped, not kept for later; an IDE that connects afterwards
  // learns of the VU through a threads request.
  if (sink == nullptr) return;
  OrderedJson body = OrderedJson::object();
  // The reason is passed through unchanged, for example the "started" that ensure_vu_state
  // reports.
  body["reason"] = reason;
  body["threadId"] = vu_id;
  if (auto sent = sink->send(dap_event("thread", std::move(body))); !sent) {
    log(base::format_message("[vexa-debug] Failed to send thread event: %v", sent.error()));
  }
}

}  // namespace vexa::debug
