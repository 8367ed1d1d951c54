/*
 * Gives each module instance a secrets manager and exposes two script functions that look secrets
 * up through SecretSourceHandle objects. The manager comes from the init environment, with an
 * empty one as the fallback. The instance and the handles it makes share ownership of it, so a
 * handle the script keeps stays usable by itself.
 */
#include "js/modules/secrets/secrets_module.h"

#include <string>
#include <utility>

#include "js/engine/binding.h"
#include "js/modules/secrets/secret_source_handle.h"
#include "js/run/init_environment.h"
#include "secrets/manager.h"

namespace vexa::js::modules {

namespace {

using secrets::SecretSourceHandle;

class SecretsInstance final : public Instance {
 public:
  explicit SecretsInstance(std::shared_ptr<vexa::secrets::Manager> manager)
      : m_manager(std::move(manager)), m_default(m_manager, "default") {}

  Exports exports(JsLock& js) override {
    ExportsBuilder builder(js);
    builder.method<&SecretsInstance::get>("get", this).method<&SecretsInstance::source>("source", this);
    Exports exports = builder.build(js);
    // The module has a default export only.
    exports.named.clear();
    exports.has_named = false;
    return exports;
  }

 private:
  base::Result<v8::Local<v8::Value>> get(JsLock& js, std::string key) { return m_default.get(js, std::move(key)); }

  std::shared_ptr<SecretSourceHandle> source(std::string name) {
    return std::make_shared<SecretSourceHandle>(m_manager, std::move(name));
  }

  // Must stay declared above m_default: members are initialized in declaration order, and
  // m_default copies this pointer.
  std::shared_ptr<vexa::secrets::Manager> m_manager;
  SecretSourceHandle m_default;
};

}  // namespace

std::unique_ptr<Instance> SecretsModule::new_module_instance(JsLock&, VU& vu) {
  std::shared_ptr<vexa::secrets::Manager> manager;
  // Either pointer may be null; manager then stays empty and the fallback below supplies one.
  if (const InitEnvironment* environment = vu.init_environment();
      environment != nullptr && environment->pre_init_state != nullptr) {
    manager = environment->pre_init_state->secrets_manager;
  }
  // A run without sources still answers, with the error that none are configured.
  if (!manager) manager = std::make_shared<vexa::secrets::Manager>(vexa::secrets::SourceSet{}, nullptr);
  return std::make_unique<SecretsInstance>(std::move(manager));
}

}  // namespace vexa::js::modules
