/*
 * Turns a stored exception into text or a yes-or-no answer. An exception_ptr cannot be looked into
 * directly, so each public function rethrows it and sorts it by catch clauses; an empty pointer
 * gives empty text or false.
 */
#include "session/console.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define OSTREL_HAS_CXXABI 1
#endif

namespace ostrel {
namespace {

// The readable name of a type: the Itanium ABI's names (GCC, Clang) are demangled; MSVC's
// type names are readable already.
std::string demangle(const char* name) {
#if defined(OSTREL_HAS_CXXABI)
  int status = 0;
  // The demangler returns memory from malloc, so std::free must release it; a non-zero status
  // falls back to the raw name.
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? readable.get() : name;
#else
  return name;
#endif
}

// One line per nested level: "  {type}: {message}", outermost first.
void append_trace(std::string& out, const std::exception& e) {
  // typeid on the reference gives the thrown object's real type, not std::exception.
  out += "  " + demangle(typeid(e).name()) + ": " + e.what() + "\n";
  try {
    // Does nothing when e carries no nested exception, which ends the recursion.
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    append_trace(out, inner);
  } catch (...) {
    out += "  (unknown failure)\n";
  }
}

}  // namespace

std::string exception_message(const std::exception_ptr& failure) {
  if (!failure) return "";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

std::string exception_trace(const std::exception_ptr& failure) {
  if (!failure) return "";
  std::string out = "Traceback (failure, outermost first):\n";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    append_trace(out, e);
  } catch (...) {
    out += "  (unknown failure)\n";
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool is_cancellation(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    // Other system errors, such as end of file, do not count as cancellation.
    return e.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace ostrel
