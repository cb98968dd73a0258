#include "dos/file_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "dos/file_errors.h"
#include "dos/files.h"
#include "host/fs.h"
#include "host/process.h"

namespace dos {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// The directory ARTDESK_DRIVE_<letter> names; "" when it is unset or empty.
std::string driveRoot(char letter) {
  return host::getEnv(driveVariable(letter)).value_or(std::string());
}

// A name with this many letters or fewer is looked for in each of its
// spellings rather than by reading the directory: a message base holds one
// text file per message, thousands of them, and every new one is a name
// looked for that is not there yet ("00001234.Msg" has 8 spellings).
constexpr std::size_t kMostLettersToSpell = 4;

// The spelling of `name` that exists in `dir` and comes first in byte
// order (as the first match of a sorted listing would); an errno value as
// findEntry answers.
int findSpelling(const std::string& dir, std::string_view name, std::string& found,
                 host::EntryStatus& found_status) {
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (asciiLetter(name[i])) letters.push_back(i);
  }
  std::string best;
  std::string spelling(name);
  for (unsigned mask = 0; mask < (1u << letters.size()); ++mask) {
    for (std::size_t k = 0; k < letters.size(); ++k) {
      const char c = asciiUpper(name[letters[k]]);
      spelling[letters[k]] = (mask & (1u << k)) != 0 ? static_cast<char>(c - 'A' + 'a') : c;
    }
    host::EntryStatus status;
    const int err = host::statPath(join(dir, spelling), status);
    if (err == ENOTDIR) return ENOTDIR;
    if (err == 0 && (best.empty() || spelling < best)) {
      best = spelling;
      found_status = status;
    }
  }
  if (!best.empty()) {
    found = join(dir, best);
    return 0;
  }
  host::EntryStatus status;
  if (host::statPath(dir.empty() ? "." : dir, status) != 0 ||
      status.kind != host::EntryKind::Directory) {
    return ENOTDIR;
  }
  return ENOENT;
}

// Finds `name` in `dir` ("" is the current directory): the exact name when
// it exists, else the first entry equal to it ignoring letter case.
// Answers an errno value: ENOENT when nothing matches, ENOTDIR when `dir`
// is no directory. `found_status`: the entry's status when a stat found it.
int findEntry(const std::string& dir, std::string_view name, std::string& found,
              std::optional<host::EntryStatus>& found_status) {
  found_status.reset();
  const std::string exact = join(dir, name);
  host::EntryStatus status;
  const int err = host::statPath(exact, status);
  if (err == 0) {
    found = exact;
    found_status = status;
    return 0;
  }
  if (err != ENOENT) return err;
  // The capital spelling comes first in byte order among all spellings
  // (capitals sort before small letters, other bytes stay), so when it
  // exists it is the answer a listing would give; DOS names mostly are.
  std::string capitals(name);
  for (char& c : capitals) c = asciiUpper(c);
  if (capitals != name) {
    const std::string upper = join(dir, capitals);
    if (host::statPath(upper, status) == 0) {
      found = upper;
      found_status = status;
      return 0;
    }
  }
  if (std::count_if(name.begin(), name.end(), asciiLetter) <=
      static_cast<std::ptrdiff_t>(kMostLettersToSpell)) {
    const int spelled = findSpelling(dir, name, found, status);
    if (spelled == 0) found_status = status;
    return spelled;
  }
  std::vector<std::string> names;
  if (const int list_err = host::listDirectory(dir.empty() ? "." : dir, names); list_err != 0) {
    // The directory itself is missing: a path error, whatever component.
    return list_err == ENOENT ? ENOTDIR : list_err;
  }
  for (const std::string& entry : names) {
    if (sameIgnoringCase(entry, name)) {
      found = join(dir, entry);
      return 0;
    }
  }
  return ENOENT;
}

// ", which does not exist" and the like, for a path that could not be used.
std::string whatIsWrongWith(const std::string& path, int err) {
  host::EntryStatus status;
  if (err == ENOENT || err == ENOTDIR) {
    const int stat_err = host::statPath(path, status);
    if (stat_err == ENOENT) return ", which does not exist";
    if (stat_err == 0 && status.kind != host::EntryKind::Directory) {
      return ", which is not a directory";
    }
    if (stat_err != 0) err = stat_err;
  }
  return ": " + host::errorText(err);
}

}  // namespace

DosName splitDosName(std::string_view name) {
  DosName out;
  std::string_view rest = name;
  if (name.size() >= 2 && name[1] == ':') {
    out.start = DosName::Start::Drive;
    out.drive = asciiUpper(name[0]);
    rest.remove_prefix(2);
  } else if (!name.empty() && isSeparator(name[0])) {
    out.start = DosName::Start::Rooted;
  }
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !isSeparator(rest[j])) ++j;
    if (j > i) out.parts.push_back(rest.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string driveVariable(char letter) { return std::string("ARTDESK_DRIVE_") + letter; }

std::uint16_t resolve(std::string_view name, Resolved& out, LookupStop* stop) {
  out = Resolved{};
  const DosName dos_name = splitDosName(name);
  std::string base;
  switch (dos_name.start) {
    case DosName::Start::Drive:
      if (!isDriveLetter(dos_name.drive)) return error::kPathNotFound;
      base = driveRoot(dos_name.drive);
      if (base.empty()) return error::kPathNotFound;
      break;
    case DosName::Start::Rooted:
      // A rooted name without a drive is a host path (SYSTEM is one).
      base = "/";
      break;
    case DosName::Start::Relative:
      break;
  }

  const std::vector<std::string_view>& parts = dos_name.parts;
  if (parts.empty()) {
    if (base.empty()) return name.empty() ? error::kFileNotFound : error::kPathNotFound;
    // The root of a drive, or "/": a directory.
    out.path = base;
    out.exists = true;
    return error::kNone;
  }

  std::string path = base;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::string_view part = parts[k];
    const bool last = k + 1 == parts.size();
    if (part == "." || part == "..") {
      path = join(path, part);
      if (last) out.exists = true;
      continue;
    }
    std::string found;
    std::optional<host::EntryStatus> found_status;
    const int err = findEntry(path, part, found, found_status);
    if (err == 0) {
      path = found;
      if (last) {
        out.exists = true;
        out.status = found_status;
      }
    } else if (err == ENOENT && last) {
      path = join(path, part);
    } else {
      // A missing directory component is the component; otherwise the
      // directory it was looked for in failed.
      if (stop != nullptr) *stop = LookupStop{err == ENOENT ? join(path, part) : path, err};
      if (err == ENOENT || err == ENOTDIR) return error::kPathNotFound;
      return dosError(err, FileOperation::Name);
    }
  }
  out.path = path;
  return error::kNone;
}

std::uint16_t resolveExisting(std::string_view name, std::string& path) {
  Resolved r;
  if (const std::uint16_t code = resolve(name, r); code != error::kNone) return code;
  if (!r.exists) return error::kFileNotFound;
  path = r.path;
  return error::kNone;
}

std::string hostPathOf(std::string_view name, std::uint16_t& error_code) {
  Resolved r;
  error_code = resolve(name, r);
  return error_code == error::kNone ? r.path : std::string();
}

std::string canonicalPathOf(std::string_view name, std::uint16_t& error_code) {
  Resolved r;
  error_code = resolve(name, r);
  if (error_code != error::kNone) return std::string();
  std::string target;
  if (const int err = host::followLinks(r.path, target); err != 0) {
    error_code = dosError(err, FileOperation::Name);
    return std::string();
  }
  return host::absolutePath(target);
}

std::string describeLookup(std::string_view name) {
  const std::string about = std::string(name) + ": ";
  if (const DosName dos_name = splitDosName(name); dos_name.start == DosName::Start::Drive) {
    const char letter = dos_name.drive;
    const std::string drive = std::string(1, letter) + ":";
    if (!isDriveLetter(letter)) return about + drive + " is no drive letter";
    const std::string variable = driveVariable(letter);
    const std::string root = driveRoot(letter);
    if (root.empty())
      return about + "drive " + drive + " is not mapped (" + variable + " is not set)";
    host::EntryStatus status;
    const int err = host::statPath(root, status);
    if (err != 0 || status.kind != host::EntryKind::Directory) {
      return about + "drive " + drive + " is " + host::absolutePath(root) + " (" + variable + ")" +
             whatIsWrongWith(root, err == 0 ? ENOTDIR : err);
    }
  }
  Resolved r;
  LookupStop stop;
  if (resolve(name, r, &stop) != error::kNone) {
    return about + "looked in " + host::absolutePath(stop.path) +
           whatIsWrongWith(stop.path, stop.err);
  }
  const std::string path = host::absolutePath(r.path);
  if (!r.exists) return about + "looked for " + path + ", which does not exist";
  host::EntryStatus status;
  if (host::statPath(r.path, status) == 0 && status.kind == host::EntryKind::Directory) {
    return about + "looked for " + path + ", which is a directory";
  }
  return std::string(name) + " is " + path;
}

}  // namespace dos
