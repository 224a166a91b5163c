// The probe as a bin's child, in either layout: its own cli.exe (direct) or
// an interpreter found on PATH; and the checks of what it reported.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/tests/layout.h"

namespace e2e {

enum class Layout { Direct, Interpreter };

inline const char* layout_name(Layout layout) { return layout == Layout::Direct ? "Direct" : "Interpreter"; }
inline void PrintTo(Layout layout, std::ostream* out) { *out << layout_name(layout); }

// A bin whose child is the probe: its own cli.exe, or node.exe found on PATH.
struct ProbeBin {
  Bin bin;
  std::u16string child_head;  // the child's command line up to the tail
  std::u16string child_image;
};

inline ProbeBin lay_out_probe_bin(const Case& test_case, Layout layout, const std::u16string& project = u"app",
                                  const std::u16string& bin_directory = u"x", const std::u16string& name = u"tool",
                                  const std::u16string& package = u"pkg", const std::u16string& interpreter = u"node") {
  ProbeBin probe;
  if (layout == Layout::Direct) {
    const std::u16string bin_path = package + u"\\cli.exe";
    probe.bin = lay_out_bin(test_case, direct_record(bin_path), project, bin_directory, name);
    probe.child_image = probe.bin.node_modules + u"\\" + bin_path;
    probe.child_head = u"\"" + probe.child_image + u"\"";
    install_probe(probe.child_image);
  } else {
    const std::u16string bin_path = package + u"\\cli.js";
    probe.bin = lay_out_bin(test_case, interpreter_record(bin_path, interpreter + u" "), project, bin_directory, name);
    probe.child_image = test_case.bin_directory() + u"\\" + interpreter + u".exe";
    probe.child_head = interpreter + u" \"" + probe.bin.node_modules + u"\\" + bin_path + u"\"";
    install_probe(probe.child_image);
  }
  return probe;
}

// Long texts are cut in the message, not in the comparison.
inline void expect_units(const std::u16string& actual, const std::u16string& expected, const std::string& what) {
  EXPECT_EQ(actual, expected) << what << "\n  actual:   " << printable(actual).substr(0, 400)
                              << "\n  expected: " << printable(expected).substr(0, 400);
}

// The launcher exited with the child's status and the child reported.
inline ProbeReport expect_child_ran(const Case& test_case, const Outcome& outcome, std::uint32_t status = 0) {
  EXPECT_TRUE(outcome.created && !outcome.timed_out && outcome.problem.empty()) << describe(outcome);
  EXPECT_EQ(outcome.status, status) << describe(outcome) << "\nlauncher stderr: " << test_case.standard_error();
  const std::optional<ProbeReport> report = test_case.report();
  if (!report) {
    ADD_FAILURE() << "the child did not run; launcher stderr: " << test_case.standard_error();
    return {};
  }
  return *report;
}

}  // namespace e2e
