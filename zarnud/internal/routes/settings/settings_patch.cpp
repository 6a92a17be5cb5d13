/*
 * Turns the body of a settings request into a checked change of the stored configuration. The
 * handler reads the body, parses it into scalar values and object members, and applies it inside
 * the configuration's update callback, where the stored values are at hand. Applying works on the
 * raw stored object, so unknown keys are carried along, and decodes it to typed form before and
 * after the merge to judge what has changed. The first failed check ends the request, and the kind
 * of error decides the status of the answer.
 */
#include "zarnud/internal/routes/settings/settings_patch.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/localservices/config.h"
#include "zarnud/internal/routes/settings/settings_refusals.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/settings/features.h"

namespace zarnud::api {

namespace {

// 1 << 20 is 1,048,576 bytes, or 1 MiB.
constexpr size_t kMaxSettingsBody = size_t{1} << 20;

using Members = std::map<std::string, jsonx::RawValue>;

// Allocated once and not freed, so no destructor runs at exit while another thread might still use
// the set.
const std::set<std::string>& scalarKeys() {
  static const auto* keys =
      new std::set<std::string>{"projects_root", "auto_start_menubar", "overwrite_policy", "zarnu_tools_path"};
  return *keys;
}

// A key added here is accepted with any members that decode, unless parseMembers also gets a
// validator for it. It must not appear in scalarKeys as well, because that set is asked first.
const std::set<std::string>& objectKeys() {
  static const auto* keys = new std::set<std::string>{"provider_profiles", "inference",    "features", "setup",
                                                      "advanced_features", "start_engines"};
  return *keys;
}

// Compares the raw text, with outer white space removed, so a null can be told from a missing or
// empty value without decoding.
bool isNull(const jsonx::RawValue& v) { return base::TrimWhiteSpace(v.text) == "null"; }

// Takes the bare words alone: the string "true", a number and null give no value.
std::optional<bool> boolOf(const jsonx::RawValue& v) {
  std::string_view t = base::TrimWhiteSpace(v.text);
  if (t == "true") return true;
  if (t == "false") return false;
  return std::nullopt;
}

// The text of a JSON string value; none for any other value.
std::optional<std::string> textOf(const jsonx::RawValue& v) {
  std::string_view t = base::TrimWhiteSpace(v.text);
  std::string s;
  // The opening quote is tested first, so null or a number is turned away whatever the decoder
  // would make of it. Unmarshal returns an error, so a true result means failure.
  if (t.empty() || t.front() != '"' || jsonx::Unmarshal(t, &s)) return std::nullopt;
  return s;
}

// A null preference has no text and is refused here, so it does not reach mergeObject as a
// removal. The comparison is exact: "Cloud" is refused.
base::Error validateInference(const Members& members) {
  for (const auto& [name, value] : members) {
    if (name != "preference") return base::Errorf("unknown inference key %q: accepted keys are preference", name);
    std::optional<std::string> p = textOf(value);
    if (!p || (*p != "cloud" && *p != "local" && *p != "hybrid")) {
      return base::Errorf("inference.preference must be %q, %q or %q", "cloud", "local", "hybrid");
    }
  }
  return {};
}

base::Error validateFeatures(const Members& members) {
  for (const auto& [name, value] : members) {
    const std::vector<settings::Feature>& table = settings::FeatureTable();
    auto f = std::find_if(table.begin(), table.end(), [&](const settings::Feature& x) { return x.ID == name; });
    if (f == table.end()) return base::Errorf("unknown feature %q", name);
    std::optional<bool> on = boolOf(value);
    if (!on) return base::Errorf("features.%s must be true or false", name);
    // Switching a locked feature on is accepted; just false is refused. The error has its own
    // type, which SettingsUpdate looks for to answer 422 in place of 400.
    if (f->Locked && !*on) return FeatureLockedError(*f);
  }
  return {};
}

base::Error validateSetup(const Members& members) {
  for (const auto& [name, value] : members) {
    if (name != "path") return base::Errorf("unknown setup key %q: accepted keys are path", name);
    std::optional<std::string> p = textOf(value);
    if (!p || (*p != "basic" && *p != "advanced"))
      return base::Errorf("setup.path must be %q or %q", "basic", "advanced");
  }
  return {};
}

base::Error validateAdvancedFeatures(const Members& members) {
  for (const auto& [name, value] : members) {
    if (name != "history" && name != "git_sync") {
      return base::Errorf("unknown advanced feature %q: accepted keys are %s", name, "history and git_sync");
    }
    if (!boolOf(value)) return base::Errorf("advanced_features.%s must be true or false", name);
  }
  return {};
}

// The accepted names come from the service configurations, so a new engine there needs no change
// here.
base::Error validateStartEngines(const Members& members) {
  std::vector<localservices::ServiceConfig> engines = localservices::AllConfigs();
  for (const auto& [name, value] : members) {
    bool known = std::any_of(engines.begin(), engines.end(),
                             [&](const localservices::ServiceConfig& c) { return c.ID == name; });
    if (!known) return base::Errorf("unknown on-device engine %q", name);
    if (!boolOf(value)) return base::Errorf("start_engines.%s must be true or false", name);
  }
  return {};
}

// Decodes one level, leaving the member values raw, then runs the validator for the key. Routes in
// provider_profiles have none: their types are checked by the decoding in ParseSettingsPatch, and
// their effect in ApplyChecked.
base::Result<Members> parseMembers(const std::string& key, const jsonx::RawValue& value) {
  Members members;
  if (isNull(value) || jsonx::Unmarshal(value.text, &members)) return base::Errorf("%s must be an object", key);
  base::Error err;
  if (key == "inference") err = validateInference(members);
  if (key == "features") err = validateFeatures(members);
  if (key == "setup") err = validateSetup(members);
  if (key == "advanced_features") err = validateAdvancedFeatures(members);
  if (key == "start_engines") err = validateStartEngines(members);
  if (err) return err;
  return members;
}

// Merges one level deep. Stored {"a":1,"b":2} with the patch {"a":null,"c":3} becomes
// {"b":2,"c":3}. A member's value is replaced whole, so a route sent without its model loses the
// stored model.
base::Error mergeObject(settings::RawConfig& raw, const std::string& key, const Members& patch) {
  Members merged;
  auto it = raw.find(key);
  // A stored null is treated like a missing key, and the merge starts from an empty object.
  if (it != raw.end() && !isNull(it->second)) {
    if (base::Error err = jsonx::Unmarshal(it->second.text, &merged)) {
      return base::Errorf("stored %s is not an object: %w", key, err);
    }
  }
  for (const auto& [name, value] : patch) {
    if (isNull(value)) {
      merged.erase(name);
    } else {
      merged[name] = value;
    }
  }
  // An object left without members is dropped from the file rather than stored as {}.
  if (merged.empty()) {
    raw.erase(key);
    return {};
  }
  base::Result<std::string> text = jsonx::Marshal(merged);
  if (!text.ok()) return text.error();
  raw[key] = jsonx::RawValue{*text};
  return {};
}

std::string basicRouteReason(const std::string& task) {
  return settings::TaskLabel(task) +
         " follows your configuration in Basic — choose another configuration, or switch to Advanced in Settings to "
         "set it yourself";
}

// On the Basic path: only "cloud" inference, and no route but the stored
// ones.
base::Error checkBasic(const SettingsPatch& patch, const settings::Config& before, const settings::Config& after) {
  // Uses the path after the patch: a body that also chooses Advanced escapes these rules, and one
  // that switches to Basic must meet them.
  if (settings::SetupPath(after) != "basic") return {};
  if (auto inference = patch.objects.find("inference"); inference != patch.objects.end()) {
    // Looks at the patch, not the stored preference, so an older "local" does not block unrelated
    // changes.
    if (auto p = inference->second.find("preference"); p != inference->second.end() && textOf(p->second) != "cloud") {
      return AdvancedOnlyError(
          "", "Running AI on this Mac is part of Advanced — switch to Advanced in Settings to choose it");
    }
  }
  auto routes = patch.objects.find("provider_profiles");
  if (routes == patch.objects.end()) return {};
  for (const auto& [task, value] : routes->second) {
    auto stored = before.provider_profiles.find(task);
    // Removing a route that is not stored changes nothing and is let through.
    if (isNull(value)) {
      if (stored != before.provider_profiles.end()) return AdvancedOnlyError(task, basicRouteReason(task));
      continue;
    }
    settings::TaskRoute route;
    if (base::Error err = jsonx::Unmarshal(value.text, &route)) return err;
    // Compares decoded routes, so the order of members and white space do not matter. Repeating
    // the stored route is allowed, which lets a client send back what it has read.
    if (stored == before.provider_profiles.end() || !(stored->second == route)) {
      return AdvancedOnlyError(task, basicRouteReason(task));
    }
  }
  return {};
}

// Every routed task whose route changed must be ready, but the on-device
// speech route.
base::Error checkChangedRoutes(const settings::Config& before_in, const settings::Config& after_in,
                               const SettingsRouting& routing) {
  // Both sides are normalised so that filled-in defaults appear in both and do not look like
  // changes.
  const settings::Config before = settings::Normalize(before_in), after = settings::Normalize(after_in);
  for (const std::string& task : RoutableCapabilities()) {
    settings::TaskRoute was = CurrentRoute(before, task), now = CurrentRoute(after, task);
    // Unchanged routes are skipped, so one that has stopped being ready does not block other
    // settings. A route without a provider has nothing to check.
    if (was == now || now.provider.empty()) continue;
    if (task == "media.voice" && now == settings::DefaultVoiceRoute()) continue;
    auto [ready, reason] = routing.ready(task, now.provider, now.model);
    if (!ready) return RouteRefusalError(task, reason);
  }
  return {};
}

}  // namespace

// Goes through JSON text, because the raw object has no direct conversion here. Keys in raw stay
// there even if the typed form has no place for them.
base::Result<settings::Config> TypedConfig(const settings::RawConfig& raw) {
  base::Result<std::string> text = jsonx::Marshal(raw);
  if (!text.ok()) return base::Errorf("stored settings are not valid: %w", text.error());
  settings::Config c;
  if (base::Error err = jsonx::Unmarshal(*text, &c)) return base::Errorf("stored settings are not valid: %w", err);
  return c;
}

base::Result<SettingsPatch> ParseSettingsPatch(std::string_view body) {
  Members top;
  if (base::TrimWhiteSpace(body) == "null" || jsonx::Unmarshal(body, &top)) {
    return base::Error::New("invalid JSON body: want a JSON object");
  }
  // Settles names and nulls for the whole body before looking at values, so an unknown key is
  // reported ahead of a wrong type elsewhere.
  for (const auto& [key, value] : top) {
    if (!scalarKeys().count(key) && !objectKeys().count(key)) {
      return base::Errorf("unknown settings key %q: accepted keys are the settings fields only", key);
    }
    if (isNull(value)) return base::Errorf("%q cannot be null: omit a field to leave it unchanged", key);
  }
  // Decoded just to check types; the result is dropped and the patch keeps the raw values. This
  // runs before the member validators, so {"voices":"yes"} fails here, while {"voices":null} gets
  // as far as validateFeatures.
  settings::Config typed;
  if (base::Error err = jsonx::Unmarshal(body, &typed)) return base::Errorf("invalid settings value: %v", err);
  SettingsPatch patch;
  for (const auto& [key, value] : top) {
    if (scalarKeys().count(key)) {
      patch.scalars[key] = value;
      continue;
    }
    base::Result<Members> members = parseMembers(key, value);
    if (!members.ok()) return members.error();
    patch.objects[key] = std::move(*members);
  }
  return patch;
}

base::Result<settings::Config> SettingsPatch::ApplyChecked(settings::RawConfig& raw,
                                                           const SettingsRouting& routing) const {
  // Must be taken before the merge, since raw is changed in place and the old routes are needed
  // for comparison. On a later error raw stays partly or wholly patched, so the caller must not
  // store it.
  base::Result<settings::Config> before = TypedConfig(raw);
  if (!before.ok()) return before.error();
  for (const auto& [key, value] : scalars) raw[key] = value;
  for (const auto& [key, members] : objects) {
    if (base::Error err = mergeObject(raw, key, members)) return err;
  }
  base::Result<settings::Config> after = TypedConfig(raw);
  if (!after.ok()) return after.error();
  const bool advanced = settings::SetupPath(*after) == "advanced";
  // The presence of the key is enough, whatever its value. The path is the one after the merge, so
  // the same body may choose Advanced and set these keys.
  if (objects.count("advanced_features") && !advanced) {
    return AdvancedOnlyError(
        "", "Saving versions of a project is part of Advanced — switch to Advanced in Settings to turn it on");
  }
  if (objects.count("start_engines") && !advanced) {
    return AdvancedOnlyError(
        "", "On-device engines are part of Advanced — switch to Advanced in Settings to choose which start with Zarnu");
  }
  // Comes before the readiness check, so on Basic a changed route is refused as Advanced-only and
  // not as unready.
  if (base::Error err = checkBasic(*this, *before, *after)) return err;
  if (base::Error err = checkChangedRoutes(*before, *after, routing)) return err;
  return after;
}

void SettingsUpdate(server::ResponseWriter& w, server::Request& r, const std::string& config_path,
                    const SettingsRouting& routing) {
  std::string body;
  if (!ReadRequestBody(w, r, &body, {.limit = kMaxSettingsBody, .refuse = InvalidBody("unreadable body")})) return;
  base::Result<SettingsPatch> patch = ParseSettingsPatch(body);
  if (!patch.ok()) {
    if (const auto* locked = base::As<FeatureLocked>(patch.error())) {
      server::WriteErrorWithFields(w, 422, "FEATURE_LOCKED", patch.error().message(),
                                   {{"feature", locked->feature.ID}});
    } else {
      server::WriteError(w, 400, "INVALID_REQUEST", patch.error().message());
    }
    return;
  }
  // Filled inside the callback and read after Update has succeeded.
  settings::Config after;
  base::Error err = settings::Update(config_path, [&](settings::RawConfig& raw) -> base::Error {
    base::Result<settings::Config> changed = patch->ApplyChecked(raw, routing);
    // Returning the error makes the update fail, which keeps the half-changed raw object out of
    // the file.
    if (!changed.ok()) return changed.error();
    after = std::move(*changed);
    return {};
  });
  if (err) {
    WriteSettingsRefusal(w, err);
    return;
  }
  // The answer is normalised but the file is not: defaults show up in the reply without being
  // stored.
  base::Result<std::string> reply = jsonx::Marshal(settings::Normalize(after));
  server::WriteEncoded(w, 200, reply);
}

}  // namespace zarnud::api
