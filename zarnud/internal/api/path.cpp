/*
 * Cuts route parameters out of request paths by plain string work; no percent-decoding happens
 * here.
 */
#include "zarnud/internal/api/path.h"

namespace zarnud::api {

namespace {

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.front() == '/') s.erase(0, 1);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string RestOf(const std::string& path, const std::string& prefix) {
  return trimSlashes(path.starts_with(prefix) ? path.substr(prefix.size()) : path);
}

std::string ExtractProviderID(const std::string& path, const std::string& prefix, const std::string& suffix) {
  if (!path.starts_with(prefix)) return "";
  std::string rest = path.substr(prefix.size());
  // The suffix goes before the slashes are trimmed: "openai/test/" does not end with "/test", so
  // it keeps its inner slash and gives "".
  if (rest.ends_with(suffix)) rest.resize(rest.size() - suffix.size());
  rest = trimSlashes(std::move(rest));
  return rest.find('/') == std::string::npos ? rest : "";
}

std::string ExtractPathSegment(const std::string& path, const std::string& prefix) {
  if (!path.starts_with(prefix)) return "";
  std::string rest = path.substr(prefix.size());
  // Without a "/" find gives npos, and substr then takes the whole rest.
  return rest.substr(0, rest.find('/'));
}

}  // namespace zarnud::api
