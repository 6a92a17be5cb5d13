/*
 * Finds .tolq package directories under the given paths, asks EvaluatePackageBinding for verdicts
 * on each package, and prints them as text or JSON. Execute drives this: it parses flags, resolves
 * paths, gathers one packageBindingResult per package, and passes the whole list to one of two
 * writers. The --state filter limits which verdicts are printed, while the totals and the
 * --fail-on decision look at the unfiltered verdicts. A package that cannot be evaluated becomes
 * an unreadable result and the scan goes on.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/binding.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "base/filepath.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"

namespace tools::botcmd::commands {

namespace {

namespace errors = tools::bot::errors;
using tools::bot::BindingVerdict;

// The states in the order of the totals.
const std::vector<std::string>& stateOrder() {
  // A state missing from this list is still counted but gets no line in the text totals, so a new
  // state has to be added here as well.
  static const auto* order =
      new std::vector<std::string>{"current", "stale", "mis-bound", "orphaned", "undecidable", "unanalyzed"};
  return *order;
}

// writeBindingJSON fills this by position, and the members are all strings, so reordering them
// would still compile but put values under the wrong keys.
struct bindingVerdictRow {
  std::string entity_type;
  std::string entity_id;
  std::string state;
  std::string evidence;
  std::string confidence;
  std::string detail;
  std::string resolves_to;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("entity_type", &bindingVerdictRow::entity_type),
        jsonx::Field("entity_id", &bindingVerdictRow::entity_id),
        jsonx::Field("state", &bindingVerdictRow::state),
        jsonx::Field("evidence", &bindingVerdictRow::evidence, jsonx::kOmitEmpty),
        jsonx::Field("confidence", &bindingVerdictRow::confidence, jsonx::kOmitEmpty),
        jsonx::Field("detail", &bindingVerdictRow::detail),
        jsonx::Field("resolves_to", &bindingVerdictRow::resolves_to, jsonx::kOmitEmpty),
    });
    return *d;
  }
};

// One package in the JSON report. reason is set for an unreadable package and verdicts for a
// readable one, so a readable package whose verdicts were all filtered out has neither key.
struct bindingPackageJSON {
  std::string path;
  bool unreadable = false;
  std::string reason;
  std::vector<bindingVerdictRow> verdicts;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("path", &bindingPackageJSON::path),
        jsonx::Field("unreadable", &bindingPackageJSON::unreadable),
        jsonx::Field("reason", &bindingPackageJSON::reason, jsonx::kOmitEmpty),
        jsonx::Field("verdicts", &bindingPackageJSON::verdicts, jsonx::kOmitEmpty),
    });
    return *d;
  }
};

// The JSON document. summary is keyed by state name plus "unreadable", and a key appears once
// something has been counted under it, so a missing key means zero.
struct bindingJSON {
  std::vector<bindingPackageJSON> packages;
  std::map<std::string, int64_t> summary;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("packages", &bindingJSON::packages),
        jsonx::Field("summary", &bindingJSON::summary),
    });
    return *d;
  }
};

// The length test has to come first: with a one-character s and ".tolq", 1 - 5 would wrap to a
// huge unsigned offset and substr would throw.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Every verdict of a report, scenes, then characters, then locations.
std::vector<const BindingVerdict*> allVerdicts(const tools::bot::PackageBindingReport& r) {
  // The pointers refer into r, so the report must outlive the returned list and its vectors must
  // not change meanwhile.
  std::vector<const BindingVerdict*> all;
  for (const auto* list : {&r.scenes, &r.characters, &r.locations}) {
    for (const BindingVerdict& v : *list) all.push_back(&v);
  }
  return all;
}

// An empty set means no filter, so every verdict passes.
bool passes(const std::set<std::string>& states, const BindingVerdict& v) {
  return states.empty() || states.count(v.state) > 0;
}

}  // namespace

// Execute wraps this one shared value with %w when a --fail-on state was seen, which sets that
// outcome apart from the bot errors returned for bad input.
const base::Error& ErrBindingFailOn() {
  static const base::Error* err = new base::Error(base::Error::New("binding: one or more entities matched --fail-on"));
  return *err;
}

// Splits on commas, trims, lowers ASCII letters and drops empty items, so " Stale,,MIS-BOUND"
// gives {"mis-bound", "stale"}. Empty text gives an empty set, which lets everything through as
// --state but matches nothing as --fail-on.
std::set<std::string> parseCommaSet(const std::string& text) {
  std::set<std::string> set;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    // With no comma left the item runs to the end, and start then becomes size + 1, which ends the
    // loop. For "a,b" start goes 0, 2, 4 against a size of 3.
    if (comma == std::string::npos) comma = text.size();
    std::string item(base::TrimWhiteSpace(std::string_view(text).substr(start, comma - start)));
    for (char& c : item) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!item.empty()) set.insert(item);
    start = comma + 1;
  }
  return set;
}

// Lists the packages below dir by full path. A .tolq directory is taken as a package and not
// searched further; other directories are entered only when recursive is set.
base::Result<std::vector<std::string>> findTOLQDirs(const std::string& dir, bool recursive) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return base::Errorf("findTOLQDirs: %w", base::SysError("open", dir, errno));
  // Names are collected and the handle closed before any recursion, so a deep tree does not hold
  // one open directory per level.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  ::closedir(d);
  // readdir promises no order, so sorting makes the walk repeatable.
  std::sort(names.begin(), names.end());
  std::vector<std::string> found;
  for (const std::string& name : names) {
    const std::string path = base::filepath::Join({dir, name});
    struct stat st;
    // lstat does not follow links, so a symlinked directory is skipped and a link cycle cannot
    // trap the recursion. An entry that vanished since the listing is skipped too.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (endsWith(name, ".tolq")) {
      found.push_back(path);
    } else if (recursive) {
      base::Result<std::vector<std::string>> nested = findTOLQDirs(path, true);
      // A nested directory that cannot be opened is passed over; only a failure on the starting
      // directory reaches the caller.
      if (nested.ok()) found.insert(found.end(), nested->begin(), nested->end());
    }
  }
  return found;
}

// Turns the command's path arguments into one sorted list without repeats. A path that is missing
// or not a directory fails the whole call, so no partial list is returned.
base::Result<std::vector<std::string>> resolveTOLQPaths(const std::vector<std::string>& paths, bool recursive) {
  std::vector<std::string> out;
  auto add = [&](const std::string& p) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  };
  for (const std::string& p : paths) {
    struct stat st;
    // Unlike the lstat in findTOLQDirs, stat follows links, so a symlink named directly as an
    // argument is accepted.
    if (::stat(p.c_str(), &st) != 0) return base::Errorf("resolveTOLQPaths: %w", base::SysError("stat", p, errno));
    if (!S_ISDIR(st.st_mode)) return base::Errorf("resolveTOLQPaths: %s is not a directory", p);
    if (endsWith(p, ".tolq")) {
      // Cleaning lets add, which compares plain strings, see a.tolq and ./a.tolq as the same
      // package.
      add(base::filepath::Clean(p));
      continue;
    }
    base::Result<std::vector<std::string>> found = findTOLQDirs(p, recursive);
    if (!found.ok()) return base::Errorf("resolveTOLQPaths: %w", found.error());
    for (const std::string& f : *found) add(f);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void writeVerdictLine(logging::Writer& w, const BindingVerdict& v) {
  std::string text;
  if (v.state == "stale") {
    text = base::Sprintf("  STALE      %-10s %-28s %s\n", v.entity_type, v.entity_id, v.detail);
  } else if (v.state == "orphaned") {
    text = base::Sprintf("  ORPHANED   %-10s %-28s %s\n", v.entity_type, v.entity_id, v.detail);
  } else if (v.state == "mis-bound") {
    // This state takes a second line, since the entity it resolves to fills the place where the
    // others show their detail.
    text = base::Sprintf("  MIS-BOUND  %-10s %-28s -> %s\n", v.entity_type, v.entity_id, v.resolves_to) +
           base::Sprintf("             %s (%s, %s confidence)\n", v.detail, v.evidence, v.confidence);
  } else if (v.state == "unanalyzed") {
    text = base::Sprintf("  unanalyzed %-10s %-28s %s\n", v.entity_type, v.entity_id, v.detail);
  } else if (v.state == "undecidable") {
    // The longer label ends one column later, so the type field is 9 wide instead of 10: 14 + 9
    // and 13 + 10 both put the id after column 23.
    text = base::Sprintf("  UNDECIDABLE %-9s %-28s %s\n", v.entity_type, v.entity_id, v.detail);
  } else {
    text = base::Sprintf("  current    %-10s %-28s\n", v.entity_type, v.entity_id);
  }
  (void)w.Write(text);
}

void writeBindingText(logging::Writer& w, const std::vector<packageBindingResult>& results,
                      const std::set<std::string>& states) {
  std::map<std::string, int64_t> counts;
  int64_t unreadable = 0;
  for (const packageBindingResult& r : results) {
    (void)w.Write(base::Sprintf("\n%s\n", r.Path));
    if (r.Unreadable) {
      ++unreadable;
      (void)w.Write(base::Sprintf("  UNREADABLE — %s\n", r.Reason));
      continue;
    }
    for (const BindingVerdict* v : allVerdicts(r.Report)) {
      // Counted ahead of the filter: with --state stale, a package with one stale and four current
      // verdicts prints one line, yet the totals show both states.
      ++counts[v->state];
      if (passes(states, *v)) writeVerdictLine(w, *v);
    }
  }
  std::string totals = base::Sprintf("\n%d package(s) scanned, %d unreadable\n", results.size(), unreadable);
  for (const std::string& state : stateOrder()) {
    if (counts[state] > 0) totals += base::Sprintf("  %-12s %d\n", state, counts[state]);
  }
  totals += "\n";
  (void)w.Write(totals);
}

base::Error writeBindingJSON(logging::Writer& w, const std::vector<packageBindingResult>& results,
                             const std::set<std::string>& states) {
  bindingJSON doc;
  for (const packageBindingResult& r : results) {
    bindingPackageJSON p;
    p.path = r.Path;
    if (r.Unreadable) {
      p.unreadable = true;
      p.reason = r.Reason;
      // Unreadable packages share the map with the verdict states, so this entry counts packages
      // while the others count entities.
      ++doc.summary["unreadable"];
    } else {
      for (const BindingVerdict* v : allVerdicts(r.Report)) {
        ++doc.summary[v->state];
        if (!passes(states, *v)) continue;
        p.verdicts.push_back(
            {v->entity_type, v->entity_id, v->state, v->evidence, v->confidence, v->detail, v->resolves_to});
      }
    }
    doc.packages.push_back(std::move(p));
  }
  // The document is built in full before writing, so a marshalling failure leaves the output
  // untouched.
  base::Result<std::string> text = jsonx::MarshalIndent(doc, "  ");
  if (!text.ok()) return text.error();
  text->push_back('\n');
  return w.Write(*text);
}

base::Error BindingCommand::Execute(const base::Context& /*ctx*/, const CommandOptions& /*options*/) {
  bool json = false, recursive = false;
  std::string state, fail_on;
  base::FlagSet fs("binding");
  fs.Bool("json", &json, false, "Write the report as JSON to stdout");
  fs.Bool("recursive", &recursive, false, "Search sub-directories for packages");
  fs.String("state", &state, "", "Comma-separated states to include in the report");
  // With the default, a run that finds only stale or orphaned entities returns no error, while a
  // single mis-bound one makes it fail.
  fs.String("fail-on", &fail_on, "mis-bound,unreadable",
            "Comma-separated states, plus \"unreadable\", that make the command exit 2");
  if (base::Error err = fs.Parse(args_)) {
    return errors::NewBotError(errors::kCodeGeneral, "failed to parse flags: " + err.message());
  }
  const std::vector<std::string>& paths = fs.Args();
  if (paths.empty()) {
    return errors::NewBotError(errors::kCodeGeneral,
                               "one or more .tolq paths, or directories containing them, required");
  }
  base::Result<std::vector<std::string>> packages = resolveTOLQPaths(paths, recursive);
  if (!packages.ok()) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "failed to resolve tolq paths", packages.error());
  }
  // Finding nothing is an error, so a mistyped directory does not pass as an empty, successful
  // report.
  if (packages->empty()) {
    return errors::NewBotError(errors::kCodeGeneral, "no .tolq packages found under the given paths");
  }
  const std::set<std::string> states = parseCommaSet(state);
  const std::set<std::string> fail_set = parseCommaSet(fail_on);
  std::vector<packageBindingResult> results;
  bool matched = false;
  for (const std::string& path : *packages) {
    packageBindingResult r;
    r.Path = path;
    base::Result<tools::bot::PackageBindingReport> report = tools::bot::EvaluatePackageBinding(path);
    if (!report.ok()) {
      r.Unreadable = true;
      r.Reason = report.error().message();
      // matched only ever goes from false to true, so later packages cannot undo an earlier hit.
      matched = matched || fail_set.count("unreadable") > 0;
    } else {
      r.Report = std::move(*report);
      // The verdicts are read from r.Report after the move into it, and the pointers are dropped
      // before r itself is moved into results.
      for (const BindingVerdict* v : allVerdicts(r.Report)) matched = matched || fail_set.count(v->state) > 0;
    }
    results.push_back(std::move(r));
  }
  std::shared_ptr<logging::Writer> out = cc_.Writer ? cc_.Writer : processStdout();
  if (json) {
    if (base::Error err = writeBindingJSON(*out, results, states)) return base::Errorf("binding: write json: %w", err);
  } else {
    writeBindingText(*out, results, states);
  }
  // Checked after the report is written, so a failing run still shows its findings. A JSON write
  // error returns earlier and takes precedence over this one.
  if (matched) return base::Errorf("binding: %d package(s) scanned, %w", results.size(), ErrBindingFailOn());
  return {};
}

}  // namespace tools::botcmd::commands
