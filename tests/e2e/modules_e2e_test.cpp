/*
 * Writes small sets of script files to disk and runs the vexa binary on each, comparing the exit
 * status and a piece of standard error with what the case expects. The scripts do the detailed
 * checking themselves: they throw during init when something is off, so the expected log line
 * appears only if init went through. A new case needs only a new entry in the table, as the loop
 * treats them alike.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_support.h"

namespace vexa::e2e {
namespace {

// One program to run, with the result it should give.
struct ModuleCase {
  std::string name;
  // Relative path and content; the first file is the script that runs.
  std::vector<std::pair<std::string, std::string>> files;
  // Compared exactly: 0 for the scripts that should run to their end, 107 for the one importing a
  // module that is not implemented.
  int exit_status;
  // Searched for as a part of standard error, so other log lines around it do not matter.
  std::string expected_stderr;
};

// Scripts that reach the module system and the init stage the way a user's test does: each runs
// to its end with its exit code, and says on standard error what it found.
TEST(ModulesEndToEnd, ScriptsRunTheirModules) {
  // The file contents are chosen so that a wrong result shows. lib.js is CommonJS between two ES
  // modules, and each pushes its name, so the order must read 'first,lib,last'. There are two
  // data.txt files with different texts, so open in lib/reader.js gives 'next to the reader' only
  // if the path is resolved from that module's directory and not from the main script's.
  const std::vector<ModuleCase> cases{
      {"timers in every init stage",
       {{"main.js",
         "setTimeout((word) => console.log(`timer ran in the init of VU ${__VU} with ${word}`), 1, 'argument');\n"
         "export const options = { iterations: 1 };\nexport default function () {}\n"}},
       0,
       "timer ran in the init of VU 0 with argument"},
      {"CommonJS between ES modules, missing names, strict CommonJS, top-level await",
       {{"main.js",
         "import './first.js';\n"
         "import lib, { absent } from './lib.js';\n"
         "import './last.js';\n"
         "import './waits.js';\n"
         "import { notInCore } from 'vexa';\n"
         "const order = globalThis.order.join();\n"
         "if (order !== 'first,lib,last') throw new Error(`modules ran in the order ${order}`);\n"
         "if (absent !== undefined || notInCore !== undefined) throw new Error('missing names are not undefined');\n"
         "if (lib.strict !== true) throw new Error('CommonJS runs in sloppy mode');\n"
         "if (globalThis.waited !== 'awaited') throw new Error(`top-level await gave ${globalThis.waited}`);\n"
         "export const options = { iterations: 1 };\n"
         "export default function () { console.log('the module graph is as written'); }\n"},
        {"first.js", "(globalThis.order = globalThis.order || []).push('first');\nexport {};\n"},
        {"lib.js",
         "(globalThis.order = globalThis.order || []).push('lib');\nexports.strict = (function () { return this === "
         "undefined; })();\n"},
        {"last.js", "(globalThis.order = globalThis.order || []).push('last');\nexport {};\n"},
        {"waits.js", "globalThis.waited = await (Promise.resolve('awaited'));\n"}},
       0,
       "the module graph is as written"},
      {"open in a required module",
       {{"main.js",
         "const { text } = require('./lib/reader.js');\n"
         "if (text !== 'next to the reader') throw new Error(`open read ${text}`);\n"
         "export const options = { iterations: 1 };\n"
         "export default function () { console.log('open read the file beside its module'); }\n"},
        {"data.txt", "next to the main script"},
        {"lib/data.txt", "next to the reader"},
        {"lib/reader.js", "exports.text = open('./data.txt');\n"}},
       0,
       "open read the file beside its module"},
      {"built-in module not built yet",
       {{"main.js", "import { chromium } from 'vexa/browser';\nexport default function () {}\n"}},
       107,
       "is not implemented in this build of vexa yet"},
  };
  for (const auto& test : cases) {
    // A new directory for each case, since the cases reuse the name main.js and must not find each
    // other's files.
    TemporaryDirectory directory;
    std::string script;
    for (const auto& [path, content] : test.files) {
      const std::string written = directory.write(path, content);
      // Keeps the path of the first file only: write returns a path that is not empty, so later
      // files leave it unchanged.
      if (script.empty()) script = written;
    }
    const Finished finished = run_vexa({"run", "--quiet", "--no-usage-report", script}, directory.path());
    // Does not stop at a mismatch, so the remaining cases still run; the case name tells which one
    // failed.
    EXPECT_EQ(finished.exit_status, test.exit_status) << test.name << "\n" << finished.stderr_text;
    EXPECT_NE(finished.stderr_text.find(test.expected_stderr), std::string::npos) << test.name << "\n"
                                                                                  << finished.stderr_text;
  }
}

}  // namespace
}  // namespace vexa::e2e
