/*
 * Turns a job event into one console line by branching on its type: progress and log events take
 * their text from the JSON data, while other types get a sentence built from the job id and type.
 * Data is decoded one level at a time into raw values, so a field of an unexpected type reads as
 * absent without spoiling its neighbours. Service events, and progress or log events with nothing
 * to say, give no entry.
 */
#include "zarnud/internal/jobs/console_entry.h"

#include <map>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::jobs {

namespace {

using Object = std::map<std::string, jsonx::RawValue>;

// Nothing for empty text or for JSON of another shape, such as the array [1].
std::optional<Object> object(const jsonx::RawValue& v) {
  Object o;
  if (v.text.empty() || jsonx::Unmarshal(v.text, &o)) return std::nullopt;
  return o;
}

// The opening quote is checked before decoding, so a number or null under key reads as absent.
std::optional<std::string> text(const Object& o, const std::string& key) {
  auto it = o.find(key);
  std::string s;
  if (it == o.end() || it->second.text.empty() || it->second.text[0] != '"' || jsonx::Unmarshal(it->second.text, &s)) {
    return std::nullopt;
  }
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

std::optional<ConsoleEntry> FormatConsoleEntry(const events::Envelope& e) {
  if (e.Kind == "service") return std::nullopt;
  ConsoleEntry c;
  c.TraceID = e.JobID;
  c.ProjectPath = e.ProjectPath;
  c.Source = "job";
  if (e.Type == "progress") {
    std::optional<Object> data = object(e.Data);
    if (!data) return std::nullopt;
    if (std::optional<std::string> topic = text(*data, "topic")) {
      c.Topic = *topic;
      std::string t = lower(*topic);
      // Tested in order, so a topic holding both "failed" and "cancelled" is an error.
      c.Level = has(t, "failed") || has(t, "error")          ? "error"
                : has(t, "cancelled") || has(t, "suspended") ? "warn"
                                                             : "info";
      c.Text = *topic;
      auto payload = data->find("payload");
      if (payload != data->end()) {
        if (std::optional<Object> p = object(payload->second)) {
          // The first non-empty string wins: {"message":"","error":"no key"} gives "no key". With
          // none of them the topic stays as the text.
          for (const char* key : {"reason", "message", "error"}) {
            std::optional<std::string> v = text(*p, key);
            if (v && !v->empty()) {
              c.Text = *v;
              break;
            }
          }
        }
      }
      return c;
    }
    std::optional<std::string> reason = text(*data, "reason");
    if (!reason || reason->empty()) return std::nullopt;
    c.Level = text(*data, "entity_status").value_or("") == "failed" ? "error" : "info";
    c.Topic = "job.progress";
    c.Text = *reason;
    return c;
  }
  if (e.Type == "log") {
    std::optional<Object> data = object(e.Data);
    if (!data) return std::nullopt;
    std::optional<std::string> t = text(*data, "text");
    if (!t || t->empty()) return std::nullopt;
    std::string level = text(*data, "level").value_or("");
    // Levels other than error and warn, "debug" among them, are shown as info.
    c.Level = level == "error" || level == "warn" ? level : "info";
    c.Topic = "job.log";
    c.Text = *t;
    return c;
  }
  c.Level = e.Type == "failed" ? "error" : "info";
  c.Topic = "job." + e.Type;
  c.Text = base::Sprintf("job %s: %s", e.JobID, e.Type);
  if (e.Type == "failed") {
    if (std::optional<Object> data = object(e.Data)) {
      if (std::optional<std::string> detail = text(*data, "error")) c.Text += ": " + *detail;
    }
  }
  if (!e.ProjectPath.empty()) c.Text += " (" + e.ProjectPath + ")";
  return c;
}

}  // namespace zarnud::jobs
