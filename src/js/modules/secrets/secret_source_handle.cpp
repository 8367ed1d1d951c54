/*
 * Reads a secret without blocking the VU: get returns a promise at once, while a background task
 * asks the manager and settles it.
 */
#include "js/modules/secrets/secret_source_handle.h"

#include <utility>

#include "base/background_work.h"
#include "js/engine/event_loop.h"
#include "secrets/manager.h"

namespace vexa::js::modules::secrets {

base::Result<v8::Local<v8::Value>> SecretSourceHandle::get(JsLock& js, std::string key) {
  EventLoop* loop = EventLoop::from(js.context);
  if (loop == nullptr) return base::fail("reading a secret needs the VU's event loop");
  // Copied into the task, which settles the promise after get has returned.
  PromiseSettlers settlers;
  auto promise = new_promise(js, *loop, &settlers);
  if (!promise) return base::fail(promise.error());
  // A source may answer slowly (a URL source retries): the VU's thread never waits for it.
  base::run_waiting_in_background([manager = m_manager, name = m_source_name, key = std::move(key), settlers]() {
    // This runs without a JsLock, so no script value can be made here; the callbacks given to the
    // settlers carry plain strings and build the values once they receive a lock.
    auto value = manager->get(name, key);
    if (value) {
      settlers.resolve([value = std::move(*value)](JsLock& js) -> v8::Local<v8::Value> { return js.string(value); });
    } else {
      settlers.reject([message = value.error().message()](JsLock& js) -> v8::Local<v8::Value> {
        return v8::Exception::Error(js.string(message));
      });
    }
  });
  return v8::Local<v8::Value>(*promise);
}

}  // namespace vexa::js::modules::secrets
