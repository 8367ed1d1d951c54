#pragma once

#include <cstddef>
#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

#include "js/engine/binding_arguments.h"
#include "js/engine/binding_convert.h"

// The trampolines between script calls and C++ functions. Module code uses binding.h instead.
namespace vexa::js::binding_detail {

template <typename... Types>
struct TypeList {
  static constexpr std::size_t size = sizeof...(Types);
};

// The script-visible arguments: a leading JsLock& is the binding's to give, not the script's. A
// function taking `const Arguments&` reads the script's arguments itself (takes_view).
template <typename... Args>
struct ScriptArguments {
  using Types = TypeList<Args...>;
  static constexpr bool takes_lock = false;
  static constexpr bool takes_view = false;
};
template <typename... Args>
struct ScriptArguments<JsLock&, Args...> {
  using Types = TypeList<Args...>;
  static constexpr bool takes_lock = true;
  static constexpr bool takes_view = false;
};
template <>
struct ScriptArguments<const Arguments&> {
  using Types = TypeList<>;
  static constexpr bool takes_lock = false;
  static constexpr bool takes_view = true;
};
template <>
struct ScriptArguments<JsLock&, const Arguments&> {
  using Types = TypeList<>;
  static constexpr bool takes_lock = true;
  static constexpr bool takes_view = true;
};

template <typename Function>
struct FunctionTraits;
template <typename R, typename... A>
struct FunctionTraits<R (*)(A...)> {
  using Return = R;
  using Class = void;
  using Arguments = ScriptArguments<A...>;
};
template <typename R, typename... A>
struct FunctionTraits<R (*)(A...) noexcept> : FunctionTraits<R (*)(A...)> {};
template <typename R, typename C, typename... A>
struct FunctionTraits<R (C::*)(A...)> {
  using Return = R;
  using Class = C;
  using Arguments = ScriptArguments<A...>;
};
template <typename R, typename C, typename... A>
struct FunctionTraits<R (C::*)(A...) const> : FunctionTraits<R (C::*)(A...)> {};
template <typename R, typename C, typename... A>
struct FunctionTraits<R (C::*)(A...) noexcept> : FunctionTraits<R (C::*)(A...)> {};
template <typename R, typename C, typename... A>
struct FunctionTraits<R (C::*)(A...) const noexcept> : FunctionTraits<R (C::*)(A...)> {};

template <auto Function>
using Traits = FunctionTraits<decltype(Function)>;

// The script's view of a bound function by default: `length` counts its converted arguments (none
// for a function reading the Arguments view itself), and `new` refuses it.
template <auto Function>
constexpr FunctionShape default_shape() {
  return FunctionShape{static_cast<int>(Traits<Function>::Arguments::Types::size), Construct::refuse};
}

// Runs a trampoline body with the entered context; a C++ exception never crosses into the script
// engine: it becomes a script Error with its message.
using CallbackBody = void (*)(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info);
void run_guarded(const v8::FunctionCallbackInfo<v8::Value>& info, CallbackBody body);

// Converts info[0..] into the stored arguments; on failure the script exception is re-raised or the
// conversion's message thrown as a TypeError, and false is returned.
template <typename... Args, std::size_t... Index>
bool convert_arguments(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info, std::tuple<Stored<Args>...>& stored,
                       std::index_sequence<Index...>) {
  base::Error failure("");
  {
    v8::TryCatch try_catch(js.isolate);
    bool converted = true;
    [[maybe_unused]] auto convert_one = [&]<typename Arg, std::size_t I>() {
      if (!converted) return;
      auto value = from_js<Arg>(js, info[static_cast<int>(I)]);
      if (value) {
        std::get<I>(stored) = std::move(*value);
        return;
      }
      converted = false;
      failure = value.error();
    };
    (convert_one.template operator()<Args, Index>(), ...);
    if (converted) return true;
    if (try_catch.HasCaught()) {
      try_catch.ReThrow();
      return false;
    }
  }
  // Thrown once the TryCatch above is gone, or it would catch its own TypeError.
  throw_type_error(js, failure.message());
  return false;
}

template <typename Return>
void set_return_value(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info, const Return& result) {
  v8::Local<v8::Value> value;
  if (to_js(js, result).ToLocal(&value)) info.GetReturnValue().Set(value);
}

// Runs the call and hands a non-void result back to the script.
template <typename Return, typename Invoke>
void return_result(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info, Invoke& invoke) {
  if constexpr (std::is_void_v<Return>) {
    invoke();
  } else {
    set_return_value(js, info, invoke());
  }
}

template <typename Return, bool TakesLock, typename... Args, typename Call>
void call_with_converted(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info, TypeList<Args...>, Call& call) {
  std::tuple<Stored<Args>...> stored;
  if (!convert_arguments<Args...>(js, info, stored, std::index_sequence_for<Args...>{})) return;
  auto invoke = [&]() -> decltype(auto) {
    return std::apply(
        [&](auto&... arguments) -> decltype(auto) {
          if constexpr (TakesLock) {
            return call(js, arguments...);
          } else {
            return call(arguments...);
          }
        },
        stored);
  };
  return_result<Return>(js, info, invoke);
}

// Converts the script's arguments, calls `call(args...)` (with the lock first when the function
// takes it) and converts its result. A function taking the Arguments view gets it unconverted.
template <typename Return, typename Script, typename Call>
void call_with_arguments(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info, Call&& call) {
  if constexpr (Script::takes_view) {
    const Arguments arguments(info);
    auto invoke = [&]() -> decltype(auto) {
      if constexpr (Script::takes_lock) {
        return call(js, arguments);
      } else {
        return call(arguments);
      }
    };
    return_result<Return>(js, info, invoke);
  } else {
    call_with_converted<Return, Script::takes_lock>(js, info, typename Script::Types{}, call);
  }
}

// A free function called from a script.
template <auto Function>
void function_body(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info) {
  using T = Traits<Function>;
  call_with_arguments<typename T::Return, typename T::Arguments>(js, info, [](auto&&... arguments) -> decltype(auto) {
    return Function(std::forward<decltype(arguments)>(arguments)...);
  });
}
template <auto Function>
void function_callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
  run_guarded(info, &function_body<Function>);
}

// A member function called on an object the caller resolved.
template <auto Method, typename Object>
void call_method(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info, Object* object) {
  using T = Traits<Method>;
  call_with_arguments<typename T::Return, typename T::Arguments>(
      js, info, [object](auto&&... arguments) -> decltype(auto) {
        return (object->*Method)(std::forward<decltype(arguments)>(arguments)...);
      });
}

// A member function of a module instance (or another object outliving the runtime's scripts),
// which the function's data points at.
template <auto Method>
void instance_method_body(JsLock& js, const v8::FunctionCallbackInfo<v8::Value>& info) {
  using Object = typename Traits<Method>::Class;
  call_method<Method>(js, info, static_cast<Object*>(info.Data().As<v8::External>()->Value()));
}
template <auto Method>
void instance_method_callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
  run_guarded(info, &instance_method_body<Method>);
}

}  // namespace vexa::js::binding_detail
