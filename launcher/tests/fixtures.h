// Shared helpers of the launcher's host tests: records from the one encoder,
// scripts for the fake platform, and views of what the launcher asked of it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/diagnostics/tests/expected_text.h"
#include "launcher/record.h"
#include "launcher/platform/fake/fake_launch.h"
#include "tests/cases/records.h"
#include "vopx/record/encode.h"

namespace fixtures {

using cases::Bytes;
using fake::Op;

// The launcher of the usual layout and the node_modules path it implies.
inline const std::u16string kImagePath = u"C:\\app\\node_modules\\x\\tool.exe";
constexpr std::u16string_view kNodeModulesPath = u"C:\\app\\node_modules\\";
inline const std::u16string kNodeModules{kNodeModulesPath};
// Unit of the node_modules path's trailing backslash in the path buffer
// (after the four units of the NT prefix).
constexpr u32 kNodeModulesEnd = 4 + static_cast<u32>(kNodeModulesPath.size()) - 1;

inline Bytes direct(const std::u16string& bin_path, bool runtime_fallback = false,
                    bool interpreter_is_runtime = false) {
  return vopx::encode_record({bin_path, std::nullopt, runtime_fallback, interpreter_is_runtime});
}

inline Bytes interpreted(const std::u16string& bin_path, const std::u16string& interpreter,
                         bool runtime_fallback = false, bool interpreter_is_runtime = false) {
  return vopx::encode_record({bin_path, interpreter, runtime_fallback, interpreter_is_runtime});
}

using cases::flags_of;
using cases::put_u32;
using cases::record_with_flags;
using cases::with_flags;

inline fake::Script script(Bytes record, std::u16string command_line = u"tool") {
  fake::Script s;
  s.record = std::move(record);
  s.command_line = std::move(command_line);
  return s;
}

inline std::vector<Op> ops(const fake::Run& run) {
  std::vector<Op> result;
  for (const fake::Call& call : run.calls) result.push_back(call.op);
  return result;
}

inline std::size_t index_of(const fake::Run& run, Op op) {
  for (std::size_t i = 0; i < run.calls.size(); ++i)
    if (run.calls[i].op == op) return i;
  return run.calls.size();
}

// A failure: the exact diagnostic, status 255, and no child started.
inline void expect_failure(const fake::Run& run, FailureKind kind, std::string_view interpreter = {}) {
  EXPECT_EQ(run.standard_error, expected::diagnostic(kind, interpreter));
  EXPECT_EQ(run.exit_status, 255u);
  EXPECT_EQ(run.calls.back().op, Op::ExitProcess);
}

inline void expect_failure_without_creation(const fake::Run& run, FailureKind kind) {
  expect_failure(run, kind);
  EXPECT_EQ(run.count(Op::CreateProcess), 0u);
}

// A launch that got as far as one child and exited with its status.
inline void expect_child(const fake::Run& run, const std::u16string& command_line, u32 status = 0) {
  EXPECT_EQ(run.command_lines(), std::vector<std::u16string>{command_line});
  EXPECT_EQ(run.standard_error, "");
  EXPECT_EQ(run.exit_status, status);
}

}  // namespace fixtures
