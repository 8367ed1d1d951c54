#include "js/engine/module_system.h"

#include <gtest/gtest.h>

#include <map>

#include "base/logger.h"
#include "base/os_file_system.h"
#include "js/engine/engine.h"
#include "js/engine/script_errors.h"
#include "js/run/loader_access.h"
#include "support/https_test_server.h"
#include "support/recording_logger.h"

namespace vexa::js {
namespace {

// One VU in its init stage, with a never-ending context.
class TestVU final : public VU {
 public:
  const base::Context& context() const override { return m_context; }
  bool in_init_stage() const override { return true; }
  VuState* state() const override { return nullptr; }
  const InitEnvironment* init_environment() const override { return nullptr; }
  void interrupt(JsLock& js, base::Error) override { js.isolate->TerminateExecution(); }
  const Events& events() const override { return m_events; }

 private:
  base::Context m_context = base::Context::background();
  Events m_events;
};

// A host module with a default and a named export.
class GreetingModule final : public Module {
  class GreetingInstance final : public Instance {
   public:
    Exports exports(JsLock& js) override {
      Exports exports;
      exports.default_export = js.string("the default");
      exports.named.emplace_back("greeting", js.string("hello"));
      exports.has_named = true;
      return exports;
    }
  };

 public:
  std::unique_ptr<Instance> new_module_instance(JsLock&, VU&) override { return std::make_unique<GreetingInstance>(); }
};

// Sources by URL; relative specifiers resolve against the importing module's directory.
SourceAccess memory_sources(const std::map<std::string, std::string>& files) {
  SourceAccess access;
  access.resolve = [](const std::string& base, std::string_view specifier) -> base::Result<std::string> {
    if (specifier.starts_with("./")) return base + std::string(specifier.substr(2));
    if (specifier.starts_with("file://")) return std::string(specifier);
    return base::fail(base::Error("The moduleSpecifier \"" + std::string(specifier) +
                                  "\" couldn't be recognised as something vexa supports."));
  };
  access.load = [files](const std::string& url, std::string_view specifier) -> base::Result<std::string> {
    auto found = files.find(url);
    if (found == files.end()) {
      return base::fail(
          base::Error("The moduleSpecifier \"" + std::string(specifier) + "\" couldn't be found on local disk."));
    }
    return found->second;
  };
  return access;
}

// A runtime with its own isolate and context, running modules of one shared resolver.
class Runtime {
 public:
  explicit Runtime(ModuleResolver& resolver)
      : m_resolver(resolver), m_owned_isolate(Engine::instance().new_isolate()), m_isolate(m_owned_isolate.get()) {
    m_isolate->SetCaptureStackTraceForUncaughtExceptions(true, 50);
    v8::Locker locker(m_isolate);
    v8::Isolate::Scope isolate_scope(m_isolate);
    v8::HandleScope handle_scope(m_isolate);
    v8::Local<v8::Context> context = v8::Context::New(m_isolate);
    m_context.Reset(m_isolate, context);
    m_modules = std::make_unique<ModuleSystem>(resolver, m_vu);
    v8::Context::Scope context_scope(context);
    JsLock js{m_isolate, context};
    m_modules->attach(js);
  }
  ~Runtime() {
    v8::Locker locker(m_isolate);
    v8::Isolate::Scope isolate_scope(m_isolate);
    m_modules.reset();
    m_context.Reset();
  }

  // Runs the main module, then evaluates an expression in the global scope; the answer is its text,
  // or the error's stack trace.
  std::string run(const std::string& main_url, const std::string& expression = "globalThis.result") {
    v8::Locker locker(m_isolate);
    v8::Isolate::Scope isolate_scope(m_isolate);
    v8::HandleScope handle_scope(m_isolate);
    v8::Local<v8::Context> context = m_context.Get(m_isolate);
    v8::Context::Scope context_scope(context);
    JsLock js{m_isolate, context};
    auto promise = m_modules->run_main(js, main_url);
    if (!promise)
      return "error: " +
             (promise.error().stack_trace().empty() ? promise.error().message() : promise.error().stack_trace());
    if ((*promise)->State() == v8::Promise::kRejected) {
      return "rejected: " +
             script_exception_from(js, (*promise)->Result(), v8::Local<v8::Message>(), m_resolver.source_maps())
                 .stack_trace();
    }
    v8::TryCatch try_catch(m_isolate);
    v8::Local<v8::Script> script;
    v8::Local<v8::Value> value;
    if (!v8::Script::Compile(context, js.string(expression)).ToLocal(&script) ||
        !script->Run(context).ToLocal(&value)) {
      return "error: " + js.text(try_catch.Exception());
    }
    return js.text(value);
  }

 private:
  ModuleResolver& m_resolver;
  OwnedIsolate m_owned_isolate;
  v8::Isolate* m_isolate;
  v8::Global<v8::Context> m_context;
  TestVU m_vu;
  std::unique_ptr<ModuleSystem> m_modules;
};

struct Fixture {
  Fixture(std::initializer_list<std::pair<const std::string, std::string>> files)
      : resolver(logger, memory_sources(std::map<std::string, std::string>(files)),
                 {{"vexa/x/greeting", std::make_shared<GreetingModule>()}}, "file:///t/",
                 [](const std::string&, const std::string& address) -> base::Result<std::string> {
                   return base::fail("no source map files here: " + address);
                 }) {}
  base::NullLogger logger;
  ModuleResolver resolver;
};

// A script without import or export is CommonJS; one export makes it an ES module; each can import the other.
TEST(ModuleSystem, CommonJsAndEsModulesMeet) {
  Fixture fixture{
      {"file:///t/main.js",
       "import lib, { twice } from './lib.js';\nimport esm from './esm.js';\n"
       "globalThis.result = [lib.name, twice(2), esm, require('./lib.js').name].join(',');\n"},
      {"file:///t/lib.js", "module.exports = { name: 'lib', twice: (x) => x * 2 };\n"},
      {"file:///t/esm.js", "export default 'esm';\n"},
  };
  Runtime runtime(fixture.resolver);
  EXPECT_EQ(runtime.run("file:///t/main.js"), "lib,4,esm,lib");
  auto imported = fixture.resolver.imported();
  EXPECT_EQ(imported.size(), 3u);
}

// Host modules: named imports, the default, and require() with the interop mark.
TEST(ModuleSystem, HostModules) {
  Fixture fixture{{"file:///t/main.js",
                   "import greet, { greeting } from 'vexa/x/greeting';\n"
                   "const required = require('vexa/x/greeting');\n"
                   "globalThis.result = [greet, greeting, required.__esModule, required.default].join(',');\n"}};
  Runtime runtime(fixture.resolver);
  EXPECT_EQ(runtime.run("file:///t/main.js"), "the default,hello,true,the default");
}

// Unknown extension modules are listed sorted; removed modules explain where they went.
TEST(ModuleSystem, UnknownAndRemovedModules) {
  Fixture unknown{{"file:///t/main.js", "import 'vexa/x/zeta';\nimport 'vexa/x/alpha';\n"}};
  Runtime first(unknown.resolver);
  EXPECT_EQ(first.run("file:///t/main.js"),
            "error: unknown modules [\"vexa/x/alpha\", \"vexa/x/zeta\"] were tried to be loaded, but couldn't - this "
            "likely means automatic extension resolution is required or a custom vexa binary with the required "
            "extensions");

  Fixture removed{{"file:///t/main.js", "import 'vexa/experimental/timers';\n"}};
  Runtime second(removed.resolver);
  EXPECT_NE(second.run("file:///t/main.js")
                .find("vexa/experimental/timers has been graduated, and it's now globally "
                      "available as defined by standard WebAPIs. You just need to remove the "
                      "import."),
            std::string::npos);
}

// Once locked, nothing new can be imported or required; what was resolved is served from the cache.
TEST(ModuleSystem, LockedResolverServesOnlyWhatWasResolved) {
  Fixture fixture{{"file:///t/main.js",
                   "import './a.js';\nglobalThis.result = 'ok';\n"
                   "globalThis.late = () => require('./b.js');\n"},
                  {"file:///t/a.js", "export const a = 1;\n"},
                  {"file:///t/b.js", "export const b = 2;\n"}};
  Runtime first(fixture.resolver);
  EXPECT_EQ(first.run("file:///t/main.js"), "ok");
  fixture.resolver.lock();
  Runtime second(fixture.resolver);
  EXPECT_EQ(second.run("file:///t/main.js", "try { late(); 'no error' } catch (e) { e.message }"),
            "the module \"./b.js\" was not previously resolved during initialization (__VU==0)");
}

// Bad modules: a missing file, a syntax error with its position, null CommonJS exports, an empty require.
TEST(ModuleSystem, BadModules) {
  Fixture fixture{{"file:///t/missing.js", "import './nope.js';\n"},
                  {"file:///t/syntax.js", "const a = 1;\nlet let = ;\n"},
                  {"file:///t/null.js", "module.exports = null;\n"},
                  {"file:///t/nullmain.js", "require('./null.js');\n"},
                  {"file:///t/closes.js", "}); 5; ({\n"},
                  {"file:///t/empty.js",
                   "globalThis.result = (() => { try { require(''); } catch (e) { return e.message } })();\n"}};
  Runtime runtime(fixture.resolver);
  const std::string missing = runtime.run("file:///t/missing.js");
  EXPECT_NE(missing.find("The moduleSpecifier \"./nope.js\" couldn't be found"), std::string::npos) << missing;
  EXPECT_NE(missing.find("(imported from file:///t/missing.js)"), std::string::npos) << missing;
  const std::string syntax = runtime.run("file:///t/syntax.js");
  EXPECT_NE(syntax.find("SyntaxError"), std::string::npos) << syntax;
  EXPECT_NE(syntax.find("file:///t/syntax.js:2:"), std::string::npos) << syntax;
  EXPECT_NE(runtime.run("file:///t/nullmain.js").find("CommonJS's exports must not be null"), std::string::npos);
  const std::string closes = runtime.run("file:///t/closes.js");
  EXPECT_NE(closes.find("the CommonJS module file:///t/closes.js closes its own module wrapper"), std::string::npos)
      << closes;
  EXPECT_EQ(runtime.run("file:///t/empty.js"), "require() can't be used with an empty specifier");
}

// TypeScript runs after its types are stripped, and errors point at the TypeScript lines; the same
// types in a ".js" file are a syntax error.
TEST(ModuleSystem, TypeScript) {
  Fixture fixture{{"file:///t/main.ts",
                   "interface Point { x: number }\n"
                   "const p: Point = { x: 3 };\n"
                   "export function fail(): void {\n"
                   "  throw new Error('boom');\n"
                   "}\n"
                   "globalThis.result = p.x;\n"},
                  {"file:///t/typed.js", "const p: number = 3;\n"},
                  {"file:///t/throws.ts",
                   "import { fail } from './main.ts';\n"
                   "type Unused = string;\n"
                   "fail();\n"},
                  {"file:///-", "const n: number = 5;\nglobalThis.result = n;\n"},
                  {"file:///t/mapped.js",
                   // The map says line 1 of the code was line 5 of the source.
                   "throw new Error('mapped');\n"
                   "//# sourceMappingURL=data:application/json;base64,"
                   "eyJ2ZXJzaW9uIjozLCJzb3VyY2VzIjpbIm9yaWdpbmFsLmpzIl0sIm5hbWVzIjpbXSwibWFwcGluZ3MiOiJBQUlBIn0=\n"}};
  Runtime runtime(fixture.resolver);
  EXPECT_EQ(runtime.run("file:///t/main.ts"), "3");
  const std::string thrown = runtime.run("file:///t/throws.ts");
  EXPECT_NE(thrown.find("Error: boom"), std::string::npos) << thrown;
  EXPECT_NE(thrown.find("file:///t/main.ts:4:"), std::string::npos) << thrown;
  EXPECT_EQ(runtime.run("file:///-"), "5");
  // CommonJS with an inline map: the wrapper moves the code a line down and the map with it.
  const std::string mapped = runtime.run("file:///t/mapped.js");
  EXPECT_NE(mapped.find("file:///t/mapped.js:5:"), std::string::npos) << mapped;
  const std::string typed = runtime.run("file:///t/typed.js");
  EXPECT_NE(typed.find("file:///t/typed.js:1:"), std::string::npos) << typed;
}

// A second runtime compiles from the first one's code cache and runs the same graph.
TEST(ModuleSystem, EveryRuntimeRunsTheSameRecords) {
  Fixture fixture{{"file:///t/main.js", "import { n } from './n.js';\nglobalThis.result = n + 1;\n"},
                  {"file:///t/n.js", "export const n = 41;\n"}};
  Runtime first(fixture.resolver);
  EXPECT_EQ(first.run("file:///t/main.js"), "42");
  fixture.resolver.lock();
  Runtime second(fixture.resolver);
  EXPECT_EQ(second.run("file:///t/main.js"), "42");
}

// A remote module is fetched once over https and every later runtime is served from the cache;
// the module cannot reach local files.
TEST(ModuleSystem, RemoteModulesAreFetchedOnce) {
  test_support::HttpsTestServer server;
  server.set_route("/lib.js", {.body = "export const answer = 42;\n"});
  server.set_route("/sneaky.js", {.body = "import 'file:///etc/passwd';\n"});
  auto file_systems = loader::make_local_file_system_table(std::make_shared<base::OsFileSystem>());
  base::NullLogger logger;
  loader::FetchOptions fetch;
  fetch.extra_ca_pem = server.ca_pem();
  std::map<std::string, std::string> local = {{"file:///t/main.js", "import { answer } from '" + server.base_url() +
                                                                        "/lib.js';\nglobalThis.result = answer;\n"}};
  SourceAccess access = loader_source_access(logger, file_systems, fetch);
  auto remote_load = access.load;
  access.load = [local, remote_load](const std::string& url, std::string_view specifier) -> base::Result<std::string> {
    if (auto found = local.find(url); found != local.end()) return found->second;
    return remote_load(url, specifier);
  };
  ModuleResolver resolver(logger, access, {}, "file:///t/", loader_source_map_loader(logger, file_systems, fetch));

  Runtime first(resolver);
  EXPECT_EQ(first.run("file:///t/main.js"), "42");
  resolver.lock();
  Runtime second(resolver);
  EXPECT_EQ(second.run("file:///t/main.js"), "42");
  EXPECT_EQ(server.request_count("/lib.js"), 1u);

  ModuleResolver unlocked(logger, access, {}, "file:///t/", {});
  Runtime third(unlocked);
  const std::string sneaky = third.run(server.base_url() + "/sneaky.js");
  EXPECT_NE(sneaky.find("not allowed to load local file"), std::string::npos) << sneaky;
}

}  // namespace
}  // namespace vexa::js

#include "js/engine/module_registry.h"

namespace vexa::js {
namespace {

// Extension modules register under "vexa/x/" only, and join the host modules a run can import.
TEST(ModuleRegistry, RegistersExtensionModules) {
  auto module = std::make_shared<GreetingModule>();
  EXPECT_THROW(register_module("vexa/greeting", module), std::logic_error);
  // The registry is process-wide: a fresh name keeps repeated runs of this test apart.
  static int run = 0;
  const std::string name = "vexa/x/registered" + std::to_string(run++);
  register_module(name, module);
  EXPECT_THROW(register_module(name, module), std::logic_error);
  auto modules = host_modules({{"vexa", module}});
  EXPECT_EQ(modules.at(name), module);
  EXPECT_EQ(modules.at("vexa"), module);
}

}  // namespace
}  // namespace vexa::js

namespace vexa::js {
namespace {

// A source map that cannot be loaded, or is broken, costs one warning and never the compilation.
TEST(ModuleSystem, BrokenSourceMapsOnlyWarn) {
  test_support::RecordingLogger logger{base::LogLevel::warning};
  ModuleResolver resolver(
      logger,
      memory_sources({{"file:///t/main.js",
                       "import './broken.js';\nglobalThis.result = 'compiled';\n//# sourceMappingURL=missing.map\n"},
                      {"file:///t/broken.js",
                       "export const b = 1;\n//# sourceMappingURL=data:application/json;base64,bm90IGpzb24=\n"}}),
      {}, "file:///t/", [](const std::string&, const std::string& address) -> base::Result<std::string> {
        return base::fail("open " + address + ": no such file or directory");
      });
  Runtime runtime(resolver);
  EXPECT_EQ(runtime.run("file:///t/main.js"), "compiled");
  const auto warnings = logger.messages(base::LogLevel::warning);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "Couldn't load source map for file:///t/main.js");
  EXPECT_EQ(warnings[1], "Couldn't load source map for file:///t/broken.js");
}

}  // namespace
}  // namespace vexa::js

namespace vexa::js {
namespace {

// CommonJS modules run where their import puts them, between the ES modules around them, in the
// first runtime and in later ones.
TEST(ModuleSystem, CommonJsRunsInImportOrder) {
  Fixture fixture{
      {"file:///t/main.js",
       "import './first.js';\nimport { tag } from './cjs.js';\nimport './nested.js';\nimport './last.js';\n"
       "globalThis.order.push('main');\n"
       "globalThis.result = globalThis.order.join() + ' ' + tag + ' ' + require('./cjs.js').tag;\n"},
      {"file:///t/first.js", "globalThis.order = ['first'];\nexport {};\n"},
      {"file:///t/cjs.js", "(globalThis.order = globalThis.order || []).push('cjs');\nexports.tag = 'tagged';\n"},
      {"file:///t/nested.js", "import './inner.js';\n(globalThis.order = globalThis.order || []).push('nested');\n"},
      {"file:///t/inner.js", "(globalThis.order = globalThis.order || []).push('inner');\n"},
      {"file:///t/last.js", "globalThis.order.push('last');\nexport {};\n"}};
  Runtime first(fixture.resolver);
  EXPECT_EQ(first.run("file:///t/main.js"), "first,cjs,inner,nested,last,main tagged tagged");
  fixture.resolver.lock();
  Runtime second(fixture.resolver);
  EXPECT_EQ(second.run("file:///t/main.js"), "first,cjs,inner,nested,last,main tagged tagged");
}

// An ES module that throws before a CommonJS module stops the graph there: the CommonJS module never runs.
TEST(ModuleSystem, NothingRunsAfterAModuleThatThrew) {
  Fixture fixture{{"file:///t/main.js", "import './throws.js';\nimport './cjs.js';\n"},
                  {"file:///t/throws.js", "throw new Error('first fails');\nexport {};\n"},
                  {"file:///t/cjs.js", "globalThis.ran = true;\n"},
                  {"file:///t/probe.js", "globalThis.result = String(globalThis.ran);\n"}};
  Runtime runtime(fixture.resolver);
  const std::string result = runtime.run("file:///t/main.js");
  EXPECT_NE(result.find("first fails"), std::string::npos) << result;
  EXPECT_EQ(runtime.run("file:///t/probe.js"), "undefined");
}

// Names that a host or CommonJS module does not export import as undefined (also re-exported and in
// later runtimes); a CommonJS name on the exports' prototype is found.
TEST(ModuleSystem, MissingNamesImportAsUndefined) {
  Fixture fixture{
      {"file:///t/main.js",
       "import { greeting, nothing } from 'vexa/x/greeting';\n"
       "import { name, absent, inherited } from './lib.js';\n"
       "import { gone } from './reexport.js';\n"
       "globalThis.result = [greeting, typeof nothing, name, typeof absent, inherited, typeof gone].join();\n"},
      {"file:///t/lib.js",
       "module.exports = Object.assign(Object.create({ inherited: 'from the prototype' }), { name: 'lib' });\n"},
      {"file:///t/reexport.js", "export { gone } from './lib.js';\n"}};
  const std::string expected = "hello,undefined,lib,undefined,from the prototype,undefined";
  Runtime first(fixture.resolver);
  EXPECT_EQ(first.run("file:///t/main.js"), expected);
  fixture.resolver.lock();
  Runtime second(fixture.resolver);
  EXPECT_EQ(second.run("file:///t/main.js"), expected);
  // An ES module still has to export what is imported from it.
  Fixture strict{{"file:///t/main.js", "import { nope } from './esm.js';\n"},
                 {"file:///t/esm.js", "export const yes = 1;\n"}};
  Runtime third(strict.resolver);
  EXPECT_NE(third.run("file:///t/main.js").find("does not provide an export named 'nope'"), std::string::npos);
}

// CommonJS code is strict; a text without import or export is an ES module when it awaits at its
// top level, even where `await (...)` would also read as a call of a function named await.
TEST(ModuleSystem, CommonJsIsStrictAndTopLevelAwaitMakesAModule) {
  struct Case {
    std::string source;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"globalThis.result = (function () { return this === undefined; })();\n", "true"},
      {"try { undeclared = 1; globalThis.result = 'sloppy'; } catch (e) { globalThis.result = e.name; }\n",
       "ReferenceError"},
      {"globalThis.result = await (Promise.resolve('awaited'));\n", "awaited"},
      {"globalThis.result = await Promise.resolve('awaited too');\n", "awaited too"},
      {"const later = async () => await 1;\nglobalThis.result = typeof module;\n", "object"},
  };
  for (const auto& test_case : cases) {
    Fixture fixture{{"file:///t/main.js", test_case.source}};
    Runtime runtime(fixture.resolver);
    EXPECT_EQ(runtime.run("file:///t/main.js"), test_case.result) << test_case.source;
  }
}

// Built-in modules this build does not have fail with their own message, whether imported by name,
// as a whole or required; unknown extension modules imported by name are listed, not a link error.
TEST(ModuleSystem, BuiltInModulesNotBuiltYet) {
  Fixture named{{"file:///t/main.js", "import { browser } from 'vexa/browser';\n"}};
  Runtime first(named.resolver);
  const std::string imported = first.run("file:///t/main.js");
  EXPECT_NE(imported.find("the built-in module \"vexa/browser\" is not implemented in this build of vexa yet"),
            std::string::npos)
      << imported;
  Fixture required{{"file:///t/main.js", "try { require('vexa/ws'); } catch (e) { globalThis.result = e.message; }\n"}};
  Runtime second(required.resolver);
  EXPECT_NE(second.run("file:///t/main.js").find("\"vexa/ws\" is not implemented"), std::string::npos);
  Fixture unknown{{"file:///t/main.js", "import { thing } from 'vexa/x/unheard';\n"}};
  Runtime third(unknown.resolver);
  EXPECT_EQ(third.run("file:///t/main.js").find("error: unknown modules [\"vexa/x/unheard\"]"), 0u);
}

// A resolver made from a plain table, as production makes it, imports registered extension modules.
TEST(ModuleSystem, RegisteredExtensionsReachTheResolver) {
  static int run = 0;
  const std::string name = "vexa/x/wired" + std::to_string(run++);
  register_module(name, std::make_shared<GreetingModule>());
  base::NullLogger logger;
  ModuleResolver resolver(logger,
                          memory_sources({{"file:///t/main.js", "import { greeting } from '" + name +
                                                                    "';\nglobalThis.result = greeting;\n"}}),
                          {}, "file:///t/", {});
  Runtime runtime(resolver);
  EXPECT_EQ(runtime.run("file:///t/main.js"), "hello");
}

}  // namespace
}  // namespace vexa::js
