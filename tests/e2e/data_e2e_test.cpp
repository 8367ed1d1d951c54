#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace vexa::e2e {
namespace {

// Two VUs read one array built in the init stage; a wrong read fails a check, which the threshold
// turns into a failed run.
constexpr const char* k_shared_script = R"(
import { SharedArray } from 'vexa/data';
import { check } from 'vexa';

const users = new SharedArray('users', () => [{ name: 'ann', roles: ['admin'] }, { name: 'bob', roles: [] }]);
export const options = { vus: 2, iterations: 4, thresholds: { checks: ['rate==1'] } };

export default function () {
  const user = users[__ITER % users.length];
  check(user, {
    'read': (u) => u.name === (__ITER % 2 === 0 ? 'ann' : 'bob'),
    'frozen': (u) => Object.isFrozen(u.roles),
    'length': () => users.length === 2,
  });
}
)";

TEST(DataEndToEnd, TwoVusReadOneSharedArray) {
  TemporaryDirectory directory;
  const std::string script = directory.write("shared.js", k_shared_script);
  const Finished finished = run_vexa({"run", "--quiet", "--no-usage-report", script}, directory.path());
  EXPECT_EQ(finished.exit_status, 0) << finished.stdout_text << finished.stderr_text;
  EXPECT_EQ(finished.stdout_text.find("✗"), std::string::npos) << finished.stdout_text;
}

// A data-driven test as users write it: a CSV file beside the script, opened by a path relative to
// the script (the run starts from another directory), parsed once into a shared array, and the
// browser-style crypto global used in the iteration.
constexpr const char* k_csv_script = R"(
import { open } from 'vexa/experimental/fs';
import { parse } from 'vexa/experimental/csv';
import { check } from 'vexa';

const file = await open('users.csv');
const users = await parse(file, { asObjects: true });
export const options = { vus: 2, iterations: 4, thresholds: { checks: ['rate==1'] } };

export default async function () {
  const user = users[__ITER % users.length];
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', Uint8Array.from(user.name, (c) => c.charCodeAt(0))));
  check(user, {
    'csv record': (u) => u.name === (__ITER % 2 === 0 ? 'ann' : 'bob') && u.role !== undefined,
    'uuid': () => /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(crypto.randomUUID()),
    'digest': () => digest.length === 32,
  });
}
)";

TEST(DataEndToEnd, CsvBesideTheScriptAndTheCryptoGlobal) {
  TemporaryDirectory directory;
  directory.write("tests/users.csv", "name,role\nann,admin\n\"bob\",\"viewer, guest\"\n");
  const std::string script = directory.write("tests/load.js", k_csv_script);
  const Finished finished = run_vexa({"run", "--quiet", "--no-usage-report", "tests/load.js"}, directory.path());
  EXPECT_EQ(finished.exit_status, 0) << finished.stdout_text << finished.stderr_text;
  EXPECT_EQ(finished.stdout_text.find("✗"), std::string::npos) << finished.stdout_text;
}

}  // namespace
}  // namespace vexa::e2e
