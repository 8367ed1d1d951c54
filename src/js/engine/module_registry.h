#pragma once

#include <map>
#include <memory>
#include <string>

#include "js/engine/module.h"

namespace vexa::js {

// Makes an extension module importable under its "vexa/x/" name. Called by start-up code before
// any test loads; a name outside "vexa/x/" or registered twice is a programming error.
void register_module(const std::string& name, std::shared_ptr<Module> module);

// The host modules a test run can import: the built-in ones, then every registered extension
// module under its name (replacing a built-in module of the same name).
std::map<std::string, std::shared_ptr<Module>> host_modules(std::map<std::string, std::shared_ptr<Module>> built_in);

}  // namespace vexa::js
