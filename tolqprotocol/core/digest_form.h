// The written form of a SHA-256 digest in story documents: "sha256:" and 64
// lowercase hexadecimal digits (71 characters in all). base::DigestText
// produces it; this file tests it. Stateless and safe from several threads.
//
//   tolq::WellFormedDigest(base::DigestText("abc"));  // true
//   tolq::WellFormedDigest("sha256:ABCD...");         // false: upper case
#ifndef TOLQPROTOCOL_CORE_DIGEST_FORM_H_
#define TOLQPROTOCOL_CORE_DIGEST_FORM_H_

#include <string_view>

namespace tolq {

// The prefix of every digest text.
inline constexpr std::string_view kDigestPrefix = "sha256:";

// Whether text is "sha256:" followed by exactly 64 characters from 0-9 and
// a-f; upper-case hexadecimal is refused.
bool WellFormedDigest(std::string_view text);

}  // namespace tolq

#endif  // TOLQPROTOCOL_CORE_DIGEST_FORM_H_
