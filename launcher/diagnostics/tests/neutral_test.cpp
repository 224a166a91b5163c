// fail() of the neutral flavour (built with VOP_LAUNCHER_NEUTRAL) on the fake
// platform: the same messages with closing texts that name no product.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/diagnostics/failure.h"
#include "launcher/diagnostics/interpreter_name.h"
#include "launcher/diagnostics/tests/expected_text.h"
#include "launcher/platform/fake/fake_platform.h"

namespace {

using fake::Op;

const Handle kError = fake::handle(0x13);

fake::Run fail_with(FailureKind kind, const std::string& interpreter = "node") {
  std::memcpy(interpreter_name.bytes, interpreter.data(), interpreter.size());
  interpreter_name.start = interpreter_name.bytes;
  interpreter_name.length = static_cast<u32>(interpreter.size());
  fake::Script s;
  s.standard.error = kError;
  return fake::run(s, [kind] { fail(kind); });
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class NeutralDiagnostic : public testing::TestWithParam<FailureKind> {};

TEST_P(NeutralDiagnostic, ExactBytesThenExit255) {
  const FailureKind kind = GetParam();
  const fake::Run run = fail_with(kind);
  EXPECT_EQ(run.standard_error, expected::neutral_diagnostic(kind, "node"));
  EXPECT_EQ(run.exit_status, 255u);
  EXPECT_EQ(run.calls.back().op, Op::ExitProcess);
  // No write of nothing: a kind without a closing text writes two pieces
  // (three around an interpreter's name).
  for (const fake::Call* write : run.all(Op::WriteFile)) EXPECT_FALSE(write->bytes.empty());
}

// Only the missing runtime's own message names it; no closing text names a
// product, an address or a command to run.
TEST_P(NeutralDiagnostic, NamesNoProduct) {
  const FailureKind kind = GetParam();
  const std::string text = lower(fail_with(kind).standard_error);
  const std::string closing = text.substr(text.find("\n\n") + 2);
  for (const char* word : {"vop", "http", "powershell", "install --force"})
    EXPECT_EQ(closing.find(word), std::string::npos) << word << " in " << closing;
  if (kind != FailureKind::RuntimeNotInstalled) EXPECT_EQ(text.find("vop"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Kinds, NeutralDiagnostic, testing::ValuesIn(kAllFailureKinds),
                         [](const auto& info) { return std::string(failure_name(info.param)); });

TEST(NeutralClosingText, AMissingInterpreterIsAllThatIsSaid) {
  EXPECT_EQ(fail_with(FailureKind::InterpreterNotFound).standard_error,
            "error: interpreter executable \"node\" not found in %PATH%\n\n");
  EXPECT_EQ(fail_with(FailureKind::InterpreterNotFound, "").standard_error,
            "error: interpreter executable \"\" not found in %PATH%\n\n");
}

TEST(NeutralClosingText, DamagedFilesAskForTheProjectsPackagesAgain) {
  EXPECT_EQ(fail_with(FailureKind::MetadataNotFound).standard_error,
            "error: could not find bin metadata file\n\n"
            "The files of this bin in node_modules are missing or damaged.\n"
            "Reinstall the project's packages, then try again.\n"
            "\n");
}

}  // namespace
