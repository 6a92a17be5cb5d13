/*
 * Writes, finds, reads back and removes the launchd agent files that start the daemon, working
 * from a Layout that says where the folders are and how an agent is unloaded. InstallerPlistPath
 * decides who owns the agent: when it finds a file, InstallTo writes nothing and Reconcile clears
 * the per-user files; otherwise InstallTo writes one and retires the older labels. StatusFrom only
 * reads. Searches go by file name, a label plus ".plist", and do not look inside the files.
 */
#include "zarnud/internal/launchctl/launchctl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/child.h"
#include "base/context.h"
#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/homedir.h"
#include "base/mkdirall.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "zarnud/internal/childenv/childenv.h"
#include "zarnud/internal/settings/atomic_file.h"

namespace zarnud::launchctl {

namespace {

// Uses lstat, so a symbolic link counts as present even when its target is gone. Such a link is
// then still found and unlinked like a plain agent file.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Removes path; a file already gone counts as removed.
bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

// The current label comes first, then the older ones. This order shows in the conflicts and in the
// removed list of Reconcile.
std::vector<std::string> allLabels() {
  std::vector<std::string> labels = {AgentLabel()};
  labels.insert(labels.end(), LegacyLabels().begin(), LegacyLabels().end());
  return labels;
}

std::string plistName(const std::string& label) { return label + ".plist"; }

// The five XML special characters as entities, so a path holding "&" or
// "<" keeps the file well formed.
std::string escapeXML(std::string_view s) {
  std::string out;
  // A single pass over the input, so the ampersand that begins each entity is not escaped again.
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Undoes escapeXML in one pass from left to right. Text already produced is not looked at again,
// so "&amp;lt;" gives "&lt;" and not "<". An ampersand that starts none of the five entities is
// copied as it is.
std::string unescapeXML(std::string_view s) {
  static const std::pair<std::string_view, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool matched = false;
    for (const auto& [entity, c] : entities) {
      if (s.substr(i).starts_with(entity)) {
        out += c;
        i += entity.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += s[i++];
  }
  return out;
}

// The program an agent file runs: the first string after the
// ProgramArguments key; "" when unreadable or not found.
std::string plistBinary(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) return "";
  size_t key = text->find("<key>ProgramArguments</key>");
  if (key == std::string::npos) return "";
  size_t open = text->find("<string>", key);
  if (open == std::string::npos) return "";
  // Steps over the 8 characters of "<string>" to the first character of the value.
  open += 8;
  size_t close = text->find("</string>", open);
  if (close == std::string::npos) return "";
  // Trimmed before unescaping, so only white space written literally around the value is dropped.
  return unescapeXML(base::TrimWhiteSpace(std::string_view(*text).substr(open, close - open)));
}

// Per-user files of the older labels that are present, in label order; empty without a user agents
// folder.
std::vector<std::string> userLegacyPlists(const Layout& layout) {
  std::vector<std::string> out;
  if (!layout.userAgentsDir) return out;
  for (const std::string& label : LegacyLabels()) {
    std::string path = base::filepath::Join({*layout.userAgentsDir, plistName(label)});
    if (exists(path)) out.push_back(path);
  }
  return out;
}

// Looks for each label in the user folder, then in the system one, and leaves out the file the
// caller is already reporting on. The bundle's folder is not searched. Only per-user files are
// marked removable.
std::vector<Conflict> findConflicts(const Layout& layout, const std::string& reported) {
  std::vector<Conflict> out;
  for (const std::string& label : allLabels()) {
    std::vector<std::pair<std::string, std::string>> places;
    if (layout.userAgentsDir) places.push_back({*layout.userAgentsDir, "user"});
    places.push_back({layout.systemAgentsDir, "system"});
    for (const auto& [dir, scope] : places) {
      std::string path = base::filepath::Join({dir, plistName(label)});
      if (path == reported || !exists(path)) continue;
      out.push_back(Conflict{label, path, scope, scope == "user"});
    }
  }
  return out;
}

// launchctl bootout stops the running job as well as unloading it. Booting out the label this
// process runs under would end it in the middle of the clean-up, before the file is removed.
bool mayBootOut(const Layout& layout, const std::string& label) {
  return label != AgentLabel() && label != layout.xpcServiceName;
}

// Without a child environment nothing is run and that error is returned. For user id 501 and the
// first older label the target is "gui/501/studio.zarnu.zarnud".
base::Error defaultBootOut(const std::string& label) {
  base::Result<std::vector<std::string>> env = childenv::Env(base::Background());
  if (!env.ok()) return env.error();
  base::ChildSpec spec;
  spec.argv = {"launchctl", "bootout", base::Sprintf("gui/%d/%s", static_cast<int>(::getuid()), label)};
  spec.env = *env;
  return base::RunChild(base::Background(), spec);
}

}  // namespace

const std::string& AgentLabel() {
  // Allocated once and never freed, so the reference stays valid while other static objects are
  // destroyed at exit.
  static const auto* label = new std::string("studio.zarnu.app.zarnud");
  return *label;
}

const std::vector<std::string>& LegacyLabels() {
  static const auto* labels = new std::vector<std::string>{"studio.zarnu.zarnud", "com.zarnu.zarnud"};
  return *labels;
}

const jsonx::RecordDesc& Conflict::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("label", &Conflict::Label),
      jsonx::Field("plist_path", &Conflict::PlistPath),
      jsonx::Field("scope", &Conflict::Scope),
      jsonx::Field("removable", &Conflict::Removable),
  });
  return *d;
}

Layout DefaultLayout() {
  Layout l;
  base::Result<std::string> home = base::homedir::Get();
  // Left unset when the home folder is unknown or empty; PlistPath then answers "" and the
  // per-user searches are skipped.
  if (home.ok() && !home->empty()) l.userAgentsDir = base::filepath::Join({*home, "Library", "LaunchAgents"});
  const char* system = std::getenv("ZARNUD_SYSTEM_AGENTS_DIR");
  // A variable set to the empty string counts as unset.
  l.systemAgentsDir = system != nullptr && *system != '\0' ? system : "/Library/LaunchAgents";
  l.bundleAgentsDir = "/Applications/Zarnu App.app/Contents/Library/LaunchAgents";
  l.logDir = base::filepath::Join({base::homedir::ZarnuDir(), "logs"});
  const char* xpc = std::getenv("XPC_SERVICE_NAME");
  // The null check is needed because a std::string must not be built from a null pointer.
  l.xpcServiceName = xpc != nullptr ? xpc : "";
  l.bootOut = defaultBootOut;
  return l;
}

// Values are escaped before they are placed between tags; binary and layout.logDir are passed in
// unescaped. plistBinary relies on the program being the first string after the ProgramArguments
// key.
std::string GeneratePlist(const Layout& layout, const std::string& binary) {
  std::string label = escapeXML(AgentLabel());
  std::string bin = escapeXML(binary);
  std::string logs = escapeXML(layout.logDir);
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out +=
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  out += "<plist version=\"1.0\">\n";
  out += "<dict>\n";
  out += "  <key>Label</key>\n  <string>" + label + "</string>\n\n";
  out += "  <key>ProgramArguments</key>\n  <array>\n    <string>" + bin + "</string>\n  </array>\n\n";
  out += "  <key>RunAtLoad</key>\n  <true/>\n\n";
  // Makes launchd start the daemon again only after an unsuccessful exit, so a daemon that ends
  // with status 0 stays stopped.
  out += "  <key>KeepAlive</key>\n  <dict>\n    <key>SuccessfulExit</key>\n    <false/>\n  </dict>\n\n";
  out += "  <key>ProcessType</key>\n  <string>Standard</string>\n\n";
  out += "  <key>StandardOutPath</key>\n  <string>" + logs + "/zarnud.out.log</string>\n\n";
  out += "  <key>StandardErrorPath</key>\n  <string>" + logs + "/zarnud.err.log</string>\n";
  out += "</dict>\n";
  out += "</plist>\n";
  return out;
}

std::string PlistPath(const Layout& layout) {
  if (!layout.userAgentsDir) return "";
  return base::filepath::Join({*layout.userAgentsDir, plistName(AgentLabel())});
}

// The bundle's file carries the current label, the system-wide one the first older label. The
// bundle wins when both are present.
std::string InstallerPlistPath(const Layout& layout) {
  std::string bundle = base::filepath::Join({layout.bundleAgentsDir, plistName(AgentLabel())});
  if (exists(bundle)) return bundle;
  std::string system = base::filepath::Join({layout.systemAgentsDir, plistName(LegacyLabels().front())});
  if (exists(system)) return system;
  return "";
}

base::Result<InstallResult> InstallTo(const Layout& layout, const std::string& plist_path, const std::string& binary) {
  if (std::string installer = InstallerPlistPath(layout); !installer.empty()) {
    return InstallResult{installer, "installer", {}};
  }
  std::string text = GeneratePlist(layout, binary);
  if (base::Error err = base::MkdirAll(base::filepath::Dir(plist_path), 0755)) {
    return base::Errorf("create LaunchAgents dir: %w", err);
  }
  // The new file is written before any older one is removed, so a failed write leaves the earlier
  // agents in place.
  if (base::Error err = settings::writeFileAtomic(plist_path, text, settings::AtomicFile{})) return err;
  InstallResult result{plist_path, "daemon", {}};
  for (const std::string& legacy : userLegacyPlists(layout)) {
    // A caller may install under an older label's path; the file just written must not be retired.
    if (legacy == plist_path) continue;
    // A file that cannot be removed does not fail the install. It is just missing from retired.
    if (removeFile(legacy)) result.retired.push_back(legacy);
  }
  return result;
}

ReconcileResult Reconcile(const Layout& layout) {
  if (InstallerPlistPath(layout).empty()) return ReconcileResult{"daemon", {}};
  ReconcileResult result{"installer", {}};
  if (!layout.userAgentsDir) return result;
  for (const std::string& label : allLabels()) {
    std::string path = base::filepath::Join({*layout.userAgentsDir, plistName(label)});
    if (!exists(path)) continue;
    // Unloaded while its file is still there. The outcome is ignored, since an agent that was not
    // loaded also makes bootout fail and the file should go either way.
    if (mayBootOut(layout, label) && layout.bootOut) (void)layout.bootOut(label);
    if (removeFile(path)) result.removed.push_back(path);
  }
  return result;
}

base::Error UninstallFrom(const std::string& plist_path) {
  // ENOENT is success, which makes a repeated uninstall harmless.
  if (::unlink(plist_path.c_str()) == 0 || errno == ENOENT) return base::Error();
  return base::Errorf("remove plist: %w", base::SysError("remove", plist_path, errno));
}

Status StatusFrom(const Layout& layout, const std::string& plist_path) {
  Status s;
  s.path = plist_path;
  s.installed = exists(plist_path);
  if (s.installed) {
    s.binary = plistBinary(plist_path);
    // Stays false when no program could be read from the file, so an unreadable agent is not
    // reported as having a missing program.
    s.binaryMissing = !s.binary.empty() && !exists(s.binary);
  }
  s.conflicts = findConflicts(layout, plist_path);
  return s;
}

}  // namespace zarnud::launchctl
