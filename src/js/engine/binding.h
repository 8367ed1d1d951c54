#pragma once

// The binding layer: C++ classes and functions exposed to scripts in a few lines.
//
// Example: a counter class, and a module exporting its constructor and a plain function.
//
//   class Counter {
//    public:
//     explicit Counter(std::int64_t start) : m_value(start) {}
//     static void bind(ClassBuilder<Counter>& builder) {
//       builder.name("Counter")
//           .constructor<std::int64_t>()                       // new Counter(5)
//           .method<&Counter::add>("add")                      // counter.add(2) -> 7
//           .getter<&Counter::value, &Counter::set>("value")   // counter.value, counter.value = 1
//           .constant("LIMIT", 100);                           // Counter.LIMIT, counter.LIMIT
//     }
//     std::int64_t add(std::int64_t by) { return m_value += by; }
//     std::int64_t value() const { return m_value; }
//     base::Status set(std::int64_t value) {                  // a failure is thrown as an Error
//       if (value < 0) return base::fail("negative");
//       m_value = value;
//       return {};
//     }
//    private:
//     std::int64_t m_value;
//   };
//
//   std::string greet(JsLock& js, std::string_view who);       // the lock is given, not a script argument
//
//   class CounterInstance final : public Instance {
//    public:
//     Exports exports(JsLock& js) override {
//       ExportsBuilder builder(js);
//       builder.constructor<Counter>("Counter").function<&greet>("greet").method<&CounterInstance::total>("total",
//       this); return builder.build(js);
//     }
//     std::int64_t total();
//   };
//
// Ownership: a script object made by `new Counter()` or by returning a std::shared_ptr<Counter> holds a
// std::shared_ptr to it (the module may keep another share). The share is released when the object is
// collected, or, at the latest, when the isolate's IsolateBindings ends: whoever owns an isolate
// creates its IsolateBindings right after the isolate and destroys it under the isolate's Locker just
// before Isolate::Dispose (OwnedIsolate::add_bindings does both). A module instance bound with
// `method<&M::fn>("name", this)` must outlive
// every script run in its runtime (module instances live as long as their ModuleSystem).
//
// Conversions (binding_convert.h): bool, integers, double, std::string, std::string_view,
// std::vector<std::uint8_t> (bytes: text, byte views and ArrayBuffers in, ArrayBuffer out),
// std::vector<T>, std::optional<T>, std::map<std::string, T>, v8::Local<v8::Value/Object/Function>,
// std::shared_ptr<Bound> out and Bound* in; base::Result<T> and base::Status results throw their error.
// A bound function may take `JsLock&` first. A C++ exception becomes a script Error; a wrong argument
// a TypeError.
//
// The escape hatch (binding_arguments.h): a function taking `const Arguments&` instead of typed
// arguments reads them itself: `given(i)` tells `f()` from `f(undefined)`, `at(i)` is the value or
// undefined. It is bound like any other, `builder.function<&HttpInstance::request>("request", this,
// {.length = 4})`, or made per object with bound_function; its result and failures go back the same
// way. Plain objects it builds get their properties through binding_properties.h, whose status
// passes a pending script exception (or the termination) on untouched:
//
//   base::Result<v8::Local<v8::Value>> Instance::test(JsLock& js, const Arguments& arguments) {
//     v8::Local<v8::Object> object = v8::Object::New(js.isolate);
//     v8::Local<v8::Function> abort;
//     if (!bound_function<&Instance::abort>(js, "abort", this).ToLocal(&abort)) return base::fail(exception_pending());
//     VEXA_TRY(define_read_only(js, object, "abort", abort));
//     return v8::Local<v8::Value>(object);
//   }
//
// Script names are always given explicitly; binding_names.h maps host names for code that derives them.
//
// TODO: methods that return a promise settled later from the VU's event loop (a resolver kept by the
// loop, settled on the VU's thread) once the event loop exists; for now every bound call is synchronous.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "js/engine/binding_call.h"
#include "js/engine/binding_properties.h"
#include "js/engine/binding_registry.h"
#include "js/engine/module.h"

namespace vexa::js {

template <typename T>
class ClassBuilder;

namespace binding_detail {

// One address per bound type: the key of its class template in each isolate.
template <typename T>
inline constexpr char k_class_key = 0;

// The host object a script object of a bound class stands for; null after a failed construction.
template <typename T>
T* held_pointer(v8::Local<v8::Object> object) {
  if (object->InternalFieldCount() < 1 || object->GetInternalField(0)->IsUndefined()) return nullptr;
  return static_cast<T*>(object->GetAlignedPointerFromInternalField(0));
}

template <typename T>
void attach(v8::Isolate* isolate, v8::Local<v8::Object> object, std::shared_ptr<T> host,
            std::size_t external_bytes = 0) {
  object->SetAlignedPointerInInternalField(0, host.get());
  IsolateBindings::of(isolate).hold(object, std::make_unique<HeldShared<T>>(std::move(host)), external_bytes);
}

void illegal_constructor(const v8::FunctionCallbackInfo<v8::Value>& info);

// `new` is required; a plain call is a TypeError naming the class.
bool require_construct_call(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info, const void* class_key);

template <typename T, typename... Args>
void construct_body(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (!require_construct_call(js, info, &k_class_key<T>)) return;
  std::tuple<Stored<Args>...> stored;
  if (!convert_arguments<Args...>(js, info, stored, std::index_sequence_for<Args...>{})) return;
  auto host = std::apply([](auto&... arguments) { return std::make_shared<T>(arguments...); }, stored);
  attach(js.isolate, info.This(), std::move(host));
}

// The host object from a factory result: a pointer, or a result holding one.
template <typename T>
std::shared_ptr<T> factory_object(JsLock&, std::shared_ptr<T> host) {
  return host;
}
template <typename T>
std::shared_ptr<T> factory_object(JsLock& js, base::Result<std::shared_ptr<T>> host) {
  if (host) return std::move(*host);
  throw_error(js, host.error());
  return nullptr;
}

template <typename T, auto Factory>
void construct_from_body(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (!require_construct_call(js, info, &k_class_key<T>)) return;
  using F = Traits<Factory>;
  std::shared_ptr<T> host;
  call_with_arguments<void, typename F::Arguments>(
      js, info, [&](auto&&... arguments) { host = factory_object<T>(js, Factory(arguments...)); });
  if (host) attach(js.isolate, info.This(), std::move(host));
}

template <typename T, auto Method>
void bound_method_body(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info) {
  T* host = held_pointer<T>(info.Holder());
  if (host == nullptr) {
    throw_type_error(js, "Illegal invocation");
    return;
  }
  call_method<Method>(js, info, host);
}

template <typename T, auto Method>
void bound_method_callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
  run_guarded(info, &bound_method_body<T, Method>);
}

template <typename T, typename... Args>
void construct_callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
  run_guarded(info, &construct_body<T, Args...>);
}

template <typename T, auto Factory>
void construct_from_callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
  run_guarded(info, &construct_from_body<T, Factory>);
}

template <typename T>
v8::Local<v8::FunctionTemplate> class_template(v8::Isolate* isolate);

inline v8::ConstructorBehavior constructor_behavior(FunctionShape shape) {
  return shape.construct == Construct::allow ? v8::ConstructorBehavior::kAllow : v8::ConstructorBehavior::kThrow;
}

}  // namespace binding_detail

// Describes a bound class once per isolate, inside `static void T::bind(ClassBuilder<T>&)`. It lives on
// the stack of that call only.
template <typename T>
class ClassBuilder {
 public:
  explicit ClassBuilder(v8::Isolate* isolate)
      : m_isolate(isolate),
        m_template(v8::FunctionTemplate::New(isolate, &binding_detail::illegal_constructor)),
        m_signature(v8::Signature::New(isolate, m_template)) {
    m_template->InstanceTemplate()->SetInternalFieldCount(1);
  }

  // The class's script name, as in error messages and `Counter.name`.
  ClassBuilder& name(std::string_view name) {
    m_name = std::string(name);
    m_template->SetClassName(string(name));
    return *this;
  }
  // `new Class(args...)` makes a std::make_shared<T>(args...). Without a constructor a script cannot
  // create objects of the class; the host still can, by returning std::shared_ptr<T>.
  template <typename... Args>
  ClassBuilder& constructor() {
    m_template->SetCallHandler(&binding_detail::construct_callback<T, Args...>);
    m_template->SetLength(static_cast<int>(sizeof...(Args)));
    return *this;
  }
  // `new Class(args...)` calls the factory, which gives std::shared_ptr<T> or a base::Result of one.
  template <auto Factory>
  ClassBuilder& constructor_from() {
    m_template->SetCallHandler(&binding_detail::construct_from_callback<T, Factory>);
    m_template->SetLength(static_cast<int>(binding_detail::Traits<Factory>::Arguments::Types::size));
    return *this;
  }
  template <auto Method>
  ClassBuilder& method(std::string_view name) {
    m_template->PrototypeTemplate()->Set(string(name), method_template<Method>(), v8::DontEnum);
    return *this;
  }
  // A property read through Getter and, when given, written through Setter (one argument).
  template <auto Getter, auto Setter = nullptr>
  ClassBuilder& getter(std::string_view name) {
    v8::Local<v8::FunctionTemplate> setter;
    if constexpr (!std::is_same_v<decltype(Setter), std::nullptr_t>) setter = method_template<Setter>();
    m_template->PrototypeTemplate()->SetAccessorProperty(string(name), method_template<Getter>(), setter);
    return *this;
  }
  // A read-only value on the constructor and on every object.
  template <typename Number>
  requires std::is_arithmetic_v<Number> &&
      (!std::is_same_v<Number, bool>)ClassBuilder& constant(std::string_view name, Number value) {
    return constant(name, v8::Number::New(m_isolate, static_cast<double>(value)));
  }
  ClassBuilder& constant(std::string_view name, bool value) {
    return constant(name, v8::Boolean::New(m_isolate, value));
  }
  ClassBuilder& constant(std::string_view name, std::string_view value) { return constant(name, string(value)); }
  ClassBuilder& constant(std::string_view name, const char* value) { return constant(name, std::string_view(value)); }

  v8::Local<v8::FunctionTemplate> function_template() const { return m_template; }
  const std::string& class_name() const { return m_name; }
  // For a bind() that adds to the templates itself: the isolate, and a property name as a key.
  v8::Isolate* isolate() const { return m_isolate; }
  v8::Local<v8::String> key(std::string_view name) const { return string(name); }

 private:
  template <auto Method>
  v8::Local<v8::FunctionTemplate> method_template() {
    return v8::FunctionTemplate::New(
        m_isolate, &binding_detail::bound_method_callback<T, Method>, v8::Local<v8::Value>(), m_signature,
        static_cast<int>(binding_detail::Traits<Method>::Arguments::Types::size), v8::ConstructorBehavior::kThrow);
  }
  ClassBuilder& constant(std::string_view name, v8::Local<v8::Primitive> value) {
    auto attributes = static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete);
    m_template->Set(string(name), value, attributes);
    m_template->PrototypeTemplate()->Set(string(name), value, attributes);
    return *this;
  }
  v8::Local<v8::String> string(std::string_view text) const {
    return v8::String::NewFromUtf8(m_isolate, text.data(), v8::NewStringType::kInternalized,
                                   static_cast<int>(text.size()))
        .FromMaybe(v8::String::Empty(m_isolate));
  }

  v8::Isolate* m_isolate;
  v8::Local<v8::FunctionTemplate> m_template;
  v8::Local<v8::Signature> m_signature;
  std::string m_name;
};

namespace binding_detail {
template <typename T>
v8::Local<v8::FunctionTemplate> class_template(v8::Isolate* isolate) {
  IsolateBindings& bindings = IsolateBindings::of(isolate);
  v8::Local<v8::FunctionTemplate> found = bindings.class_template(&k_class_key<T>);
  if (!found.IsEmpty()) return found;
  ClassBuilder<T> builder(isolate);
  T::bind(builder);
  bindings.add_class(&k_class_key<T>, builder.function_template(), builder.class_name());
  return builder.function_template();
}
}  // namespace binding_detail

// The class's constructor in the current context; its template is made once per isolate.
template <typename T>
v8::MaybeLocal<v8::Function> class_constructor(JsLock& js) {
  return binding_detail::class_template<T>(js.isolate)->GetFunction(js.context);
}

// A script object standing for the host object (null gives an empty handle with nothing thrown).
// `external_bytes` is the host memory the object keeps alive (a response body, say): the engine
// counts it, so that many small script objects holding large host data are collected in time.
template <typename T>
v8::MaybeLocal<v8::Object> wrap(JsLock& js, std::shared_ptr<T> host, std::size_t external_bytes) {
  if (!host) return {};
  v8::Local<v8::Object> object;
  v8::Local<v8::ObjectTemplate> instance_template =
      IsolateBindings::of(js.isolate).instance_template(&binding_detail::k_class_key<T>);
  if (instance_template.IsEmpty())
    instance_template = binding_detail::class_template<T>(js.isolate)->InstanceTemplate();
  if (!instance_template->NewInstance(js.context).ToLocal(&object)) return {};
  binding_detail::attach(js.isolate, object, std::move(host), external_bytes);
  return object;
}

// The host object behind a script object of class T, or null for anything else.
template <typename T>
T* unwrap(JsLock& js, v8::Local<v8::Value> value) {
  if (!value->IsObject()) return nullptr;
  v8::Local<v8::FunctionTemplate> class_template =
      IsolateBindings::of(js.isolate).class_template(&binding_detail::k_class_key<T>);
  if (class_template.IsEmpty() || !class_template->HasInstance(value)) return nullptr;
  return binding_detail::held_pointer<T>(value.As<v8::Object>());
}

template <typename T>
requires requires { &T::bind; }
base::Result<T*> Convert<T*>::from(JsLock& js, v8::Local<v8::Value> value) {
  T* host = unwrap<T>(js, value);
  if (host != nullptr) return host;
  binding_detail::class_template<T>(js.isolate);
  std::string_view name = IsolateBindings::of(js.isolate).class_name(&binding_detail::k_class_key<T>);
  return base::fail(binding_detail::wrong_type(value, name.empty() ? std::string_view("a bound object") : name));
}

// A script function calling Method on `object`, typed or taking the Arguments view, for functions
// made while scripts run (a method of each object a constructor returns). The object must outlive
// every script run in the runtime. An empty name leaves the function unnamed.
template <auto Method>
v8::MaybeLocal<v8::Function> bound_function(JsLock& js, std::string_view name,
                                            typename binding_detail::Traits<Method>::Class* object,
                                            FunctionShape shape = binding_detail::default_shape<Method>()) {
  v8::Local<v8::Function> function;
  if (!v8::Function::New(js.context, &binding_detail::instance_method_callback<Method>,
                         v8::External::New(js.isolate, object), shape.length,
                         binding_detail::constructor_behavior(shape))
           .ToLocal(&function)) {
    return {};
  }
  if (!name.empty()) function->SetName(js.internalized_string(name));
  return function;
}

// Builds a module's exports: named exports, and a default export object holding the same. It lives
// on the stack of Instance::exports.
class ExportsBuilder {
 public:
  explicit ExportsBuilder(JsLock& js) : m_isolate(js.isolate) {}

  template <auto Function>
  ExportsBuilder& function(std::string_view name) {
    add(name, v8::FunctionTemplate::New(m_isolate, &binding_detail::function_callback<Function>, {}, {},
                                        static_cast<int>(binding_detail::Traits<Function>::Arguments::Types::size),
                                        v8::ConstructorBehavior::kThrow));
    return *this;
  }
  // A member function of the module instance (or another object outliving the runtime's scripts).
  template <auto Method>
  ExportsBuilder& method(std::string_view name, typename binding_detail::Traits<Method>::Class* instance) {
    return function<Method>(name, instance);
  }
  // The same with the script's view of it given: the form for a member taking `const Arguments&`,
  // whose `length` the builder cannot count and which may be a constructor returning a plain object.
  template <auto Method>
  ExportsBuilder& function(std::string_view name, typename binding_detail::Traits<Method>::Class* instance,
                           FunctionShape shape = binding_detail::default_shape<Method>()) {
    add(name, v8::FunctionTemplate::New(m_isolate, &binding_detail::instance_method_callback<Method>,
                                        v8::External::New(m_isolate, instance), {}, shape.length,
                                        binding_detail::constructor_behavior(shape)));
    return *this;
  }
  template <typename T>
  ExportsBuilder& constructor(std::string_view name) {
    add(name, binding_detail::class_template<T>(m_isolate));
    return *this;
  }
  ExportsBuilder& value(std::string_view name, v8::Local<v8::Value> value);

  // All exports as one object; empty when the script is being terminated.
  v8::MaybeLocal<v8::Object> object(JsLock& js) const;
  Exports build(JsLock& js) const;

 private:
  struct Entry {
    std::string name;
    v8::Local<v8::FunctionTemplate> function;
    v8::Local<v8::Value> value;
  };
  void add(std::string_view name, v8::Local<v8::FunctionTemplate> function);
  // The entries' script values; an entry that cannot be made is left out.
  std::vector<std::pair<std::string, v8::Local<v8::Value>>> values(JsLock& js) const;

  v8::Isolate* m_isolate;
  std::vector<Entry> m_entries;
};

}  // namespace vexa::js
