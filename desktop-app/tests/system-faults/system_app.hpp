#pragma once

// The whole desktop program with some of its services real (the Linux backend) and the
// rest in memory: a manual clock as the shared runtime, the in-memory shell, a private
// configuration folder; desktop programs, commands and waits come from the test support
// library.

#include <gtest/gtest.h>

#include <quorvanta/test_support/app/test_app.hpp>
#include <quorvanta/test_support/processes.hpp>
#include <quorvanta/test_support/time_factor.hpp>

namespace quorvanta::app::system_faults {

using test_support::bus_name_has_owner;
using test_support::ChildProcess;
using test_support::run_shell;
using test_support::wait_until;

// The whole program on the in-memory backend, with any subset of services real.
using SystemApp = ::quorvanta::app::testing::TestApp;

}  // namespace quorvanta::app::system_faults
