#include "custody/errors.h"

#include "base/format.h"

namespace custody {

const base::Error& ErrStoreUnavailable() {
  static const base::Error e = base::Error::New("custody: store unavailable");
  return e;
}
const base::Error& ErrCredentialAbsent() {
  static const base::Error e = base::Error::New("custody: credential absent");
  return e;
}
const base::Error& ErrClassMismatch() {
  static const base::Error e = base::Error::New("custody: credential class mismatch");
  return e;
}
const base::Error& ErrAccountMisconfigured() {
  static const base::Error e = base::Error::New("custody: account misconfigured");
  return e;
}

std::string UnavailableError::Text() const {
  std::string s = base::Sprintf("custody: %s unavailable (%s)", source, reason);
  if (!detail.empty()) s += ": " + detail;
  if (!remedy.empty()) s += "; remedy: " + remedy;
  return s;
}

base::Error Unavailable(UnavailableError u, base::Error cause) {
  std::string text = u.Text();
  std::vector<base::Error> causes;
  if (cause) causes.push_back(cause);
  causes.push_back(ErrStoreUnavailable());
  return base::Error::WithPayload(std::move(text), std::move(u), std::move(causes));
}

base::Error Misconfigured(MisconfiguredError m) {
  std::string text = base::Sprintf("custody: %s is misconfigured: %s; remedy: %s", m.account, m.detail, m.remedy);
  return base::Error::WithPayload(std::move(text), std::move(m), {ErrAccountMisconfigured()});
}

base::Error Absent(AbsentError a) {
  std::string text = a.field.empty() ? base::Sprintf("custody: %s has no credential", a.account)
                                     : base::Sprintf("custody: %s is missing field %q", a.account, a.field);
  return base::Error::WithPayload(std::move(text), std::move(a), {ErrCredentialAbsent()});
}

base::Error ClassMismatch(ClassMismatchError c) {
  std::string text = base::Sprintf(
      "custody: %s holds %s and cannot hold %s; remedy: store a %s credential for %s, or store this %s "
      "credential under an account that holds it",
      c.account, c.account_class, c.attempted, c.account_class, c.account, c.attempted);
  return base::Error::WithPayload(std::move(text), std::move(c), {ErrClassMismatch()});
}

base::Error Resolution(ResolveError r) {
  std::vector<std::string> parts;
  if (!r.unknown.empty()) parts.push_back(base::Sprintf("unknown: %v", r.unknown));
  if (!r.absent.empty()) parts.push_back(base::Sprintf("absent: %v", r.absent));
  for (const base::Error& u : r.unavailable) parts.push_back(u.message());
  std::string text = "custody: resolution failed; ";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += "; ";
    text += parts[i];
  }
  std::vector<base::Error> causes = r.unavailable;
  if (r.unavailable.empty() && !r.absent.empty()) causes.push_back(ErrCredentialAbsent());
  return base::Error::WithPayload(std::move(text), std::move(r), std::move(causes));
}

}  // namespace custody
