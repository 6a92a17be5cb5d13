// The alternative forms of the tolq group: named lines of work kept as Git
// working trees inside the package.
#include "base/format.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/cmd/zarnu-tools/tolq.h"
#include "zarnu-tools/code/src/common/logging/logger.h"
#include "zarnu-tools/code/src/tolq/git.h"

namespace tools::cmd {

namespace {

// `alternative list`.
struct AlternativesJSON {
  std::vector<tolqpkg::Alternative> alternatives;
  static const jsonx::RecordDesc& JsonFields() {
    // Created on first use and kept for the life of the process, so callers may hold the
    // reference.
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("alternatives", &AlternativesJSON::alternatives)});
    return *d;
  }
};

// `alternative discard`; members in sorted order.
struct DiscardJSON {
  // Never set to false here: a discard that fails returns its error before this object is built.
  bool discarded = true;
  std::string name;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("discarded", &DiscardJSON::discarded),
        jsonx::Field("name", &DiscardJSON::name),
    });
    return *d;
  }
};

// An empty string means "not given", both while parsing and in the checks at the end.
struct AltArgs {
  std::string project;
  std::string name;
};

// "--name" and the word after it give the name (the last such pair wins);
// the first other non-empty word is the project, in either order.
base::Error parseAltArgs(const std::vector<std::string>& words, AltArgs* args) {
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--name" && i + 1 < words.size()) {
      // Steps over the value so that it is not also taken for the project: in "--name night p",
      // the name is "night" and the project "p".
      args->name = words[++i];
    } else if (args->project.empty()) {
      // An empty word leaves the project empty, so the next word gets its turn. Once the project
      // is set, further plain words are ignored.
      args->project = words[i];
    }
  }
  // The project is checked first, so with both missing the user is told about the project only.
  if (args->project.empty()) return base::Errorf("project path required");
  if (args->name.empty()) return base::Errorf("--name <name> required");
  return base::Error();
}

// The progress of compare and merge, as "<label>: <message>" info lines of
// the runtime logger on the error stream; standard output keeps the one
// JSON document.
tolqpkg::ProgressFunc altProgress(std::string label) {
  // The label is moved into the closure, so the returned function owns its text and can be called
  // after this function has returned.
  return [label = std::move(label)](std::string_view message) {
    logging::Default()->Info(label + ": " + std::string(message));
  };
}

base::Error tolqAltCreate(const std::vector<std::string>& words, const IO& io) {
  AltArgs a;
  // The parse error is wrapped under the command's name before anything reaches the package, so a
  // run with incomplete words changes nothing.
  if (base::Error err = parseAltArgs(words, &a)) return base::Errorf("tolqAltCreate: %w", err);
  base::Result<tolqpkg::Alternative> alt = tolqpkg::AlternativeCreate(a.project, a.name);
  if (!alt.ok()) return base::Errorf("tolqAltCreate: %w", alt.error());
  return writePretty(*io.out, *alt);
}

base::Error tolqAltList(const std::vector<std::string>& words, const IO& io) {
  // Takes no name, so it reads the first word directly and does not go through parseAltArgs. Here
  // an empty first word is refused at once, even if others follow.
  if (words.empty() || words.front().empty())
    return base::Errorf("tolqAltList: %w", base::Errorf("project path required"));
  base::Result<std::vector<tolqpkg::Alternative>> list = tolqpkg::AlternativeList(words.front());
  if (!list.ok()) return base::Errorf("tolqAltList: %w", list.error());
  return writePretty(*io.out, AlternativesJSON{std::move(*list)});
}

base::Error tolqAltCompare(const std::vector<std::string>& words, const IO& io) {
  AltArgs a;
  if (base::Error err = parseAltArgs(words, &a)) return base::Errorf("tolqAltCompare: %w", err);
  base::Result<tolqpkg::AlternativeCompareResult> r =
      tolqpkg::AlternativeCompare(a.project, a.name, altProgress("alternative compare"));
  if (!r.ok()) return base::Errorf("tolqAltCompare: %w", r.error());
  return writePretty(*io.out, *r);
}

base::Error tolqAltMerge(const std::vector<std::string>& words, const IO& io) {
  AltArgs a;
  if (base::Error err = parseAltArgs(words, &a)) return base::Errorf("tolqAltMerge: %w", err);
  base::Result<tolqpkg::MutationResult> r =
      tolqpkg::AlternativeMerge(a.project, a.name, altProgress("alternative merge"));
  // As with the other forms, the result is read only after ok() has been checked.
  if (!r.ok()) return base::Errorf("tolqAltMerge: %w", r.error());
  return writePretty(*io.out, *r);
}

base::Error tolqAltDiscard(const std::vector<std::string>& words, const IO& io) {
  AltArgs a;
  if (base::Error err = parseAltArgs(words, &a)) return base::Errorf("tolqAltDiscard: %w", err);
  // This call returns only an error or none, so the answer is built here from the name as typed.
  if (base::Error err = tolqpkg::AlternativeDiscard(a.project, a.name)) {
    return base::Errorf("tolqAltDiscard: alternative discard: %w", err);
  }
  return writePretty(*io.out, DiscardJSON{true, a.name});
}

}  // namespace

base::Error tolqAlternativeCmd(const std::vector<std::string>& words, const IO& io) {
  // Must come before front() and begin() + 1 below, which need at least one word.
  if (words.empty()) return base::Errorf("alternative requires a subcommand: create, list, compare, merge, discard");
  const std::string& form = words.front();
  // The form's own word is dropped, since parseAltArgs would otherwise take it for the project.
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  if (form == "create") return tolqAltCreate(rest, io);
  if (form == "list") return tolqAltList(rest, io);
  if (form == "compare") return tolqAltCompare(rest, io);
  if (form == "merge") return tolqAltMerge(rest, io);
  if (form == "discard") return tolqAltDiscard(rest, io);
  // The comparison is exact, so a form in another case or with extra characters ends here too.
  return base::Errorf("unknown alternative subcommand: %s", form);
}

}  // namespace tools::cmd
