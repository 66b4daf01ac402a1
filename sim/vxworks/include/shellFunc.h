// Registers a system function with the target shell so that it can be called by name from the
// console with integer and string arguments:  SHELL_FUNC(kqvCheckEnv);
#pragma once
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "simKernel.h"

namespace sim::detail {

template <typename T>
T shellConvert(const ShellArg& a) {
  // The text points into the ShellArg and lives only as long as it. An integer given for a text is
  // taken as an address, so 0 becomes a null pointer.
  if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    return const_cast<T>(a.isString ? a.text.c_str() : reinterpret_cast<const char*>(a.value));
  } else if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(a.value);
  } else {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "shell arguments are integers or texts");
    return static_cast<T>(a.value);
  }
}

template <typename T>
constexpr bool isIntegerArg() {
  return std::is_integral_v<T> || std::is_enum_v<T>;
}

template <typename R, typename... A, std::size_t... I>
long shellCall(R (*fn)(A...), const std::vector<ShellArg>& args, std::index_sequence<I...>) {
  // Missing arguments read as integer 0 and surplus ones are ignored: f(int, const char*) called
  // with just 5 gets 5 and null. Static because at() hands out references to it.
  static const ShellArg zero{};
  auto at = [&](std::size_t i) -> const ShellArg& { return i < args.size() ? args[i] : zero; };
  if constexpr (std::is_void_v<R>) {
    fn(shellConvert<A>(at(I))...);
    return 0;
  } else if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<long>(fn(shellConvert<A>(at(I))...));
  } else {
    return static_cast<long>(fn(shellConvert<A>(at(I))...));
  }
}

template <typename R, typename... A>
ShellFunction makeShellFunction(const char* name, R (*fn)(A...)) {
  ShellFunction f;
  f.name = name;
  f.address = reinterpret_cast<const void*>(fn);
  f.arity = sizeof...(A);
  // The closing true makes a function without parameters count as all integers; one pointer
  // parameter clears the flag.
  f.allIntegers = (isIntegerArg<A>() && ... && true);
  f.invoke = [fn](const std::vector<ShellArg>& args) {
    return shellCall(fn, args, std::index_sequence_for<A...>{});
  };
  return f;
}

// Registers while the static object made by SHELL_FUNC is constructed, so shellRegister has to
// work during static initialisation.
struct ShellRegistrar {
  explicit ShellRegistrar(ShellFunction f) { shellRegister(std::move(f)); }
};

}  // namespace sim::detail

// The name is both quoted and pasted into a variable's name, so it must be a plain identifier.
#define SHELL_FUNC_NAMED(name, fn) \
  static ::sim::detail::ShellRegistrar shellReg_##name##_{::sim::detail::makeShellFunction(#name, &fn)}
#define SHELL_FUNC(fn) SHELL_FUNC_NAMED(fn, fn)
