// A bin laid out as the package manager lays it out, inside one test's
// directory: <root>\<project>\node_modules\<bin dir>\<name>.exe, a copy of
// the real launcher, with <name>.vopx beside it.
#pragma once

#include <string>

#include "tests/e2e/harness.h"

namespace e2e {

struct Bin {
  std::u16string node_modules;  // without its trailing backslash
  std::u16string launcher;
  std::u16string metadata;
};

inline Bin bin_paths(const Case& test_case, const std::u16string& project = u"app",
                     const std::u16string& bin_directory = u"x", const std::u16string& name = u"tool") {
  Bin bin;
  bin.node_modules = test_case.path(project + u"\\node_modules");
  bin.launcher = bin.node_modules + u"\\" + bin_directory + u"\\" + name + u".exe";
  bin.metadata = bin.node_modules + u"\\" + bin_directory + u"\\" + name + u".vopx";
  return bin;
}

// The launcher copy and its record; the programs it names are up to the test.
inline Bin lay_out_bin(const Case& test_case, const vopx::BinRecord& record, const std::u16string& project = u"app",
                       const std::u16string& bin_directory = u"x", const std::u16string& name = u"tool") {
  const Bin bin = bin_paths(test_case, project, bin_directory, name);
  install_launcher(bin.launcher);
  write_record(bin.metadata, record);
  return bin;
}

inline vopx::BinRecord direct_record(std::u16string bin_path) {
  vopx::BinRecord record;
  record.bin_path = std::move(bin_path);
  return record;
}

inline vopx::BinRecord interpreter_record(std::u16string bin_path, std::u16string interpreter, bool runtime_fallback = false,
                                          bool interpreter_is_runtime = false) {
  vopx::BinRecord record;
  record.bin_path = std::move(bin_path);
  record.interpreter = std::move(interpreter);
  record.runtime_fallback = runtime_fallback;
  record.interpreter_is_runtime = interpreter_is_runtime;
  return record;
}

// The probe as a bin's own executable (pkg\cli.exe), and a request that starts
// it through the launcher (`tool a`) or, for a reference run, alone (`cli a`).
inline Request probe_bin_request(const Case& test_case, bool through_launcher) {
  const Bin bin = lay_out_bin(test_case, direct_record(u"pkg\\cli.exe"));
  const std::u16string child = bin.node_modules + u"\\pkg\\cli.exe";
  install_probe(child);
  return through_launcher ? test_case.request(bin.launcher, u"tool a") : test_case.request(child, u"cli a");
}

}  // namespace e2e
