// The failure text of a call that must fail, so that a test states the text it expects in
// one line: EXPECT_EQ("cannot ...", failure_of<ProcessError>([&] { ... })).
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace mirelune::testing_support {

/// The what() of the `Error` that `call` throws, or "(no failure)" when it returns. Any
/// other exception passes through and fails the test.
template <class Error = std::exception, class Call>
std::string failure_of(Call&& call) {
  try {
    std::forward<Call>(call)();
  } catch (const Error& error) {
    return error.what();
  }
  return "(no failure)";
}

}  // namespace mirelune::testing_support
