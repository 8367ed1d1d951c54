#include "js/modules/all_modules.h"

#include "js/modules/core/core_module.h"
#include "js/modules/metrics/metrics_module.h"
#include "js/modules/timers/timers_module.h"

namespace vexa::js::modules {

std::map<std::string, std::shared_ptr<Module>> built_in_modules() {
  return {
      {"vexa", std::make_shared<CoreModule>()},
      {"vexa/metrics", std::make_shared<MetricsModule>()},
      {"vexa/timers", std::make_shared<TimersModule>()},
  };
}

}  // namespace vexa::js::modules
