/*
 * Runs small scripts against the secrets module, once with a manager over two map-backed sources
 * and once with none. The scripts do their own checks and throw at the first that fails;
 * run_script turns an init or iteration error into text, so the C++ side only compares with an
 * empty string.
 */
#include "js/modules/secrets/secrets_module.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "secrets/manager.h"
#include "secrets/map_source.h"
#include "unit/js/run/script_module_fixture.h"

namespace vexa::js {
namespace {

using testing::error_text;
using testing::ModuleScriptRunner;
using testing::run_iterations;

// String(e) puts "Error: " before the message, hence that prefix in the expected texts. A promise
// that wrongly resolves gives '(resolved)', which matches none of them.
constexpr const char* k_helpers = R"(
const expect = (what, ok) => { if (!ok) throw new Error(what); };
const rejection = async (promise) => {
  try { await promise; } catch (e) { return String(e); }
  return '(resolved)';
};
)";

// Runs one iteration on one VU with the manager (none: no sources configured); the error, if any.
std::string run_script(const std::string& script, std::shared_ptr<secrets::Manager> manager) {
  // The manager has to be in the state before the script's init stage, since a script may await a
  // secret at its top level.
  ModuleScriptRunner runner(std::string(k_helpers) + script, {}, 1,
                            [&](TestPreInitState& state) { state.secrets_manager = manager; });
  if (runner.init_error) return error_text(runner.init_error);
  auto vu = runner.new_vu(1);
  const auto errors = run_iterations(*vu, 1);
  return errors.at(0) ? error_text(errors.at(0)) : std::string();
}

// get reads the default source, source(name).get another; failures reject with the manager's message,
// in the init stage and in iterations alike.
TEST(SecretsModule, ReadsSourcesThroughPromises) {
  // Both sources hold the key "k" with different values, so the value read tells which source
  // answered.
  auto first = std::make_shared<secrets::MapSource>("m", std::map<std::string, std::string>{{"k", "module-one"}});
  auto second = std::make_shared<secrets::MapSource>("m", std::map<std::string, std::string>{{"k", "module-two"}});
  auto manager = std::make_shared<secrets::Manager>(
      secrets::SourceSet{{"one", first}, {"default", first}, {"two", second}}, nullptr);
  EXPECT_EQ(run_script(R"(
import secrets from 'vexa/secrets';
const atInit = await secrets.get('k');

export default async function () {
  expect('init ' + atInit, atInit === 'module-one');
  expect('default', await secrets.get('k') === 'module-one');
  expect('named', await secrets.source('two').get('k') === 'module-two');
  const missing = await rejection(secrets.get('nope'));
  expect(missing, missing === 'Error: no value');
  const unknown = await rejection(secrets.source('three').get('k'));
  expect(unknown, unknown === 'Error: no secret source with name "three" is configured');
}
)",
                       manager),
            "");
}

// Without --secret-source every read rejects.
TEST(SecretsModule, NoSourcesConfigured) {
  // The manager pointer itself is null here, yet the script must see the same message that a
  // manager without sources gives.
  EXPECT_EQ(run_script(R"(
import secrets from 'vexa/secrets';
export default async function () {
  const failed = await rejection(secrets.get('k'));
  expect(failed, failed === 'Error: no secret sources are configured');
}
)",
                       nullptr),
            "");
}

}  // namespace
}  // namespace vexa::js
