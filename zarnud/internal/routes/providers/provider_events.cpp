/*
 * Turns a provider event into a console entry and puts that step in front of another emitter. The
 * log is written first, then the same envelope goes on, so the line exists before the next emitter
 * runs.
 */
#include "zarnud/internal/routes/providers/provider_events.h"

#include <map>
#include <string>

#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::api {

namespace {

// The data's "errorKind" text; "" when data is not an object or the entry
// is not a text.
std::string errorKind(const jsonx::RawValue& data) {
  if (data.empty()) return "";
  std::map<std::string, jsonx::RawValue> members;
  if (jsonx::Unmarshal(data.text, &members)) return "";
  auto it = members.find("errorKind");
  if (it == members.end()) return "";
  std::string kind;
  if (jsonx::Unmarshal(it->second.text, &kind)) return "";
  return kind;
}

}  // namespace

console::Entry ProviderEventEntry(const events::Envelope& e) {
  // Drops the nine characters of "provider.", so "provider.failed" gives "failed"; a type without
  // that prefix is kept whole.
  std::string short_type = e.Type.starts_with("provider.") ? e.Type.substr(9) : e.Type;
  console::Entry entry;
  entry.Timestamp = e.Timestamp;
  entry.Level = "info";
  entry.Text = "provider " + e.ProviderID + ": " + short_type;
  if (e.Type == "provider.failed") {
    entry.Level = "error";
    if (std::string kind = errorKind(e.Data); !kind.empty()) entry.Text += " (" + kind + ")";
  }
  entry.Topic = e.Type;
  entry.TargetID = e.ProviderID;
  entry.Source = "provider";
  return entry;
}

ProviderEventEmitter LogProviderEvents(console::Log* log, ProviderEventEmitter emit) {
  // Holds log as a plain pointer, so the log must outlive the emitter and its copies.
  return [log, emit = std::move(emit)](const events::Envelope& e) {
    if (log != nullptr) log->AppendEntry(ProviderEventEntry(e));
    if (emit) emit(e);
  };
}

}  // namespace zarnud::api
