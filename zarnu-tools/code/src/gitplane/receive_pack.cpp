/*
 * Builds and parses the byte strings of a push in memory, with no I/O of its own. The parsers walk
 * their input with nextPkt, which moves a cursor past one pkt-line at a time and tells a flush
 * from a payload, so a caller tests its return value first and the optional second. The
 * advertisement yields refs and capabilities, the request is framed from updates, and the report
 * is unwrapped from its side bands before its status lines are read. Remote text passes through
 * remoteText before it enters an error.
 */
#include "zarnu-tools/code/src/gitplane/receive_pack.h"

#include <git2.h>

#include <cstdio>
#include <optional>
#include <set>

#include "base/format.h"
#include "base/strings.h"

namespace tools::gitplane {

namespace {

// Reads the pkt-line at *at: its payload, or nothing for a flush packet;
// false when the bytes there are no pkt-line.
bool nextPkt(std::string_view in, size_t* at, std::optional<std::string_view>* payload) {
  // *at must not be past the end of in, or this unsigned subtraction wraps. When false is
  // returned, *at is left where it was.
  if (in.size() - *at < 4) return false;
  unsigned int len = 0;
  for (size_t i = 0; i < 4; ++i) {
    const char c = in[*at + i];
    unsigned int d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned int>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned int>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned int>(c - 'A' + 10);
    } else {
      return false;
    }
    len = len * 16 + d;
  }
  if (len == 0) {
    *at += 4;
    *payload = std::nullopt;
    return true;
  }
  // The length counts its own four digits, so 1 to 3 are impossible and "0004" is an empty
  // payload, distinct from a flush. For "000ahello\n" len is 10 and the payload is the 6 bytes
  // after the digits.
  if (len < 4 || in.size() - *at < len) return false;
  *payload = in.substr(*at + 4, len - 4);
  *at += len;
  return true;
}

std::string_view chomp(std::string_view s) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

// Text of the remote's, as an error line shows it: control bytes written
// as \xNN, and cut past 200 bytes.
std::string remoteText(std::string_view text) {
  constexpr size_t kMax = 200;
  std::string out;
  for (size_t i = 0; i < text.size() && i < kMax; ++i) {
    // Unsigned, so that bytes from 0x80 up are not negative where char is signed; they would then
    // pass the test below 0x20 and be escaped.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  // The limit counts bytes read, not written: 200 control bytes come out as 800 characters, and
  // the dots come on top.
  if (text.size() > kMax) out += "...";
  return out;
}

base::Error malformedAdvertisement(std::string_view what) {
  return base::Errorf("the Git plane's ref advertisement is malformed: %s", std::string(what));
}

}  // namespace

std::string PktLine(std::string_view payload) {
  char head[5];
  std::snprintf(head, sizeof head, "%04zx", payload.size() + 4);
  return std::string(head, 4) + std::string(payload);
}

base::Result<ReceivePackAdvertisement> ParseReceivePackAdvertisement(std::string_view body) {
  size_t at = 0;
  std::optional<std::string_view> pkt;
  if (!nextPkt(body, &at, &pkt) || !pkt || chomp(*pkt) != "# service=git-receive-pack") {
    return malformedAdvertisement("it does not name the service git-receive-pack");
  }
  // The service line is followed by a flush packet, then the refs.
  if (!nextPkt(body, &at, &pkt) || pkt) return malformedAdvertisement("no flush after the service line");
  ReceivePackAdvertisement ad;
  bool first = true;
  while (true) {
    if (!nextPkt(body, &at, &pkt)) return malformedAdvertisement("a ref line is cut short");
    if (!pkt) break;
    std::string_view line = chomp(*pkt);
    // Capabilities are taken before the name is looked at, so the placeholder line of an empty
    // repository still delivers them although it adds no ref.
    if (first) {
      first = false;
      const size_t nul = line.find('\0');
      if (nul != std::string_view::npos) {
        std::string_view caps = line.substr(nul + 1);
        while (!caps.empty()) {
          const size_t space = caps.find(' ');
          const std::string_view c = caps.substr(0, space);
          // Empty pieces, as from doubled spaces, are dropped.
          if (!c.empty()) ad.capabilities.emplace(c);
          if (space == std::string_view::npos) break;
          caps.remove_prefix(space + 1);
        }
        line = line.substr(0, nul);
      }
    }
    // The shortest line taken has the id's digits, a space and one byte of name, so a stored name
    // is never empty. The size test must come first, as it guards the index after it.
    if (line.size() < GIT_OID_HEXSZ + 2 || line[GIT_OID_HEXSZ] != ' ') return malformedAdvertisement("a ref line");
    git_oid id;
    // The length is passed because the view is not NUL-terminated.
    if (git_oid_fromstrn(&id, line.data(), GIT_OID_HEXSZ) != 0) return malformedAdvertisement("an object id");
    const std::string_view name = line.substr(GIT_OID_HEXSZ + 1);
    // An empty repository advertises its capabilities on a line of its own.
    if (name == "capabilities^{}" || name.ends_with("^{}")) continue;
    // For a name advertised twice, emplace keeps the first id.
    ad.refs.emplace(std::string(name), id);
  }
  return ad;
}

std::vector<std::string> RequestedCapabilities(const std::set<std::string, std::less<>>& offered) {
  std::vector<std::string> out;
  for (const char* c : {"report-status", "side-band-64k"}) {
    if (offered.count(c) != 0) out.emplace_back(c);
  }
  return out;
}

std::string ReceivePackCommands(const std::vector<RefUpdate>& updates, const std::vector<std::string>& capabilities) {
  std::string out;
  for (size_t i = 0; i < updates.size(); ++i) {
    char old_hex[GIT_OID_HEXSZ + 1];
    char new_hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(old_hex, sizeof old_hex, &updates[i].old_id);
    git_oid_tostr(new_hex, sizeof new_hex, &updates[i].new_id);
    std::string line = std::string(old_hex) + " " + new_hex + " " + updates[i].name;
    // The NUL is built by count, since a "\0" literal would add nothing. It parts the first ref
    // name from the capabilities, which is where ParseReceivePackAdvertisement looks for them too.
    if (i == 0) line += std::string(1, '\0') + base::Join(capabilities, " ");
    out += PktLine(line + "\n");
  }
  out += "0000";
  return out;
}

base::Error CheckReceivePackReport(std::string_view answer, bool sideband, bool report,
                                   const std::vector<std::string>& refs) {
  const base::Error malformed = base::Error::New("the Git plane's push report is malformed");
  std::string inner;
  std::string_view status = answer;
  size_t at = 0;
  std::optional<std::string_view> pkt;
  if (sideband) {
    while (at < answer.size()) {
      if (!nextPkt(answer, &at, &pkt)) return malformed;
      if (!pkt) break;
      // An empty packet has no band byte to read.
      if (pkt->empty()) continue;
      const char band = (*pkt)[0];
      if (band == 1) {
        // Payloads are joined before being parsed, because a status pkt-line may be split over
        // several band packets. Bands other than 1 and 3, such as progress on band 2, are passed
        // over.
        inner.append(pkt->substr(1));
      } else if (band == 3) {
        return base::Errorf("remote: %s", remoteText(chomp(pkt->substr(1))));
      }
    }
    status = inner;
  }
  // Without report-status there is nothing more to read; an error on band 3 has already been
  // returned above.
  if (!report) return base::Error();
  at = 0;
  bool unpacked = false;
  std::vector<std::string> refused;
  // The views point into answer or inner, so both must stay unchanged while this set is in use.
  std::set<std::string_view> told;  // the refs the report names, taken or refused
  while (at < status.size()) {
    if (!nextPkt(status, &at, &pkt)) return malformed;
    if (!pkt) break;
    const std::string_view line = chomp(*pkt);
    if (line.starts_with("unpack ")) {
      const std::string_view result = line.substr(7);
      // A failed unpack ends the reading here, so ref lines that follow it are not reported.
      if (result != "ok") return base::Errorf("unpack: %s", remoteText(result));
      unpacked = true;
    } else if (line.starts_with("ok ")) {
      told.insert(line.substr(3));
    } else if (line.starts_with("ng ")) {
      const std::string_view rest = line.substr(3);
      const size_t space = rest.find(' ');
      // With no space, substr(0, npos) takes the whole rest as the ref, and the reason becomes
      // "refused".
      const std::string_view ref = rest.substr(0, space);
      told.insert(ref);
      const std::string_view reason = space == std::string_view::npos ? "refused" : rest.substr(space + 1);
      refused.push_back(remoteText(ref) + ": " + remoteText(reason));
    }
  }
  // An empty answer ends here too, as no unpack line was seen.
  if (!unpacked) return malformed;
  for (const std::string& ref : refs) {
    if (told.count(ref) == 0) refused.push_back(ref + ": the Git plane did not report it");
  }
  if (!refused.empty()) return base::Error::New(base::Join(refused, "; "));
  return base::Error();
}

}  // namespace tools::gitplane
