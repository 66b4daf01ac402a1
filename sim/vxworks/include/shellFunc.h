// Enters a system function in the target's symbol table, so the target shell calls it by name with
// integer and string arguments and `exe` by its address:  SHELL_FUNC(kqvCheckEnv);
// (On the target the link makes the symbol table; here each function is entered by this line.)
//
// A text or pointer parameter given an integer is used only when the integer points into the
// process's own readable memory (a text: up to its NUL); 0 is the null pointer. Any other integer
// refuses the call with a line, before the function runs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace sim {

// Arguments are 64-bit words: integers, or strings passed as pointers to their text.
struct ShellArg {
  bool isString = false;
  long value = 0;
  std::string text;
};

enum class ShellParam : uint8_t { Integer, Text, Pointer };
struct ShellParamInfo {
  ShellParam kind = ShellParam::Integer;
  size_t size = 0;  // of what a pointer points to
};

using ShellInvoker = std::function<long(const std::vector<ShellArg>&)>;
struct ShellFunction {
  std::string name;
  // The symbol's value: an entry of four integer words that checks them as the shell does, so
  // calling a symbol by its address is as safe as calling it by name.
  const void* entry = nullptr;
  std::vector<ShellParamInfo> params;
  ShellInvoker invoke;  // unchecked: callers check the arguments first
};
void shellRegister(ShellFunction fn);

namespace detail {

long shellCallByEntry(const void* entry, long a1, long a2, long a3, long a4);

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
ShellParamInfo shellParamInfo() {
  if constexpr (std::is_pointer_v<T>) {
    using P = std::remove_cv_t<std::remove_pointer_t<T>>;
    if constexpr (std::is_same_v<P, char>) return {ShellParam::Text, 1};
    else if constexpr (std::is_void_v<P> || std::is_function_v<P>) return {ShellParam::Pointer, 1};
    else return {ShellParam::Pointer, sizeof(P)};
  } else {
    return {ShellParam::Integer, 0};
  }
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

template <auto Fn>
long shellEntry(long a1, long a2, long a3, long a4) {
  return shellCallByEntry(reinterpret_cast<const void*>(&shellEntry<Fn>), a1, a2, a3, a4);
}

template <auto Fn, typename R, typename... A>
ShellFunction makeShellFunctionOf(const char* name, R (*)(A...)) {
  ShellFunction f;
  f.name = name;
  f.entry = reinterpret_cast<const void*>(&shellEntry<Fn>);
  f.params = {shellParamInfo<A>()...};
  f.invoke = [](const std::vector<ShellArg>& args) { return shellCall(Fn, args, std::index_sequence_for<A...>{}); };
  return f;
}

template <auto Fn>
ShellFunction makeShellFunction(const char* name) {
  return makeShellFunctionOf<Fn>(name, Fn);
}

// Registers while the static object made by SHELL_FUNC is constructed, so shellRegister has to
// work during static initialisation.
struct ShellRegistrar {
  explicit ShellRegistrar(ShellFunction f) { shellRegister(std::move(f)); }
};

}  // namespace detail
}  // namespace sim

#define SHELL_FUNC_NAMED(name, fn) \
  static ::sim::detail::ShellRegistrar shellReg_##name##_{::sim::detail::makeShellFunction<&fn>(#name)}
#define SHELL_FUNC(fn) SHELL_FUNC_NAMED(fn, fn)
