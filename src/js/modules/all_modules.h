#pragma once

#include <map>
#include <memory>
#include <string>

#include "js/engine/module.h"

namespace vexa::js::modules {

// The built-in script modules by specifier: the one list of them.
std::map<std::string, std::shared_ptr<Module>> built_in_modules();

// The globals made by modules, by global name: every runtime gets one instance of each.
std::map<std::string, std::shared_ptr<Module>> built_in_globals();

}  // namespace vexa::js::modules
