/*
 * Runs a file operation again and again, cutting the power at another point each time, and checks
 * what is left on disk. RunPowerLossTable turns the log of one clean run into Points, then repeats
 * setup, op and state for each point and each amount of unsynced bytes kept. This works only if op
 * makes the same calls in the same order on every run. WriteTree and TreeText serve as setup and
 * state, and mismatches are reported as gtest failures rather than returned.
 */
#include "base/power_loss_table_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "base/fileio.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/power_loss_testing.h"

namespace base {

namespace {

// One place to cut the power. Either call, step or after is set; torn only refines call.
struct Point {
  std::string name;
  int call = 0;      // crash before this call, or inside it when torn > 0
  size_t torn = 0;   // bytes of the write that reach the file
  std::string step;  // crash at this step
  bool after = false;
};

std::string Shorten(std::string text, const std::string& root) {
  // An empty root would be found at position 0 forever, and the loop below would not end.
  if (root.empty()) return text;
  for (size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), ".");
  return text;
}

void AppendTree(const std::string& dir, const std::string& rel, const std::set<std::string>& skip, std::string* out) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  // Directory iteration has no set order; sorting makes equal trees give equal texts.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // The bare name is compared at every depth: "tmp" in skip hides both tmp and a/tmp.
    if (skip.count(name) != 0) continue;
    const std::string path = dir + "/" + name;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    // lstat shows a link as itself, so a link to a folder is listed and not entered.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      AppendTree(path, r, skip, out);
    } else if (S_ISLNK(st.st_mode)) {
      *out += r + " -> " + std::filesystem::read_symlink(path, ec).string() + "\n";
    } else {
      // A file that cannot be read gets its error as its text, so it shows up as a difference
      // instead of dropping out.
      Result<std::string> bytes = ReadFile(path);
      *out += r + " = " + (bytes.ok() ? *bytes : "<" + bytes.error().message() + ">") + "\n";
    }
  }
}

}  // namespace

void WriteTree(const std::string& root, const std::vector<std::pair<std::string, std::string>>& files) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(root, ec)) std::filesystem::remove_all(e.path(), ec);
  for (const auto& [rel, bytes] : files) {
    const std::filesystem::path path = std::filesystem::path(root) / rel;
    std::filesystem::create_directories(path.parent_path(), ec);
    Result<File> f = PosixFs().Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(f.ok()) << f.error().message();
    EXPECT_FALSE(PosixFs().WriteAll(*f, bytes));
    EXPECT_FALSE(PosixFs().Close(*f));
  }
}

std::string TreeText(const std::string& root, const std::set<std::string>& skip) {
  std::string out;
  AppendTree(root, "", skip, &out);
  return out;
}

std::vector<std::string> RunPowerLossTable(const PowerLossTable& table, const std::string& old_state,
                                           const std::string& new_state) {
  // A clean run finds the crash points.
  table.setup();
  EXPECT_EQ(table.state(), old_state) << "the state before the operation";
  std::vector<Point> points;
  {
    PowerLossFileSystem fs;
    {
      ScopedFileSystemForTesting use(fs);
      Error err = table.op();
      EXPECT_FALSE(err) << "the operation without a power loss: " << err.message();
    }
    int call = 0;
    for (const std::string& entry : fs.Log()) {
      if (entry.starts_with("step ")) {
        Point step;
        step.name = entry;
        step.step = entry.substr(5);
        points.push_back(step);
        continue;
      }
      // Steps are not counted, so the numbers match those CrashAtCall takes: a log of open, step,
      // write gives call 1, the step, call 2.
      ++call;
      const std::string name = Sprintf("call %d: %s", call, Shorten(entry, table.root));
      Point at;
      at.name = name;
      at.call = call;
      points.push_back(at);
      // A 9-byte write is torn after 4 bytes. A single byte has no half: torn would be 0, which
      // means a crash before the call.
      if (const size_t size = fs.WriteSize(call); size > 1) {
        at.name = Sprintf("torn write (%d of %d bytes): %s", size / 2, size, name);
        at.torn = size / 2;
        points.push_back(at);
      }
    }
  }
  EXPECT_EQ(table.state(), new_state) << "the state after the operation";
  Point after;
  after.name = "after return";
  after.after = true;
  points.push_back(after);

  for (const Point& p : points) {
    for (size_t keep : {size_t{0}, size_t{1}, PowerLossFileSystem::kKeepAll}) {
      SCOPED_TRACE(Sprintf("crash point %q, unsynced bytes kept: %s", p.name,
                           keep == PowerLossFileSystem::kKeepAll ? std::string("all") : std::to_string(keep)));
      // The old state is written before the double exists, so the double starts from it as the
      // durable state.
      table.setup();
      PowerLossFileSystem fs;
      fs.SetUnsyncedBytesKept(keep);
      // A torn point has its call set too, so it must be tested before the plain call.
      if (p.torn > 0) {
        fs.CrashInWrite(p.call, p.torn);
      } else if (p.call > 0) {
        fs.CrashAtCall(p.call);
      } else if (!p.step.empty()) {
        fs.CrashAtStep(p.step);
      }
      bool returned = false;
      {
        ScopedFileSystemForTesting use(fs);
        Error err = table.op();
        // Without a crash the operation ran to its end. That is right only for the last point,
        // which arms nothing; for another it means the run took a different course from the clean
        // one. Crash() then drops whatever was left unsynced.
        if (!fs.crashed()) {
          returned = true;
          EXPECT_FALSE(err) << err.message();
          EXPECT_TRUE(p.after) << "the operation returned before the crash point";
          (void)fs.Crash();
        }
      }
      EXPECT_FALSE(fs.recovery_error()) << fs.recovery_error().message();
      // Read after the scope has closed, so state sees the disk through the POSIX file system
      // again.
      const std::string survived = table.state();
      if (returned) {
        EXPECT_EQ(survived, new_state) << "the operation returned, but its result was lost";
      } else {
        EXPECT_TRUE(survived == old_state || survived == new_state)
            << "neither the old state nor the new one survived:\n"
            << survived << "old:\n"
            << old_state << "new:\n"
            << new_state;
      }
    }
  }
  std::vector<std::string> names;
  for (const Point& p : points) names.push_back(p.name);
  return names;
}

}  // namespace base
