// The conformance vectors for writers of records and readers of packages in
// other languages, generated from the C++ side.
//
//   make_vectors [FILE]        prints conformance/FILE (records.json by default)
//   make_vectors --write DIR   writes every file into DIR
//   make_vectors --check FILE  checks FILE against what this program writes
//                              today, vector by vector (records.json also
//                              against the encoder, the launcher's checks and
//                              its launch, from the file's own fields)
//
// Every record comes from the one encoder (vopx/record/encode.h), every verdict
// from the launcher's own check_record (through decode_record), every child
// command line from the launcher's own run on the fake platform
// (simulate_launch), every refusal and its kind from vopx's rules
// (vopx/link/bin_rules.h, shebang.h) and, for packages, from vopx link's own
// plan of a small tree.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "conformance/vectors.h"

namespace {

using vectors::Json;

// One vector a line, so a change shows as the lines of the vectors it touches.
std::string render(const std::vector<Json>& all) {
  std::string out = "[\n";
  for (std::size_t i = 0; i < all.size(); ++i) out += all[i].dump(-1, ' ', true) + (i + 1 < all.size() ? ",\n" : "\n");
  return out + "]\n";
}

const vectors::VectorFile& file_named(const std::string& name) {
  for (const vectors::VectorFile& file : vectors::vector_files())
    if (name == file.name) return file;
  vectors::die("no vectors are called " + name);
}

int check(const std::string& path) {
  const vectors::VectorFile& file = file_named(std::filesystem::path(path).filename().string());
  std::ifstream in(path, std::ios::binary);
  if (!in) vectors::die("cannot read " + path);
  std::stringstream content;
  content << in.rdbuf();
  const Json committed = Json::parse(content.str());
  const std::vector<Json> today = file.make();
  int failures = std::string(file.name) == "records.json" ? vectors::check_records(committed, path) : 0;
  for (std::size_t i = 0; i < std::max(committed.size(), today.size()); ++i) {
    if (i < committed.size() && i < today.size() && committed[i] == today[i]) continue;
    ++failures;
    const Json& shown = i < committed.size() ? committed[i] : today[i];
    std::cerr << path << ": vector " << i << " (" << shown.value("name", shown.value("text", shown.dump())) << ") "
              << (i >= committed.size() ? "is missing"
                  : i >= today.size()   ? "is no longer made"
                                        : "differs")
              << "\n";
  }
  if (content.str() != render(today)) {
    ++failures;
    std::cerr << path << " is not what make_vectors writes today; rewrite it with make_vectors --write DIR\n";
  }
  std::cout << committed.size() << " vectors, " << failures << " failures\n";
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--check") return check(args[1]);
  if (args.size() == 2 && args[0] == "--write") {
    for (const vectors::VectorFile& file : vectors::vector_files()) {
      std::ofstream out(std::filesystem::path(args[1]) / file.name, std::ios::binary);
      out << render(file.make());
      if (!out) vectors::die(std::string("cannot write ") + file.name);
    }
    return 0;
  }
  if (args.size() > 1 || (args.size() == 1 && args[0].starts_with("-")))
    vectors::die("usage: make_vectors [FILE] | --write DIR | --check FILE");
  std::cout << render(file_named(args.empty() ? "records.json" : args[0]).make());
  return std::cout.flush() ? 0 : 1;
}
