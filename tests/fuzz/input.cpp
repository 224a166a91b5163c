/*
 * Turns any byte string into a launch script for the fake platform and turns a script back into
 * bytes. decode pulls fields through a bounds-checked reader and encode pushes them through a
 * writer in the same order, so a field added to one must be added at the same place in the other.
 * Texts and the record are stored as explicit units plus one repeated run, which encode finds by
 * looking for the longest run and decode expands again. Lengths taken from the input are clamped
 * before use, so a huge count costs no more than the bounds in input.h allow.
 */
#include "tests/fuzz/input.h"

#include <algorithm>

namespace fuzz {
namespace {

// at_ stops at size_, so left() cannot wrap below zero and a read past the end gives 0 without
// moving.
class Reader {
 public:
  Reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t left() const { return size_ - at_; }

  u32 number(int bytes) {
    u32 value = 0;
    for (int i = 0; i < bytes; ++i) value |= u32{byte()} << (8 * i);
    return value;
  }
  u8 byte() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

class Writer {
 public:
  void number(u32 value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
  }
  std::vector<unsigned char> out;
};

// Kind 3 keeps the high half of value and lets bit 0 choose the low half: 0x20001 becomes 0x202E4,
// whose low 16 bits are 740, and 0x20002 stays 0x20002.
u32 error_code(u8 kind, u32 value) {
  switch (kind % 4) {
    case 0: return platform::kErrorFileNotFound;
    case 1: return platform::kErrorElevationRequired;
    case 2: return value;
    default:
      return (value & 0xFFFF0000) | (value & 1 ? platform::kErrorElevationRequired : platform::kErrorFileNotFound);
  }
}

std::u16string text(Reader& in) {
  // A braced list is evaluated left to right, so the count is consumed before left() is asked; as
  // plain arguments the order would be open.
  const std::size_t explicit_units = std::min<std::size_t>({in.number(2), in.left() / 2, kMaxTextUnits});
  std::u16string units;
  for (std::size_t i = 0; i < explicit_units; ++i) units.push_back(static_cast<char16_t>(in.number(2)));
  const std::size_t run = std::min<std::size_t>(in.number(2), kMaxTextUnits - units.size());
  const auto run_unit = static_cast<char16_t>(in.number(2));
  const std::size_t at = std::min<std::size_t>(in.number(2), units.size());
  units.insert(at, run, run_unit);
  return units;
}

std::vector<u8> blob(Reader& in) {
  const std::size_t explicit_bytes = std::min<std::size_t>({in.number(4), in.left(), kMaxFileBytes});
  std::vector<u8> bytes;
  for (std::size_t i = 0; i < explicit_bytes; ++i) bytes.push_back(in.byte());
  // The run is counted in two-byte units, hence the halved room; with its position in bytes, it
  // may also start at an odd offset.
  const std::size_t run = std::min<std::size_t>(in.number(4), (kMaxFileBytes - bytes.size()) / 2);
  const u32 run_unit = in.number(2);
  const std::size_t at = std::min<std::size_t>(in.number(4), bytes.size());
  std::vector<u8> inserted;
  for (std::size_t i = 0; i < run; ++i) {
    inserted.push_back(static_cast<u8>(run_unit));
    inserted.push_back(static_cast<u8>(run_unit >> 8));
  }
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
  return bytes;
}

// Where a run of one repeated 16-bit unit stands, how long it is, which unit.
struct Run {
  std::size_t at = 0;
  std::size_t units = 0;
  u32 unit = 0;
};

void put_text(Writer& out, const std::u16string& units) {
  Run run;
  for (std::size_t i = 0; i < units.size();) {
    std::size_t j = i;
    while (j < units.size() && units[j] == units[i]) ++j;
    if (j - i > run.units) run = {i, j - i, units[i]};
    i = j;
  }
  // The run fields cost six bytes whether or not they are used, and short runs stay explicit. The
  // reset also makes the loop below write each unit, since no index lies in an empty run. "tool "
  // followed by 32762 times 'a' becomes 5 explicit units and a run at 5, 18 bytes in all.
  if (run.units < 8) run = {};
  out.number(static_cast<u32>(units.size() - run.units), 2);
  for (std::size_t i = 0; i < units.size(); ++i)
    if (i < run.at || i >= run.at + run.units) out.number(units[i], 2);
  out.number(static_cast<u32>(run.units), 2);
  out.number(run.unit, 2);
  out.number(static_cast<u32>(run.at), 2);
}

void put_blob(Writer& out, const std::vector<u8>& bytes) {
  Run run;
  // Pairs are tried at even and at odd offsets, because a run may begin on either; on a tie the
  // one found first stays.
  for (std::size_t offset = 0; offset < 2; ++offset) {
    for (std::size_t i = offset; i + 1 < bytes.size();) {
      const u32 unit = static_cast<u32>(bytes[i] | bytes[i + 1] << 8);
      std::size_t j = i;
      while (j + 1 < bytes.size() && static_cast<u32>(bytes[j] | bytes[j + 1] << 8) == unit) j += 2;
      if ((j - i) / 2 > run.units) run = {i, (j - i) / 2, unit};
      i = j;
    }
  }
  if (run.units < 8) run = {};
  const std::size_t run_bytes = run.units * 2;
  out.number(static_cast<u32>(bytes.size() - run_bytes), 4);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (i < run.at || i >= run.at + run_bytes) out.out.push_back(bytes[i]);
  out.number(static_cast<u32>(run.units), 4);
  out.number(run.unit, 2);
  out.number(static_cast<u32>(run.at), 4);
}

// A platform result: its class (one byte), then its value (four bytes, 0
// where the class says it all).
void put_result(Writer& out, u32 result_class, u32 value = 0) {
  out.number(result_class, 1);
  out.number(value, 4);
}

void put_error(Writer& out, const fake::Creation& creation) {
  if (creation.error == platform::kErrorFileNotFound) {
    put_result(out, 0);
  } else if (creation.error == platform::kErrorElevationRequired) {
    put_result(out, 1);
  } else {
    put_result(out, 2, creation.error);
  }
}

}  // namespace

fake::Script decode(const unsigned char* data, std::size_t size) {
  Reader in(data, size);
  fake::Script s;

  const u8 open_kind = in.byte() % 4;
  // The value is consumed even when the kind ignores it, which keeps the later fields at the same
  // offsets.
  const u32 open_value = in.number(4);
  s.open_status = open_kind == 0   ? platform::kStatusSuccess
                  : open_kind == 1 ? platform::kStatusObjectNameNotFound
                                   : open_value;

  const u8 read_kind = in.byte() % 4;
  const u32 read_value = in.number(4);
  if (read_kind == 1) s.read_count = read_value;
  if (read_kind == 2) s.read_status = platform::kStatusEndOfFile;
  if (read_kind == 3) s.read_status = read_value;

  const u8 creations = in.byte();
  s.creations.resize(2);
  for (int i = 0; i < 2; ++i) {
    s.creations[i].succeeds = !(creations >> i & 1);
    // The kind is taken in its own statement because C++ does not fix the order in which function
    // arguments are evaluated.
    const u8 kind = in.byte();
    s.creations[i].error = error_code(kind, in.number(4));
  }

  s.exit_code_available = !(in.byte() & 1);
  s.exit_code = in.number(4);
  s.console = in.byte() & 1;
  s.console_mode = in.number(4);

  const int writes = in.byte() % 17;
  for (int i = 0; i < writes; ++i) {
    const u8 kind = in.byte() % 4;
    const u32 value = in.number(4);
    fake::Write& w = s.writes.emplace_back();
    if (kind == 1) w.bytes = value;
    if (kind == 2) w.bytes = 0;
    // A status of 0 would mean success, so it is replaced to keep this kind a failure.
    if (kind == 3) w.status = value == 0 ? 0xC0000008 : value;
  }

  s.image_path = text(in);
  s.command_line = text(in);
  s.record = blob(in);

  const u8 job = in.byte();
  if (job & 1) s.job = nullptr;
  s.job_limits_set = {!(job & 2), !(job & 32)};
  s.assign_succeeds = !(job & 4);
  s.resumes = {!(job & 8), !(job & 16)};
  return s;
}

std::vector<unsigned char> encode(const fake::Script& s) {
  Writer out;
  if (s.open_status == platform::kStatusSuccess) {
    put_result(out, 0);
  } else if (s.open_status == platform::kStatusObjectNameNotFound) {
    put_result(out, 1);
  } else {
    put_result(out, 2, s.open_status);
  }

  // End of file goes first because it also differs from success. A read_count beside a failing
  // status is not written, so a script holding both would not survive.
  if (s.read_status == platform::kStatusEndOfFile) {
    put_result(out, 2);
  } else if (s.read_status != platform::kStatusSuccess) {
    put_result(out, 3, s.read_status);
  } else if (s.read_count) {
    put_result(out, 1, *s.read_count);
  } else {
    put_result(out, 0);
  }

  const auto creation = [&](std::size_t i) { return i < s.creations.size() ? s.creations[i] : fake::Creation{}; };
  out.number((creation(0).succeeds ? 0 : 1) | (creation(1).succeeds ? 0 : 2), 1);
  put_error(out, creation(0));
  put_error(out, creation(1));

  out.number(s.exit_code_available ? 0 : 1, 1);
  out.number(s.exit_code, 4);
  out.number(s.console ? 1 : 0, 1);
  out.number(s.console_mode, 4);

  // decode takes this byte modulo 17, so a script with more than 16 writes would not come back
  // whole.
  out.number(static_cast<u32>(s.writes.size()), 1);
  for (const fake::Write& w : s.writes) {
    if (w.status != platform::kStatusSuccess) {
      put_result(out, 3, w.status);
    } else if (w.bytes) {
      put_result(out, 1, *w.bytes);
    } else {
      put_result(out, 0);
    }
  }

  put_text(out, s.image_path);
  put_text(out, s.command_line);
  put_blob(out, s.record);

  const auto fails = [](const std::vector<bool>& results, std::size_t i) { return !fake::succeeds(results, i); };
  out.number((s.job == nullptr ? 1 : 0) | (fails(s.job_limits_set, 0) ? 2 : 0) | (s.assign_succeeds ? 0 : 4) |
                 (fails(s.resumes, 0) ? 8 : 0) | (fails(s.resumes, 1) ? 16 : 0) |
                 (fails(s.job_limits_set, 1) ? 32 : 0),
             1);
  return out.out;
}

}  // namespace fuzz
