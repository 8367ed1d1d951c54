/*
 * Makes promises on the VU's event loop and pairs each with the settlers that finish it. The
 * resolved and rejected forms use their settlers at once, leaving the value to be made later.
 */
#include "js/modules/fs/settled_later.h"

#include <utility>

namespace vexa::js::modules::fs {

base::Result<v8::Local<v8::Value>> settled_later(JsLock& js, PromiseSettlers& settlers) {
  EventLoop* loop = EventLoop::from(js.context);
  if (loop == nullptr) return base::fail("promises need the VU's event loop");
  auto promise = new_promise(js, *loop, &settlers);
  if (!promise) return base::fail(promise.error());
  return v8::Local<v8::Value>(*promise);
}

base::Result<v8::Local<v8::Value>> resolved_later(JsLock& js, PromiseSettlers::ValueMaker make) {
  PromiseSettlers settlers;
  auto promise = settled_later(js, settlers);
  // Without a promise the settlers were not set up, so they are left alone and the failure is
  // returned.
  if (promise) settlers.resolve(std::move(make));
  return promise;
}

base::Result<v8::Local<v8::Value>> rejected_later(JsLock& js, PromiseSettlers::ValueMaker make) {
  PromiseSettlers settlers;
  auto promise = settled_later(js, settlers);
  if (promise) settlers.reject(std::move(make));
  return promise;
}

}  // namespace vexa::js::modules::fs
