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

}  // namespace
}  // namespace vexa::e2e
